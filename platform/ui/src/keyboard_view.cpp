/*
 * Draws an on-screen keyboard and turns touches on it into edits of whatever text input is its
 * window's first responder. One key list, worked out afresh from the bounds, the input's traits
 * and the shift and layer flags, serves both drawing and hit testing, so the keys seen and the
 * keys pressed agree. When a touch ends, its point is looked up in that list, and the key found
 * either edits the input or changes a flag. A redraw is then requested, since a flag may have
 * changed the list.
 */
#include "ui/keyboard_view.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "ui/event.h"
#include "ui/font.h"
#include "ui/graphics_context.h"
#include "ui/path.h"
#include "ui/text_measurer.h"
#include "ui/window.h"

namespace ui {

namespace {

const char* const kLetterRows[3] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
const char* const kNumberRows[3] = {"1234567890", "-/:;()$&@\"", ".,?!'"};
const char* const kPadRows[3] = {"123", "456", "789"};

const Color kBackground = Color::rgb255(209, 213, 219);
const Color kLetterKey = Color::whiteColor();
const Color kSpecialKey = Color::rgb255(171, 177, 186);
const Color kKeyText = Color::black();
const Color kKeyShadow = Color::rgb255(137, 138, 141);

bool padKeyboard(KeyboardType type) {
  return type == KeyboardType::NumberPad || type == KeyboardType::PhonePad;
}

// A row of n equal keys across `width`, starting at x, each `keyWidth` wide
// with the remaining space between them.
void addRow(std::vector<KeyboardView::Key>& keys, const std::string& labels, double x, double y, double pitch,
            double keyHeight, double gap) {
  // Half the gap goes on either side of a key. With a pitch of 32 and a gap of 5.76, the first key
  // starts 2.88 in and is 26.24 wide.
  for (size_t i = 0; i < labels.size(); ++i)
    keys.push_back({KeyboardView::KeyKind::Character, std::string(1, labels[i]),
                    Rect(x + static_cast<double>(i) * pitch + gap / 2, y, pitch - gap, keyHeight)});
}

}  // namespace

std::shared_ptr<KeyboardView> KeyboardView::create(Size size) { return std::make_shared<KeyboardView>(size); }

KeyboardView::KeyboardView(Size size) : View(Rect(0, 0, size.width, size.height)) {
  setBackgroundColor(kBackground);
  setUserInteractionEnabled(true);
}

std::string KeyboardView::returnKeyTitle(ReturnKeyType type) {
  switch (type) {
    case ReturnKeyType::Default: return "return";
    case ReturnKeyType::Go: return "Go";
    case ReturnKeyType::Google: return "Google";
    case ReturnKeyType::Join: return "Join";
    case ReturnKeyType::Next: return "Next";
    case ReturnKeyType::Route: return "Route";
    case ReturnKeyType::Search: return "Search";
    case ReturnKeyType::Send: return "Send";
    case ReturnKeyType::Yahoo: return "Yahoo";
    case ReturnKeyType::Done: return "Done";
    case ReturnKeyType::EmergencyCall: return "Emergency Call";
  }
  return "return";
}

// Looked up on each call, not stored, because the first responder can change at any time. Null
// when the view is in no window, or when the first responder is absent or takes no text.
const TextInput* KeyboardView::input() const {
  const Window* w = window();
  return w ? dynamic_cast<const TextInput*>(w->firstResponder()) : nullptr;
}

TextInput* KeyboardView::input() {
  Window* w = window();
  return w ? dynamic_cast<TextInput*>(w->firstResponder()) : nullptr;
}

// Without an input the traits fall back to Default, which gives the letter layout and a "return"
// key.
std::vector<KeyboardView::Key> KeyboardView::keys() const {
  std::vector<Key> keys;
  const Rect b = bounds();
  const TextInput* in = input();
  const KeyboardType type = in ? in->traits().keyboardType : KeyboardType::Default;
  const ReturnKeyType returnType = in ? in->traits().returnKeyType : ReturnKeyType::Default;
  const double inset = 3;
  if (padKeyboard(type)) {
    // In 320 by 216, a row is (216 - 3) / 4 = 53.25 high and a key 47.25, with columns about 106.7
    // wide.
    const double rowHeight = (b.height() - inset) / 4, pitch = b.width() / 3;
    for (int r = 0; r < 3; ++r) addRow(keys, kPadRows[r], 0, inset + r * rowHeight, pitch, rowHeight - 6, 6);
    // Only the phone pad has "+"; on the number pad the bottom left place stays empty and a touch
    // there finds no key.
    if (type == KeyboardType::PhonePad) addRow(keys, "+", 0, inset + 3 * rowHeight, pitch, rowHeight - 6, 6);
    addRow(keys, "0", pitch, inset + 3 * rowHeight, pitch, rowHeight - 6, 6);
    keys.push_back({KeyKind::Delete, "\u232B", Rect(2 * pitch + 3, inset + 3 * rowHeight, pitch - 6, rowHeight - 6)});
    return keys;
  }
  // Four rows; the keys of a full row share its width.
  const double rowHeight = (b.height() - inset) / 4, keyHeight = rowHeight * 0.78, pitch = b.width() / 10;
  const double gap = pitch * 0.18;
  const char* const* rows = numbers_ ? kNumberRows : kLetterRows;
  for (int r = 0; r < 3; ++r) {
    std::string labels = rows[r];
    // Shift changes the labels themselves, and press() inserts the label, so the text typed
    // matches the key shown.
    if (shifted_ && !numbers_)
      std::transform(labels.begin(), labels.end(), labels.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    // The five symbols of the last number row are 1.4 times as wide, so they take 5 * 1.4 = 7
    // pitches, just like the seven letters of "zxcvbnm". Both leave 1.5 pitches on either side,
    // room for the 1.3-pitch shift and delete keys.
    const double rowWidth = static_cast<double>(labels.size()) * (r == 2 && numbers_ ? pitch * 1.4 : pitch);
    const double rowPitch = r == 2 && numbers_ ? pitch * 1.4 : pitch;
    addRow(keys, labels, (b.width() - rowWidth) / 2, inset + r * rowHeight, rowPitch, keyHeight, gap);
  }
  const double y3 = inset + 2 * rowHeight, side = pitch * 1.3;
  if (!numbers_) keys.push_back({KeyKind::Shift, "\u21E7", Rect(gap / 2, y3, side, keyHeight)});
  keys.push_back({KeyKind::Delete, "\u232B", Rect(b.width() - side - gap / 2, y3, side, keyHeight)});
  const double y4 = inset + 3 * rowHeight, layerWidth = pitch * 2.4, returnWidth = pitch * 2.4;
  keys.push_back({KeyKind::Layer, numbers_ ? "ABC" : "123", Rect(gap / 2, y4, layerWidth - gap, keyHeight)});
  // Takes what the outer keys leave. At width 320 the layer and return keys claim 76.8 each, so
  // space runs from 79.68 to 240.32 and return starts at 246.08, one gap of 5.76 later.
  keys.push_back({KeyKind::Space, "space", Rect(layerWidth + gap / 2, y4, b.width() - layerWidth - returnWidth - gap, keyHeight)});
  keys.push_back({KeyKind::Return, returnKeyTitle(returnType), Rect(b.width() - returnWidth + gap / 2, y4, returnWidth - gap, keyHeight)});
  return keys;
}

// Returns a copy, as the list it searches lasts only for this call. A point in a gap between keys
// gives nullopt.
std::optional<KeyboardView::Key> KeyboardView::keyAt(Point p) const {
  for (const Key& key : keys())
    if (key.frame.contains(p)) return key;
  return std::nullopt;
}

// Shift and layer keys work even with no input; the editing keys then change no text.
void KeyboardView::press(const Key& key) {
  TextInput* in = input();
  switch (key.kind) {
    case KeyKind::Character:
      if (in) in->insertText(key.label);
      // Shift lasts for one character. Space, delete and return leave it on.
      shifted_ = false;
      break;
    case KeyKind::Space:
      if (in) in->insertText(" ");
      break;
    case KeyKind::Delete:
      if (in) in->deleteBackward();
      break;
    case KeyKind::Return:
      if (in) in->pressReturn();
      break;
    case KeyKind::Shift: shifted_ = !shifted_; break;
    case KeyKind::Layer:
      numbers_ = !numbers_;
      // Cleared so that coming back to the letters starts in lower case.
      shifted_ = false;
      break;
  }
  setNeedsDisplay();
}

void KeyboardView::touchesEnded(const std::vector<Touch*>& touches, const Event& event) {
  // Only the first touch counts, and the key is the one under the finger when it lifts, so sliding
  // to another key before lifting presses that one.
  if (!touches.empty())
    if (auto key = keyAt(touches.front()->locationInView(this))) press(*key);
  View::touchesEnded(touches, event);
}

void KeyboardView::draw(GraphicsContext& ctx, const Rect&) {
  for (const Key& key : keys()) {
    const bool letter = key.kind == KeyKind::Character || key.kind == KeyKind::Space;
    ctx.setFillColor(kKeyShadow);
    ctx.beginPath();
    ctx.addPath(Path::roundedRect(key.frame.offsetBy(0, 1), 5));
    ctx.fillPath();
    // While shift is on, its key takes the letter keys' colour; this is the sign that the next
    // letter will be a capital.
    ctx.setFillColor(letter || (key.kind == KeyKind::Shift && shifted_) ? kLetterKey : kSpecialKey);
    ctx.beginPath();
    ctx.addPath(Path::roundedRect(key.frame, 5));
    ctx.fillPath();
    // Text scales with the key up to a limit: for a key 41.5 high, 0.55 of it is 22.8, so a
    // character is drawn at 22, and 0.4 is 16.6, so a word is drawn at 15.
    const Font font = key.kind == KeyKind::Character ? Font::system(std::min(22.0, key.frame.height() * 0.55))
                                                     : Font::system(std::min(15.0, key.frame.height() * 0.4));
    const Size size = TextMeasurer::shared().size(key.label, font);
    ctx.setFillColor(kKeyText);
    ctx.drawText(key.label, Point{key.frame.x() + (key.frame.width() - size.width) / 2,
                                  key.frame.y() + (key.frame.height() - size.height) / 2},
                 font);
  }
}

}  // namespace ui
