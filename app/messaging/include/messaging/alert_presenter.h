// Where the messaging core shows an alert: a presenter the application
// installs (the screens' alert view), so the core never builds UI itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace messaging {

// One alert: a title, a message and its buttons, every text already localised.
struct Alert {
  std::string title;
  std::string message;
  std::vector<std::string> buttons;
  bool operator==(const Alert&) const = default;
};

class AlertPresenter {
 public:
  virtual ~AlertPresenter() = default;
  // Shows the alert; called on the main thread. Pressing a button has no
  // effect the core waits for.
  virtual void presentAlert(const Alert& alert) = 0;
};

// Installs the presenter (held strongly; null removes it). Any thread.
void setAlertPresenter(std::shared_ptr<AlertPresenter> presenter);
std::shared_ptr<AlertPresenter> alertPresenter();

// Hands the alert to the installed presenter; without one it is only written
// to the session log. Main thread.
void showAlert(const Alert& alert);

}  // namespace messaging
