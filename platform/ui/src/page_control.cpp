// Page control: dots, taps on either half and deferred display.
#include "ui/page_control.h"

#include <algorithm>

#include "ui/image_view.h"

namespace ui {

std::shared_ptr<PageControl> PageControl::create(const Rect& frame) { return std::make_shared<PageControl>(frame); }

PageControl::PageControl(const Rect& frame) : Control(frame) { setOpaque(false); }

// A negative count becomes 0, and the current page is pulled into range: page 4 becomes 2 when the
// count drops to 3. With no pages it is 0.
void PageControl::setNumberOfPages(int n) {
  pages_ = std::max(0, n);
  current_ = std::clamp(current_, 0, std::max(0, pages_ - 1));
  displayed_ = current_;
  rebuild();
}

void PageControl::setCurrentPage(int p) {
  current_ = std::clamp(p, 0, std::max(0, pages_ - 1));
  showPage(current_);
}

void PageControl::setHidesForSinglePage(bool h) {
  hidesForSingle_ = h;
  setHidden(h && pages_ <= 1);
}

// Brings the dots up to date after a tap whose display was deferred by defers_.
void PageControl::updateCurrentPageDisplay() { showPage(current_); }

Size PageControl::sizeForNumberOfPages(int n) const {
  // There is one gap fewer than dots; the case for no pages avoids a negative gap.
  return {n <= 0 ? 0 : n * kDotSize + (n - 1) * kDotSpacing, 36};
}

void PageControl::rebuild() {
  for (auto& d : dots_) d->removeFromSuperview();
  dots_.clear();
  for (int i = 0; i < pages_; ++i) {
    // Image views, so that a subclass may give the dots pictures of its own.
    auto dot = ImageView::create(Rect(0, 0, kDotSize, kDotSize));
    dot->layer().cornerRadius = kDotSize / 2;
    // Lets taps on a dot reach the control.
    dot->setUserInteractionEnabled(false);
    addSubview(dot);
    dots_.push_back(dot);
  }
  setHidden(hidesForSingle_ && pages_ <= 1);
  showPage(current_);
  setNeedsLayout();
}

void PageControl::showPage(int p) {
  displayed_ = p;
  for (int i = 0; i < static_cast<int>(dots_.size()); ++i)
    dots_[static_cast<size_t>(i)]->setBackgroundColor(i == p ? Color::whiteColor() : Color::white(1, 0.35));
}

void PageControl::layoutSubviews() {
  const Size all = sizeForNumberOfPages(pages_);
  const Rect b = bounds();
  double x = b.midX() - all.width / 2;
  for (auto& dot : dots_) {
    dot->setFrame(Rect(x, b.midY() - kDotSize / 2, kDotSize, kDotSize));
    x += kDotSize + kDotSpacing;
  }
}

void PageControl::endTracking(const Touch* touch, const Event& event) {
  Control::endTracking(touch, event);
  if (!touch || pages_ <= 1 || !pointInside(touch->locationInView(this), &event)) return;
  // The exact middle counts as the right half. At either end the clamp gives the current page
  // again, so a left tap on page 0 sends no event.
  const int next = std::clamp(current_ + (touch->locationInView(this).x >= bounds().midX() ? 1 : -1), 0, pages_ - 1);
  if (next == current_) return;
  // Set before the action is sent, so handlers read the new page even when the dots still show the
  // old one.
  current_ = next;
  if (!defers_) showPage(current_);
  sendActionsForControlEvents(kValueChanged, &event);
}

}  // namespace ui
