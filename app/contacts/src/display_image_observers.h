// The two picture notifications a contact screen follows: a display image
// that changed in the store, and one the backend updated.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "fnd/notification.h"
#include "messaging/vl_backend_display_images.h"

namespace contacts {

using PictureHandler = std::function<void(const fnd::Notification&)>;

// A handler that calls `method` on the controller while it lives.
template <typename Controller>
PictureHandler whileAlive(std::weak_ptr<Controller> weak, void (Controller::*method)(const fnd::Notification&)) {
  return [weak, method](const fnd::Notification& n) {
    if (auto self = weak.lock()) ((*self).*method)(n);
  };
}

inline void observeDisplayImages(std::vector<fnd::ObserverHandle>& observers, PictureHandler changed,
                                 PictureHandler updated) {
  auto& center = fnd::NotificationCenter::defaultCenter();
  observers.emplace_back(
      center, center.addObserver(messaging::kVLDisplayImageDidChangeNotification, nullptr, std::move(changed)));
  observers.emplace_back(center, center.addObserver(messaging::kVLBackendIMKorviDisplayImageUpdateNotification, nullptr,
                                                    std::move(updated)));
}

}  // namespace contacts
