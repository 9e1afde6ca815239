// Switch: an on/off control (94x27) that flips on a tap and sends
// value-changed. Main thread.
#pragma once

#include <memory>

#include "ui/control.h"

namespace ui {

class Switch : public Control {
 public:
  static constexpr double kWidth = 94, kHeight = 27;
  static std::shared_ptr<Switch> create(Point origin = {});
  explicit Switch(const Rect& frame);

  bool isOn() const { return on_; }
  // By code: no value-changed.
  void setOn(bool on, bool animated = false);

  void endTracking(const Touch* touch, const Event& event) override;
  void draw(GraphicsContext& ctx, const Rect& dirty) override;
  Size sizeThatFits(Size) const override { return {kWidth, kHeight}; }
  std::string describeContents() const override { return on_ ? "ON" : "OFF"; }

 private:
  bool on_ = false;
};

}  // namespace ui
