// The drawing and touch half of RichTextView.
#include <cmath>

#include "toolkit/chunk_view.h"
#include "toolkit/rich_text_view.h"

namespace toolkit {

// Nothing is painted while startLayout and endLayout have the tree half built. In chunk mode the
// chunk views are made on the first draw that finds none, and the content is left to them;
// otherwise the page background is filled first and the div tree is drawn over it.
void RichTextView::draw(ui::GraphicsContext& context, const ui::Rect& dirty) {
  if (inLayout_) return;
  if (useChunksForSpeed && !topChunkView_) {
    createChunkViews();
    if (fastFirstDraw) {
      std::weak_ptr<RichTextView> weak = std::static_pointer_cast<RichTextView>(shared_from_this());
      // The timer callback holds a weak pointer, so a view released within the 250 ms is not kept
      // alive or used.
      fastDrawTimer_ = fnd::RunLoop::main().performAfter(fnd::Ms(250), [weak] {
        if (auto view = weak.lock()) view->refreshFastDrawViews();
      });
    }
  }
  ui::ScrollView::draw(context, dirty);
  if (useChunksForSpeed) return;
  if (theme_->pageColorBackground) context.setFillColor(*theme_->pageColorBackground);
  context.fillRect(dirty);
  rootDiv_->draw(dirty, context, 0, 0, 0, 0);
}

// Child positions are relative to their div, so each level adds its own x and y to the offset it
// passes down. The first child that matches in drawables order wins, and the div itself is the
// answer only when no child is.
std::shared_ptr<Drawable> RichTextView::findTouchedDrawable(const std::shared_ptr<DivDrawable>& div, ui::Point point,
                                                            int ox, int oy, TriggerInfo* info) {
  const double dx = div->x() + ox, dy = div->y() + oy;
  const ui::Rect box{dx, dy, double(div->width()), double(div->height())};
  if (!box.contains(point)) return nullptr;
  auto answer = [&](std::shared_ptr<Drawable> hit, double hx, double hy) {
    if (info) {
      info->x = toPoints(point.x - hx);
      info->y = toPoints(point.y - hy);
      // The rectangle is that of the enclosing div, not of the hit itself, so the later redraw
      // covers the whole div.
      info->rect = box;
    }
    return hit;
  };
  for (const auto& child : div->drawables) {
    // Only plain divs are searched into: a bubble's content is not a target.
    const Drawable& drawable = *child;
    // The test is for the exact type, so a class derived from DivDrawable goes to the trigger
    // branch and can only be hit as a whole.
    if (typeid(drawable) == typeid(DivDrawable)) {
      auto inner = std::static_pointer_cast<DivDrawable>(child);
      if (auto hit = findTouchedDrawable(inner, point, int(dx), int(dy), info)) return hit;
    } else if (child->hasTrigger()) {
      const ui::Rect childBox{child->x() + dx, child->y() + dy, double(child->width()), double(child->totalHeight())};
      if (childBox.contains(point)) return answer(child, childBox.x(), childBox.y());
    }
  }
  if (div->hasTrigger()) return answer(div, dx, dy);
  return nullptr;
}

void RichTextView::touchesBegan(const std::vector<ui::Touch*>& touches, const ui::Event& event) {
  ui::ScrollView::touchesBegan(touches, event);
  if (touches.empty()) return;
  ui::Point point = touches.front()->locationInView(this);
  TriggerInfo info;
  touchedDrawable_ = findTouchedDrawable(rootDiv_, point, 0, 0, &info);
  if (!touchedDrawable_) return;
  triggerInfo_ = info;
  std::weak_ptr<RichTextView> weak = std::static_pointer_cast<RichTextView>(shared_from_this());
  // The pressed look waits 300 ms, so a quick tap or the start of a scroll does not flash it.
  pressTimer_ = fnd::RunLoop::main().performAfter(fnd::Ms(300), [weak] {
    if (auto view = weak.lock()) view->reallyTouched();
  });
}

void RichTextView::setNeedsDisplay() {
  for (const auto& sub : subviews()) sub->setNeedsDisplay();
  ui::ScrollView::setNeedsDisplay();
}

void RichTextView::setNeedsDisplayInRect(const ui::Rect& r) {
  for (const auto& sub : subviews()) {
    const ui::Rect frame = sub->frame();
    // Only y is converted to the subview's coordinates: with a subview at y 500, a rectangle at y
    // 520 becomes 20.
    if (frame.intersects(r)) sub->setNeedsDisplayInRect(r.offsetBy(0, -frame.minY()));
  }
  ui::ScrollView::setNeedsDisplayInRect(r);
}

void RichTextView::reallyTouched() {
  // The timer may fire after endTouch has cleared the target.
  if (!touchedDrawable_) return;
  touchedDrawable_->touched(&triggerInfo_);
  setNeedsDisplayInRect(triggerInfo_.rect);
}

// The action runs only if the finger is lifted over the same drawable that it went down on. The
// local copy keeps that drawable alive through the action, even if the action changes the tree.
void RichTextView::endTouch(bool runAction, const ui::Point* point) {
  if (!touchedDrawable_) return;
  auto drawable = touchedDrawable_;
  if (runAction && point && findTouchedDrawable(rootDiv_, *point, 0, 0, nullptr) == drawable)
    drawable->triggerAction(&triggerInfo_);
  drawable->touched(nullptr);
  setNeedsDisplayInRect(triggerInfo_.rect);
  touchedDrawable_ = nullptr;
}

void RichTextView::touchesEnded(const std::vector<ui::Touch*>& touches, const ui::Event& event) {
  ui::ScrollView::touchesEnded(touches, event);
  if (touches.empty()) return endTouch(false, nullptr);
  ui::Point point = touches.front()->locationInView(this);
  endTouch(true, &point);
}

void RichTextView::touchesMoved(const std::vector<ui::Touch*>& touches, const ui::Event& event) {
  ui::ScrollView::touchesMoved(touches, event);
  // Any movement gives up the press without running its action.
  endTouch(false, nullptr);
}

void RichTextView::touchesCancelled(const std::vector<ui::Touch*>& touches, const ui::Event& event) {
  ui::ScrollView::touchesCancelled(touches, event);
  endTouch(false, nullptr);
}

}  // namespace toolkit
