// The branded navigation bar: the header image as an image view kept below
// every other subview and stretched with the bar, over the brand tint;
// inside a popover the image view goes away. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "widgets/shared_views.h"
#include "ui/navigation_bar.h"

namespace widgets {

inline constexpr const char* kNavigationBarImageName = "navigation_bar_header.png";
inline constexpr const char* kNavigationBarLogoImageName = "navigation_bar_header_with_logo-320x44.png";

class NavigationBar : public ui::NavigationBar {
 public:
  // No name means kNavigationBarImageName. The bar is tinted with
  // Colors::korviNavigationBarTintColor().
  static std::shared_ptr<NavigationBar> create(const ui::Rect& frame,
                                               std::optional<std::string> imageName = std::nullopt);
  NavigationBar(const ui::Rect& frame, std::optional<std::string> imageName);

  // The bar carries its image as a subview rather than drawing one.
  bool supportsBackgroundImage() const override { return false; }

  const std::string& backgroundImageName() const { return imageName_; }
  // The image view under everything else (not in the tree while in a popover).
  const std::shared_ptr<BackgroundImageView>& imageView() const { return imageView_; }

  bool displayedInPopover() const { return inPopover_; }
  // Removes the image view (true) or puts it back lowest (false) when the flag changes.
  void setDisplayedInPopover(bool inPopover);

  // Stretches the image view over the bar unless in a popover.
  void layoutSubviews() override;
  // A request for index 0 becomes index 1 so the image stays lowest (not in a popover).
  void insertSubviewAt(std::shared_ptr<ui::View> view, size_t index) override;

 private:
  std::string imageName_;
  std::shared_ptr<BackgroundImageView> imageView_;
  bool inPopover_ = false;
};

}  // namespace widgets
