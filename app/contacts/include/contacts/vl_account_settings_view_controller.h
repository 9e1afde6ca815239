// VLAccountSettingsViewController: the sign-in screen. The ID and password
// fields, Sign In, the button to the registration page for a new ID and the
// "Sign in as Invisible" checkbox over the branded background. It hands the
// ID and password (or, untouched, the stored token) to the credential
// manager, stores the invisible choice and the last user name, moves its
// controls in when it comes on screen, rearranges itself around the keyboard
// and stays busy until the manager reports success, failure, a time-out or a
// blocked account; success and a blocked account are screen switches of the
// application delegate. Main thread.
//
// The screen hears its own appearance: its root view tells it when it enters
// or leaves a window, as the delegate shows it by putting the view there.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd/notification.h"
#include "messaging/vl_credential_manager.h"
#include "ui/activity_indicator.h"
#include "ui/alert_view.h"
#include "ui/button.h"
#include "ui/image_view.h"
#include "ui/label.h"
#include "ui/scroll_view.h"
#include "ui/text_field.h"
#include "ui/view_controller.h"

namespace contacts {

// The registration page for a new ID, redirectable through the "URLs" table.
inline constexpr const char* kRegistrationAddress = "https://edit.korvi.example/registration";

class VLAccountSettingsViewController : public ui::ViewController, public ui::AlertViewDelegate {
 public:
  // What the password field shows while a login token is stored.
  static constexpr const char* kStoredPasswordMask = "*****";
  static constexpr double kDefaultDelay = 0.1;
  static constexpr double kDefaultDuration = 0.5;

  // Signs in through `manager`; null means the messenger's shared credential manager.
  static std::shared_ptr<VLAccountSettingsViewController> create(
      std::shared_ptr<messaging::VLCredentialManager> manager = nullptr);
  explicit VLAccountSettingsViewController(std::shared_ptr<messaging::VLCredentialManager> manager);
  ~VLAccountSettingsViewController() override;

  // Delay and duration of the controls' appearing animation (0.1 s and 0.5 s
  // from the build; the delegate sets 1 s and 2 s after a disconnection).
  double animateControlsDelay() const { return animateControlsDelay_; }
  void setAnimateControlsDelay(double seconds) { animateControlsDelay_ = static_cast<float>(seconds); }
  double animateControlsDuration() const { return animateControlsDuration_; }
  void setAnimateControlsDuration(double seconds) { animateControlsDuration_ = static_cast<float>(seconds); }

  // Starts signing in: the Sign In button and return in the password field.
  void saveSettings();
  // Opens the registration page for a new ID.
  void createAccount();
  // Flips the invisible checkbox.
  void handleCheckbox();

  bool isKeyboardUp() const { return isKeyboardUp_; }
  bool signInAsInvisible() const { return signInAsInvisible_; }
  bool isSigningIn() const { return signingIn_; }
  // The attempt was ended elsewhere (the service could not be reached after
  // the sign-in): the controls come back as after a failure.
  void endSigningIn() { configureButtonsForLogin(); }
  // What the checkbox reads out: "Checked" or "Unchecked".
  const std::string& checkboxAccessibilityValue() const { return checkboxAccessibilityValue_; }

  // The views, for the screen's owner and tests; null before the view is loaded.
  const std::shared_ptr<ui::ScrollView>& scrollView() const { return scrollView_; }
  const std::shared_ptr<ui::ImageView>& logoView() const { return logoView_; }
  const std::shared_ptr<ui::ImageView>& logoTitleView() const { return logoTitleView_; }
  const std::shared_ptr<ui::ImageView>& inputView() const { return inputView_; }
  const std::shared_ptr<ui::View>& controlsView() const { return controlsView_; }
  const std::shared_ptr<ui::TextField>& usernameField() const { return usernameField_; }
  const std::shared_ptr<ui::TextField>& passwordField() const { return passwordField_; }
  const std::shared_ptr<ui::Button>& signInButton() const { return signInButton_; }
  const std::shared_ptr<ui::Button>& newIDButton() const { return newIDButton_; }
  const std::shared_ptr<ui::Button>& checkbox() const { return signInAsInvisibleCheckbox_; }
  const std::shared_ptr<ui::ActivityIndicator>& spinner() const { return signInActivity_; }
  const std::shared_ptr<ui::ImageView>& loadingImageView() const { return loadingImageView_; }
  const std::shared_ptr<ui::AlertView>& timeOutAlert() const { return timeOutAlert_; }

  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) override;

  void didDismissWithButtonIndex(ui::AlertView& alert, int index) override;

 protected:
  void loadView() override;

 private:
  friend class SignInRootView;
  void rootViewMovedToWindow(bool inWindow);
  void buildControls(double panelWidth);
  void setCheckboxLook();
  void startAppearing();
  void finishPhoneAppearing();
  void keyboardWillShow(const fnd::Notification& note);
  void keyboardWillHide();
  void succeededLogin();
  void failedLogin();
  void loginTimedOut();
  void accountBlocked();
  void configureButtonsForLogin();
  double statusBarThickness() const;

  // The manager signed in with: the given one, or the shared one in force.
  const std::shared_ptr<messaging::VLCredentialManager>& manager();
  std::shared_ptr<messaging::VLCredentialManager> manager_;
  bool followsDefaultManager_ = true;

  std::shared_ptr<ui::ScrollView> scrollView_;
  std::shared_ptr<ui::ImageView> logoView_;
  std::shared_ptr<ui::ImageView> logoTitleView_;
  std::shared_ptr<ui::ImageView> inputView_;
  std::shared_ptr<ui::View> controlsView_;
  std::shared_ptr<ui::Label> usernameLabel_;
  std::shared_ptr<ui::Label> passwordLabel_;
  std::shared_ptr<ui::TextField> usernameField_;
  std::shared_ptr<ui::TextField> passwordField_;
  std::shared_ptr<ui::Button> signInButton_;
  std::shared_ptr<ui::Button> newIDButton_;
  std::shared_ptr<ui::Button> signInAsInvisibleCheckbox_;
  std::shared_ptr<ui::ActivityIndicator> signInActivity_;
  std::shared_ptr<ui::ImageView> loadingImageView_;
  std::shared_ptr<ui::AlertView> timeOutAlert_;

  std::string checkboxAccessibilityValue_;
  std::optional<ui::Color> scrollViewBgColor_;
  bool isKeyboardUp_ = false;
  bool signInAsInvisible_ = false;
  bool signingIn_ = false;
  bool onScreen_ = false;
  ui::Rect newIDButtonFrame_;
  float animateControlsDuration_ = static_cast<float>(kDefaultDuration);
  float animateControlsDelay_ = static_cast<float>(kDefaultDelay);
  float keyboardHeight_ = 0;
  ui::Point scrollViewContentOffset_;
  ui::Rect signInButtonOrigFrame_;
  ui::Rect newIDButtonOrigFrame_;

  std::vector<fnd::ObserverHandle> keyboardObservers_;
  std::vector<fnd::ObserverHandle> loginObservers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace contacts
