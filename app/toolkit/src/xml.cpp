/*
 * Wraps libxml2 trees in small copyable node and element values. XMLReader parses bytes into a
 * tree, XMLDocument hands it to a shared store, and wrappers made from it carry that store next to
 * a raw node pointer, so the tree outlives the document object while a wrapper remains. Navigation
 * and lookup create new wrappers on demand and mostly signal absence with an empty optional. Text
 * is copied out of libxml2 into standard strings.
 */
#include "toolkit/xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace toolkit {

namespace {


// For strings libxml2 allocated for the caller: copies, then frees. Names that belong to the tree,
// such as node->name, must go through stringWithXMLChar instead, as freeing them would damage the
// tree.
std::optional<std::string> takeXMLString(xmlChar* text) {
  auto result = XMLUtilities::stringWithXMLChar(text);
  if (text) xmlFree(text);
  return result;
}

// The parser's global setup is to run once, even if several threads parse their first document
// together.
void initParserOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

void setError(fnd::ErrorPtr* slot, fnd::ErrorPtr error) {
  if (slot) *slot = std::move(error);
}

}  // namespace

// Frees the entire tree, and with it the nodes that wrappers point to, which is why wrappers share
// ownership of the store.
XMLDocumentStore::~XMLDocumentStore() {
  if (doc_) xmlFreeDoc(doc_);
}

// ---- XMLNode ----------------------------------------------------------------

XMLNodeKind XMLNode::kind() const {
  if (!node_) return XMLNodeKind::Other;
  switch (node_->type) {
    case XML_TEXT_NODE: return XMLNodeKind::Text;
    case XML_ELEMENT_NODE: return XMLNodeKind::Element;
    case XML_ATTRIBUTE_NODE: return XMLNodeKind::Attribute;
    case XML_PI_NODE: return XMLNodeKind::ProcessingInstruction;
    case XML_COMMENT_NODE: return XMLNodeKind::Comment;
    default: return XMLNodeKind::Other;
  }
}

bool XMLNode::isElement() const { return node_ && node_->type == XML_ELEMENT_NODE; }

std::optional<XMLElement> XMLNode::asElement() const { return XMLElement::make(store_, node_); }

// Only a processing instruction has a name at this level; elements supply their own name().
std::optional<std::string> XMLNode::name() const {
  if (kind() != XMLNodeKind::ProcessingInstruction) return std::nullopt;
  return XMLUtilities::stringWithXMLChar(node_->name);
}

// Joins the text of the node and its descendants. Empty content comes back as nullopt, not as an
// empty string.
std::optional<std::string> XMLNode::stringValue() const {
  if (!node_) return std::nullopt;
  return takeXMLString(xmlNodeGetContent(node_));
}

// Elements serialise with their tags; other kinds give just their content, escaped.
std::string XMLNode::XMLString() const {
  if (auto element = asElement()) return element->XMLString();
  return XMLUtilities::escapeMarkup(stringValue().value_or(""));
}

std::optional<XMLElement> XMLNode::parent() const {
  if (!node_) return std::nullopt;
  // The root's parent is the document node, which make() refuses, so the root element has no
  // parent here. The loop in rootElement() relies on this to end.
  return XMLElement::make(store_, node_->parent);
}

// Looks a single step back: if text stands directly before this node, the result is empty even
// when an element precedes that text. nextSibling(), by contrast, returns a node of whatever kind.
std::optional<XMLElement> XMLNode::previousSibling() const {
  if (!node_) return std::nullopt;
  return XMLElement::make(store_, node_->prev);
}

std::optional<XMLNode> XMLNode::nextSibling() const {
  if (!node_ || !node_->next) return std::nullopt;
  return XMLNode(store_, node_->next);
}

// Falls back to the parent when no element stands directly before.
std::optional<XMLNode> XMLNode::previousNode() const {
  if (auto sibling = previousSibling()) return XMLNode(*sibling);
  if (auto up = parent()) return XMLNode(*up);
  return std::nullopt;
}

// Does not descend. Without a next sibling it tries the node right after the parent, and only if
// that is an element: with c the sole child of b, and d following b, c leads to d.
std::optional<XMLNode> XMLNode::nextNode() const {
  if (auto sibling = nextSibling()) return sibling;
  if (!node_ || !node_->parent) return std::nullopt;
  if (auto element = XMLElement::make(store_, node_->parent->next)) return XMLNode(*element);
  return std::nullopt;
}

// Climbs to the topmost ancestor. The node itself is not counted, so calling this on the root
// element gives nullopt.
std::optional<XMLElement> XMLNode::rootElement() const {
  std::optional<XMLElement> last;
  for (auto up = parent(); up; up = up->parent()) last = up;
  return last;
}

