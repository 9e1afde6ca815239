// A label that can ask for attention: its text then sits, in white, on a
// rounded badge of the text colour at the bottom right. Main thread.
#pragma once

#include <memory>
#include <optional>

#include "ui/label.h"

namespace widgets {

class LabelHighlight : public ui::Label {
 public:
  static std::shared_ptr<LabelHighlight> create(const ui::Rect& frame = {});
  explicit LabelHighlight(const ui::Rect& frame = {});

  bool getsAttention() const { return attention_; }
  void setGetsAttention(bool attention);

  // The badge for a text width in bounds: 5 points less high than the
  // bounds, the text width plus 5 wide (no wider than the bounds allow),
  // 2.5 points in from the right edge and 2 points above the bottom.
  static ui::Rect badgeRect(const ui::Rect& bounds, double textWidth);
  // The badge now, or nullopt when the label draws plainly.
  std::optional<ui::Rect> currentBadgeRect() const;

  // Plain unless getsAttention; then the radius-5 badge in the text colour
  // and the text in white 3 points in from the badge's left.
  void drawTextInRect(ui::GraphicsContext& ctx, const ui::Rect& r) override;

 private:
  bool attention_ = false;
};

}  // namespace widgets
