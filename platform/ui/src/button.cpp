// Button: per-state values and drawing.
#include "ui/button.h"

#include <algorithm>

#include "ui/graphics_context.h"
#include "ui/path.h"
#include "ui/text_measurer.h"

namespace ui {

// Keeps titles, colours and images keyed by control state bits and paints them inside the button's
// bounds. The setters store one field in a state's entry in values_, or one layout setting, and
// ask for a redraw. The per-state getters go through lookup, which settles missing values field by
// field. draw reads the state when it runs, so a state change needs a redraw but no copying of
// values. Box, background, image, shadow and title are painted in that order, each over the last.
std::shared_ptr<Button> Button::create(const Rect& frame) { return std::make_shared<Button>(frame); }

std::shared_ptr<Button> Button::buttonWithType(ButtonType type) {
  auto button = std::make_shared<Button>();
  button->type_ = type;
  // The box is white unless highlighted and titleColorForState falls back to white, so the plain
  // title needs a dark colour of its own.
  if (type == ButtonType::RoundedRect) {
    button->setTitleColor(Color::rgb(0.196, 0.310, 0.522));
    button->setTitleColor(Color::whiteColor(), kStateHighlighted);
  }
  return button;
}

// The rounded box leaves its corners unpainted, and a button without box or background image
// paints even less, so the view cannot claim to be opaque.
Button::Button(const Rect& frame) : Control(frame), font_(Font::boldSystem(15)) { setOpaque(false); }

template <class F>
auto Button::lookup(unsigned state, F field) const {
  // An entry wins only for a field it has set: one made by setTitle alone has no image, so a
  // search for the image goes on.
  if (auto it = values_.find(state); it != values_.end())
    if (auto v = field(it->second)) return v;
  // A combined state without values of its own takes those of its single
  // states, highlighted first (what the pressed look draws), then selected
  // and disabled, so a selected button that is also highlighted draws its
  // highlighted title on the highlighted background.
  for (unsigned single : {unsigned(kStateHighlighted), unsigned(kStateSelected), unsigned(kStateDisabled)}) {
    // A state that is itself single was already tried by the exact lookup.
    if ((state & single) == 0 || state == single) continue;
    if (auto it = values_.find(single); it != values_.end())
      if (auto v = field(it->second)) return v;
  }
  if (auto it = values_.find(kStateNormal); it != values_.end()) return field(it->second);
  return decltype(field(StateValues{})){};
}

void Button::setTitle(std::string title, unsigned state) {
  values_[state].title = std::move(title);
  setNeedsDisplay();
}

std::string Button::titleForState(unsigned state) const {
  // An empty string still counts as set, so it blanks the title for that state instead of falling
  // back to the normal one.
  return lookup(state, [](const StateValues& v) { return v.title; }).value_or("");
}

void Button::setTitleColor(Color c, unsigned state) {
  values_[state].titleColor = c;
  setNeedsDisplay();
}

Color Button::titleColorForState(unsigned state) const {
  return lookup(state, [](const StateValues& v) { return v.titleColor; }).value_or(Color::whiteColor());
}

void Button::setTitleShadowColor(Color c, unsigned state) {
  values_[state].titleShadowColor = c;
  setNeedsDisplay();
}

std::optional<Color> Button::titleShadowColorForState(unsigned state) const {
  return lookup(state, [](const StateValues& v) { return v.titleShadowColor; });
}

void Button::setImage(Image image, unsigned state) {
  values_[state].image = std::move(image);
  setNeedsDisplay();
}

Image Button::imageForState(unsigned state) const {
  return lookup(state, [](const StateValues& v) { return v.image; });
}

void Button::setBackgroundImage(Image image, unsigned state) {
  values_[state].backgroundImage = std::move(image);
  setNeedsDisplay();
}

Image Button::backgroundImageForState(unsigned state) const {
  return lookup(state, [](const StateValues& v) { return v.backgroundImage; });
}

void Button::setTitleFont(Font f) {
  font_ = std::move(f);
  setNeedsDisplay();
}

void Button::setTitleShadowOffset(Size s) {
  shadowOffset_ = s;
  setNeedsDisplay();
}

void Button::setTitleEdgeInsets(EdgeInsets e) {
  titleInsets_ = e;
  setNeedsDisplay();
}

void Button::setImageEdgeInsets(EdgeInsets e) {
  imageInsets_ = e;
  setNeedsDisplay();
}

void Button::setContentEdgeInsets(EdgeInsets e) {
  contentInsets_ = e;
  setNeedsDisplay();
}

void Button::setContentHorizontalAlignment(ContentHorizontalAlignment a) {
  alignment_ = a;
  setNeedsDisplay();
}

void Button::draw(GraphicsContext& g, const Rect&) {
  if (type_ == ButtonType::RoundedRect) {
    // Half a unit in, the 1-wide stroke centred on the path covers 0 to 1 at the edge and stays
    // inside the bounds.
    const Rect box = bounds().insetBy(0.5, 0.5);
    g.setFillColor(isHighlighted() ? Color::rgb(0.02, 0.45, 0.93) : Color::whiteColor());
    g.setStrokeColor(Color::white(0.55));
    g.setLineWidth(1);
    g.addPath(Path::roundedRect(box, 8));
    g.fillStrokePath();
  }
  const EdgeInsets& ci = contentInsets_;
  const Rect b{bounds().x() + ci.left, bounds().y() + ci.top, bounds().width() - ci.left - ci.right,
               bounds().height() - ci.top - ci.bottom};
  // The background fills the full bounds; content insets move only the image and title.
  if (Image bg = currentBackgroundImage()) g.drawImage(bg, bounds());
  Image img = currentImage();
  std::string title = currentTitle();
  Size imgSize = img ? img.size() : Size{};
  const EdgeInsets& in = titleInsets_;
  // With b 100 wide, an image of 20 and title insets of 5 each side, room is 70. A title measuring
  // 90 is cut to 70, and the centred pair starts at (100 - 20 - 70) / 2 = 5.
  double room = b.width() - imgSize.width - in.left - in.right;
  double textWidth = title.empty() ? 0 : std::min(TextMeasurer::shared().width(title, font_), room);
  double x = b.x() + (b.width() - imgSize.width - textWidth) / 2;
  if (alignment_ == ContentHorizontalAlignment::Left) x = b.x();
  if (alignment_ == ContentHorizontalAlignment::Right) x = b.x() + b.width() - imgSize.width - textWidth;
  const EdgeInsets& ii = imageInsets_;
  // Any non-zero image inset changes the layout: the image is centred in the inset area, not
  // placed beside the title.
  if (img && (ii.top != 0 || ii.left != 0 || ii.bottom != 0 || ii.right != 0)) {
    const Rect area{b.x() + ii.left, b.y() + ii.top, std::max(0.0, b.width() - ii.left - ii.right),
                    std::max(0.0, b.height() - ii.top - ii.bottom)};
    Size fit = imgSize;
    if (fit.width > area.width() || fit.height > area.height()) {
      // One factor for both axes keeps the proportions, and images are never enlarged. A 60 x 30
      // image in a 30 x 30 area gets k = min(0.5, 1) and becomes 30 x 15.
      const double k = std::min(area.width() / std::max(fit.width, 1.0), area.height() / std::max(fit.height, 1.0));
      fit = {fit.width * k, fit.height * k};
    }
    g.drawImage(img, Rect(area.x() + (area.width() - fit.width) / 2, area.y() + (area.height() - fit.height) / 2,
                          fit.width, fit.height));
    x += imgSize.width;
  } else if (img) {
    g.drawImage(img, Rect(x, b.y() + (b.height() - imgSize.height) / 2, imgSize.width, imgSize.height));
    x += imgSize.width;
  }
  if (title.empty() || textWidth <= 0) return;
  // Half the difference keeps the text centred between its insets: left 10 and right 0 move it 5
  // to the right.
  x += (in.left - in.right) / 2;
  double y = b.y() + (b.height() - font_.lineHeight()) / 2 + (in.top - in.bottom) / 2;
  g.save();
  // A shadow with no offset would lie exactly under the title, so it is skipped.
  if (auto shadow = titleShadowColorForState(state()); shadow && shadowOffset_ != Size{}) {
    const double flip = reversesShadow_ && isHighlighted() ? -1 : 1;
    g.setFillColor(*shadow);
    g.drawText(title, Point{x + flip * shadowOffset_.width, y + flip * shadowOffset_.height}, textWidth, font_,
               LineBreak::TailTruncation);
  }
  g.setFillColor(titleColorForState(state()));
  g.drawText(title, Point{x, y}, textWidth, font_, LineBreak::TailTruncation);
  g.restore();
}

Size Button::sizeThatFits(Size) const {
  Size content{0, 0};
  // Image and title sit side by side, so widths add and the taller height counts. The background
  // image then sets a minimum for each dimension.
  if (Image img = currentImage()) content = img.size();
  if (std::string title = currentTitle(); !title.empty()) {
    content.width += TextMeasurer::shared().width(title, font_);
    content.height = std::max(content.height, font_.lineHeight());
  }
  Size bg = currentBackgroundImage() ? currentBackgroundImage().size() : Size{};
  return {std::max(content.width, bg.width), std::max(content.height, bg.height)};
}

}  // namespace ui
