// Button: a control that shows a title, an image and a background image,
// each chosen by the control's state, and sends touch-up-inside through the
// Control's weak target list. Main thread.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ui/color.h"
#include "ui/control.h"
#include "ui/font.h"
#include "ui/image.h"

namespace ui {

enum class ButtonType { Custom = 0, RoundedRect = 1 };
enum class ContentHorizontalAlignment { Center = 0, Left = 1, Right = 2 };

class Button : public Control {
 public:
  // A custom button: nothing drawn but what is set on it.
  static std::shared_ptr<Button> create(const Rect& frame = {});
  // A rounded-rectangle button draws a white box with a grey border (radius
  // 8) under its content, and titles default to blue.
  static std::shared_ptr<Button> buttonWithType(ButtonType type);
  explicit Button(const Rect& frame = {});
  ButtonType buttonType() const { return type_; }

  // Per-state values. A state without its own value uses the normal state's.
  void setTitle(std::string title, unsigned state = kStateNormal);
  std::string titleForState(unsigned state) const;
  void setTitleColor(Color c, unsigned state = kStateNormal);
  Color titleColorForState(unsigned state) const;
  void setTitleShadowColor(Color c, unsigned state = kStateNormal);
  std::optional<Color> titleShadowColorForState(unsigned state) const;
  void setImage(Image image, unsigned state = kStateNormal);
  Image imageForState(unsigned state) const;
  void setBackgroundImage(Image image, unsigned state = kStateNormal);
  Image backgroundImageForState(unsigned state) const;

  // The values for the current state.
  std::string currentTitle() const { return titleForState(state()); }
  Image currentImage() const { return imageForState(state()); }
  Image currentBackgroundImage() const { return backgroundImageForState(state()); }

  // The title's font (bold 15 by default) and its shadow's offset (none by default).
  const Font& titleFont() const { return font_; }
  void setTitleFont(Font f);
  Size titleShadowOffset() const { return shadowOffset_; }
  void setTitleShadowOffset(Size s);

  // Insets of the title's area (negative values widen it): the title moves
  // by half the difference of opposite insets and its width is limited to
  // the bounds less the image and the left and right insets. None by default.
  EdgeInsets titleEdgeInsets() const { return titleInsets_; }
  void setTitleEdgeInsets(EdgeInsets e);
  // Insets of the image's area: the image is centred in the content area
  // less these insets, scaled down (aspect kept) when it does not fit. None
  // by default (the image then sits beside the title).
  EdgeInsets imageEdgeInsets() const { return imageInsets_; }
  void setImageEdgeInsets(EdgeInsets e);
  // Insets of the area the image and title are placed in (none by default).
  EdgeInsets contentEdgeInsets() const { return contentInsets_; }
  void setContentEdgeInsets(EdgeInsets e);
  // Where the image and title stand within that area (centred by default).
  ContentHorizontalAlignment contentHorizontalAlignment() const { return alignment_; }
  void setContentHorizontalAlignment(ContentHorizontalAlignment a);
  // When set, the title's shadow offset is negated while highlighted.
  bool reversesTitleShadowWhenHighlighted() const { return reversesShadow_; }
  void setReversesTitleShadowWhenHighlighted(bool on) { reversesShadow_ = on; }

  // Draws the background image stretched over the bounds, then the image
  // and the title side by side, centred.
  void draw(GraphicsContext& ctx, const Rect& dirty) override;
  // The background image's size or that of the image and title, whichever is larger.
  Size sizeThatFits(Size size) const override;
  std::string describeContents() const override { return currentTitle(); }

 private:
  struct StateValues {
    std::optional<std::string> title;
    std::optional<Color> titleColor;
    std::optional<Color> titleShadowColor;
    Image image;
    Image backgroundImage;
  };
  // The state's entry, or the normal state's for a field the state lacks.
  template <class F>
  auto lookup(unsigned state, F field) const;
  std::map<unsigned, StateValues> values_;
  Font font_;
  Size shadowOffset_{0, 0};
  EdgeInsets titleInsets_;
  EdgeInsets contentInsets_;
  EdgeInsets imageInsets_;
  ContentHorizontalAlignment alignment_ = ContentHorizontalAlignment::Center;
  bool reversesShadow_ = false;
  ButtonType type_ = ButtonType::Custom;
};

}  // namespace ui
