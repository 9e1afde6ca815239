// The installed alert presenter.
#include "messaging/alert_presenter.h"

#include <mutex>
#include <utility>

#include "base/session_logger.h"

namespace messaging {

namespace {

// Holds one presenter for the whole process behind a mutex and hands alerts to it. Installing
// swaps the shared pointer under the lock, while showing copies it under the lock and calls
// presentAlert after release, so a presenter may itself call setAlertPresenter.
std::mutex& presenterMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<AlertPresenter>& installed() {
  static std::shared_ptr<AlertPresenter> presenter;
  return presenter;
}

}  // namespace

void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
  // Declared outside the locked block so that the replaced presenter, if this was its last owner,
  // is destroyed after the mutex is released.
  std::shared_ptr<AlertPresenter> old;
  {
    std::lock_guard lock(presenterMutex());
    old = std::exchange(installed(), std::move(presenter));
  }
}

std::shared_ptr<AlertPresenter> alertPresenter() {
  std::lock_guard lock(presenterMutex());
  return installed();
}

void showAlert(const Alert& alert) {
  if (auto presenter = alertPresenter()) {
    presenter->presentAlert(alert);
  } else {
    KM_SESSION_LOG(3, "No alert presenter for: ", alert.title, " - ", alert.message);
  }
}

}  // namespace messaging
