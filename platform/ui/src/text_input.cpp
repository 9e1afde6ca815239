// Text input helpers: UTF-16 ranges over UTF-8 text and the keyboard's rule.
#include "ui/text_input.h"

#include <algorithm>

#include "fnd/text.h"
#include "ui/keyboard.h"
#include "ui/window.h"

namespace ui::text_input {

// Applies UTF-16 ranges to UTF-8 strings, and shows or hides the shared keyboard as editing
// sessions begin and end.
size_t length(const std::string& text) { return fnd::utf16Length(text); }

std::string replaced(const std::string& text, TextRange range, std::string_view replacement) {
  const size_t n = fnd::utf16Length(text);
  const size_t loc = std::min(range.location, n);
  fnd::ByteRange bytes = fnd::utf8RangeForUtf16Range(text, loc, std::min(range.length, n - loc));
  // For an empty range the insertion point is worked out as the byte length of the text before it:
  // location 1 in "éa" gives byte 2.
  if (bytes.length == 0) bytes.offset = fnd::utf8RangeForUtf16Range(text, 0, loc).length;
  std::string out = text.substr(0, bytes.offset);
  out += replacement;
  out += text.substr(bytes.offset + bytes.length);
  return out;
}

TextRange backwardRange(const std::string& text, TextRange selection) {
  if (selection.length > 0) return selection;
  const size_t caret = std::min(selection.location, fnd::utf16Length(text));
  if (caret == 0) return {0, 0};
  // The code point that ends at the caret: one unit, or two for a pair.
  fnd::ByteRange before = fnd::utf8RangeForUtf16Range(text, 0, caret);
  size_t i = 0, units = 0;
  while (i < before.length) {
    fnd::Utf8CodePoint cp = fnd::decodeUtf8At(text, i);
    units = cp.units;
    i += cp.bytes;
  }
  // The loop leaves the size of the last code point in units. With a surrogate pair before a caret
  // at 2 the result is {0, 2}, so the pair is deleted whole.
  return {caret - units, units};
}

void editingBegan(const View& input) { Keyboard::shared().show(input.window()); }

void editingEnded(const View& input) {
  Window* w = input.window();
  // When focus has passed to another text input, the keyboard stays up for it. An input without a
  // window falls through and hides it.
  if (w && dynamic_cast<TextInput*>(w->firstResponder())) return;
  Keyboard::shared().hide();
}

}  // namespace ui::text_input
