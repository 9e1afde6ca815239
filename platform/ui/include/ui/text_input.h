// What text inputs share: the keyboard's traits, UTF-16 ranges, the
// interface the keyboard types through, the editing notifications, and the
// rule that the keyboard shows while an input is first responder.
// Main thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ui {

class View;

enum class KeyboardType { Default, ASCIICapable, NumbersAndPunctuation, URL, NumberPad, PhonePad, NamePhonePad,
                          EmailAddress };
enum class ReturnKeyType { Default, Go, Google, Join, Next, Route, Search, Send, Yahoo, Done, EmergencyCall };
enum class KeyboardAppearance { Default, Alert };
enum class Autocapitalization { None, Words, Sentences, AllCharacters };
enum class Autocorrection { Default, No, Yes };

struct TextInputTraits {
  KeyboardType keyboardType = KeyboardType::Default;
  ReturnKeyType returnKeyType = ReturnKeyType::Default;
  KeyboardAppearance keyboardAppearance = KeyboardAppearance::Default;
  Autocapitalization autocapitalization = Autocapitalization::Sentences;
  Autocorrection autocorrection = Autocorrection::Default;
  bool secureTextEntry = false;
  // The return key is off while the text is empty.
  bool enablesReturnKeyAutomatically = false;
};

// A range of UTF-16 units, as delegates see ranges.
struct TextRange {
  size_t location = 0;
  size_t length = 0;
  bool operator==(const TextRange&) const = default;
};

// Posted through the default notification centre with the input as sender.
inline constexpr const char* kTextFieldTextDidBeginEditingNotification = "TextFieldTextDidBeginEditingNotification";
inline constexpr const char* kTextFieldTextDidChangeNotification = "TextFieldTextDidChangeNotification";
inline constexpr const char* kTextFieldTextDidEndEditingNotification = "TextFieldTextDidEndEditingNotification";
inline constexpr const char* kTextViewTextDidBeginEditingNotification = "TextViewTextDidBeginEditingNotification";
inline constexpr const char* kTextViewTextDidChangeNotification = "TextViewTextDidChangeNotification";
inline constexpr const char* kTextViewTextDidEndEditingNotification = "TextViewTextDidEndEditingNotification";

// What the keyboard types into. Every change goes through the input's
// should-change hook, so a delegate can refuse it.
class TextInput {
 public:
  virtual ~TextInput() = default;
  // Typed text replacing the selection; "\n" is the return key.
  virtual void insertText(std::string_view text) = 0;
  virtual void deleteBackward() = 0;
  virtual void pressReturn() = 0;
  virtual bool hasText() const = 0;
  virtual TextInputTraits& traits() = 0;
  virtual const TextInputTraits& traits() const = 0;
  virtual TextRange selectedRange() const = 0;
  virtual void setSelectedRange(TextRange r) = 0;
};

namespace text_input {

// The text with the UTF-16 range replaced; the range is clamped to the text.
std::string replaced(const std::string& text, TextRange range, std::string_view replacement);
// The range deleteBackward removes: the selection, or the code point before the caret.
TextRange backwardRange(const std::string& text, TextRange selection);
size_t length(const std::string& text);
// The keyboard follows editing: shown when an input begins, hidden when it
// ends unless the window's new first responder is an input too.
void editingBegan(const View& input);
void editingEnded(const View& input);

}  // namespace text_input

}  // namespace ui
