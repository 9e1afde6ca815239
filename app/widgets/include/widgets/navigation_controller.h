// The navigation controller of most screens: a navigation controller whose
// bar carries the branded header image and tint, loses them inside a
// popover, and takes a branded bar in place of one that cannot draw a
// background image. On the tablet it follows the conversation screens it
// shows with its own close-chat observer, its delegate. Main thread; made
// with create().
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "ui/color.h"
#include "ui/image.h"
#include "ui/navigation_controller.h"
#include "widgets/close_chat_view_observer.h"

namespace widgets {

class NavigationController : public ui::NavigationController {
 public:
  // A controller of type T (this class or a subclass) with root at the
  // bottom of its stack and the branded bar look applied.
  template <class T = NavigationController, class... Args>
  static std::shared_ptr<T> create(std::shared_ptr<ui::ViewController> root, Args&&... args) {
    auto nc = std::make_shared<T>(std::forward<Args>(args)...);
    nc->initWithRootViewController(std::move(root));
    return nc;
  }
  NavigationController() = default;

  // Whether screens of this class show the header with the logo on the
  // tablet (the class's answer; false here).
  virtual bool needsKorviLogo() const { return false; }
  // On the tablet with needsKorviLogo(), kNavigationBarLogoImageName;
  // otherwise kNavigationBarImageName.
  std::string navigationBarImageName() const;

  bool displayedInPopover() const { return inPopover_; }
  // In a popover the bar drops its image and is tinted black; outside it
  // gets the branded image and tint back. A bar that cannot draw a
  // background image is told the flag when it is the branded bar.
  void setDisplayedInPopover(bool inPopover);
  // Applies the branded image and tint again.
  void updateNavigationBar();
  void setNavigationBarBackgroundImage(ui::Image image, std::optional<ui::Color> tint);
  // A bar that cannot draw a background image is replaced by a branded bar
  // of the same frame with this controller's image.
  void setNavigationBar(std::shared_ptr<ui::NavigationBar> bar) override;

  // The tablet's close-chat observer, made at creation and set as the
  // delegate (held here: the delegate is held weakly); null on the phone.
  const std::shared_ptr<KPCloseChatViewObserver>& closeChatObserver() const { return closeChatObserver_; }

 protected:
  void initWithRootViewController(std::shared_ptr<ui::ViewController> root);

 private:
  bool inPopover_ = false;
  std::shared_ptr<KPCloseChatViewObserver> closeChatObserver_;
};

}  // namespace widgets
