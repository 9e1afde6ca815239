// Activity indicator: the spinning wheel, in three styles; hidden while
// stopped unless told otherwise. Headless, it draws its spokes at rest.
// Main thread.
#pragma once

#include <memory>

#include "ui/view.h"

namespace ui {

enum class ActivityIndicatorStyle { WhiteLarge, White, Gray };

class ActivityIndicator : public View {
 public:
  static std::shared_ptr<ActivityIndicator> create(ActivityIndicatorStyle style = ActivityIndicatorStyle::White);
  explicit ActivityIndicator(ActivityIndicatorStyle style);

  ActivityIndicatorStyle style() const { return style_; }
  // Resizes to the style's size (37 for large, else 20).
  void setStyle(ActivityIndicatorStyle s);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool h);

  void draw(GraphicsContext& ctx, const Rect& dirty) override;
  Size sizeThatFits(Size size) const override;

 private:
  ActivityIndicatorStyle style_;
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
};

}  // namespace ui
