// Showing an error to the user: the window's error report (an alert whose
// buttons are the error's recovery options, or "Continue"), the alert that
// keeps the error and its recovery attempter, and the shared recovery
// attempter of the media layer's errors, which opens the voice account's web
// pages. Main thread.
#pragma once

#include <memory>
#include <string>

#include "fnd/error.h"
#include "ui/alert_view.h"

namespace ui {
class Window;
}

namespace calls {

// User info of an error: its recovery option titles (an array of texts).
inline constexpr const char* kLocalizedRecoveryOptionsKey = "NSLocalizedRecoveryOptions";

class VLErrorRecoveryAttempter {
 public:
  virtual ~VLErrorRecoveryAttempter() = default;
  // Whether the recovery was started.
  virtual bool attemptRecoveryFromErrorOptionIndex(const fnd::ErrorPtr& error, int optionIndex) = 0;
};

// The media errors' pages by code: 3000 and 3002 (not enough calling credit)
// the phone-calls page, 3001 (no calling subscription) the sign-up page; any
// other code nothing. Addresses go through the "URLs" table.
class VLMediaErrorRecoveryAttempter : public VLErrorRecoveryAttempter {
 public:
  static constexpr const char* kPhoneCallsPage = "http://voice.korvi.example/phone_calls.php";
  static constexpr const char* kSignUpPage = "http://voice.korvi.example/r.php?pg=16&intl=us";

  // One instance for the life of the process.
  static std::shared_ptr<VLMediaErrorRecoveryAttempter> defaultMediaErrorRecoveryAttempter();
  bool attemptRecoveryFromErrorOptionIndex(const fnd::ErrorPtr& error, int optionIndex) override;
};

// An alert that keeps an error and a recovery attempter (held weakly) and is
// its own delegate: a button other than the cancel button asks the attempter
// to recover with that button's index.
class VLErrorAlertView : public ui::AlertView, public ui::AlertViewDelegate {
 public:
  static std::shared_ptr<VLErrorAlertView> create(std::string title, std::string message);

  const fnd::ErrorPtr& error() const { return error_; }
  void setError(fnd::ErrorPtr error) { error_ = std::move(error); }
  std::shared_ptr<VLErrorRecoveryAttempter> recoveryAttempter() const { return recoveryAttempter_.lock(); }
  void setRecoveryAttempter(std::weak_ptr<VLErrorRecoveryAttempter> attempter) {
    recoveryAttempter_ = std::move(attempter);
  }

  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;

 private:
  fnd::ErrorPtr error_;
  std::weak_ptr<VLErrorRecoveryAttempter> recoveryAttempter_;
};

// The alert's message for an error: its description, else its underlying
// error's, else its own description text.
std::string errorAlertMessage(const fnd::ErrorPtr& error);

// The window's error report: builds and shows the alert and returns it. A
// media-domain error gets the shared media recovery attempter.
std::shared_ptr<VLErrorAlertView> reportError(ui::Window& window, const fnd::ErrorPtr& error);

}  // namespace calls
