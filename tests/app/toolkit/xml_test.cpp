/*
 * Pins down how the XML wrapper parses strings and files, walks elements, writes them out and runs
 * XPath queries. The cases parse a small document, take its root element and compare what the
 * wrappers return with literal values. XPath results may mix strings and elements, so they are
 * flattened to plain strings before comparison. Parser and XPath failures give an empty result and
 * fill the caller's error slot; some tests pass one slot to several calls, so a check that it is
 * still empty must come before the call meant to fail.
 */
#include "toolkit/xml.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

using namespace toolkit;

namespace {

// Gives an empty string both for no error and for an error without a reason string, so it can be
// streamed into a failure message unconditionally.
std::string reason(const fnd::ErrorPtr& error) {
  if (!error) return {};
  const std::string* text = error->userInfo().get(kLocalizedFailureReasonKey).asString();
  return text ? *text : std::string();
}

// Strings pass through unchanged and elements become their name in angle brackets, so "/r/s"
// yields "<s>" where "/r/s/string()" yields "one". The brackets keep an element apart from text
// that equals its name.
std::vector<std::string> texts(const std::vector<XPathItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items)
    out.push_back(std::holds_alternative<std::string>(item) ? std::get<std::string>(item)
                                                             : "<" + std::get<XMLElement>(item).name() + ">");
  return out;
}

std::shared_ptr<XMLDocument> parse(std::string_view text) {
  fnd::ErrorPtr error;
  auto doc = XMLDocument::documentWithXMLString(text, &error);
  // EXPECT rather than ASSERT, because ASSERT can only be used in functions returning void. After
  // a failed parse the caller therefore still receives a null document.
  EXPECT_TRUE(doc) << reason(error);
  return doc;
}

}  // namespace

TEST(XMLParse, MalformedTextGivesParserError) {
  fnd::ErrorPtr error;
  EXPECT_FALSE(XMLDocument::documentWithXMLString("<a><b></a>", &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "XMLParsingErrorDomain");
  EXPECT_EQ(error->code(), 0);
  EXPECT_FALSE(reason(error).empty());
  // libxml2 ends its messages with a line break; the reason must come without it.
  EXPECT_NE(reason(error).back(), '\n');
  // No slot: still no document, and no crash.
  EXPECT_FALSE(XMLDocument::documentWithXMLString("<a"));
}

TEST(XMLParse, TextWithoutRootIsNotWellFormed) {
  fnd::ErrorPtr error;
  EXPECT_FALSE(XMLDocument::documentWithXMLString("<?xml version=\"1.0\"?>", &error));
  EXPECT_TRUE(error);
}

// Unlike malformed text, an unreadable file gives no document and no error either, so callers must
// test the returned document and not the slot.
TEST(XMLParse, UnreadableFileLeavesSlotUntouched) {
  fnd::ErrorPtr error;
  EXPECT_FALSE(XMLDocument::documentWithContentsOfFile("/nonexistent/file.xml", &error));
  EXPECT_FALSE(error);
}

TEST(XMLParse, StringsAreUTF8AndFilesKeepTheirDeclaredEncoding) {
  // The text is UTF-8 even though it declares Latin-1: not decoded twice.
  auto doc = parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xC3\xA9</a>");
  ASSERT_TRUE(doc);
  // Decoding these two bytes as Latin-1 would turn them into two characters, the four bytes C3 83
  // C2 A9.
  EXPECT_EQ(doc->rootElement()->stringValue(), "\xC3\xA9");

  auto path = std::filesystem::temp_directory_path() / "toolkit_latin1.xml";
  {
    // The inner scope closes the stream, which flushes the text to disk before the parser opens
    // the file.
    std::ofstream out(path, std::ios::binary);
    // A lone E9 before "<" is invalid UTF-8, so this file parses only if its declared encoding is
    // used. The text then comes back as the UTF-8 pair C3 A9.
    out << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9</a>";
  }
  fnd::ErrorPtr error;
  auto fileDoc = XMLDocument::documentWithContentsOfFile(path.string(), &error);
  // Removed before the ASSERT, which would leave the test early and the file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(fileDoc) << reason(error);
  EXPECT_EQ(fileDoc->rootElement()->stringValue(), "\xC3\xA9");
}

TEST(XMLElementTest, BlanksDroppedAttributesAndChildLists) {
  auto doc = parse("<r a=\"1\" e=\"\" b=\"two\">  <x/>  <!--c--><?pi data?>text<y/></r>");
  ASSERT_TRUE(doc);
  auto root = *doc->rootElement();
  // An attribute with an empty value counts as absent: e is missing from the list, from the lookup
  // and from the attribute string. The others keep their document order.
  EXPECT_EQ(root.attributes(), (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "two"}}));
  EXPECT_EQ(root.attributeNamed("a"), "1");
  EXPECT_EQ(root.attributeNamed("e"), std::nullopt);
  EXPECT_EQ(root.attributeNamed("A"), std::nullopt);
  EXPECT_EQ(root.attributesString(), "a=\"1\" b=\"two\"");
  EXPECT_EQ(root.children().size(), 3u);  // x, text, y
  EXPECT_EQ(root.childElements().size(), 2u);
  EXPECT_EQ(root.childText().size(), 1u);
  // The five are x, the comment, the processing instruction, the text and y. The two blank runs
  // are dropped here as well, which fixes the indexes used below.
  EXPECT_EQ(root.allChildren().size(), 5u);
  EXPECT_EQ(root.allChildren()[2].kind(), XMLNodeKind::ProcessingInstruction);
  EXPECT_EQ(root.allChildren()[2].name(), "pi");
  EXPECT_EQ(root.allChildren()[1].kind(), XMLNodeKind::Comment);
  EXPECT_EQ(root.allChildren()[1].name(), std::nullopt);
  EXPECT_EQ(root.firstChildNamed("y")->name(), "y");
  EXPECT_FALSE(root.firstChildNamed("z"));
  EXPECT_EQ(root.elementsForName("x")->size(), 1u);
  // An unmatched name gives an empty list if the element has child nodes, but no value if it has
  // none, so test the optional before reading the list.
  EXPECT_EQ(root.elementsForName("z")->size(), 0u);
  EXPECT_FALSE(root.firstChildNamed("x")->elementsForName("q"));  // no child nodes at all
}

