// Page control: a row of dots, one per page (each an image view subview,
// drawn as a plain round dot while it has no image), the current
// one lit. A tap on the right half moves to the next page and on the left
// half to the previous one, then sends value-changed. With one page it can
// hide itself. Main thread.
#pragma once

#include <memory>
#include <vector>

#include "ui/control.h"

namespace ui {

class PageControl : public Control {
 public:
  static constexpr double kDotSize = 7;
  static constexpr double kDotSpacing = 10;

  static std::shared_ptr<PageControl> create(const Rect& frame = {});
  explicit PageControl(const Rect& frame = {});

  int numberOfPages() const { return pages_; }
  void setNumberOfPages(int n);
  int currentPage() const { return current_; }
  // Clamped to the pages.
  void setCurrentPage(int p);
  bool hidesForSinglePage() const { return hidesForSingle_; }
  void setHidesForSinglePage(bool h);
  // When set, a tap changes currentPage but the dots wait for updateCurrentPageDisplay().
  bool defersCurrentPageDisplay() const { return defers_; }
  void setDefersCurrentPageDisplay(bool d) { defers_ = d; }
  void updateCurrentPageDisplay();
  // The dot views, left to right.
  const std::vector<std::shared_ptr<View>>& dots() const { return dots_; }
  int displayedPage() const { return displayed_; }

  Size sizeForNumberOfPages(int n) const;
  void endTracking(const Touch* touch, const Event& event) override;
  void layoutSubviews() override;

 protected:
  // Shows p as the lit dot; subclasses redraw their dots after it.
  virtual void showPage(int p);

 private:
  void rebuild();
  int pages_ = 0;
  int current_ = 0;
  int displayed_ = 0;
  bool hidesForSingle_ = false;
  bool defers_ = false;
  std::vector<std::shared_ptr<View>> dots_;
};

}  // namespace ui
