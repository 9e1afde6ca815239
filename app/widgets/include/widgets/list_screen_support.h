// Pieces the tabs' list screens share: a root view that tells its screen
// when it enters or leaves a window (hosts that show a view without the
// appearance calls), and notification observation that always runs the
// handler on the main thread. Main thread, except that the observed
// notifications may be posted on any thread.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "fnd/notification.h"
#include "fnd/run_loop.h"
#include "ui/view.h"

namespace widgets {

class WindowWatchingView : public ui::View {
 public:
  WindowWatchingView(const ui::Rect& frame, std::function<void(bool inWindow)> moved)
      : ui::View(frame), moved_(std::move(moved)) {}
  void didMoveToWindow() override {
    if (moved_) moved_(window() != nullptr);
  }

 private:
  std::function<void(bool)> moved_;
};

// A list screen's root: the default view frame, growing with its host, on
// white, telling `moved` when it enters or leaves a window.
inline std::shared_ptr<WindowWatchingView> makeListRootView(const ui::Rect& frame,
                                                            std::function<void(bool inWindow)> moved) {
  auto root = std::make_shared<WindowWatchingView>(frame, std::move(moved));
  root->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  root->setBackgroundColor(ui::Color::whiteColor());
  return root;
}

// Observes `name` for the object held weakly; a notification posted on
// another thread is handed to the main run loop first, so the handler may
// touch the screen's views.
template <class T>
fnd::ObserverHandle observeOnMainThread(const char* name, std::weak_ptr<T> weak,
                                        void (T::*handler)(const fnd::Notification&)) {
  auto& center = fnd::NotificationCenter::defaultCenter();
  return fnd::ObserverHandle(center, center.addObserver(name, nullptr, [weak, handler](const fnd::Notification& n) {
    if (fnd::RunLoop::isMainThread()) {
      if (auto self = weak.lock()) (self.get()->*handler)(n);
      return;
    }
    fnd::RunLoop::main().perform([weak, handler, n] {
      if (auto self = weak.lock()) (self.get()->*handler)(n);
    });
  }));
}

}  // namespace widgets
