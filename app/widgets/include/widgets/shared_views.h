// Small shared views: a shadow overlay, a separator bar, and background
// views that stretch or tile an image. Main thread.
#pragma once

#include <memory>

#include "ui/color.h"
#include "ui/image.h"
#include "ui/view.h"

namespace widgets {

// A soft shadow along its top edge: black at alpha 0.2 fading to clear over
// 10 points, within the top 20 points; transparent elsewhere.
class ShadowOverlayView : public ui::View {
 public:
  explicit ShadowOverlayView(const ui::Rect& frame);
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;
};

// A bar with a grey vertical gradient down to 2 points above its bottom and
// the "details_header_footer.png" image sitting on its bottom edge.
class SeparatorBarView : public ui::View {
 public:
  explicit SeparatorBarView(const ui::Rect& frame);
  bool showsSeparatorBar() const { return shows_; }
  void setShowsSeparatorBar(bool shows);
  // Stored for callers; not drawn.
  ui::Color borderColor() const { return border_; }
  void setBorderColor(ui::Color c) { border_ = c; }
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;

 private:
  bool shows_ = true;
  ui::Color border_ = ui::Color::clear();
};

// Draws its image stretched over its bounds.
class BackgroundImageView : public ui::View {
 public:
  explicit BackgroundImageView(const ui::Rect& frame);
  const ui::Image& image() const { return image_; }
  void setImage(ui::Image image);
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;

 private:
  ui::Image image_;
};

// Tiles its pattern image over what needs drawing.
class BackgroundPatternImageView : public ui::View {
 public:
  explicit BackgroundPatternImageView(const ui::Rect& frame);
  const ui::Image& backgroundPatternImage() const { return pattern_; }
  void setBackgroundPatternImage(ui::Image image);
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;

 private:
  ui::Image pattern_;
};

}  // namespace widgets
