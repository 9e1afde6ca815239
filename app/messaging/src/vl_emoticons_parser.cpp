/*
 * Finds emoticon shortcuts in message text and gives back either ranges with image details or HTML
 * with image tags. The constructor reads an XML index once and builds two sets of tables, one from
 * the exact shortcuts and one from their lower-case forms. rangesForText walks the text with the
 * lower-case tables, parseAsHTMLStringMatchStrengthAnimatedImages with the exact ones. Both try
 * longer shortcuts first, and both get the images through a cache of elements that is filled on
 * demand. Without a usable index the tables stay empty and no shortcut is found.
 */
#include "messaging/vl_emoticons_parser.h"

#include <algorithm>
#include <system_error>

#include "fnd/paths.h"
#include "fnd/text.h"
#include "model/log.h"

namespace messaging {

using fnd::toUtf16;
using fnd::toUtf8;

namespace {

constexpr const char* kPlace = "VLEmoticonsParser";

// Lower case one unit for one unit (ASCII and Latin-1), so ranges found in
// the folded text are ranges of the original.
char16_t foldUnit(char16_t c) {
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
  // The capitals 0xC0 to 0xDE have their small letters 32 places higher, for example 0xC0 and
  // 0xE0. 0xD7 is the multiplication sign and has no small form.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 32);
  return c;
}

std::u16string folded(std::u16string text) {
  for (char16_t& c : text) c = foldUnit(c);
  return text;
}

// With inside false the position lies beyond either end of the text, which counts as a boundary,
// and the index is not used. This lets callers pass pos - 1 even when pos is 0.
bool isBoundary(const std::u16string& text, size_t index, bool inside) {
  if (!inside) return true;
  const char16_t c = text[index];
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

std::optional<int64_t> decimal(const std::optional<std::string>& text) {
  // At most nine digits, so the value stays at or below 999999999 and cannot overflow. Signs,
  // blanks and fractions are refused as well.
  if (!text || text->empty() || text->size() > 9) return std::nullopt;
  int64_t value = 0;
  for (char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    // For "18" the value goes 0, 1, 18.
    value = value * 10 + (c - '0');
  }
  return value;
}

// Names come from the index and are joined to the emoticon folder. A separator or ".." would lead
// out of that folder, so only a single plain component is accepted.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string fileURL(const std::filesystem::path& path) { return "file://" + path.string(); }

std::string formatNumber(int64_t n) { return std::to_string(n); }

}  // namespace

// Measures in UTF-16 units because the matching does, not in UTF-8 bytes. The stable sort keeps
// shortcuts of equal length in the order they had.
void sortLongestFirst(std::vector<std::string>& shortcuts) {
  std::stable_sort(shortcuts.begin(), shortcuts.end(), [](const std::string& a, const std::string& b) {
    return fnd::utf16Length(a) > fnd::utf16Length(b);
  });
}

VLEmoticonsParser::VLEmoticonsParser(std::filesystem::path resources) : folder_(std::move(resources) / "Emoticons") {
  const std::filesystem::path indexPath = folder_ / "index.xml";
  fnd::ErrorPtr error;
  index_ = toolkit::XMLDocument::documentWithContentsOfFile(indexPath.string(), &error);
  if (!index_ || !index_->rootElement() || index_->rootElement()->name() != "emoticons") {
    model::log(model::kLogLevelFault, kPlace,
               "no emoticons: the index " + indexPath.string() + " is missing or not an emoticon index" +
                   (error ? " (" + error->description() + ")" : std::string()));
    // A document with another root is dropped, so the later tests of index_ are enough to know
    // that queries make sense.
    index_.reset();
  }
  if (auto list = stringsForXPath("/emoticons[1]/emoticon/shortcuts[1]/shortcut/string()")) {
    emoticonShortcuts_ = std::move(*list);
  }
  // Must come before makeTables, which relies on this order.
  sortLongestFirst(emoticonShortcuts_);
  std::vector<std::u16string> exact, lower;
  for (const std::string& s : emoticonShortcuts_) {
    exact.push_back(toUtf16(s));
    // Folding keeps the number of units, so the lower-case list is still sorted longest first.
    lower.push_back(folded(exact.back()));
  }
  exactTables_ = makeTables(exact);
  lowerTables_ = makeTables(lower);
  emoticonElementCache_.reserve(emoticonShortcuts_.size());
}

// The parser is built on the first call and shared from then on; the index is not read again.
std::shared_ptr<VLEmoticonsParser> VLEmoticonsParser::sharedParser() {
  static std::shared_ptr<VLEmoticonsParser> shared = std::make_shared<VLEmoticonsParser>(fnd::Paths::resources());
  return shared;
}

VLEmoticonsParser::Tables VLEmoticonsParser::makeTables(const std::vector<std::u16string>& shortcuts) {
  Tables tables;
  for (const std::u16string& s : shortcuts) {
    // Comparing with the last length is enough to drop repeats, because equal lengths stand next
    // to each other: 4, 3, 3, 2 gives 4, 3, 2.
    if (tables.lengths.empty() || tables.lengths.back() != s.size()) tables.lengths.push_back(s.size());
    // The set of first characters lets both walks skip most positions without cutting out a
    // candidate.
    if (!s.empty()) tables.firstCharacters.insert(s[0]);
    tables.shortcuts.insert(s);
  }
  // The list is longest first, so the lengths come out that way; a zero
  // length can never match anything.
  std::erase(tables.lengths, 0u);
  return tables;
}

// Gives nullopt when there is no index or the query fails, and an empty list when the query
// matches nothing. Items that are not strings are passed over.
std::optional<std::vector<std::string>> VLEmoticonsParser::stringsForXPath(const std::string& expression) const {
  if (!index_ || !index_->rootElement()) return std::nullopt;
  fnd::ErrorPtr error;
  auto items = index_->rootElement()->nodesForXPath(expression, &error);
  if (!items) {
    model::log(model::kLogLevelFault, kPlace,
               "query failed: " + expression + (error ? " (" + error->description() + ")" : std::string()));
    return std::nullopt;
  }
  std::vector<std::string> texts;
  for (const toolkit::XPathItem& item : *items) {
    if (const std::string* text = std::get_if<std::string>(&item)) texts.push_back(*text);
  }
  return texts;
}

std::vector<std::string> VLEmoticonsParser::shortcutsOnKorvi() const {
  // Takes shortcuts that carry no network attribute or have it set to 1.
  auto list = stringsForXPath("/emoticons[1]/emoticon/shortcuts[1]/shortcut[not(@network) or @network=1]/string()");
  std::vector<std::string> texts = list ? std::move(*list) : std::vector<std::string>{};
  sortLongestFirst(texts);
  return texts;
}

std::vector<std::string> VLEmoticonsParser::largeEmoticonImagePaths() const {
  std::vector<std::string> paths;
  auto names = stringsForXPath("/emoticons[1]/emoticon/file/type[@extension=string(\"png\")]/../../@fname/string()");
  if (!names) return paths;
  for (const std::string& name : *names) {
    // Names that are not plain are skipped. Whether the image file exists is not checked here.
    if (isPlainFileName(name)) paths.push_back((folder_ / (name + ".png")).string());
  }
  return paths;
}

std::vector<std::string> VLEmoticonsParser::shortcutsForLargeEmoticonAtIndex(unsigned index) const {
  const std::string expression = "/emoticons[1]/emoticon[file/type/@extension=string(\"png\")][" +
                                 std::to_string(static_cast<uint64_t>(index) + 1) + "]/shortcuts/shortcut/string()";
  auto list = stringsForXPath(expression);
  return list ? std::move(*list) : std::vector<std::string>{};
}

std::optional<VLEmoticonsParser::Image> VLEmoticonsParser::imageFor(const toolkit::XMLElement& type,
                                                                    const std::string& fileName) const {
  const std::filesystem::path path = folder_ / fileName;
  std::error_code ec;
  // The overload with an error code does not throw, so an unreadable path counts as a missing
  // file. A missing file gives no image without a log line, whereas a bad size is logged.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  const auto width = decimal(type.attributeNamed("width"));
  const auto height = decimal(type.attributeNamed("height"));
  if (!width || !height) {
    model::log(model::kLogLevelFault, kPlace, "no image for " + fileName + ": its size is not a number");
    return std::nullopt;
  }
  return Image{path, fileURL(path), *width, *height};
}

// Gives nullopt only for an element of another name. An emoticon whose file name is not plain
// still yields a record with its name and title, but without images.
std::optional<VLEmoticonsParser::Element> VLEmoticonsParser::loadEmoticonElement(
    const toolkit::XMLElement& element) const {
  if (element.name() != "emoticon") return std::nullopt;
  Element record;
  record.name = element.attributeNamed("fname").value_or("");
  record.desc = element.attributeNamed("title").value_or("");
  if (!isPlainFileName(record.name)) return record;
  for (const toolkit::XMLElement& file : element.childElements()) {
    if (file.name() != "file") continue;
    for (const toolkit::XMLElement& type : file.childElements()) {
      if (type.name() != "type" || type.attributeNamed("extension") != "gif" || type.attributeNamed("height") != "18") {
        continue;
      }
      // One type entry can supply both images: for the name "smile" the animated one is
      // "smile.gif" and the still one "0smile.gif". The first usable image of each kind is kept,
      // so later entries only fill gaps.
      if (!record.animated) record.animated = imageFor(type, record.name + ".gif");
      if (!record.still) record.still = imageFor(type, "0" + record.name + ".gif");
    }
  }
  return record;
}

// Returns a pointer into the cache, or null if no element has the shortcut. Later calls for the
// same text are answered without a query.
const VLEmoticonsParser::Element* VLEmoticonsParser::loadEmoticonElementForShortcut(const std::string& shortcut) {
  if (auto hit = emoticonElementCache_.find(shortcut); hit != emoticonElementCache_.end()) {
    return hit->second ? &*hit->second : nullptr;
  }
  std::optional<Element> record;
  if (index_ && index_->rootElement()) {
    // A literal for any text: a shortcut holding both quote kinds is found too.
    const std::string expression =
        "/emoticons[1]/emoticon/shortcuts[1]/shortcut[string(.)=" + toolkit::XMLUtilities::xpathLiteral(shortcut) +
        "]/../..";
    auto nodes = index_->rootElement()->elementsForXPath(expression);
    if (nodes && !nodes->empty()) record = loadEmoticonElement(nodes->front());
  }
  // Misses are remembered as well, so a shortcut without an element costs
  // one query, not one per occurrence.
  auto [it, inserted] = emoticonElementCache_.emplace(shortcut, std::move(record));
  (void)inserted;
  return it->second ? &*it->second : nullptr;
}

// Either output pointer may be null. The ranges replace what the vector held, and actions is only
// emptied, since emoticons provide none.
void VLEmoticonsParser::interrogateReplaceRangesAndProvideActionsForRanges(const model::VLInstantMessage& message,
                                                                           std::vector<fnd::Dict>* replaceRanges,
                                                                           std::vector<fnd::Dict>* actions) {
  std::vector<fnd::Dict> ranges = rangesForText(message.text());
  if (replaceRanges) *replaceRanges = std::move(ranges);
  if (actions) actions->clear();
}

// Returns ranges in ascending order that do not overlap. Locations and lengths count UTF-16 units,
// not bytes of the text passed in.
std::vector<fnd::Dict> VLEmoticonsParser::rangesForText(std::string_view text) {
  std::vector<fnd::Dict> ranges;
  if (lowerTables_.shortcuts.empty()) return ranges;
  const std::u16string lower = folded(toUtf16(text));
  size_t coveredTo = 0;  // end of the last range found
  // The walk moves on by one unit even after a match; the test against coveredTo keeps later
  // matches from starting inside a range already found.
  for (size_t pos = 0; pos < lower.size() && ranges.size() < kVLEmoticonsMaxPerText; ++pos) {
    if (!lowerTables_.firstCharacters.contains(lower[pos])) continue;
    for (size_t length : lowerTables_.lengths) {
      if (pos + length > lower.size()) continue;
      const std::u16string candidate = lower.substr(pos, length);
      if (!lowerTables_.shortcuts.contains(candidate)) continue;
      const Element* element = loadEmoticonElementForShortcut(toUtf8(candidate));
      // An element without a still image does not end the search here: a shorter shortcut at the
      // same position may still match.
      if (!element || !element->still || pos < coveredTo) continue;
      const Image& still = *element->still;
      fnd::Dict range;
      range.set(model::VLIMAttributeSourceLocation, static_cast<int64_t>(pos));
      range.set(model::VLIMAttributeSourceLength, static_cast<int64_t>(length));
      range.set(model::VLIMAttributeImageURL, still.url);
      range.set(model::VLIMAttributeImageSize,
                fnd::Array{static_cast<double>(still.width), static_cast<double>(still.height)});
      range.set(model::VLIMAttributeReplacementTitle, element->desc);
      ranges.push_back(std::move(range));
      // If ":-))" and ":-)" are both shortcuts, the text ":-))" matches at 0 with length 4.
      // coveredTo becomes 4, and positions 1 to 3 can add nothing.
      coveredTo = pos + length;
      break;  // every shorter length here overlaps this range
    }
  }
  return ranges;
}

// Replaces shortcuts by image tags in a UTF-16 copy. Strength 2 accepts a shortcut anywhere, 1
// wants a blank or the text's end on at least one side, 0 on both. Another strength returns the
// text unchanged, as does an empty table.
std::string VLEmoticonsParser::parseAsHTMLStringMatchStrengthAnimatedImages(std::string_view text, int strength,
                                                                            bool animated) {
  std::u16string out = toUtf16(text);
  if (strength < 0 || strength > 2 || exactTables_.shortcuts.empty()) return std::string(text);
  size_t replaced = 0;
  size_t pos = 0;
  // Once the limit is reached, the remaining shortcuts stay as plain text.
  while (pos < out.size() && replaced < kVLEmoticonsMaxPerText) {
    size_t next = pos + 1;
    if (exactTables_.firstCharacters.contains(out[pos])) {
      for (size_t length : exactTables_.lengths) {
        if (pos + length > out.size()) continue;
        // The neighbours are read from the text as already changed. Directly after an inserted tag
        // the character before is its ">", which is no boundary.
        const bool before = isBoundary(out, pos - 1, pos > 0);
        const bool after = isBoundary(out, pos + length, pos + length < out.size());
        // For "a:)" the character before is a letter and the text ends after the shortcut:
        // strength 1 replaces it, strength 0 does not.
        const bool passes = strength == 2 || (strength == 1 && (before || after)) || (before && after);
        if (!passes) continue;
        const std::u16string candidate = out.substr(pos, length);
        if (!exactTables_.shortcuts.contains(candidate)) continue;
        const Element* element = loadEmoticonElementForShortcut(toUtf8(candidate));
        if (!element) continue;
        const std::optional<Image>& image = animated ? element->animated : element->still;
        // A shortcut without the wanted kind of image stays as text, unless a shorter one at this
        // position has an image.
        if (!image) continue;
        const std::u16string tag = toUtf16("<img src=\"" + image->url + "\" width=\"" + formatNumber(image->width) +
                                           "\" height=\"" + formatNumber(image->height) + "\" />");
        out.replace(pos, length, tag);
        ++replaced;
        // The walk goes on with the first character after the tag, with
        // every length, so that adjacent shortcuts are all replaced.
        next = pos + tag.size();
        break;
      }
    }
    pos = next;
  }
  return toUtf8(out);
}

}  // namespace messaging