TEST(XMLElementTest, OnlyBlanksAroundOneElementLeaveThatElement) {
  auto doc = parse("<r> <x/> </r>");
  ASSERT_EQ(doc->rootElement()->children().size(), 1u);
  EXPECT_TRUE(doc->rootElement()->children()[0].isElement());
}

TEST(XMLElementTest, ChildAtIndexCountsEveryNode) {
  auto doc = parse("<r>text<inner/></r>");
  auto root = *doc->rootElement();
  // Index 0 is the text node, which is counted but is no element. The result is empty, just as it
  // is for index 2, past the end.
  EXPECT_FALSE(root.childAtIndex(0));
  EXPECT_EQ(root.childAtIndex(1)->name(), "inner");
  EXPECT_FALSE(root.childAtIndex(2));
}

TEST(XMLElementTest, NavigationAndRoot) {
  auto doc = parse("<r><a><b/></a><c/></r>");
  auto root = *doc->rootElement();
  EXPECT_FALSE(root.parent());
  // Asked of the root itself, rootElement() is empty and does not return the same element.
  EXPECT_FALSE(root.rootElement());
  auto b = *root.firstChildNamed("a")->firstChildNamed("b");
  EXPECT_EQ(b.rootElement()->name(), "r");
  EXPECT_EQ(b.parent()->name(), "a");
  EXPECT_EQ(b.nextNode()->asElement()->name(), "c");  // the parent's next sibling
  auto c = *root.firstChildNamed("c");
  EXPECT_EQ(c.previousSibling()->name(), "a");
  // The sibling a is expected, not b, although b is the node that starts last before c in document
  // order.
  EXPECT_EQ(c.previousNode()->asElement()->name(), "a");
  // nextElement() goes down before it goes sideways: r leads to a, and a to its child b rather
  // than to c.
  EXPECT_EQ(root.nextElement()->name(), "a");
  EXPECT_EQ(root.firstChildNamed("a")->nextElement()->name(), "b");
  EXPECT_EQ(c.lineNumber(), 1);
  EXPECT_EQ(doc->children().size(), 1u);
}

