// The sign-in screen end to end, against the messenger, token-login and
// content doubles on loopback, driven as a person would: an empty home comes
// up at the sign-in screen with the last ID (the golden picture); typing the
// demo password and tapping Sign In reaches the tabs; the service's sign-out
// (code 28) brings a new sign-in screen whose controls come in slower, from
// which the user signs in and connects again. Under
// the SDL offscreen driver the window shows the same pixels. The headless
// demo of make run walks the same way and leaves its pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "base/app_preferences.h"
#include "base/application_delegate.h"
#include "contacts/vl_account_settings_view_controller.h"
#include "content_double/content_double.h"
#include "core.h"
#include "demo.h"
#include "end_to_end_fixture.h"
#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "launch.h"
#include "messaging/vl_connector_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "messenger_double/messenger_double.h"
#include "shell/kill_switch.h"
#include "shell/remote_hosts.h"
#include "source_tree.h"
#include "token_login_double/self_signed_certificate.h"
#include "token_login_double/token_login_double.h"
#include "ui/alert_view.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/image.h"
#include "ui/keyboard.h"
#include "ui/test_driver.h"

namespace {

constexpr fnd::Ms kLimit{15000};

class SignInEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificate_ = token_login_double::makeSelfSignedCertificate(fnd::Paths::tmp() / "signin-e2e-tls");
  }
  void SetUp() override {
    ASSERT_TRUE(certificate_) << "openssl could not make the test certificate";
    static int counter = 0;
    previousHome_ = fnd::Paths::home();
    fnd::Paths::setHome(previousHome_ / ("signin-e2e-" + std::to_string(++counter)));
    fnd::UserDefaults::standard().resetPersistentDomain();
    ui::Application::shared().resetForTesting();
    ui::Keyboard::shared().resetForTesting();
    clock_ = std::make_unique<fnd::ManualClock>();
    messenger_ = std::make_unique<messenger_double::MessengerDouble>();
    messenger_->playDemo();
    login_ = std::make_unique<token_login_double::TokenLoginDouble>(certificate_->certificate, certificate_->key);
    shell::KillSwitch::resetForTesting();
    fnd::Bundle::setLocalized("URLS", "content.korvi.example", content_.host());
    fnd::Bundle::setLocalized("URLs", shell::hosts::kEOLPrefix, content_.url("/eol/"));
    fnd::Bundle::setLocalized("URLs", shell::hosts::kAnalyticsPrefix, content_.url("/analytics/"));
  }
  void TearDown() override {
    driver_.reset();
    if (launch_) launch_->delegate()->applicationWillTerminate();
    if (core_) core_->stop();
    launch_.reset();
    core_.reset();
    messenger_e2e::endOfProcess();
    ui::AlertView::dismissAllForTesting();
    ui::Keyboard::shared().resetForTesting();
    login_.reset();
    messenger_.reset();
    clock_.reset();
    fnd::UserDefaults::standard().resetPersistentDomain();
    ui::Application::shared().resetForTesting();
    fnd::Paths::setHome(previousHome_);
    messenger::useDevice(false);
  }

  // One start of the program as `make run` makes it: the last ID seeded, no password.
  void run() {
    auto say = [this](const std::string& line) {
      std::lock_guard lock(linesMutex_);
      lines_.push_back(line);
    };
    core_ = std::make_unique<messenger::MessengerCore>(
        messenger::CoreSettings{messenger_->host(), login_->host(), certificate_->certificate.string()}, say);
    base::VLAppPreferences::sharedPreferences()->setLastUserName("ann");
    launch_ = std::make_unique<messenger::Launch>(shell::LaunchOptions{}, say);
    core_->start("ann", "");
    driver_ = std::make_unique<ui::TestDriver>(launch_->delegate()->window(), *clock_);
  }
  std::shared_ptr<contacts::VLAccountSettingsViewController> signInScreen() const {
    return std::dynamic_pointer_cast<contacts::VLAccountSettingsViewController>(
        launch_->delegate()->loginViewController());
  }
  bool signInShown() const {
    auto screen = signInScreen();
    return screen && screen->isViewLoaded() && launch_->delegate()->shownView() == screen->view();
  }
  bool waitFor(const std::function<bool()>& done) { return fnd::RunLoop::main().runUntil(done, kLimit); }
  bool said(const std::string& line) {
    std::lock_guard lock(linesMutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }

  static inline std::optional<token_login_double::CertificateFiles> certificate_;
  std::filesystem::path previousHome_;
  std::unique_ptr<fnd::ManualClock> clock_;
  std::unique_ptr<messenger_double::MessengerDouble> messenger_;
  std::unique_ptr<token_login_double::TokenLoginDouble> login_;
  content_double::ContentDouble content_;
  std::unique_ptr<messenger::MessengerCore> core_;
  std::unique_ptr<messenger::Launch> launch_;
  std::unique_ptr<ui::TestDriver> driver_;
  std::mutex linesMutex_;
  std::vector<std::string> lines_;
};

