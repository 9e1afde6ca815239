// The keyboard as it is drawn while it shows: laid in the window of the
// text input being edited, at the keyboard's frame (turned with the
// interface in landscape), above everything else in that window. Letters
// in three rows with shift and delete, a row with the numbers key, the
// space bar and the return key titled by the input's return key type; a
// number or phone pad for those keyboard types. A tap on a key acts on the
// window's first responder: a character is typed, delete deletes backward,
// return presses return. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/text_input.h"
#include "ui/view.h"

namespace ui {

class KeyboardView : public View {
 public:
  enum class KeyKind { Character, Shift, Delete, Layer, Space, Return };
  struct Key {
    KeyKind kind = KeyKind::Character;
    std::string label;  // what the key shows (characters: what it types)
    Rect frame;         // in the keyboard's own bounds
  };

  static std::shared_ptr<KeyboardView> create(Size size);
  explicit KeyboardView(Size size);

  // The return key's title for a return key type ("return", "Send", "Go" ...).
  static std::string returnKeyTitle(ReturnKeyType type);

  // The keys as they are laid out now (they follow the first responder's
  // keyboard type, the shift and the numbers layer).
  std::vector<Key> keys() const;
  // The key under a point of the keyboard's bounds, or null.
  std::optional<Key> keyAt(Point p) const;
  bool shifted() const { return shifted_; }
  bool numbers() const { return numbers_; }
  // Acts as a tap on the key does.
  void press(const Key& key);

  std::string className() const override { return "KeyboardView"; }
  void draw(GraphicsContext& ctx, const Rect& dirty) override;
  void touchesEnded(const std::vector<Touch*>& touches, const Event& event) override;

 private:
  const TextInput* input() const;
  TextInput* input();

  bool shifted_ = false;
  bool numbers_ = false;
};

}  // namespace ui