// ---- XMLElement ---------------------------------------------------------------

std::optional<XMLElement> XMLElement::make(std::shared_ptr<XMLDocumentStore> store, _xmlNode* node) {
  // Null and non-element nodes are refused here, so callers can pass raw links such as node_->prev
  // unchecked.
  if (!node || node->type != XML_ELEMENT_NODE) return std::nullopt;
  XMLElement element;
  element.store_ = std::move(store);
  element.node_ = node;
  return element;
}

std::string XMLElement::name() const { return node_ && node_->name ? reinterpret_cast<const char*>(node_->name) : ""; }

std::optional<std::string> XMLElement::namespacePrefix() const {
  if (!node_ || !node_->ns) return std::nullopt;
  // A default namespace has no prefix, so the result is empty and qualifiedName() adds no colon.
  return XMLUtilities::stringWithXMLChar(node_->ns->prefix);
}

std::string XMLElement::qualifiedName() const {
  auto prefix = namespacePrefix();
  return prefix ? *prefix + ":" + name() : name();
}

std::vector<std::pair<std::string, std::string>> XMLElement::attributes() const {
  std::vector<std::pair<std::string, std::string>> result;
  if (!isElement()) return result;
  for (xmlAttrPtr attr = node_->properties; attr; attr = attr->next) {
    auto attrName = XMLUtilities::stringWithXMLChar(attr->name);
    // The string is allocated by libxml2, with entities replaced by their text because of the
    // final 1. An empty value becomes nullopt, so that attribute is left out of the list.
    auto value = takeXMLString(xmlNodeListGetString(node_->doc, attr->children, 1));
    if (attrName && value) result.emplace_back(*attrName, *value);
  }
  return result;
}

// Compares with the local name, without a prefix, and takes the first match. An attribute that is
// present but empty gives nullopt, just like a missing one.
std::optional<std::string> XMLElement::attributeNamed(std::string_view attributeName) const {
  if (!isElement()) return std::nullopt;
  for (xmlAttrPtr attr = node_->properties; attr; attr = attr->next) {
    if (attr->name && attributeName == reinterpret_cast<const char*>(attr->name))
      return takeXMLString(xmlNodeListGetString(node_->doc, attr->children, 1));
  }
  return std::nullopt;
}

std::string XMLElement::attributesString() const {
  std::string out;
  for (const auto& [key, value] : attributes()) {
    if (!out.empty()) out += ' ';
    // Values go between double quotes, which escapeMarkup turns into entities, so a quote in the
    // value can't end it early.
    out += key + "=\"" + XMLUtilities::escapeMarkup(value) + "\"";
  }
  return out;
}

namespace {

// Collects direct children in document order, with keep deciding by node type; a null node gives
// an empty list.
template <typename Keep>
std::vector<XMLNode> listChildren(const std::shared_ptr<XMLDocumentStore>& store, xmlNodePtr node, Keep keep) {
  std::vector<XMLNode> out;
  if (!node) return out;
  for (xmlNodePtr child = node->children; child; child = child->next)
    if (keep(child->type)) out.emplace_back(store, child);
  return out;
}

}  // namespace

// Comments and processing instructions are left out, so XMLString(), which walks this list, omits
// them as well.
std::vector<XMLNode> XMLElement::children() const {
  return listChildren(store_, node_, [](int t) { return t == XML_ELEMENT_NODE || t == XML_TEXT_NODE; });
}

std::vector<XMLElement> XMLElement::childElements() const {
  std::vector<XMLElement> out;
  // The filter admits elements alone, so asElement() has a value each time it is dereferenced.
  for (const auto& node : listChildren(store_, node_, [](int t) { return t == XML_ELEMENT_NODE; }))
    out.push_back(*node.asElement());
  return out;
}

std::vector<XMLNode> XMLElement::childText() const {
  return listChildren(store_, node_, [](int t) { return t == XML_TEXT_NODE; });
}

std::vector<XMLNode> XMLElement::allChildren() const {
  return listChildren(store_, node_, [](int t) {
    return t == XML_ELEMENT_NODE || t == XML_TEXT_NODE || t == XML_PI_NODE || t == XML_COMMENT_NODE;
  });
}

std::optional<XMLNode> XMLElement::firstChild() const {
  auto list = children();
  if (list.empty()) return std::nullopt;
  return list.front();
}

std::optional<XMLNode> XMLElement::lastChild() const {
  auto list = children();
  if (list.empty()) return std::nullopt;
  return list.back();
}