TEST(XMLElementTest, SerialisationEscapesAndNeverSelfCloses) {
  auto doc = parse("<p:r xmlns:p=\"urn:x\" a=\"1\" b=\"&quot;&lt;\"><e/>x &amp; &lt;y&gt;</p:r>");
  auto root = *doc->rootElement();
  EXPECT_EQ(root.namespacePrefix(), "p");
  EXPECT_EQ(root.qualifiedName(), "p:r");
  // The xmlns:p declaration is not written although the prefix stays, so the parse below relies on
  // an undeclared prefix being accepted.
  EXPECT_EQ(root.XMLString(), "<p:r a=\"1\" b=\"&quot;&lt;\"><e></e>x &amp; &lt;y&gt;</p:r>");
  // The output parses back to the same text.
  auto again = parse(root.XMLString());
  EXPECT_EQ(again->rootElement()->stringValue(), "x & <y>");
}

TEST(XMLElementTest, WrappersKeepTheirDocumentAlive) {
  std::optional<XMLElement> kept;
  {
    auto doc = parse("<r><a>kept</a></r>");
    kept = doc->rootElement()->firstChildNamed("a");
  }
  EXPECT_EQ(kept->stringValue(), "kept");
  // The parent is a different node from the one kept, so the whole tree has to outlive doc, not
  // just the element.
  EXPECT_EQ(kept->parent()->name(), "r");
}

