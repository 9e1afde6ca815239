// The sign-in screen on the manual clock, with a recording credential manager
// and application delegate: appearing, the fields it starts with, the
// keyboard layout, which sign-in a tap starts and what it stores, the busy
// state, and the reactions to the manager's notifications.
#include "contacts/vl_account_settings_view_controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "base/app_preferences.h"
#include "base/application_delegate.h"
#include "fnd/notification.h"
#include "fnd/user_defaults.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "support/signin_art.h"
#include "ui/alert_view.h"
#include "ui/animation.h"
#include "ui/device.h"
#include "ui/keyboard.h"
#include "ui/renderer.h"
#include "ui_fixture.h"

namespace contacts {
namespace {

using ui::Rect;

// Runs the sign-in screen on a clock the tests advance by hand, with a manager and a delegate that
// only note what is asked of them. The fixture creates the screen over the shared manager and puts
// its view in the window; a test then taps, types or calls saveSettings and reads the two
// recorders. Outcomes of an attempt do not come from the manager by itself: the test posts them
// with post(). Defaults, keyboard, alerts, delegate and device profile are shared by the whole
// process, so the fixture puts them back when a test ends.
class RecordingManager : public messaging::VLCredentialManager {
 public:
  // Answers from the plain flag, so a test can claim a stored token without having one.
  bool haveCredentials() const override { return token; }
  void startAuthenticationWithNamePassword(const std::string& name, const std::string& password) override {
    // One entry per attempt, its parts joined by spaces, so "bob" with an untouched mask reads
    // "password bob *****".
    calls.push_back("password " + name + " " + password);
    // The name stays in the manager after the attempt. The next screen made over the same manager
    // starts with it unless the test sets another.
    setUserName(name);
  }
  void startAuthentication() override { calls.push_back("token"); }
  bool token = false;
  std::vector<std::string> calls;
};

// Only counts the switches and leaves the window as it is, so the screen is still shown after a
// success and can be sent the next notification.
class RecordingDelegate : public base::ApplicationDelegate {
 public:
  void switchToMainUI() override { ++mainUI; }
  void switchToUnlockAccountUI() override { ++unlock; }
  int mainUI = 0;
  int unlock = 0;
};

class SignIn : public ui::testing::UiFixture {
 protected:
  SignIn() {
    // Starts from empty defaults, so no test depends on what an earlier one stored.
    fnd::UserDefaults::standard().resetPersistentDomain();
    ui::Keyboard::shared().resetForTesting();
    // The recorder already exists here, because member initialisers run before the constructor's
    // body.
    base::setApplicationDelegate(recorder);
  }
  ~SignIn() override {
    ui::AlertView::dismissAllForTesting();
    ui::Keyboard::shared().resetForTesting();
    // Cleared before the view is removed, so nothing set off by the teardown is counted or reaches
    // a recorder about to go.
    base::setApplicationDelegate(nullptr);
    // view() builds the view on first use, so isViewLoaded() is asked first; otherwise a view
    // would be built only to be removed.
    if (screen && screen->isViewLoaded()) screen->view()->removeFromSuperview();
    screen.reset();
    fnd::UserDefaults::standard().resetPersistentDomain();
    // The tablet tests change the profile for the whole process; later tests expect the 320 by 480
    // phone.
    ui::Device::current().setProfile(ui::DeviceProfile::phone());
  }

