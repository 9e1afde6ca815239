// KPTransparentToolbar: a toolbar with no background of its own, so only
// its items show (the tablet's composite bar item is built on one).
// Main thread.
#pragma once

#include <memory>

#include "ui/toolbar.h"

namespace widgets {

class KPTransparentToolbar : public ui::Toolbar {
 public:
  static std::shared_ptr<KPTransparentToolbar> create(const ui::Rect& frame = {});
  explicit KPTransparentToolbar(const ui::Rect& frame = {});

  // Clear background, not opaque, nothing drawn behind the items.
  void applyTranslucentBackground();
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;
  std::string className() const override { return "KPTransparentToolbar"; }
};

}  // namespace widgets
