// Segmented control: a row of equal titled segments, at most one selected.
// A tap on an enabled segment other than the selected one selects it and
// sends value-changed; setting the selection in code sends nothing. The bar
// style draws a tinted bar-like strip. Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/color.h"
#include "ui/control.h"

namespace ui {

enum class SegmentedControlStyle { Plain = 0, Bordered = 1, Bar = 2 };

class SegmentedControl : public Control {
 public:
  static constexpr int kNoSegment = -1;

  static std::shared_ptr<SegmentedControl> create(std::vector<std::string> titles, const Rect& frame = {});
  SegmentedControl(std::vector<std::string> titles, const Rect& frame);

  int numberOfSegments() const { return static_cast<int>(titles_.size()); }
  std::string titleForSegment(int segment) const;
  void setTitleForSegment(std::string title, int segment);
  // kNoSegment, or a segment's index (others are ignored).
  int selectedSegmentIndex() const { return selected_; }
  void setSelectedSegmentIndex(int segment);
  bool isEnabledForSegment(int segment) const;
  void setEnabledForSegment(bool enabled, int segment);
  SegmentedControlStyle segmentedControlStyle() const { return style_; }
  void setSegmentedControlStyle(SegmentedControlStyle style);
  Color tintColor() const { return tint_; }
  void setTintColor(Color tint);
  // The segment under a point of the control, or kNoSegment.
  int segmentAtPoint(Point p) const;

  void endTracking(const Touch* touch, const Event& event) override;
  void draw(GraphicsContext& ctx, const Rect& dirty) override;
  std::string className() const override { return "SegmentedControl"; }
  std::string describeContents() const override;

 private:
  std::vector<std::string> titles_;
  std::vector<bool> enabled_;
  int selected_ = kNoSegment;
  SegmentedControlStyle style_ = SegmentedControlStyle::Plain;
  Color tint_ = Color::rgb(0.45, 0.5, 0.6);
};

}  // namespace ui
