/*
 * Replaces the dots of a page control with two pictures, one for the displayed page and one for
 * the others. The setters and showPage all end in updateDots, which assigns the pictures again
 * from the current state.
 */
#include "chat/kp_page_control.h"

#include "ui/image_view.h"

namespace chat {

std::shared_ptr<KPPageControl> KPPageControl::create(const ui::Rect& frame) {
  return std::make_shared<KPPageControl>(frame);
}

KPPageControl::KPPageControl(const ui::Rect& frame)
    : ui::PageControl(frame),
      imageNormal_(ui::Image::named(kDefaultNormalImage)),
      imageCurrent_(ui::Image::named(kDefaultCurrentImage)) {}

void KPPageControl::setImageNormal(ui::Image image) {
  imageNormal_ = std::move(image);
  updateDots();
}

void KPPageControl::setImageCurrent(ui::Image image) {
  imageCurrent_ = std::move(image);
  updateDots();
}

void KPPageControl::showPage(int page) {
  // The base class must switch pages first, because updateDots reads displayedPage().
  ui::PageControl::showPage(page);
  updateDots();
}

void KPPageControl::updateDots() {
  if (!imageNormal_ || !imageCurrent_) return;
  int i = 0;
  for (const auto& subview : subviews()) {
    if (auto dot = std::dynamic_pointer_cast<ui::ImageView>(subview)) {
      dot->setImage(i == displayedPage() ? imageCurrent_ : imageNormal_);
      // The picture is the whole dot.
      dot->setBackgroundColor(ui::Color::clear());
    }
    // Counts every subview, image view or not, so i is a position in subviews(): with page 1 of
    // three dots displayed, dots 0 and 2 get the normal picture.
    ++i;
  }
}

}  // namespace chat
