// Progress view: a track filled to the progress (0..1, clamped). Subclasses
// draw their own look over the same value. Main thread.
#pragma once

#include <memory>

#include "ui/view.h"

namespace ui {

enum class ProgressViewStyle { Default, Bar };

class ProgressView : public View {
 public:
  static std::shared_ptr<ProgressView> create(ProgressViewStyle style = ProgressViewStyle::Default);
  explicit ProgressView(ProgressViewStyle style = ProgressViewStyle::Default);

  ProgressViewStyle progressViewStyle() const { return style_; }
  double progress() const { return progress_; }
  // Clamped to 0..1; a NaN reads as 0.
  void setProgress(double p);

  void draw(GraphicsContext& ctx, const Rect& dirty) override;
  Size sizeThatFits(Size size) const override;

 private:
  ProgressViewStyle style_;
  double progress_ = 0;
};

}  // namespace ui
