// KPPageControl: the tablet input bar's page control, whose dots are
// pictures of its own: the current page's dot one image, every other dot
// another. With either image cleared the dots keep the plain look.
// Main thread.
#pragma once

#include <memory>

#include "ui/image.h"
#include "ui/page_control.h"

namespace chat {

class KPPageControl : public ui::PageControl {
 public:
  static constexpr const char* kDefaultNormalImage = "icn-dot-6-unselected.png";
  static constexpr const char* kDefaultCurrentImage = "icn-dot-6-selected.png";

  static std::shared_ptr<KPPageControl> create(const ui::Rect& frame);
  explicit KPPageControl(const ui::Rect& frame);

  const ui::Image& imageNormal() const { return imageNormal_; }
  void setImageNormal(ui::Image image);
  const ui::Image& imageCurrent() const { return imageCurrent_; }
  void setImageCurrent(ui::Image image);
  // Only when both images are set: the dot at the shown page gets the
  // current image, every other dot the normal one.
  void updateDots();

  std::string className() const override { return "KPPageControl"; }

 protected:
  void showPage(int page) override;

 private:
  ui::Image imageNormal_;
  ui::Image imageCurrent_;
};

}  // namespace chat