TEST_F(SignInEndToEnd, TheDemoPasswordTypedReachesTheTabsAndTheSignOutBringsSignInBack) {
  run();
  EXPECT_TRUE(said("screen: sign-in"));
  ASSERT_TRUE(signInShown());
  driver_->advance(2);  // the controls move in
  auto screen = signInScreen();
  EXPECT_EQ(screen->usernameField()->text(), "ann");
  EXPECT_EQ(screen->passwordField()->text(), "");
  const auto golden = testsupport::sourcePath("tests/integration/messenger/golden/sign_in.png");
  EXPECT_TRUE(driver_->snapshotMatches(std::filesystem::current_path() / "sign_in.png", golden))
      << "compare sign_in.png with " << golden;

  ASSERT_TRUE(driver_->tap(*screen->passwordField()));
  ASSERT_TRUE(driver_->type("secret"));
  ASSERT_TRUE(driver_->tap(*screen->signInButton()));
  EXPECT_TRUE(screen->isSigningIn());
  ASSERT_TRUE(waitFor([&] { return said("screen: tabs"); }));
  EXPECT_EQ(base::VLAppPreferences::sharedPreferences()->lastUserName(), "ann");
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(0.1);
    return launch_->showingTabs();
  }));
  // The sign-in screen is let go once the tabs show.
  driver_->advance(1.5);
  EXPECT_FALSE(signInScreen());

  // The service ends the session: a new sign-in screen, slower to come in.
  ASSERT_TRUE(waitFor([&] { return said(messaging::kConnectorIMKorviConnectedSuccessfully); }));
  messenger_->script("GET", "/v1/notifications", {401, R"({"error":{"code":28}})"}, 5);
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(0.5);
    return signInShown();
  }));
  EXPECT_FALSE(launch_->showingTabs());
  EXPECT_FLOAT_EQ(signInScreen()->animateControlsDelay(), 1);
  EXPECT_FLOAT_EQ(signInScreen()->animateControlsDuration(), 2);
  EXPECT_EQ(signInScreen()->usernameField()->text(), "ann");

  // Signing in again connects again.
  driver_->advance(3);
  screen = signInScreen();
  {
    std::lock_guard lock(linesMutex_);
    lines_.clear();
  }
  ASSERT_TRUE(driver_->tap(*screen->passwordField()));
  if (!screen->passwordField()->text().empty()) driver_->deleteBackward(5);
  ASSERT_TRUE(driver_->type("secret"));
  ASSERT_TRUE(driver_->tap(*screen->signInButton()));
  ASSERT_TRUE(waitFor([&] {
    driver_->advance(0.1);
    return launch_->showingTabs() && said(messaging::kConnectorIMKorviConnectedSuccessfully);
  }));
}

TEST_F(SignInEndToEnd, TheHeadlessDemoSignsInAndLeavesItsPictures) {
  run();
  const std::filesystem::path folder = fnd::Paths::home() / "demo";
  messenger::Demo demo(*launch_, *clock_, "secret", folder, [this](const std::string& line) {
    std::lock_guard lock(linesMutex_);
    lines_.push_back(line);
  });
  // The demo's waits pass in the manual clock's time, moved on here.
  auto walkUntil = [&](const std::function<bool()>& done) {
    return fnd::RunLoop::main().runUntil(
               [&] {
                 driver_->advance(0.1);
                 return !demo.step() || done();
               },
               kLimit) &&
           done();
  };
  ASSERT_TRUE(walkUntil([&] { return said("demo: " + (folder / "4-contacts.png").string()); }));
  EXPECT_TRUE(launch_->showingTabs());
  // The double's clock moves on: carol's presence changes.
  messenger_->advanceClock(std::chrono::seconds(60));
  ASSERT_TRUE(walkUntil([&] { return demo.finished(); }));
  EXPECT_TRUE(said("demo: done"));
  for (const char* name : {"1-sign-in.png", "2-password-typed.png", "3-sign-in-tapped.png", "4-contacts.png",
                           "5-carol-changed.png"})
    EXPECT_TRUE(ui::Image::load(folder / name)) << name;
}

// Restores an environment variable on the way out.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A window on a screen has nothing behind it: where the PNG is clear or
// translucent the screen shows it over black. Equal to the 8-bit step.
bool sameOnScreen(const ui::Color& shown, const ui::Color& png) {
  auto byte = [](double v) { return static_cast<int>(v * 255 + 0.5); };
  auto near = [&](double a, double b) { return std::abs(byte(a) - byte(b)) <= 1; };
  return near(shown.a, 1) && near(shown.r, png.r * png.a) && near(shown.g, png.g * png.a) &&
         near(shown.b, png.b * png.a);
}

TEST_F(SignInEndToEnd, TheOffscreenWindowShowsTheSignInScreenAsThePNG) {
  ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
  run();
  auto host = launch_->openWindow(true);
  ASSERT_TRUE(host->isOpen()) << host->error();
  driver_->advance(2);
  ASSERT_TRUE(signInShown());
  host->step();
  const std::string png = (fnd::Paths::home() / "sign-in.png").string();
  ASSERT_TRUE(launch_->snapshot(png));
  ui::Image headless = ui::Image::load(png);
  ui::Image shown = host->readBack();
  ASSERT_TRUE(headless);
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown.pixelWidth(), headless.pixelWidth());
  ASSERT_EQ(shown.pixelHeight(), headless.pixelHeight());
  int differing = 0;
  for (int y = 0; y < shown.pixelHeight(); ++y)
    for (int x = 0; x < shown.pixelWidth(); ++x)
      if (!sameOnScreen(shown.pixel(x, y), headless.pixel(x, y))) ++differing;
  EXPECT_EQ(differing, 0);
  host.reset();
}

}  // namespace
