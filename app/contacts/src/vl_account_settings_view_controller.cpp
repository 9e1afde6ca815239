/*
 * Builds a sign-in form in code, animates it into place and hands the typed ID and password to a
 * credential manager. The root view reports entering or leaving a window, and that drives the
 * appearance methods: they fill the fields, listen for login results and start the opening
 * animation. saveSettings starts an attempt and locks the controls; the result comes back as a
 * notification that switches the interface or unlocks the form. The keyboard handlers rearrange
 * the same two buttons, so isKeyboardUp_ and the saved frames tie them to the sign-in layout.
 * Notification and control callbacks hold a weak reference to alive_ and test it before touching
 * the screen.
 */
#include "contacts/vl_account_settings_view_controller.h"

#include "base/app_preferences.h"
#include "base/application_delegate.h"
#include "fnd/bundle.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "model/vl_identity_im_networks.h"
#include "ui/animation.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/keyboard.h"
#include "ui/text_measurer.h"
#include "widgets/device_additions.h"
#include "widgets/shared_views.h"

namespace contacts {

// The root view: the branded background, and the screen's ears for its own
// appearance (the view entering or leaving a window).
class SignInRootView : public widgets::BackgroundImageView {
 public:
  SignInRootView(const ui::Rect& frame, std::weak_ptr<ui::ViewController> owner)
      : BackgroundImageView(frame), owner_(std::move(owner)) {}
  std::string className() const override { return "SignInRootView"; }
  // The cast needs no check because loadView passes the weak pointer of a
  // VLAccountSettingsViewController as the owner. Once the owner is gone the lock yields null and
  // the move is ignored.
  void didMoveToWindow() override {
    if (auto screen = std::static_pointer_cast<VLAccountSettingsViewController>(owner_.lock()))
      screen->rootViewMovedToWindow(window() != nullptr);
  }

