// The error alert, its recovery attempter for media errors and the window's
// error report.
#include "calls/vl_error_alert_view.h"

#include "calls/kmedia_account.h"
#include "fnd/bundle.h"
#include "ui/application.h"
#include "ui/window.h"

namespace calls {

namespace {

// The error's own description text, without the platform's fallback wording.
std::string vlOwnDescription(const fnd::Error& error) {
  const std::string* text = error.userInfo().get(fnd::kLocalizedDescriptionKey).asString();
  return text ? *text : std::string();
}

}  // namespace

std::shared_ptr<VLMediaErrorRecoveryAttempter> VLMediaErrorRecoveryAttempter::defaultMediaErrorRecoveryAttempter() {
  static const auto shared = std::make_shared<VLMediaErrorRecoveryAttempter>();
  return shared;
}

// Picks a page by error code: 3000 and 3002 lead to kPhoneCallsPage, 3001 to kSignUpPage. The
// option index is ignored, so the choice of button does not change the page. A null error or
// another code returns false with nothing opened.
bool VLMediaErrorRecoveryAttempter::attemptRecoveryFromErrorOptionIndex(const fnd::ErrorPtr& error, int) {
  if (!error) return false;
  const char* page = nullptr;
  if (error->code() == 3000 || error->code() == 3002) page = kPhoneCallsPage;
  if (error->code() == 3001) page = kSignUpPage;
  if (!page) return false;
  return ui::Application::shared().openURL(fnd::Bundle::localized(page, "URLs", page));
}

std::shared_ptr<VLErrorAlertView> VLErrorAlertView::create(std::string title, std::string message) {
  auto alert = std::make_shared<VLErrorAlertView>();
  alert->setTitle(std::move(title));
  alert->setMessage(std::move(message));
  // The alert is its own delegate, so its clicks arrive at clickedButtonAtIndex. The reference is
  // weak because a strong one would make the alert keep itself alive.
  alert->setDelegate(std::weak_ptr<ui::AlertViewDelegate>(alert));
  return alert;
}

void VLErrorAlertView::clickedButtonAtIndex(ui::AlertView&, int index) {
  if (index == cancelButtonIndex()) return;
  if (auto attempter = recoveryAttempter()) attempter->attemptRecoveryFromErrorOptionIndex(error_, index);
}

// Takes the first text that is not empty: the error's own description, then the underlying
// error's, then description(). The own text is read straight from userInfo, so a missing one
// counts as empty and the underlying error gets its turn.
std::string errorAlertMessage(const fnd::ErrorPtr& error) {
  if (!error) return {};
  std::string message = vlOwnDescription(*error);
  if (message.empty()) {
    if (auto underlying = error->userInfo().get(fnd::kUnderlyingErrorKey).asObjectOf<fnd::Error>()) {
      message = underlying->localizedDescription();
    }
  }
  if (message.empty()) message = error->description();
  return message;
}

std::shared_ptr<VLErrorAlertView> reportError(ui::Window&, const fnd::ErrorPtr& error) {
  auto alert = VLErrorAlertView::create(fnd::localized("Error"), errorAlertMessage(error));
  alert->setError(error);
  if (error && error->domain() == kKMediaErrorDomain) {
    alert->setRecoveryAttempter(VLMediaErrorRecoveryAttempter::defaultMediaErrorRecoveryAttempter());
  }
  const fnd::Array* options = error ? error->userInfo().get(kLocalizedRecoveryOptionsKey).asArray() : nullptr;
  if (options && !options->empty()) {
    int last = -1;
    // The last option added becomes the cancel button: of two options, the second closes the alert
    // without recovery, while the first goes to the attempter if one is set.
    for (const fnd::Value& option : *options) last = alert->addButtonWithTitle(option.toString());
    alert->setCancelButtonIndex(last);
  } else {
    alert->setCancelButtonIndex(alert->addButtonWithTitle(fnd::localized("Continue")));
  }
  alert->show();
  return alert;
}

}  // namespace calls