// The index counts child nodes of each kind, not just elements. If an element holds text followed
// by b, index 0 gives nullopt and index 1 gives b.
std::optional<XMLElement> XMLElement::childAtIndex(size_t index) const {
  if (!node_) return std::nullopt;
  size_t i = 0;
  for (xmlNodePtr child = node_->children; child; child = child->next, ++i)
    if (i == index) return XMLElement::make(store_, child);
  return std::nullopt;
}

// Tells two cases apart: nullopt means there are no children at all, an empty vector means that
// none has this name.
std::optional<std::vector<XMLElement>> XMLElement::elementsForName(std::string_view elementName) const {
  if (!node_ || !node_->children) return std::nullopt;
  std::vector<XMLElement> out;
  for (auto& child : childElements())
    if (child.name() == elementName) out.push_back(child);
  return out;
}

// Searches direct children only, by local name; deeper elements are not seen.
std::optional<XMLElement> XMLElement::firstChildNamed(std::string_view elementName) const {
  for (auto& child : childElements())
    if (child.name() == elementName) return child;
  return std::nullopt;
}

// The opening step of nextElement(): down into the first child if there is one, otherwise
// sideways.
std::optional<XMLNode> XMLElement::nextNodeInWalk() const {
  if (auto first = firstChild()) return first;
  return nextSibling();
}

// After the first step it moves on with nextNode(), passing over text until an element turns up.
// For an element holding text and then b, the walk goes to the text first and then returns b.
std::optional<XMLElement> XMLElement::nextElement() const {
  std::optional<XMLNode> step = nextNodeInWalk();
  while (step) {
    if (auto element = step->asElement()) return element;
    step = step->nextNode();
  }
  return std::nullopt;
}

long XMLElement::lineNumber() const { return node_ ? xmlGetLineNo(node_) : 0; }

// Recurses through the children. An element without content is still written as an opening and a
// closing tag, not in the short form.
std::string XMLElement::XMLString() const {
  std::string tag = qualifiedName();
  std::string out = "<" + tag;
  std::string attrs = attributesString();
  if (!attrs.empty()) out += " " + attrs;
  out += ">";
  for (const auto& child : children()) out += child.XMLString();
  out += "</" + tag + ">";
  return out;
}

std::vector<XMLElement> XMLElement::descendantsNamed(std::string_view elementName) const {
  // A name is a step, not a literal: match it by name() so no text of the
  // caller becomes part of the expression.
  auto found = elementsForXPath("//*[name()=" + XMLUtilities::xpathLiteral(elementName) + "]");
  return found ? *found : std::vector<XMLElement>{};
}

std::optional<XMLElement> XMLElement::firstDescendantNamed(std::string_view elementName) const {
  auto found = descendantsNamed(elementName);
  if (found.empty()) return std::nullopt;
  return found.front();
}

// XPath's name() includes the prefix, so a prefixed attribute must be asked for by its full name,
// unlike in attributeNamed().
std::vector<XMLElement> XMLElement::elementsWithAttributeNamed(std::string_view attributeName) const {
  auto found = elementsForXPath("//*[@*[name()=" + XMLUtilities::xpathLiteral(attributeName) + "]]");
  return found ? *found : std::vector<XMLElement>{};
}

// Both tests stand in one predicate on the attribute, so a single attribute must have the name and
// the value; a match spread over two does not count.
std::vector<XMLElement> XMLElement::elementsWithAttributeNamed(std::string_view attributeName,
                                                               std::string_view value) const {
  auto found = elementsForXPath("//*[@*[name()=" + XMLUtilities::xpathLiteral(attributeName) +
                                " and .=" + XMLUtilities::xpathLiteral(value) + "]]");
  return found ? *found : std::vector<XMLElement>{};
}

// ---- XMLDocument ----------------------------------------------------------------

XMLDocument::XMLDocument(_xmlDoc* doc) : store_(std::make_shared<XMLDocumentStore>(doc)) {
  if (doc) root_ = XMLElement::make(store_, xmlDocGetRootElement(doc));
}

std::shared_ptr<XMLDocument> XMLDocument::documentWithXMLDocument(_xmlDoc* doc) {
  return std::make_shared<XMLDocument>(doc);
}

std::shared_ptr<XMLDocument> XMLDocument::documentWithXMLString(std::string_view text, fnd::ErrorPtr* error) {
  return XMLReader::parseXMLString(text, error);
}

std::shared_ptr<XMLDocument> XMLDocument::documentWithContentsOfFile(const std::string& path, fnd::ErrorPtr* error) {
  return XMLReader::parseXMLFile(path, error);
}