 private:
  // Weak, because the controller holds this view through setView; a strong pointer back would keep
  // both alive for good.
  std::weak_ptr<ui::ViewController> owner_;
};

namespace {

using ui::Rect;

// Phone geometry of the build, in points.
constexpr double kContentWidth = 320;
// Doubles as the panel's starting y, just below the content. Its resting place follows from the
// same number: 219 + 261 = 480, so the panel ends flush with the content's bottom.
constexpr double kContentHeight = 480;
const Rect kLogoFrame{59, 74, 192, 153};
// 35 points above kLogoFrame (74 - 39), the same distance as kTitleRise, so logo and title keep
// their spacing once both have moved.
const Rect kLogoRaisedFrame{59, 39, 192, 153};
constexpr double kTitleX = 25, kTitleY = 220;
constexpr double kPanelHeight = 261;
constexpr double kPanelRestingY = 219;
constexpr double kTitleRise = 35;
constexpr double kKeyboardAnimation = 0.3;
constexpr double kDefaultAnimation = 0.2;  // the platform's default duration
// Used twice while the keyboard is up: the scroll offset is made this much smaller and the title
// is moved down by it. keyboardWillHide must take back the same amount.
constexpr double kTitleKeyboardShift = 6;
constexpr double kSpinnerGap = 35;

const char* const kSignInTitle = "Sign In";
const char* const kSigningInTitle = "Signing In\\U2026";  // the key as stored, with its escape
const char* const kNewIDTitle = "Get a new Korvi! ID";
const char* const kShortNewIDTitle = "New Korvi! ID";

const ui::EdgeInsets kSignInTitleInsets{-3, 0, 3, 0};  // 3 points up
// Opposite left and right insets move the title by half their difference, (15 + 15) / 2 = 15
// points to the right, which makes room for the spinner on its left.
const ui::EdgeInsets kSigningInTitleInsets{0, 15, 0, -15};

std::string tr(const char* key) { return fnd::Bundle::localized(key); }

ui::Image stretchable(const char* name) {
  // A missing image comes back as it is, so a button without artwork still gets built.
  ui::Image image = ui::Image::named(name);
  return image ? image.stretchable(15, 0) : image;
}

void setY(ui::View& view, double y) {
  Rect f = view.frame();
  f.origin.y = y;
  view.setFrame(f);
}

void moveCenterUp(ui::View& view, double by) {
  ui::Point c = view.center();
  c.y -= by;
  view.setCenter(c);
}

// The title's rectangle inside the button, as the button draws it: centred,
// moved by half the difference of opposite insets.
Rect titleRectOf(const ui::Button& button) {
  // Example with the signing-in insets: a button 306 wide and a text 100 wide give x = (306 - 100)
  // / 2 + 15 = 118. saveSettings subtracts kSpinnerGap from that and puts the spinner at 83.
  const Rect b = button.bounds();
  const ui::EdgeInsets in = button.titleEdgeInsets();
  const ui::Size text = ui::TextMeasurer::shared().size(button.currentTitle(), button.titleFont());
  const double x = (b.width() - text.width) / 2 + (in.left - in.right) / 2;
  const double y = (b.height() - text.height) / 2 + (in.top - in.bottom) / 2;
  return {x, y, text.width, text.height};
}

std::shared_ptr<ui::Label> fieldLabel(const Rect& frame, const std::string& text) {
  auto label = ui::Label::create(frame);
  label->setBackgroundColor(ui::Color::clear());
  label->setFont(ui::Font::boldSystem(16));
  label->setTextColor(ui::Color::white(0, 0.5));
  label->setShadowColor(ui::Color::white(1, 0.5));
  label->setShadowOffset({0, 1});
  label->setText(text);
  return label;
}

}  // namespace

std::shared_ptr<VLAccountSettingsViewController> VLAccountSettingsViewController::create(
    std::shared_ptr<messaging::VLCredentialManager> manager) {
  return std::make_shared<VLAccountSettingsViewController>(std::move(manager));
}

// A null manager means the shared one. followsDefaultManager_ is computed from the member, since
// the parameter has been moved from by then; this relies on manager_ being declared before it in
// the class. A caller's own manager that differs from the shared one is kept for the life of the
// screen.
VLAccountSettingsViewController::VLAccountSettingsViewController(
    std::shared_ptr<messaging::VLCredentialManager> manager)
    : manager_(manager ? std::move(manager) : messaging::VLCredentialManagerKorvi::defaultManager()),
      followsDefaultManager_(!manager_ || manager_ == messaging::VLCredentialManagerKorvi::defaultManager()) {
  signInAsInvisible_ = base::VLAppPreferences::sharedPreferences()->signInInvisible();
}

const std::shared_ptr<messaging::VLCredentialManager>& VLAccountSettingsViewController::manager() {
  // The backend replaces the shared manager when a session ends (a sign-out's
  // logout reply may come after this screen was made): a screen made with the
  // shared one signs in with the one in force, which the session then reads.
  if (followsDefaultManager_) manager_ = messaging::VLCredentialManagerKorvi::defaultManager();
  return manager_;
}

// Callbacks capture this as a raw pointer and are guarded by a weak reference to alive_, whose
// lock fails once the flag has been released with this object.
VLAccountSettingsViewController::~VLAccountSettingsViewController() {
  *alive_ = false;
  // The alert may still be showing, so it is detached here and its dismissal has no delegate to
  // reach.
  if (timeOutAlert_) timeOutAlert_->setDelegate({});
}

// Creates the views in their starting positions; startAppearing later moves them to where they
// rest. Fields and buttons exist only after this has run, which is why other methods call view()
// or test isViewLoaded() before using them.
void VLAccountSettingsViewController::loadView() {
  animateControlsDuration_ = static_cast<float>(kDefaultDuration);
  animateControlsDelay_ = static_cast<float>(kDefaultDelay);
  setTitle(tr("Korvi! Zevavorad"));
  ui::Application& app = ui::Application::shared();
  app.setStatusBarStyle(ui::StatusBarStyle::BlackTranslucent);

  const bool pad = widgets::isPad();
  const ui::Size screen = ui::Device::current().profile().screenSize;
  const bool portrait = app.statusBarOrientation() == ui::InterfaceOrientation::Portrait ||
                        app.statusBarOrientation() == ui::InterfaceOrientation::PortraitUpsideDown;
  // The profile's size is taken as upright, so a pad lying on its side swaps it: 768 by 1024
  // becomes 1024 by 768. The phone keeps the upright size.
  const Rect bounds = pad && !portrait ? Rect(0, 0, screen.height, screen.width) : Rect(0, 0, screen.width, screen.height);

  // weak_from_this gives a usable pointer only when a shared_ptr owns the controller, as it does
  // when made through create().
  auto root = std::make_shared<SignInRootView>(bounds, weak_from_this());
  const char* background = !pad ? "sign_in_bg.png" : portrait ? "sign_in_bg_ipad_portrait.png" : "sign_in_bg_ipad_landscape.png";
  root->setImage(ui::Image::named(background));
  root->setAutoresizesSubviews(true);

  scrollView_ = ui::ScrollView::create(bounds);
  // With four flexible margins the scroll view keeps its size and stays in proportion to the root
  // when that is resized.
  scrollView_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleRightMargin | ui::kFlexibleTopMargin |
                                   ui::kFlexibleBottomMargin);
  scrollView_->setContentSize({kContentWidth, kContentHeight});
  scrollView_->setShowsVerticalScrollIndicator(false);
  root->addSubview(scrollView_);