  // Shown as the launch shows it: its view put in the window.
  VLAccountSettingsViewController& show() {
    // Replaces the fixture's reference to the earlier screen. A test that shows several removes
    // the old view from the window first.
    screen = VLAccountSettingsViewController::create(manager);
    window->addSubview(screen->view());
    driver->runUntilIdle();
    return *screen;
  }
  // Shown and moved in completely.
  VLAccountSettingsViewController& showSettled() {
    show();
    // Two seconds are well past the default move-in, 0.1 of delay and 0.5 of duration.
    driver->advance(2);
    return *screen;
  }
  // Posts with the manager the screen was created over as the sender. Observers have run by the
  // time it returns, so tests read the recorders straight afterwards.
  void post(const char* name) { fnd::NotificationCenter::defaultCenter().post(name, manager.get()); }
  // The tap gives the field the focus that typing needs. An ASSERT that fails in here leaves only
  // this helper, and the calling test goes on.
  void typeInto(ui::TextField& field, const std::string& text) {
    ASSERT_TRUE(driver->tap(field));
    // One delete for each byte, which fits the ASCII texts used here: "ann" takes three and the
    // mask five. The field passes through empty even when the same text is typed again.
    if (!field.text().empty()) driver->deleteBackward(static_cast<int>(field.text().size()));
    ASSERT_TRUE(driver->type(text));
  }
  std::shared_ptr<RecordingDelegate> recorder = std::make_shared<RecordingDelegate>();
  std::shared_ptr<RecordingManager> manager = std::make_shared<RecordingManager>();
  std::shared_ptr<VLAccountSettingsViewController> screen;
};

// The first case repeats the default timing and the second differs from it, so a screen that
// ignored its setters would fail the second.
TEST_F(SignIn, ThePhoneControlsMoveInAfterTheDelayOverTheDuration) {
  struct Case {
    double delay, duration;
  } cases[] = {{0.1, 0.5}, {1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    screen = VLAccountSettingsViewController::create(manager);
    // Loads the view without showing it. The timing has to be set before the view enters the
    // window, because that is what starts the animation.
    screen->view();
    EXPECT_FLOAT_EQ(screen->animateControlsDelay(), 0.1);
    EXPECT_FLOAT_EQ(screen->animateControlsDuration(), 0.5);
    screen->setAnimateControlsDelay(c.delay);
    screen->setAnimateControlsDuration(c.duration);
    window->addSubview(screen->view());
    auto running = ui::Animation::running();
    ASSERT_FALSE(running.empty());
    // The animation started last carries the timing under test.
    EXPECT_FLOAT_EQ(running.back().delay, c.delay);
    EXPECT_FLOAT_EQ(running.back().duration, c.duration);
    // Under the launch image until the logo's move ends.
    EXPECT_EQ(screen->controlsView()->frame(), Rect(0, 480, 320, 261));
    // Stops just short of the end and then steps just past it: 0.58 and 0.61 seconds in the first
    // case, 2.98 and 3.01 in the second.
    driver->advance(c.delay + c.duration - 0.02);
    ASSERT_TRUE(screen->loadingImageView());
    EXPECT_TRUE(screen->loadingImageView()->superview());
    driver->advance(0.03);
    EXPECT_FALSE(screen->loadingImageView());
    // The panel starts at 480, right below the screen, and ends at 480 - 261 = 219, its bottom
    // edge on the screen's.
    EXPECT_EQ(screen->controlsView()->frame(), Rect(0, 219, 320, 261));
    EXPECT_EQ(screen->logoView()->frame(), Rect(59, 39, 192, 153));
    EXPECT_DOUBLE_EQ(screen->logoTitleView()->frame().y(), 220 - 35);
    screen->view()->removeFromSuperview();
    // Lets anything still pending from this screen run out before the next case makes its own.
    driver->advance(1);
  }
}

TEST_F(SignIn, TheTabletFadesInAndRaisesLogoAndTitle) {
  // The fixture made its window before the test body ran, under the phone profile. The application
  // is reset, the profile changed, and only then are window and driver made again, in that order,
  // so that the screen is laid out for the tablet.
  ui::Application::shared().resetForTesting();
  ui::Device::current().setProfile(ui::DeviceProfile::tablet());
  window = ui::Window::create();
  window->makeKeyAndVisible();
  // A driver works on the window it was given, so the old one would go on tapping the discarded
  // window. The clock is kept.
  driver = std::make_unique<ui::TestDriver>(window, clock);
  screen = VLAccountSettingsViewController::create(manager);
  screen->view();
  // Until it appears, the tablet screen is transparent and has its controls centred; there is no
  // launch image to cover it.
  EXPECT_DOUBLE_EQ(screen->scrollView()->alpha(), 0);
  EXPECT_FALSE(screen->loadingImageView());
  const ui::Point middle = screen->scrollView()->bounds().center();
  EXPECT_EQ(screen->controlsView()->center(), middle);
  const double panel = 261, title = screen->logoTitleView()->frame().height(), logo = 153;
  window->addSubview(screen->view());
  driver->advance(0.6);
  EXPECT_DOUBLE_EQ(screen->scrollView()->alpha(), 1);
  EXPECT_DOUBLE_EQ(screen->controlsView()->alpha(), 1);
  // With a 261 panel and a 153 logo, the logo's centre rises by the title's height plus 184.5 and
  // the title's centre by the title's height plus 108. The difference, 76.5, is half the logo, so
  // the title is centred on the logo's bottom edge.
  EXPECT_DOUBLE_EQ(screen->logoView()->center().y, middle.y - (panel + title - logo / 2));
  EXPECT_DOUBLE_EQ(screen->logoTitleView()->center().y, middle.y - (panel + title - logo));
}

// The manager's name wins over the last one used: the first row shows "ann" although "zoe" is
// stored. The mask depends on the token alone, so the last row has a name and an empty password.
TEST_F(SignIn, TheFieldsStartWithTheStoredNameOrTheLastOne) {
  struct Case {
    const char* managerName;
    bool token;
    const char* lastUserName;
    const char* id;
    const char* password;
  } cases[] = {
      {"ann", true, "zoe", "ann", "*****"},
      {"", false, "zoe", "zoe", ""},
      {"", false, nullptr, "", ""},
      {"ann", false, nullptr, "ann", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    manager->setUserName(c.managerName);
    manager->token = c.token;
    // A row without a last name has to clear it explicitly, or the third row would still find the
    // "zoe" of the second.
    base::VLAppPreferences::sharedPreferences()->setLastUserName(c.lastUserName ? std::optional<std::string>(c.lastUserName)
                                                                               : std::nullopt);
    show();
    EXPECT_EQ(screen->usernameField()->text(), c.id);
    EXPECT_EQ(screen->passwordField()->text(), c.password);
    screen->view()->removeFromSuperview();
  }
}

TEST_F(SignIn, TheKeyboardPutsBothButtonsInOneRowOnceAndHidingRestores) {
  showSettled();
  auto& s = *screen;
  const Rect signIn = s.signInButton()->frame();
  const Rect newID = s.newIDButton()->frame();
  const Rect checkbox = s.checkbox()->frame();
  EXPECT_EQ(signIn, Rect(7, 110, 306, 48));
  EXPECT_EQ(newID, Rect(7, 161, 306, 48));
  EXPECT_EQ(checkbox, Rect(7, 207, 306, 48));

  ASSERT_TRUE(driver->tap(*s.usernameField()));
  ASSERT_TRUE(s.isKeyboardUp());
  // Half the row is 306 / 2 - 3 = 150. The new-ID button then runs from 7 to 157 and Sign In from
  // 164 to 314, which leaves a gap of 7.
  const double half = 306.0 / 2 - 3;
  EXPECT_EQ(s.newIDButton()->frame(), Rect(7, 110, half, 48));
  EXPECT_EQ(s.signInButton()->frame(), Rect(14 + half, 110, half, 48));
  // The full title is swapped for a shorter one while the button has half its width.
  EXPECT_EQ(s.newIDButton()->currentTitle(), "New Korvi! ID");
  EXPECT_DOUBLE_EQ(s.checkbox()->frame().y(), 158);
  // The offset is 159. With the title lowered to 191 it shows 32 below the top of the scroll view.
  EXPECT_DOUBLE_EQ(s.scrollView()->contentOffset().y, 185 - 20 - 6);
  // The content grows by the keyboard's height of 216, to 696.
  EXPECT_DOUBLE_EQ(s.scrollView()->contentSize().height, 480 + 216);
  EXPECT_DOUBLE_EQ(s.logoView()->alpha(), 0);
  EXPECT_DOUBLE_EQ(s.inputView()->alpha(), 1);
  EXPECT_FALSE(s.scrollView()->isScrollEnabled());
  EXPECT_DOUBLE_EQ(s.logoTitleView()->frame().y(), 185 + 6);

  // A second will-show, as another field takes the keyboard: nothing moves.
  fnd::NotificationCenter::defaultCenter().post(ui::kKeyboardWillShowNotification, nullptr, {},
                                                std::make_shared<ui::KeyboardInfo>(Rect(0, 480, 320, 216),
                                                                                   Rect(0, 264, 320, 216), 0.3));
  // Time for a second layout pass to show itself, should the repeated notification have started
  // one.
  driver->advance(1);
  EXPECT_EQ(s.signInButton()->frame(), Rect(14 + half, 110, half, 48));
  // Handling the notification twice would add 216 again, making 912, and lower the title by
  // another 6 to 197.
  EXPECT_DOUBLE_EQ(s.scrollView()->contentSize().height, 480 + 216);
  EXPECT_DOUBLE_EQ(s.logoTitleView()->frame().y(), 185 + 6);

  driver->hideKeyboard();
  driver->advance(2);
  EXPECT_FALSE(s.isKeyboardUp());
  EXPECT_EQ(s.signInButton()->frame(), signIn);
  EXPECT_EQ(s.newIDButton()->frame(), newID);
  EXPECT_EQ(s.newIDButton()->currentTitle(), "Get a new Korvi! ID");
  EXPECT_DOUBLE_EQ(s.newIDButton()->alpha(), 1);
  // The checkbox goes against the new-ID button's bottom edge, 161 + 48 = 209.
  EXPECT_DOUBLE_EQ(s.checkbox()->frame().y(), newID.maxY());
  EXPECT_DOUBLE_EQ(s.scrollView()->contentOffset().y, 0);
  EXPECT_DOUBLE_EQ(s.scrollView()->contentSize().height, 480);
  EXPECT_DOUBLE_EQ(s.logoView()->alpha(), 1);
  EXPECT_TRUE(s.scrollView()->isScrollEnabled());
  EXPECT_DOUBLE_EQ(s.logoTitleView()->frame().y(), 185);
}

// The refused IDs are empty, blank, punctuation only, bytes that are not UTF-8, and an address
// with nothing before the @. An empty password sends the focus to the ID field as well, even when
// the ID is fine.
TEST_F(SignIn, AMissingOrOddIDOrAnEmptyPasswordFocusesTheIDField) {
  struct Case {
    const char* id;
    const char* password;
  } cases[] = {{"", "secret"}, {"   ", "secret"}, {"!!##", "secret"}, {"\xff\xfe", "secret"},
               {"@korvi.example", "secret"}, {"ann", ""}, {"", ""}};
  showSettled();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    screen->usernameField()->setText(c.id);
    screen->passwordField()->setText(c.password);
    // The focus is put on the password first, so that finding it on the ID field proves
    // saveSettings moved it.
    screen->passwordField()->becomeFirstResponder();
    screen->saveSettings();
    EXPECT_TRUE(screen->usernameField()->isFirstResponder());
    EXPECT_FALSE(screen->isSigningIn());
  }
  EXPECT_TRUE(manager->calls.empty());
  // A refused attempt must not store its name either, or the next screen would start with it.
  EXPECT_FALSE(base::VLAppPreferences::sharedPreferences()->lastUserName());
}

TEST_F(SignIn, TheUntouchedMaskSignsInByTokenAndAnEditByPassword) {
  struct Case {
    const char* name;
    bool token;
    const char* typedID;        // null: untouched
    const char* typedPassword;  // null: untouched
    std::string expected;
  } cases[] = {
      {"ann", true, nullptr, nullptr, "token"},
      {"ann", true, "Ann", nullptr, "token"},  // the same ID once normalised
      {"ann", true, "bob", nullptr, "password bob *****"},
      {"ann", true, nullptr, "secret", "password ann secret"},
      {"ann", false, nullptr, "*****", "password ann *****"},
      {"", false, "Zoe@Korvi.example", "pw", "password zoe pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    manager->calls.clear();
    // Set again for each row, because a password sign-in renames the manager.
    manager->setUserName(c.name);
    manager->token = c.token;
    showSettled();
    if (c.typedID) typeInto(*screen->usernameField(), c.typedID);
    if (c.typedPassword) typeInto(*screen->passwordField(), c.typedPassword);
    ASSERT_TRUE(driver->tap(*screen->signInButton()));
    // Compares the whole list, so a second attempt from the same tap would fail too.
    EXPECT_EQ(manager->calls, std::vector<std::string>{c.expected});
    driver->hideKeyboard();
    screen->view()->removeFromSuperview();
    // Runs out the keyboard's and the attempt's animations, so they do not reach into the next
    // row's screen.
    driver->advance(2);
  }
}

TEST_F(SignIn, ReturnInThePasswordFieldSignsIn) {
  showSettled();
  typeInto(*screen->usernameField(), "ann");
  typeInto(*screen->passwordField(), "secret");
  // Return goes to the password field because typeInto left the focus there; the button is not
  // touched.
  ASSERT_TRUE(driver->pressReturn());
  EXPECT_EQ(manager->calls, std::vector<std::string>{"password ann secret"});
  EXPECT_TRUE(screen->isSigningIn());
}

TEST_F(SignIn, SigningInStoresAvailabilityTheCheckboxAndTheName) {
  auto preferences = base::VLAppPreferences::sharedPreferences();
  // The order matters. Defaults start empty, so the first run finds the box unchecked and checks
  // it; the second finds that choice stored and unchecks it.
  for (bool invisible : {true, false}) {
    SCOPED_TRACE(invisible);
    showSettled();
    EXPECT_EQ(screen->signInAsInvisible(), !invisible);  // the last run's choice
    if (screen->signInAsInvisible() != invisible) {
      ASSERT_TRUE(driver->tap(*screen->checkbox()));
    }
    EXPECT_EQ(screen->checkboxAccessibilityValue(), invisible ? "Checked" : "Unchecked");
    screen->usernameField()->setText("Carol");
    screen->passwordField()->setText("pw");
    screen->saveSettings();
    // Presence state 6 goes with an invisible sign-in and 1 with a visible one.
    EXPECT_EQ(preferences->presenceState(), invisible ? 6 : 1);
    EXPECT_EQ(preferences->signInInvisible(), invisible);
    // The name is stored normalised: "Carol" becomes "carol".
    EXPECT_EQ(preferences->lastUserName(), "carol");
    screen->view()->removeFromSuperview();
  }
}

TEST_F(SignIn, WhileSigningInTheControlsRestAndTheSpinnerTurnsBesideTheStoredTitle) {
  showSettled();
  auto& s = *screen;
  s.usernameField()->setText("ann");
  s.passwordField()->setText("pw");
  ASSERT_TRUE(driver->tap(*s.signInButton()));
  EXPECT_TRUE(s.isSigningIn());
  EXPECT_EQ(s.signInButton()->currentTitle(), "Signing In\u2026");
  // The list's type is spelled out because buttons and text fields give different pointer types,
  // from which braces alone deduce nothing.
  for (ui::Control* c : std::initializer_list<ui::Control*>{s.signInButton().get(), s.usernameField().get(),
                                                          s.passwordField().get(), s.checkbox().get()})
    EXPECT_FALSE(c->isEnabled());
  ASSERT_TRUE(s.spinner());
  // The spinner exists at once but starts only after the button's animation, so it is still here
  // and turning 0.3 seconds later.
  EXPECT_FALSE(s.spinner()->isAnimating());
  driver->advance(0.3);
  EXPECT_TRUE(s.spinner()->isAnimating());
  EXPECT_DOUBLE_EQ(s.spinner()->alpha(), 1);
  EXPECT_TRUE(s.spinner()->isDescendantOf(*s.signInButton()));
  // The spinner keeps to the left half of the button, beside the title.
  EXPECT_LT(s.spinner()->frame().maxX(), s.signInButton()->bounds().width() / 2);
  // A tap meanwhile starts nothing more.
  driver->tap(*s.signInButton());
  // Still only the first tap's call, since the button is disabled during the attempt.
  EXPECT_EQ(manager->calls.size(), 1u);
}

TEST_F(SignIn, AFailureWithTheKeyboardUpBringsBackTwoHalfWidthButtonsAndFocusesThePassword) {
  showSettled();
  auto& s = *screen;
  typeInto(*s.usernameField(), "ann");
  typeInto(*s.passwordField(), "wrong");
  // Taken with the keyboard up, so these are the half-width frames (7 to 157 and 164 to 314).
  // Their union is 307 wide.
  const Rect newIDRow = s.newIDButton()->frame();
  const Rect signInRow = s.signInButton()->frame();
  ASSERT_TRUE(driver->tap(*s.signInButton()));
  // Sign In grows over both slots; the new-ID button leaves the screen.
  EXPECT_EQ(s.signInButton()->frame(), newIDRow.united(signInRow));
  EXPECT_LT(s.newIDButton()->frame().maxX(), 0);
  // Long enough for the spinner to be turning, so the failure has to stop it; the next test covers
  // a failure that comes sooner.
  driver->advance(0.5);

  post(messaging::kVLCredentialManagerLoginFailure);
  driver->advance(0.5);
  EXPECT_EQ(s.newIDButton()->frame(), newIDRow);
  EXPECT_EQ(s.signInButton()->frame(), signInRow);
  EXPECT_EQ(s.signInButton()->currentTitle(), "Sign In");
  EXPECT_TRUE(s.signInButton()->isEnabled());
  EXPECT_TRUE(s.usernameField()->isEnabled());
  EXPECT_FALSE(s.spinner()->isAnimating());
  EXPECT_DOUBLE_EQ(s.spinner()->alpha(), 0);
  // The ID is kept and the password is what the user gets to correct.
  EXPECT_TRUE(s.passwordField()->isFirstResponder());
  EXPECT_EQ(recorder->mainUI, 0);
}

// A failure quicker than the busy animation: the spinner that was about to
// start stays still and hidden.
TEST_F(SignIn, AFailureBeforeTheSpinnerStartsLeavesItStill) {
  showSettled();
  screen->usernameField()->setText("ann");
  screen->passwordField()->setText("pw");
  // No time passes between this call and the failure, so the spinner's start is still pending when
  // the attempt ends. The second advanced below goes past the moment it would have started.
  screen->saveSettings();
  post(messaging::kVLCredentialManagerLoginFailure);
  driver->advance(1);
  EXPECT_FALSE(screen->spinner()->isAnimating());
  EXPECT_DOUBLE_EQ(screen->spinner()->alpha(), 0);
  EXPECT_EQ(screen->signInButton()->currentTitle(), "Sign In");
}

TEST_F(SignIn, OnTheTabletTheNewIDButtonFoldsAwayWhileSigningInAndComesBackOnAFailure) {
  ui::Application::shared().resetForTesting();
  ui::Device::current().setProfile(ui::DeviceProfile::tablet());
  window = ui::Window::create();
  window->makeKeyAndVisible();
  driver = std::make_unique<ui::TestDriver>(window, clock);
  showSettled();
  auto& s = *screen;
  typeInto(*s.usernameField(), "ann");
  typeInto(*s.passwordField(), "pw");
  ASSERT_TRUE(s.isKeyboardUp());
  // The tablet's keyboard is 264 high where the phone's is 216; the content grows by whichever is
  // up.
  EXPECT_DOUBLE_EQ(s.scrollView()->contentSize().height, 480 + 264);
  const Rect newIDRow = s.newIDButton()->frame();
  const Rect signInRow = s.signInButton()->frame();
  ASSERT_TRUE(driver->tap(*s.signInButton()));
  // On the phone the button slides off to the left; here its frame becomes empty.
  EXPECT_EQ(s.newIDButton()->frame(), Rect());
  EXPECT_EQ(s.signInButton()->frame(), newIDRow.united(signInRow));
  driver->advance(0.5);
  post(messaging::kVLCredentialManagerLoginFailure);
  driver->advance(0.5);
  // An empty frame says nothing of where the button was, so the failure has to bring the row back
  // from elsewhere.
  EXPECT_EQ(s.newIDButton()->frame(), newIDRow);
  EXPECT_EQ(s.signInButton()->frame(), signInRow);
}

TEST_F(SignIn, ATimeOutEndsTheAttemptWithItsAlertWhichEmptiesThePassword) {
  showSettled();
  screen->usernameField()->setText("ann");
  screen->passwordField()->setText("pw");
  screen->saveSettings();
  driver->advance(0.5);
  post(messaging::kVLCredentialManagerLoginTimedOut);
  driver->advance(0.5);
  // The attempt is over as soon as the notification is handled, without waiting for the alert to
  // be answered.
  EXPECT_FALSE(screen->isSigningIn());
  EXPECT_TRUE(screen->signInButton()->isEnabled());
  auto alert = driver->alert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "Sign In Request Timed Out");
  EXPECT_EQ(alert->message(),
            "Korvi! could not be reached to sign you in. This is probably a temporary issue. Please try again.");
  EXPECT_EQ(alert->numberOfButtons(), 1);
  // The password survives while the alert is up; it is emptied only once Continue has been tapped.
  EXPECT_EQ(screen->passwordField()->text(), "pw");
  ASSERT_TRUE(driver->clickAlertButton("Continue"));
  driver->advance(1);
  EXPECT_EQ(screen->passwordField()->text(), "");
}

TEST_F(SignIn, SuccessAndABlockedAccountAreTheDelegatesSwitchesAndOnlyWhileShown) {
  showSettled();
  // No attempt was started: the screen acts on the notification itself, whether or not it is
  // signing in.
  post(messaging::kVLCredentialManagerLoginSuccess);
  EXPECT_EQ(recorder->mainUI, 1);
  post(messaging::kVLCredentialManagerKorviAccountBlockedNotification);
  EXPECT_EQ(recorder->unlock, 1);

  // The screen object stays alive and only its view leaves the window, so the unchanged counts
  // show that a hidden screen ignores the manager.
  screen->view()->removeFromSuperview();
  post(messaging::kVLCredentialManagerLoginSuccess);
  post(messaging::kVLCredentialManagerKorviAccountBlockedNotification);
  post(messaging::kVLCredentialManagerLoginFailure);
  EXPECT_EQ(recorder->mainUI, 1);
  EXPECT_EQ(recorder->unlock, 1);

  // Without a delegate nothing happens, and nothing breaks.
  base::setApplicationDelegate(nullptr);
  // Shown again so that the posts do reach the screen; hidden, it would ignore them and the
  // missing delegate would go untested.
  window->addSubview(screen->view());
  post(messaging::kVLCredentialManagerLoginSuccess);
  post(messaging::kVLCredentialManagerKorviAccountBlockedNotification);
}

TEST_F(SignIn, TheNewIDButtonOpensTheRegistrationPage) {
  showSettled();
  ASSERT_TRUE(driver->tap(*screen->newIDButton()));
  // Compares the whole list: one tap opens one address.
  EXPECT_EQ(ui::Application::shared().openedURLs(), std::vector<std::string>{kRegistrationAddress});
}

// Uses show() rather than showSettled(), so both the move-in and the busy animation are still
// pending when the screen goes. There is nothing to compare at the end; the test fails by crashing
// if a callback touches the released screen.
TEST_F(SignIn, AScreenGoneBeforeItsTimersFireIsLeftAlone) {
  show();
  screen->usernameField()->setText("ann");
  screen->passwordField()->setText("pw");
  screen->saveSettings();
  screen->view()->removeFromSuperview();
  // Drops the fixture's own reference before the clock moves, so the timers fire without it.
  screen.reset();
  driver->advance(3);
  post(messaging::kVLCredentialManagerLoginFailure);
}

// Relative luminance of an sRGB colour with components from 0 to 1: each channel is made linear,
// then weighted. The weights add up to 1, so black gives 0 and white 1.
double luminance(const ui::Color& c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

// The contrast of a text colour (its alpha laid over the background) with
// the background.
double contrastOver(const ui::Color& text, const ui::Color& background) {
  // A half-transparent white over black is measured as mid grey, which is what the reader sees,
  // and not as white.
  const ui::Color laid{text.r * text.a + background.r * (1 - text.a), text.g * text.a + background.g * (1 - text.a),
                       text.b * text.a + background.b * (1 - text.a), 1};
  const double a = luminance(laid) + 0.05, b = luminance(background) + 0.05;
  // The lighter one is always on top, so the ratio is at least 1 whichever is the text; black and
  // white give 1.05 / 0.05 = 21.
  return std::max(a, b) / std::min(a, b);
}

// The checkbox's title and the password's placeholder are legible (4.5:1)
// against what the screen draws behind them.
TEST_F(SignIn, TheCheckboxTitleAndThePlaceholderAreLegible) {
  showSettled();
  const ui::Image drawn = ui::Renderer::render(*window);
  ASSERT_TRUE(drawn);
  // Samples the picture 4 points inside the view's right edge at half height, a spot chosen to
  // miss text that starts at the left. The point is converted to the window's coordinates because
  // the whole window was rendered, and used directly as a pixel position, so the picture must have
  // one pixel per point.
  auto behind = [&](const ui::View& view) {
    const ui::Point p = view.convertPointTo(ui::Point{view.bounds().width() - 4, view.bounds().height() / 2},
                                            window.get());
    return drawn.pixel(static_cast<int>(p.x), static_cast<int>(p.y));
  };
  const auto& checkbox = *screen->checkbox();
  EXPECT_GE(contrastOver(checkbox.titleColorForState(ui::kStateNormal), behind(checkbox)), 4.5) << "Sign in as Invisible";
  const auto& password = *screen->passwordField();
  // The placeholder is drawn only in an empty field, so a filled one would make its contrast
  // meaningless.
  ASSERT_TRUE(password.text().empty());
  EXPECT_GE(contrastOver(password.placeholderColor(), behind(password)), 4.5) << "Required";
}

// Pictures left for a person to look at: settled, and with the keyboard up
// while signing in.
TEST_F(SignIn, PicturesOfTheScreen) {
  // Named before the screen is made, so the ID field starts filled and only the password is typed.
  manager->setUserName("ann");
  showSettled();
  // Only the writing of the picture is asserted; it is not compared with a stored one.
  ASSERT_TRUE(driver->snapshot(ui::testing::outputPath("signin-settled.png")));
  typeInto(*screen->passwordField(), "secret");
  driver->advance(1);
  ASSERT_TRUE(driver->snapshot(ui::testing::outputPath("signin-keyboard.png")));
  ASSERT_TRUE(driver->tap(*screen->signInButton()));
  driver->advance(1);
  ASSERT_TRUE(driver->snapshot(ui::testing::outputPath("signin-signing-in.png")));
}

// Inside namespace contacts, testing:: finds contacts::testing and not GoogleTest's own namespace,
// which is why signInArt() resolves.
TEST(SignInImages, EachFileIsItsDrawing) { ui::testing::expectFilesAreTheirDrawings(testing::signInArt()); }

}  // namespace
}  // namespace contacts
