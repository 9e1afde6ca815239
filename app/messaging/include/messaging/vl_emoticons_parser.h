// Finds the shipped emoticon shortcuts in message texts: the ranges the
// message views draw as images, an HTML form with image tags, and the
// listings of the large emoticons for the insertion panel. The set is read
// from "Emoticons/index.xml" in the resource folder. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fnd/object.h"
#include "fnd/value.h"
#include "model/vl_instant_message_interrogator.h"
#include "toolkit/xml.h"

namespace messaging {

// At most this many emoticons are found in one message or replaced in one text.
inline constexpr size_t kVLEmoticonsMaxPerText = 15;

class VLEmoticonsParser : public model::VLInstantMessageInterrogator, public fnd::Object {
 public:
  // One image file of an emoticon.
  struct Image {
    std::filesystem::path path;
    std::string url;  // the file URL
    int64_t width = 0;
    int64_t height = 0;
  };
  // What one `emoticon` element of the index says.
  struct Element {
    std::string name;  // fname
    std::string desc;  // title
    std::optional<Image> animated;  // "<fname>.gif"
    std::optional<Image> still;     // "0<fname>.gif"
  };

  // The set of the given resource folder (its "Emoticons" subfolder). A
  // missing or malformed index gives a parser without emoticons and one log line.
  explicit VLEmoticonsParser(std::filesystem::path resources);

  // The single instance over the application's resource folder.
  static std::shared_ptr<VLEmoticonsParser> sharedParser();

  // Every shortcut of the index, longest first (read once at creation).
  const std::vector<std::string>& shortcuts() const { return emoticonShortcuts_; }
  // Those without a network attribute or with network 1, longest first.
  std::vector<std::string> shortcutsOnKorvi() const;
  // "<resources>/Emoticons/<fname>.png" of each PNG emoticon, in index order.
  std::vector<std::string> largeEmoticonImagePaths() const;
  // The shortcuts of the n-th PNG emoticon, counted from 0.
  std::vector<std::string> shortcutsForLargeEmoticonAtIndex(unsigned index) const;

  // The element of the emoticon with exactly this shortcut (cached); null when
  // no emoticon has it.
  const Element* loadEmoticonElementForShortcut(const std::string& shortcut);

  // The still-image ranges of the message's text (at most 15), in UTF-16 units
  // of the text; shortcuts match in any case and inside words. Actions: none.
  void interrogateReplaceRangesAndProvideActionsForRanges(const model::VLInstantMessage& message,
                                                          std::vector<fnd::Dict>* replaceRanges,
                                                          std::vector<fnd::Dict>* actions) override;
  std::vector<fnd::Dict> rangesForText(std::string_view text);

  // The text with at most 15 shortcuts replaced by image tags, case-sensitively.
  // Strength 0: blanks (or the text's ends) on both sides; 1: on either side;
  // 2: anywhere; other strengths replace nothing.
  std::string parseAsHTMLStringMatchStrengthAnimatedImages(std::string_view text, int strength, bool animated);
  std::string parseAsHTMLString(std::string_view text) {
    return parseAsHTMLStringMatchStrengthAnimatedImages(text, 1, false);
  }
  void performActionForRequestedRangeOfMessage(size_t, size_t, const model::VLInstantMessage&) override {}

  // Forgets the looked-up elements (on a memory warning).
  void clearEmoticonElementCache() { emoticonElementCache_.clear(); }
  size_t cachedElementCount() const { return emoticonElementCache_.size(); }

 private:
  // Shortcut tables in UTF-16 units, built once.
  struct Tables {
    std::vector<size_t> lengths;  // distinct lengths, longest first
    std::unordered_set<char16_t> firstCharacters;
    std::unordered_set<std::u16string> shortcuts;
  };
  static Tables makeTables(const std::vector<std::u16string>& shortcuts);
  std::optional<std::vector<std::string>> stringsForXPath(const std::string& expression) const;
  std::optional<Element> loadEmoticonElement(const toolkit::XMLElement& element) const;
  std::optional<Image> imageFor(const toolkit::XMLElement& type, const std::string& fileName) const;

  std::filesystem::path folder_;
  std::shared_ptr<toolkit::XMLDocument> index_;
  std::vector<std::string> emoticonShortcuts_;
  Tables lowerTables_;  // lower-cased shortcuts, for the range scan
  Tables exactTables_;  // shortcuts as written, for the HTML form
  // Looked-up shortcuts; none for a shortcut no emoticon has.
  std::unordered_map<std::string, std::optional<Element>> emoticonElementCache_;
};

// The sort of the shortcut lists: longer first, equal lengths keep their order.
void sortLongestFirst(std::vector<std::string>& shortcuts);

}  // namespace messaging