  logoView_ = ui::ImageView::create(ui::Image::named("messengerlogo.png"));
  logoView_->setFrame(kLogoFrame);
  scrollView_->addSubview(logoView_);
  logoTitleView_ = ui::ImageView::create(ui::Image::named("sign_in_title.png"));
  logoTitleView_->setFrame(Rect({kTitleX, kTitleY}, logoTitleView_->image().size()));
  scrollView_->addSubview(logoTitleView_);

  // buildControls adds its views to this panel, so the panel has to exist first.
  controlsView_ = ui::View::create(Rect(0, kContentHeight, kContentWidth, kPanelHeight));
  buildControls(kContentWidth);
  scrollView_->addSubview(controlsView_);

  if (pad) {
    // On the pad, logo, title and panel are stacked on one centre and hidden by the scroll view's
    // zero alpha. startAppearing then fades them in and lifts the logo and title off the panel.
    scrollView_->setCenter(bounds.center());
    const ui::Point middle = scrollView_->bounds().center();
    for (const auto& sub : scrollView_->subviews()) sub->setCenter(middle);
    scrollView_->setAlpha(0);
    controlsView_->setAlpha(0);
  } else {
    // The phone starts with a picture covering the whole form. With interaction enabled it takes
    // the touches itself, so the controls beneath can't be used until finishPhoneAppearing removes
    // it.
    loadingImageView_ = ui::ImageView::create(ui::Image::named("Default.png"));
    loadingImageView_->setFrame(bounds);
    loadingImageView_->setUserInteractionEnabled(true);
    root->addSubview(loadingImageView_);
  }
  setView(root);

  // Every keyboard notification reaches the screen, whichever window it is for.
  fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter();
  // These two observers stay from here until the screen is destroyed, while the login observers
  // are dropped whenever it disappears. The handlers therefore check for themselves whether there
  // is anything to do.
  std::weak_ptr<bool> alive = alive_;
  keyboardObservers_.emplace_back(
      center, center.addObserver(ui::kKeyboardWillShowNotification, nullptr, [this, alive](const fnd::Notification& n) {
        if (alive.lock()) keyboardWillShow(n);
      }));
  keyboardObservers_.emplace_back(
      center, center.addObserver(ui::kKeyboardWillHideNotification, nullptr, [this, alive](const fnd::Notification&) {
        if (alive.lock()) keyboardWillHide();
      }));
}