TEST(XMLXPath, StringRuleNumbersTextAndErrors) {
  auto doc = parse("<r><s k=\"v1\">one</s><s k=\"v2\">two</s><t>text</t></r>");
  auto root = *doc->rootElement();
  fnd::ErrorPtr error;
  // XPath 1.0 does not allow a function call as a path step, so the wrapper has to treat the
  // trailing string() itself. It yields one string per matched node.
  EXPECT_EQ(texts(*root.nodesForXPath("/r/s/string()", &error)), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(texts(*root.nodesForXPath("/r/s", &error)), (std::vector<std::string>{"<s>", "<s>"}));
  EXPECT_EQ(texts(*root.nodesForXPath("/r/s/@k/string()")), (std::vector<std::string>{"v1", "v2"}));
  EXPECT_TRUE(root.nodesForXPath("/r/s/@k")->empty());  // attributes without the rule are left out
  EXPECT_EQ(texts(*root.nodesForXPath("/r/t/text()")), (std::vector<std::string>{"text"}));
  // A number is not a node set: the query succeeds with an empty list and leaves the slot alone,
  // whereas the broken expression below gives no list at all.
  EXPECT_TRUE(root.nodesForXPath("count(//s)", &error)->empty());
  EXPECT_FALSE(error);
  EXPECT_FALSE(root.nodesForXPath("/r/[", &error));
  EXPECT_EQ(reason(error), "-[XMLElement _nodesForXPath:error:] xmlXPathEvalExpression failed.");
  EXPECT_EQ(root.firstChildNamed("t")->nodesForXPath("..")->size(), 1u);  // relative to the element
}

TEST(XMLXPath, NamesAndValuesAreQuoted) {
  auto doc = parse("<r><a k=\"it's\"/><a k='say \"hi\"'/><a k=\"both ' and &quot;\"/><b k=\"x\"/><c/></r>");
  auto root = *doc->rootElement();
  EXPECT_EQ(root.elementsWithAttributeNamed("k").size(), 4u);
  EXPECT_EQ(root.elementsWithAttributeNamed("k", "it's").size(), 1u);
  EXPECT_EQ(root.elementsWithAttributeNamed("k", "say \"hi\"").size(), 1u);
  // XPath 1.0 literals have no escapes, so a value holding both kinds of quote cannot be written
  // as one literal.
  EXPECT_EQ(root.elementsWithAttributeNamed("k", "both ' and \"").size(), 1u);
  // Pasted between single quotes, this value would make the condition true for every element. No
  // match shows that it is compared as plain text.
  EXPECT_EQ(root.elementsWithAttributeNamed("k", "x' or '1'='1").size(), 0u);
  EXPECT_EQ(root.descendantsNamed("a").size(), 3u);
  EXPECT_EQ(root.descendantsNamed("a or 1").size(), 0u);
  EXPECT_EQ(root.firstChildNamed("c")->firstDescendantNamed("b")->name(), "b");  // whole document
  std::map<std::string, std::string> ns{{"q", "urn:q"}};
  auto nsDoc = parse("<r xmlns:z=\"urn:q\"><z:i/></r>");
  // The query says q and the document says z; they match because both prefixes are bound to urn:q.
  EXPECT_EQ(nsDoc->rootElement()->elementsForXPath("//q:i", ns)->size(), 1u);
}

// The index of emoticons is queried in these shapes; the answers match xmllint's.
TEST(XMLXPath, EmoticonIndexQueries) {
  const char* index =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<emoticons>\n"
      "  <emoticon fname=\"smile\">\n"
      "    <file><type extension=\"png\"/></file>\n"
      "    <shortcuts><shortcut>:)</shortcut><shortcut>:-)</shortcut></shortcuts>\n"
      "  </emoticon>\n"
      "  <emoticon fname=\"wink\">\n"
      "    <file><type extension=\"gif\"/></file>\n"
      "    <shortcuts><shortcut>;)</shortcut></shortcuts>\n"
      "  </emoticon>\n"
      "  <emoticon fname=\"sad\">\n"
      "    <file><type extension=\"png\"/></file>\n"
      "    <shortcuts><shortcut>:(</shortcut></shortcuts>\n"
      "  </emoticon>\n"
      "</emoticons>\n";
  auto path = std::filesystem::temp_directory_path() / "toolkit_emoticons.xml";
  { std::ofstream(path) << index; }
  fnd::ErrorPtr error;
  auto doc = XMLDocument::documentWithContentsOfFile(path.string(), &error);
  std::filesystem::remove(path);
  ASSERT_TRUE(doc);
  auto root = *doc->rootElement();
  EXPECT_EQ(texts(*root.nodesForXPath("/emoticons[1]/emoticon/shortcuts[1]/shortcut/string()", &error)),
            (std::vector<std::string>{":)", ":-)", ";)", ":("}));
  // From type the two parent steps lead to file and then to emoticon, whose fname is read. Wink is
  // left out because its extension is gif.
  EXPECT_EQ(texts(*root.nodesForXPath(
                "/emoticons[1]/emoticon/file/type[@extension=string(\"png\")]/../../@fname/string()", &error)),
            (std::vector<std::string>{"smile", "sad"}));
  // The second predicate counts only what the first let through: smile and sad have png files, so
  // [2] is sad, with one shortcut. Smile would give two.
  EXPECT_EQ(texts(*root.nodesForXPath(
                "/emoticons[1]/emoticon[file/type/@extension=string(\"png\")][2]/shortcuts/shortcut", &error)),
            (std::vector<std::string>{"<shortcut>"}));
  auto found = root.nodesForXPath(
      "/emoticons[1]/emoticon/shortcuts/shortcut[string(.)=string(\":-)\")]/../..", &error);
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(std::get<XMLElement>((*found)[0]).attributeNamed("fname"), "smile");
  EXPECT_EQ(std::get<XMLElement>((*found)[0]).firstChildNamed("shortcuts")->children().size(), 2u);
}

// Random and truncated inputs never crash and either parse or give an error.
TEST(XMLParse, RandomAndTruncatedInputs) {
  const std::string sample =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY e \"&#x41;\">]><r a='1'><b>&e;&amp;</b><![CDATA[x]]><!--c--></r>";
  // Runs from the empty string up to and including the whole sample.
  for (size_t n = 0; n <= sample.size(); ++n) {
    fnd::ErrorPtr error;
    auto doc = XMLDocument::documentWithXMLString(sample.substr(0, n), &error);
    EXPECT_TRUE(doc || error) << n;
    // The root is used unchecked because text without a root element gives no document.
    if (doc) (void)doc->rootElement()->XMLString();
  }
  // The fixed seed repeats the same inputs on each run, so a failure can be reproduced.
  std::mt19937 rng(7);
  // Mostly markup characters, plus two bytes that cannot start a UTF-8 character.
  const std::string alphabet = "<>/=\"'&;!?[]- abcxyz\n\x80\xff";
  for (int round = 0; round < 2000; ++round) {
    std::string text(rng() % 64, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    fnd::ErrorPtr error;
    auto doc = XMLDocument::documentWithXMLString(text, &error);
    if (doc) {
      (void)doc->rootElement()->XMLString();
      (void)doc->rootElement()->nodesForXPath("//*");
    }
  }
}
