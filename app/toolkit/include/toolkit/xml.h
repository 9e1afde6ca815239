// A small object layer over libxml2: parse XML text or a file into a
// document, walk its elements, read attributes, run XPath queries and write
// elements back out. The libxml2 tree is the one store of the data; node and
// element wrappers are made on demand and each keeps its document alive.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fnd/error.h"

struct _xmlDoc;
struct _xmlNode;
struct _xmlError;

namespace toolkit {

inline constexpr const char* kXMLParsingErrorDomain = "XMLParsingErrorDomain";
inline constexpr const char* kLocalizedFailureReasonKey = "NSLocalizedFailureReason";

class XMLElement;

// Node kinds as `XMLNode::kind` reports them.
enum class XMLNodeKind { Other = 0, Text = 1, Element = 2, Attribute = 3, ProcessingInstruction = 4, Comment = 5 };

// The owner of one libxml2 document; shared by the document object and every
// wrapper taken from it.
class XMLDocumentStore {
 public:
  explicit XMLDocumentStore(_xmlDoc* doc) : doc_(doc) {}
  ~XMLDocumentStore();
  XMLDocumentStore(const XMLDocumentStore&) = delete;
  XMLDocumentStore& operator=(const XMLDocumentStore&) = delete;
  _xmlDoc* doc() const { return doc_; }

 private:
  _xmlDoc* doc_;
};

class XMLNode {
 public:
  XMLNode() = default;
  XMLNode(std::shared_ptr<XMLDocumentStore> store, _xmlNode* node) : store_(std::move(store)), node_(node) {}
  virtual ~XMLNode() = default;

  _xmlNode* libXMLNode() const { return node_; }
  explicit operator bool() const { return node_ != nullptr; }
  XMLNodeKind kind() const;

  // The name of a processing instruction; none for every other kind.
  std::optional<std::string> name() const;
  // The node's text content (all descendant text of an element); none when empty.
  std::optional<std::string> stringValue() const;
  virtual std::string XMLString() const;

  std::optional<XMLElement> parent() const;
  std::optional<XMLElement> previousSibling() const;
  // An element or a plain node; none at the end.
  std::optional<XMLNode> nextSibling() const;
  std::optional<XMLNode> previousNode() const;
  std::optional<XMLNode> nextNode() const;
  // The outermost element ancestor; none for the root element itself.
  std::optional<XMLElement> rootElement() const;

  // Whether this node wraps an element (and `asElement` gives it).
  bool isElement() const;
  std::optional<XMLElement> asElement() const;

 protected:
  std::shared_ptr<XMLDocumentStore> store_;
  _xmlNode* node_ = nullptr;
};

// One XPath answer: an element, or a text when the node was text or the
// query ended in "string()".
using XPathItem = std::variant<XMLElement, std::string>;

class XMLElement : public XMLNode {
 public:
  XMLElement() = default;
  // None when the node is null or not an element.
  static std::optional<XMLElement> make(std::shared_ptr<XMLDocumentStore> store, _xmlNode* node);

  std::string name() const;
  std::optional<std::string> namespacePrefix() const;
  std::string qualifiedName() const;

  // Attributes in document order; those with an empty name or value are left out.
  std::vector<std::pair<std::string, std::string>> attributes() const;
  std::optional<std::string> attributeNamed(std::string_view attributeName) const;
  std::string attributesString() const;

  std::vector<XMLNode> children() const;       // elements and text
  std::vector<XMLElement> childElements() const;
  std::vector<XMLNode> childText() const;
  std::vector<XMLNode> allChildren() const;    // plus processing instructions and comments
  size_t childCount() const { return children().size(); }
  std::optional<XMLNode> firstChild() const;
  std::optional<XMLNode> lastChild() const;
  // Counts every child node; none when past the end or not an element.
  std::optional<XMLElement> childAtIndex(size_t index) const;
  // None when the element has no child nodes at all.
  std::optional<std::vector<XMLElement>> elementsForName(std::string_view elementName) const;
  std::optional<XMLElement> firstChildNamed(std::string_view elementName) const;

  // One step of a depth-first walk, and the next element of that walk.
  std::optional<XMLNode> nextNodeInWalk() const;
  std::optional<XMLElement> nextElement() const;
  long lineNumber() const;

  // The element with its attributes and children; markup characters escaped.
  std::string XMLString() const override;

  // XPath with this element as the context node. An expression ending in
  // "string()" answers texts. None with an error on failure.
  std::optional<std::vector<XPathItem>> nodesForXPath(std::string_view expression, fnd::ErrorPtr* error = nullptr) const;
  std::optional<std::vector<XMLElement>> elementsForXPath(std::string_view expression,
                                                          const std::map<std::string, std::string>& namespaces,
                                                          fnd::ErrorPtr* error = nullptr) const;
  std::optional<std::vector<XMLElement>> elementsForXPath(std::string_view expression, fnd::ErrorPtr* error = nullptr) const;
  // Whole-document searches; names and values are quoted, never spliced in.
  std::vector<XMLElement> descendantsNamed(std::string_view elementName) const;
  std::optional<XMLElement> firstDescendantNamed(std::string_view elementName) const;
  std::vector<XMLElement> elementsWithAttributeNamed(std::string_view attributeName) const;
  std::vector<XMLElement> elementsWithAttributeNamed(std::string_view attributeName, std::string_view value) const;

 private:
  std::optional<std::vector<XPathItem>> evaluate(std::string_view expression, bool onlyElements,
                                                 const std::map<std::string, std::string>& namespaces,
                                                 fnd::ErrorPtr* error) const;
};

class XMLDocument {
 public:
  // Text is taken as UTF-8 whatever it declares; a file's bytes go to the
  // parser as they are, so its declared encoding holds. None on failure, with
  // an error in the slot when the parser gave one.
  static std::shared_ptr<XMLDocument> documentWithXMLString(std::string_view text, fnd::ErrorPtr* error = nullptr);
  static std::shared_ptr<XMLDocument> documentWithContentsOfFile(const std::string& path, fnd::ErrorPtr* error = nullptr);
  // Takes ownership of a libxml2 document.
  static std::shared_ptr<XMLDocument> documentWithXMLDocument(_xmlDoc* doc);

  explicit XMLDocument(_xmlDoc* doc);
  _xmlDoc* xmlDocument() const { return store_->doc(); }
  const std::optional<XMLElement>& rootElement() const { return root_; }
  void setRootElement(std::optional<XMLElement> element) { root_ = std::move(element); }
  std::vector<XMLNode> children() const;

 private:
  std::shared_ptr<XMLDocumentStore> store_;
  std::optional<XMLElement> root_;
};

// Parsing entry points and helpers.
struct XMLReader {
  static std::shared_ptr<XMLDocument> parseXMLFile(const std::string& path, fnd::ErrorPtr* error);
  static std::shared_ptr<XMLDocument> parseXMLString(std::string_view text, fnd::ErrorPtr* error);
  // Bytes with an optional encoding name (none: the document's own declaration).
  static std::shared_ptr<XMLDocument> parseXML(std::string_view bytes, const char* encoding, fnd::ErrorPtr* error);
};

struct XMLUtilities {
  static std::optional<std::string> stringWithXMLChar(const unsigned char* text);
  static fnd::ErrorPtr errorWithXMLError(const _xmlError* error);
  static fnd::ErrorPtr errorWithString(std::optional<std::string> text);
  // An XPath string literal for any text: quoted, or a concat() of pieces.
  static std::string xpathLiteral(std::string_view text);
  static std::string escapeMarkup(std::string_view text);
};

}  // namespace toolkit