// Positions are relative to the panel. The buttons hang from b, the bottom of the input picture,
// so a picture of another height moves them with it, while the labels and fields have fixed places
// on it. A panel 320 wide gives buttons 306 wide with 7 points on either side.
void VLAccountSettingsViewController::buildControls(double panelWidth) {
  inputView_ = ui::ImageView::create(ui::Image::named("sign_in_input.png"));
  inputView_->setFrame(Rect({0, 0}, inputView_->image().size()));
  inputView_->setAlpha(0.7);
  controlsView_->addSubview(inputView_);

  usernameLabel_ = fieldLabel(Rect(19, 15, 105, 44), tr("Korvi! ID"));
  passwordLabel_ = fieldLabel(Rect(19, 59, 105, 44), tr("Password"));
  controlsView_->addSubview(usernameLabel_);
  controlsView_->addSubview(passwordLabel_);

  std::weak_ptr<bool> alive = alive_;
  usernameField_ = ui::TextField::create(Rect(125, 26, 180, 24));
  usernameField_->setPlaceholder(tr("example@korvimail.example"));
  usernameField_->setPlaceholderColor(ui::Color::rgb255(80, 64, 112));
  usernameField_->setTextColor(ui::Color::white(0.2));
  usernameField_->setFont(ui::Font::system(16));
  // The example address (and a long ID) shrinks to the field before it is cut.
  usernameField_->setAdjustsFontSizeToFitWidth(true);
  usernameField_->setMinimumFontSize(12);
  usernameField_->traits().autocapitalization = ui::Autocapitalization::None;
  usernameField_->traits().autocorrection = ui::Autocorrection::No;
  usernameField_->traits().keyboardType = ui::KeyboardType::EmailAddress;
  usernameField_->traits().keyboardAppearance = ui::KeyboardAppearance::Alert;
  usernameField_->setAccessibilityLabel(tr("Username"));
  controlsView_->addSubview(usernameField_);

  passwordField_ = ui::TextField::create(Rect(125, 70, 180, 24));
  passwordField_->traits().secureTextEntry = true;
  passwordField_->setTextColor(ui::Color::white(0.2));
  passwordField_->setFont(ui::Font::system(16));
  passwordField_->setPlaceholder(tr("Required"));
  // Dark enough to read on the light panel (the default grey was about 1.2:1).
  passwordField_->setPlaceholderColor(ui::Color::rgb255(80, 64, 112));
  passwordField_->traits().keyboardAppearance = ui::KeyboardAppearance::Alert;
  passwordField_->setAccessibilityLabel(tr("Password"));
  // The keyboard's return key in the password field takes the same path as the Sign In button.
  passwordField_->addTarget(alive, [this, alive](ui::Control&, const ui::Event*) {
    if (alive.lock()) saveSettings();
  }, ui::kEditingDidEndOnExit);
  controlsView_->addSubview(passwordField_);

  const double b = inputView_->frame().maxY();
  const double buttonWidth = panelWidth - 14;
  signInButton_ = ui::Button::create(Rect(7, b, buttonWidth, 48));
  signInButton_->setTitleFont(ui::Font::boldSystem(19));
  signInButton_->setTitleShadowColor(ui::Color::white(0, 0.5));
  signInButton_->setTitleShadowOffset({0, -1});
  signInButton_->setTitleEdgeInsets(kSignInTitleInsets);
  signInButton_->setTitle(tr(kSignInTitle));
  signInButton_->setBackgroundImage(stretchable("sign_in_normal.png"));
  signInButton_->setBackgroundImage(stretchable("sign_in_pressed.png"), ui::kStateHighlighted);
  // The disabled state reuses the pressed picture, so the button looks held down for as long as an
  // attempt runs.
  signInButton_->setBackgroundImage(stretchable("sign_in_pressed.png"), ui::kStateDisabled);
  signInButton_->addTarget(alive, [this, alive](ui::Control&, const ui::Event*) {
    if (alive.lock()) saveSettings();
  }, ui::kTouchUpInside);
  controlsView_->addSubview(signInButton_);

  newIDButton_ = ui::Button::create(Rect(7, b + 51, buttonWidth, 48));
  newIDButton_->setTitleFont(ui::Font::system(18));
  newIDButton_->setTitleColor(ui::Color::white(0, 0.54));
  newIDButton_->setTitleShadowColor(ui::Color::white(1, 0.38));
  newIDButton_->setTitleShadowOffset({0, 1});
  newIDButton_->setTitleEdgeInsets({-1, 0, 1, 0});
  newIDButton_->setTitle(tr(kNewIDTitle));
  newIDButton_->setBackgroundImage(stretchable("create_id_normal.png"));
  newIDButton_->setBackgroundImage(stretchable("create_id_pressed.png"), ui::kStateHighlighted);
  newIDButton_->addTarget(alive, [this, alive](ui::Control&, const ui::Event*) {
    if (alive.lock()) createAccount();
  }, ui::kTouchUpInside);
  controlsView_->addSubview(newIDButton_);

  signInAsInvisibleCheckbox_ = ui::Button::create(Rect(7, b + 97, buttonWidth, 48));
  signInAsInvisibleCheckbox_->setTitleFont(ui::Font::system(16));
  // White on the purple background behind it (black at 54 % was about 1.3:1).
  signInAsInvisibleCheckbox_->setTitleColor(ui::Color::whiteColor());
  signInAsInvisibleCheckbox_->setTitleShadowColor(ui::Color::white(0, 0.38));
  signInAsInvisibleCheckbox_->setTitleShadowOffset({0, 1});
  signInAsInvisibleCheckbox_->setTitleEdgeInsets({1, 3, -1, -3});
  signInAsInvisibleCheckbox_->setTitle(tr("Sign in as Invisible"));
  signInAsInvisibleCheckbox_->setAccessibilityLabel(tr("Sign In As Invisible Checkbox"));
  signInAsInvisibleCheckbox_->addTarget(alive, [this, alive](ui::Control&, const ui::Event*) {
    if (alive.lock()) handleCheckbox();
  }, ui::kTouchUpInside);
  setCheckboxLook();
  controlsView_->addSubview(signInAsInvisibleCheckbox_);
}