// Not filtered by type: comments, processing instructions or a DTD beside the root element are
// listed too.
std::vector<XMLNode> XMLDocument::children() const {
  std::vector<XMLNode> out;
  if (!store_->doc()) return out;
  for (xmlNodePtr child = store_->doc()->children; child; child = child->next) out.emplace_back(store_, child);
  return out;
}

// ---- XMLReader --------------------------------------------------------------------

std::shared_ptr<XMLDocument> XMLReader::parseXMLFile(const std::string& path, fnd::ErrorPtr* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;  // an unreadable file leaves the error slot alone
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return nullptr;
  // With a null encoding the parser works it out from the bytes and the XML declaration;
  // parseXMLString instead fixes it as UTF-8.
  return parseXML(bytes, nullptr, error);
}

std::shared_ptr<XMLDocument> XMLReader::parseXMLString(std::string_view text, fnd::ErrorPtr* error) {
  return parseXML(text, "UTF-8", error);
}

// Returns null on failure. The error slot may be null, and setError then does nothing.
std::shared_ptr<XMLDocument> XMLReader::parseXML(std::string_view bytes, const char* encoding, fnd::ErrorPtr* error) {
  initParserOnce();
  // libxml2 takes the length as an int, so a larger size must be turned away before the cast.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    setError(error, XMLUtilities::errorWithString("Document too large"));
    return nullptr;
  }
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (!context) {
    setError(error, XMLUtilities::errorWithString("Could not create a parser"));
    return nullptr;
  }
  // NOBLANKS drops whitespace-only text; NONET keeps the parser off the network;
  // the parser's messages go into the error, not to the standard error stream.
  xmlDocPtr doc = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), nullptr, encoding,
                                    XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) {
    // The error record belongs to the context, so its message has to be copied before the context
    // is freed.
    fnd::ErrorPtr parseError = XMLUtilities::errorWithXMLError(xmlCtxtGetLastError(context));
    if (!parseError) parseError = XMLUtilities::errorWithString("The document could not be parsed");
    setError(error, parseError);
    xmlFreeParserCtxt(context);
    return nullptr;
  }
  xmlFreeParserCtxt(context);
  // A tree without a root element is freed here and gives null with the error slot untouched.
  if (!xmlDocGetRootElement(doc)) {
    xmlFreeDoc(doc);
    return nullptr;
  }
  return XMLDocument::documentWithXMLDocument(doc);
}

// ---- XMLUtilities -----------------------------------------------------------------

std::optional<std::string> XMLUtilities::stringWithXMLChar(const unsigned char* text) {
  // Treats an empty string like a null one, which is why empty attributes and empty content read
  // as absent throughout. The text is copied and not freed.
  if (!text || !*text) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(text));
}

fnd::ErrorPtr XMLUtilities::errorWithXMLError(const _xmlError* error) {
  if (!error) return nullptr;
  std::string message = error->message ? error->message : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return errorWithString(message);
}

fnd::ErrorPtr XMLUtilities::errorWithString(std::optional<std::string> text) {
  // No text means no error object, while an empty text still creates one, so a parser error
  // without a message is not lost.
  if (!text) return nullptr;
  fnd::Dict info;
  info.set(kLocalizedFailureReasonKey, *text);
  return fnd::Error::make(kXMLParsingErrorDomain, 0, std::move(info));
}

// XPath 1.0 literals have no escape character, so the quote kind is chosen by what the text
// contains. The text it's gets double quotes; a'b"c, with both kinds, becomes
// concat('a',"'",'b"c').
std::string XMLUtilities::xpathLiteral(std::string_view text) {
  if (text.find('\'') == std::string_view::npos) return "'" + std::string(text) + "'";
  if (text.find('"') == std::string_view::npos) return "\"" + std::string(text) + "\"";
  // Both quote kinds: concat('...', "'", '...').
  std::string out = "concat(";
  size_t start = 0;
  bool first = true;
  // Cuts the text at its single quotes. The <= allows one more round when the text ends in a
  // quote: start then equals the size and the last piece is an empty literal, which concat
  // accepts.
  while (start <= text.size()) {
    size_t quote = text.find('\'', start);
    std::string_view piece = text.substr(start, quote == std::string_view::npos ? std::string_view::npos : quote - start);
    if (!first) out += ",";
    out += "'" + std::string(piece) + "'";
    first = false;
    if (quote == std::string_view::npos) break;
    out += ",\"'\"";
    start = quote + 1;
  }
  return out + ")";
}

// Single quotes stay as they are, so the result suits element text and attribute values in double
// quotes, not values in single quotes.
std::string XMLUtilities::escapeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace toolkit
