// XPath evaluation for XMLElement: the "string()" rule, namespaces, and the
// conversion of a node set into elements and texts.
#include "toolkit/xml.h"

#include <libxml/tree.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

namespace toolkit {

namespace {

// Runs an XPath expression from one element and turns the matched nodes into elements or texts.
// The public calls all end in evaluate, which sets up a libxml2 context, strips a trailing
// "string()", evaluates what is left and walks the node set in order. Failures give nullopt and
// fill the caller's error slot, if there is one, while an expression that matches nothing gives an
// empty vector. No state is kept between calls.
const char* kNilXPath = "-[XMLElement _nodesForXPath:error:] was passed a nil XPath.";
const char* kNoContext = "-[XMLElement _nodesForXPath:error:] _XPathContext is nil or could not be created.";
const char* kEvalFailed = "-[XMLElement _nodesForXPath:error:] xmlXPathEvalExpression failed.";

void fail(fnd::ErrorPtr* slot, const char* message) {
  if (slot) *slot = XMLUtilities::errorWithString(std::string(message));
}

std::optional<std::string> nodeText(xmlNodePtr node) {
  if (node->content) return XMLUtilities::stringWithXMLChar(node->content);
  if (node->type == XML_ATTRIBUTE_NODE) {
    xmlChar* value = xmlNodeGetContent(node);
    auto text = XMLUtilities::stringWithXMLChar(value);
    if (value) xmlFree(value);
    return text;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<XPathItem>> XMLElement::nodesForXPath(std::string_view expression,
                                                                fnd::ErrorPtr* error) const {
  return evaluate(expression, false, {}, error);
}

std::optional<std::vector<XMLElement>> XMLElement::elementsForXPath(
    std::string_view expression, const std::map<std::string, std::string>& namespaces, fnd::ErrorPtr* error) const {
  auto items = evaluate(expression, true, namespaces, error);
  if (!items) return std::nullopt;
  std::vector<XMLElement> out;
  // Texts are dropped here, so an expression ending in "string()" gives an empty vector, not
  // nullopt.
  for (auto& item : *items)
    if (auto* element = std::get_if<XMLElement>(&item)) out.push_back(*element);
  return out;
}

std::optional<std::vector<XMLElement>> XMLElement::elementsForXPath(std::string_view expression,
                                                                    fnd::ErrorPtr* error) const {
  return elementsForXPath(expression, {}, error);
}

std::optional<std::vector<XPathItem>> XMLElement::evaluate(std::string_view expression, bool onlyElements,
                                                           const std::map<std::string, std::string>& namespaces,
                                                           fnd::ErrorPtr* error) const {
  // Only a view without data counts as nil; an empty but non-null expression passes and is left to
  // the evaluation.
  if (expression.data() == nullptr) {
    fail(error, kNilXPath);
    return std::nullopt;
  }
  xmlXPathContextPtr context = node_ ? xmlXPathNewContext(node_->doc) : nullptr;
  if (!context) {
    fail(error, kNoContext);
    return std::nullopt;
  }
  // Relative expressions start at this element, while those beginning with "/" still start at the
  // document's root.
  context->node = node_;
  context->error = [](void*, xmlErrorPtr) {};  // failures are answered through the error slot
  for (const auto& [prefix, uri] : namespaces)
    xmlXPathRegisterNs(context, reinterpret_cast<const xmlChar*>(prefix.c_str()),
                       reinterpret_cast<const xmlChar*>(uri.c_str()));

  // XPath 1.0 has no "string()" step: drop it (and the step before it, as a
  // path's last component) and answer the texts of what remains.
  std::string path(expression);
  bool wantStrings = false;
  const std::string_view kStringStep = "string()";
  size_t at = path.find(kStringStep);
  // Only a "string()" that ends the expression counts. "a/b/string()" is cut at its last slash to
  // "a/b" and gives the text of each b.
  if (at != std::string::npos && at + kStringStep.size() == path.size()) {
    size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    wantStrings = true;
  }

  xmlXPathObjectPtr result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path.c_str()), context);
  if (!result) {
    xmlXPathFreeContext(context);
    fail(error, kEvalFailed);
    return std::nullopt;
  }
  std::vector<XPathItem> items;
  // An expression giving a number, boolean or string, such as "count(a)", skips the loop and gives
  // an empty vector.
  if (result->type == XPATH_NODESET && result->nodesetval) {
    xmlNodeSetPtr set = result->nodesetval;
    for (int i = 0; i < set->nodeNr; ++i) {
      xmlNodePtr node = set->nodeTab[i];
      if (!node) continue;
      if (node->type == XML_ELEMENT_NODE) {
        if (wantStrings) {
          xmlChar* content = xmlNodeGetContent(node);
          auto text = XMLUtilities::stringWithXMLChar(content);
          // xmlNodeGetContent allocates its result, so it is freed here, once the text has been
          // built from it.
          if (content) xmlFree(content);
          if (text) items.emplace_back(std::move(*text));
        } else {
          items.emplace_back(*XMLElement::make(store_, node));
        }
      } else if (!onlyElements && (node->type == XML_TEXT_NODE || wantStrings)) {
        // Text nodes give their text with or without "string()", but attributes only with it:
        // "@id" alone adds nothing.
        if (auto text = nodeText(node)) items.emplace_back(std::move(*text));
      }
    }
  }
  // This frees the node set but not its nodes, which belong to the document, so the elements in
  // items still point at live nodes.
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  return items;
}

}  // namespace toolkit