// The highlighted state gets the opposite picture, so a finger on the box already shows what
// letting go will produce. Both pictures and the accessibility value derive from
// signInAsInvisible_, so call this after changing it. Before the button exists it does nothing.
void VLAccountSettingsViewController::setCheckboxLook() {
  if (!signInAsInvisibleCheckbox_) return;
  ui::Image ticked = ui::Image::named("checkbox_selected.png");
  ui::Image empty = ui::Image::named("checkbox.png");
  signInAsInvisibleCheckbox_->setImage(signInAsInvisible_ ? ticked : empty);
  signInAsInvisibleCheckbox_->setImage(signInAsInvisible_ ? empty : ticked, ui::kStateHighlighted);
  checkboxAccessibilityValue_ = tr(signInAsInvisible_ ? "Checked" : "Unchecked");
}

// Turns window moves into the appearance calls. onScreen_ is set by viewDidAppear and
// viewDidDisappear, so a report that matches the current state is dropped and neither restarts the
// opening animation nor registers observers again.
void VLAccountSettingsViewController::rootViewMovedToWindow(bool inWindow) {
  if (inWindow == onScreen_) return;
  if (inWindow) {
    viewWillAppear(false);
    viewDidAppear(false);
  } else {
    viewWillDisappear(false);
    viewDidDisappear(false);
  }
}

void VLAccountSettingsViewController::viewWillAppear(bool) {
  // Forces loadView to run, since the fields written below don't exist before it.
  view();
  // The manager's name wins, then the name saved by the last attempt, then an empty field.
  std::string name = manager()->userName();
  if (name.empty()) name = base::VLAppPreferences::sharedPreferences()->lastUserName().value_or("");
  usernameField_->setText(name);
  // The mask stands in for a password the manager already holds, so the real one isn't put in the
  // field. saveSettings compares against the same mask to tell an untouched field from a typed
  // password.
  passwordField_->setText(manager()->haveCredentials() ? kStoredPasswordMask : "");
}

void VLAccountSettingsViewController::viewDidAppear(bool) {
  onScreen_ = true;
  fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<bool> alive = alive_;
  auto observe = [&](const char* name, void (VLAccountSettingsViewController::*reaction)()) {
    loginObservers_.emplace_back(center, center.addObserver(name, nullptr, [this, alive, reaction](const fnd::Notification&) {
      if (alive.lock()) (this->*reaction)();
    }));
  };
  // Emptied first so that a repeated appearance can't register a reaction twice, which would run
  // it twice for one login result.
  loginObservers_.clear();
  observe(messaging::kVLCredentialManagerLoginSuccess, &VLAccountSettingsViewController::succeededLogin);
  observe(messaging::kVLCredentialManagerLoginFailure, &VLAccountSettingsViewController::failedLogin);
  observe(messaging::kVLCredentialManagerLoginTimedOut, &VLAccountSettingsViewController::loginTimedOut);
  observe(messaging::kVLCredentialManagerKorviAccountBlockedNotification, &VLAccountSettingsViewController::accountBlocked);
  startAppearing();
}

// Login results that arrive while the screen is out of its window get no reaction here;
// viewDidAppear registers the observers afresh.
void VLAccountSettingsViewController::viewDidDisappear(bool) {
  onScreen_ = false;
  loginObservers_.clear();
}

bool VLAccountSettingsViewController::shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) {
  // The launch turns landscape chat off before it shows this screen, so the
  // phone stays upright.
  return widgets::isPad() || o == ui::InterfaceOrientation::Portrait;
}

// The phone runs two steps: the logo rises under the cover picture, then the completion uncovers
// the form and slides it in. The pad does everything in one animation.
void VLAccountSettingsViewController::startAppearing() {
  std::weak_ptr<bool> alive = alive_;
  if (!widgets::isPad()) {
    ui::Animation::animate(
        animateControlsDuration_, animateControlsDelay_, ui::AnimationCurve::EaseInOut,
        [this] { logoView_->setFrame(kLogoRaisedFrame); },
        [this, alive](bool) {
          if (alive.lock()) finishPhoneAppearing();
        });
    return;
  }
  const double panel = controlsView_->frame().height();
  const double title = logoTitleView_->frame().height();
  const double logo = logoView_->frame().height();
  ui::Animation::animate(animateControlsDuration_, animateControlsDelay_, ui::AnimationCurve::EaseInOut, [&] {
    scrollView_->setAlpha(1);
    controlsView_->setAlpha(1);
    // Everything starts on one centre, so these distances alone separate the pieces. With a panel
    // of 261, a logo of 153 and a title 40 high, the logo rises 261 + 40 - 76.5 = 224.5 points and
    // the title 261 + 40 - 153 = 148.
    moveCenterUp(*logoView_, panel + title - logo / 2);
    moveCenterUp(*logoTitleView_, panel + title - logo);
  });
}

