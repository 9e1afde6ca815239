// Attributed strings: a text with runs of attributes over it, immutable and
// mutable, and an attachment (an image) standing in a text as a one-character
// run. Indexes, lengths and ranges count UTF-16 units.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fnd/object.h"
#include "fnd/value.h"

namespace toolkit {

inline constexpr const char* kAttributedStringAttachmentAttribute = "VFAttributedStringAttributeAttachment";

using TextAttributes = std::map<std::string, fnd::Value>;

struct TextRange {
  size_t location = 0;
  size_t length = 0;
  size_t end() const { return location + length; }
  bool operator==(const TextRange&) const = default;
};

// An object standing inside a text; kept under the attachment attribute.
class AttributedStringAttachment : public fnd::Object {
 public:
  explicit AttributedStringAttachment(fnd::ObjectPtr image) : attachedObject_(std::move(image)) {}
  const fnd::ObjectPtr& attachedObject() const { return attachedObject_; }

 private:
  fnd::ObjectPtr attachedObject_;
};

class AttributedStringMutable;

class AttributedString {
 public:
  AttributedString() = default;
  AttributedString(std::string_view utf8, TextAttributes attributes = {});
  virtual ~AttributedString() = default;
  // One blank carrying the attachment.
  static AttributedString withAttachment(std::shared_ptr<AttributedStringAttachment> attachment);

  size_t length() const { return text_.size(); }
  std::string string() const;

  // The attributes or one value at an index (none past the end); the range
  // they hold over is written when asked for, the longest-range forms look
  // only within `within`.
  TextAttributes attributesAtIndex(size_t index, TextRange* effective = nullptr) const;
  TextAttributes attributesAtIndex(size_t index, TextRange* longest, TextRange within) const;
  std::optional<fnd::Value> attribute(const std::string& name, size_t index, TextRange* effective = nullptr) const;
  std::optional<fnd::Value> attribute(const std::string& name, size_t index, TextRange* longest,
                                      TextRange within) const;

  // None when the range is not within the text.
  std::optional<AttributedString> attributedSubstringFromRange(TextRange range) const;

  bool isEqualToAttributedString(const AttributedString& other) const;
  bool operator==(const AttributedString& other) const { return isEqualToAttributedString(other); }
  AttributedString copy() const;
  AttributedStringMutable mutableCopy() const;
  std::string description() const;

 protected:
  struct Run {
    size_t length;
    TextAttributes attributes;
  };
  // The run holding index, with its start.
  size_t runAt(size_t index, size_t* runStart) const;
  void normalise();

  std::u16string text_;
  std::vector<Run> runs_;
};

class AttributedStringMutable : public AttributedString {
 public:
  using AttributedString::AttributedString;
  explicit AttributedStringMutable(const AttributedString& other) : AttributedString(other) {}

  // Each returns false and changes nothing when the range is not within the text.
  // New text takes the attributes at the replaced range's start (for an
  // insertion, of the character before it, or after it at the start).
  bool replaceCharactersInRange(TextRange range, std::string_view utf8);
  bool deleteCharactersInRange(TextRange range) { return replaceCharactersInRange(range, ""); }
  bool setAttributes(const TextAttributes& attributes, TextRange range);
  bool replaceCharactersInRange(TextRange range, const AttributedString& replacement);
  bool insertAttributedString(const AttributedString& inserted, size_t index);
  void appendAttributedString(const AttributedString& appended);
  void setAttributedString(const AttributedString& replacement);
  // A copy of the current text.
  std::string mutableString() const { return string(); }
  void beginEditing() { ++editingDepth_; }
  void endEditing() {
    if (editingDepth_ > 0) --editingDepth_;
  }
  int editingDepth() const { return editingDepth_; }

 private:
  bool inText(TextRange range) const { return range.location <= length() && range.length <= length() - range.location; }
  void replaceRuns(TextRange range, const std::vector<Run>& runs);
  int editingDepth_ = 0;
};

}  // namespace toolkit
