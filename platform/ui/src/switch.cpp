// Switch: flipping and drawing.
#include "ui/switch.h"

#include "ui/graphics_context.h"

namespace ui {

std::shared_ptr<Switch> Switch::create(Point origin) {
  return std::make_shared<Switch>(Rect(origin, Size{kWidth, kHeight}));
}

// A switch has the platform's fixed size whatever frame it is given.
Switch::Switch(const Rect& frame) : Control(Rect(frame.origin, Size{kWidth, kHeight})) { setOpaque(false); }

void Switch::setOn(bool on, bool) {
  if (on == on_) return;
  on_ = on;
  setNeedsDisplay();
}

void Switch::endTracking(const Touch* touch, const Event& event) {
  Control::endTracking(touch, event);
  if (!touch || !pointInside(touch->locationInView(this), &event)) return;
  setOn(!on_);
  sendActionsForControlEvents(kValueChanged, &event);
}

void Switch::draw(GraphicsContext& g, const Rect&) {
  const Rect b = bounds().insetBy(0.5, 0.5);
  g.setFillColor(on_ ? Color::rgb255(0, 127, 234) : Color::white(0.97));
  g.setStrokeColor(Color::white(0.55));
  g.setLineWidth(1);
  g.beginPath();
  g.addPath(Path::roundedRect(b, 5));
  g.fillStrokePath();
  Rect knob(on_ ? b.maxX() - 40 : b.minX(), b.minY(), 40, b.height());
  g.setFillColor(Color::white(0.9));
  g.beginPath();
  g.addPath(Path::roundedRect(knob, 5));
  g.fillStrokePath();
  Rect label(on_ ? b.minX() : b.minX() + 40, b.minY(), b.width() - 40, b.height());
  Font font = Font::boldSystem(16);
  g.setFillColor(on_ ? Color::whiteColor() : Color::white(0.45));
  g.drawText(on_ ? "ON" : "OFF", Point{label.minX(), label.midY() - font.lineHeight() / 2}, label.width(), font,
             LineBreak::Clip, TextAlign::Center);
}

}  // namespace ui