void VLAccountSettingsViewController::finishPhoneAppearing() {
  // The cover goes before the slide begins, otherwise the movement would happen out of sight.
  // Resetting the pointer makes a later call skip this part.
  if (loadingImageView_) {
    loadingImageView_->removeFromSuperview();
    loadingImageView_.reset();
  }
  ui::Animation::animate(0.75, 0, ui::AnimationCurve::EaseOut, [this] {
    // On the first run the title goes from 220 to 185 and the panel from 480 to 219. The title's
    // move is relative, the other two are absolute.
    setY(*logoTitleView_, logoTitleView_->frame().y() - kTitleRise);
    setY(*controlsView_, kPanelRestingY);
    logoView_->setFrame(kLogoRaisedFrame);
  });
}

// On a pad in landscape the bar's frame is read as lying in upright coordinates, where its short
// side is the width: a frame 20 wide and 1024 high gives 20.
double VLAccountSettingsViewController::statusBarThickness() const {
  const Rect bar = ui::Application::shared().statusBarFrame();
  const ui::InterfaceOrientation o = ui::Application::shared().statusBarOrientation();
  const bool landscape = o == ui::InterfaceOrientation::LandscapeLeft || o == ui::InterfaceOrientation::LandscapeRight;
  return widgets::isPad() && landscape ? bar.width() : bar.height();
}

void VLAccountSettingsViewController::keyboardWillShow(const fnd::Notification& note) {
  // A second show while the keyboard is up must be ignored: it would add the height again and
  // overwrite the saved frames and offset with the rearranged ones.
  if (isKeyboardUp_ || !isViewLoaded()) return;
  const ui::KeyboardInfo* info = ui::KeyboardInfo::of(note);
  if (!info) return;
  ui::View* root = view().get();
  Rect keyboard = info->endFrame;
  // The notification's frame isn't in this view's coordinates, and on a turned pad its width and
  // height can be swapped. Without a window there is nothing to convert against, so the raw frame
  // is used.
  if (root->window()) keyboard = root->convertRectFrom(keyboard, nullptr);
  keyboardHeight_ = static_cast<float>(keyboard.height());
  isKeyboardUp_ = true;
  ui::Animation::animate(kKeyboardAnimation, [this] {
    ui::Size content = scrollView_->contentSize();
    // The extra height gives the content room to be scrolled up above the keyboard;
    // keyboardWillHide subtracts the same keyboardHeight_.
    content.height += keyboardHeight_;
    scrollView_->setContentSize(content);
    logoView_->setAlpha(0);
    scrollViewBgColor_ = scrollView_->backgroundColor();
    scrollView_->setBackgroundColor(ui::Color::rgb255(158, 159, 161));
    scrollViewContentOffset_ = scrollView_->contentOffset();
    // With a 20 point bar the offset is 185 - 20 - 6 = 159. On the phone the title then stands at
    // 185 + 6 = 191 and shows at 32, which is 12 points below the bar.
    scrollView_->setContentOffset({scrollViewContentOffset_.x, 185 - statusBarThickness() - kTitleKeyboardShift});
    scrollView_->setScrollEnabled(false);
    setY(*logoTitleView_, logoTitleView_->frame().y() + kTitleKeyboardShift);
    inputView_->setAlpha(1);

    // Saved before the buttons are changed, because keyboardWillHide restores from these two
    // frames.
    signInButtonOrigFrame_ = signInButton_->frame();
    newIDButtonOrigFrame_ = newIDButton_->frame();
    const Rect s = signInButtonOrigFrame_;
    // Puts both buttons in one row. From x 7 and width 306, half is 150: the new ID button covers
    // 7 to 157 and Sign In starts at 14 + 150 = 164, leaving a gap of 7. The checkbox moves up to
    // just below that row.
    const double half = s.width() / 2 - 3;
    newIDButton_->setFrame(Rect(s.x(), s.y(), half, s.height()));
    newIDButton_->setTitle(tr(kShortNewIDTitle));
    signInButton_->setFrame(Rect(2 * s.x() + half, s.y(), half, s.height()));
    setY(*signInAsInvisibleCheckbox_, signInButton_->frame().maxY());
  });
}

void VLAccountSettingsViewController::keyboardWillHide() {
  if (!isKeyboardUp_ || !isViewLoaded()) return;
  isKeyboardUp_ = false;
  Rect signIn = signInButton_->frame();
  // Moved to the left edge before the animation, so the button widens from there to its full width
  // instead of sliding across.
  signIn.origin.x = signInButtonOrigFrame_.x();
  signInButton_->setFrame(signIn);
  std::weak_ptr<bool> alive = alive_;
  ui::Animation::animate(kKeyboardAnimation, [this, alive] {
    // Undoes keyboardWillShow with the values it saved. Shows are ignored while the keyboard is
    // up, so keyboardHeight_ is still the amount that was added.
    ui::Size content = scrollView_->contentSize();
    content.height -= keyboardHeight_;
    scrollView_->setContentSize(content);
    logoView_->setAlpha(1);
    scrollView_->setContentOffset(scrollViewContentOffset_);
    scrollView_->setBackgroundColor(scrollViewBgColor_);
    scrollView_->setScrollEnabled(true);
    setY(*logoTitleView_, logoTitleView_->frame().y() - kTitleKeyboardShift);
    ui::Animation::animate(
        1.0,
        [this] {
          // The new ID button is made transparent while it returns to its own row and long title,
          // then fades in once the move is over.
          newIDButton_->setAlpha(0);
          newIDButton_->setFrame(newIDButtonOrigFrame_);
          newIDButton_->setTitle(tr(kNewIDTitle));
          signInButton_->setFrame(signInButtonOrigFrame_);
        },
        [this, alive](bool) {
          if (!alive.lock()) return;
          ui::Animation::animate(0.5, [this] {
            newIDButton_->setAlpha(1);
            // A keyboard that came back meanwhile keeps its own layout.
            if (!isKeyboardUp_) setY(*signInAsInvisibleCheckbox_, newIDButtonOrigFrame_.maxY());
          });
        });
  });
}

// Checks the input, starts the attempt, saves the choices and locks the form. An ID that can't be
// normalized or an empty password sends nothing and puts the cursor in the username field.
void VLAccountSettingsViewController::saveSettings() {
  if (!isViewLoaded()) return;
  auto identity = model::VLIdentityKIM::normalizedIdentityWithIdentifier(usernameField_->text());
  const std::string& password = passwordField_->text();
  if (!identity || password.empty()) {
    usernameField_->becomeFirstResponder();
    return;
  }
  const std::string raw = identity->rawID();
  // A copy of the pointer, not a reference: manager() may switch to a new shared manager on a
  // later call, and the comparison and the start must use the same one.
  const auto signingInWith = manager();
  // An unchanged name with the mask still in place means the user typed no password, so the
  // manager uses the credentials it holds. Comparing the normalized ID rather than the typed text
  // lets different spellings of the same ID match.
  if (signingInWith->haveCredentials() && raw == signingInWith->userName() && password == kStoredPasswordMask) {
    signingInWith->startAuthentication();
  } else {
    signingInWith->startAuthenticationWithNamePassword(raw, password);
  }
  // Saved when the attempt starts, whatever its outcome. The constructor reads the invisible
  // choice back, and viewWillAppear falls back on the saved name.
  auto preferences = base::VLAppPreferences::sharedPreferences();
  preferences->setPresenceState(signInAsInvisible_ ? 6 : 1);
  preferences->setSignInInvisible(signInAsInvisible_);
  preferences->setLastUserName(raw);
  signingIn_ = true;

  // Created for the first attempt and reused afterwards. It stays transparent until the completion
  // below has placed it beside the title.
  if (!signInActivity_) {
    signInActivity_ = ui::ActivityIndicator::create(ui::ActivityIndicatorStyle::WhiteLarge);
    signInActivity_->setFrame(Rect(79, 9, 30, 30));
    signInActivity_->setAlpha(0);
    signInButton_->addSubview(signInActivity_);
  }
  std::weak_ptr<bool> alive = alive_;
  ui::Animation::animate(
      kKeyboardAnimation,
      [this] {
        if (isKeyboardUp_) {
          const Rect signIn = signInButton_->frame();
          // Sign In grows over both halves: 7 to 157 joined with 164 to 314 gives 7 to 314. The
          // old frame was copied first because the phone branch still needs its x.
          signInButton_->setFrame(signIn.united(newIDButton_->frame()));
          if (widgets::isPad()) {
            // The pad empties the button's frame and keeps the old one for
            // configureButtonsForLogin. The phone shifts it by 164 instead, from 7 to -157, so it
            // ends at -7, past the left edge, with its width intact.
            newIDButtonFrame_ = newIDButton_->frame();
            newIDButton_->setFrame(Rect());
          } else {
            newIDButton_->setFrame(newIDButton_->frame().offsetBy(-signIn.x(), 0));
          }
        }
        signInButton_->setEnabled(false);
        usernameField_->setEnabled(false);
        passwordField_->setEnabled(false);
        signInAsInvisibleCheckbox_->setEnabled(false);
        // Without a table entry the key's escape is shown as the ellipsis it names.
        signInButton_->setTitle(fnd::Bundle::localized(kSigningInTitle, "Localizable", "Signing In\u2026"));
        signInButton_->setTitleEdgeInsets(kSigningInTitleInsets);
      },
      [this, alive](bool) {
        // A failure or timeout can arrive before this animation ends. configureButtonsForLogin has
        // then cleared signingIn_, and starting the spinner would leave it turning on an unlocked
        // form.
        if (!alive.lock() || !signingIn_) return;
        // Measured here because the new title and insets have to be in place before its rectangle
        // is right.
        const Rect title = titleRectOf(*signInButton_);
        const Rect spinner = signInActivity_->frame();
        signInActivity_->setFrame(Rect(title.x() - kSpinnerGap, title.y(), spinner.width(), spinner.height()));
        signInActivity_->setAlpha(1);
        signInActivity_->startAnimating();
      });
}

void VLAccountSettingsViewController::configureButtonsForLogin() {
  // Cleared even when no view is loaded, so that a completion still pending from saveSettings
  // doesn't show the spinner.
  signingIn_ = false;
  if (!isViewLoaded()) return;
  ui::Animation::animate(kDefaultAnimation, [this] {
    // Needed only for the shared row; with the keyboard down the buttons are stacked and keep
    // their frames. On the phone the new ID button returns from -157 to 7 and ends at 157, so Sign
    // In starts at 7 + 157 = 164, where keyboardWillShow had put it.
    if (isKeyboardUp_) {
      Rect newID = widgets::isPad() ? newIDButtonFrame_ : newIDButton_->frame();
      const Rect signIn = signInButton_->frame();
      newID.origin.x = signIn.x();
      newIDButton_->setFrame(newID);
      // Beside it at its own half width again, not at the width of both.
      signInButton_->setFrame(Rect(signIn.x() + newID.maxX(), signIn.y(), newID.width(), signIn.height()));
    }
    signInButton_->setEnabled(true);
    usernameField_->setEnabled(true);
    passwordField_->setEnabled(true);
    signInAsInvisibleCheckbox_->setEnabled(true);
    signInButton_->setTitle(tr(kSignInTitle));
    signInButton_->setTitleEdgeInsets(kSignInTitleInsets);
    if (signInActivity_) {
      signInActivity_->setAlpha(0);
      signInActivity_->stopAnimating();
    }
  });
}

void VLAccountSettingsViewController::createAccount() {
  ui::Application::shared().openURL(fnd::Bundle::localized(kRegistrationAddress, "URLs"));
}

// Changes the choice in memory; it reaches the preferences when saveSettings starts an attempt.
void VLAccountSettingsViewController::handleCheckbox() {
  signInAsInvisible_ = !signInAsInvisible_;
  setCheckboxLook();
}

void VLAccountSettingsViewController::succeededLogin() {
  if (auto app = base::applicationDelegate()) app->switchToMainUI();
}

void VLAccountSettingsViewController::failedLogin() {
  // The form is unlocked first because a disabled field can't take the focus requested below.
  configureButtonsForLogin();
  // The credential manager shows its own alert.
  if (passwordField_) passwordField_->becomeFirstResponder();
}

void VLAccountSettingsViewController::loginTimedOut() {
  configureButtonsForLogin();
  // An older alert is detached before it is replaced, so its dismissal can't act on behalf of the
  // new one.
  if (timeOutAlert_) timeOutAlert_->setDelegate({});
  timeOutAlert_ = ui::AlertView::create(
      tr("Sign In Request Timed Out"),
      tr("Korvi! could not be reached to sign you in. This is probably a temporary issue. Please try again."),
      std::static_pointer_cast<VLAccountSettingsViewController>(shared_from_this()), tr("Continue"));
  timeOutAlert_->show();
}

void VLAccountSettingsViewController::didDismissWithButtonIndex(ui::AlertView& alert, int) {
  // Reacts to the current alert alone. Emptying the field also removes the stored-password mask,
  // so the next attempt needs a typed password. The reset comes last because it may release the
  // alert that was passed in.
  if (&alert != timeOutAlert_.get()) return;
  if (passwordField_) passwordField_->setText("");
  timeOutAlert_.reset();
}

void VLAccountSettingsViewController::accountBlocked() {
  if (auto app = base::applicationDelegate()) app->switchToUnlockAccountUI();
}

}  // namespace contacts
