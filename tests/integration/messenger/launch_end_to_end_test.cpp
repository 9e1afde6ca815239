// The launch over the messenger core end to end, against the messenger,
// token-login and content doubles on loopback: an empty home starts at the
// sign-in screen and flips to the tabs once the program's own password
// sign-in (--password) succeeded; the service's
// code 28 brings sign-in back; a second start opens the tabs at once; a URL
// given at launch asks for that conversation. The SDL window, under the
// offscreen video driver, shows the pixels of the headless PNG.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>

#include "base/app_preferences.h"
#include "base/application_delegate.h"
#include "base/user_name_source.h"
#include "content_double/content_double.h"
#include "core.h"
#include "end_to_end_fixture.h"
#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "launch.h"
#include "messaging/alert_presenter.h"
#include "messaging/k_fb_cookie_manager.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"
#include "messaging/vl_connector_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "messaging/vl_credential_store.h"
#include "messenger_double/messenger_double.h"
#include "model/vl_connector_controller.h"
#include "model/vl_contact_controller.h"
#include "model/vl_contact_self.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_data_cache_images.h"
#include "model/vl_group_controller.h"
#include "shell/kill_switch.h"
#include "shell/remote_hosts.h"
#include "token_login_double/self_signed_certificate.h"
#include "token_login_double/token_login_double.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/image.h"

namespace {

constexpr fnd::Ms kLimit{15000};

class LaunchEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certificate_ = token_login_double::makeSelfSignedCertificate(fnd::Paths::tmp() / "launch-e2e-tls");
  }
  void SetUp() override {
    ASSERT_TRUE(certificate_) << "openssl could not make the test certificate";
    static int counter = 0;
    previousHome_ = fnd::Paths::home();
    fnd::Paths::setHome(previousHome_ / ("launch-e2e-" + std::to_string(++counter)));
    fnd::UserDefaults::standard().resetPersistentDomain();
    ui::Application::shared().resetForTesting();
    clock_ = std::make_unique<fnd::ManualClock>();
    messenger_ = std::make_unique<messenger_double::MessengerDouble>();
    messenger_->playDemo();
    login_ = std::make_unique<token_login_double::TokenLoginDouble>(certificate_->certificate, certificate_->key);
    shell::KillSwitch::resetForTesting();
  }
  void TearDown() override {
    launch_.reset();
    core_.reset();
    messenger_e2e::endOfProcess();
    base::setChatTextReceiver(nullptr);
    login_.reset();
    messenger_.reset();
    clock_.reset();
    fnd::UserDefaults::standard().resetPersistentDomain();
    ui::Application::shared().resetForTesting();
    fnd::Paths::setHome(previousHome_);
    messenger::useDevice(false);
  }

  void pointAtTheContentDouble() {
    fnd::Bundle::setLocalized("URLS", "content.korvi.example", content_.host());
    fnd::Bundle::setLocalized("URLs", shell::hosts::kEOLPrefix, content_.url("/eol/"));
    fnd::Bundle::setLocalized("URLs", shell::hosts::kAnalyticsPrefix, content_.url("/analytics/"));
  }

  // One start of the program, as main() does it.
  void run(const shell::LaunchOptions& options = {}) {
    pointAtTheContentDouble();
    {
      std::lock_guard lock(linesMutex_);
      lines_.clear();
    }
    auto say = [this](const std::string& line) {
      std::lock_guard lock(linesMutex_);
      lines_.push_back(line);
    };
    core_ = std::make_unique<messenger::MessengerCore>(
        messenger::CoreSettings{messenger_->host(), login_->host(), certificate_->certificate.string()}, say);
    launch_ = std::make_unique<messenger::Launch>(options, say);
    core_->start("ann", "secret");
  }
  void endRun() {
    launch_->delegate()->applicationWillTerminate();
    core_->stop();
    launch_.reset();
    core_.reset();
    messenger_e2e::endOfProcess();
  }
  bool waitFor(const std::function<bool()>& done) { return fnd::RunLoop::main().runUntil(done, kLimit); }
  bool said(const std::string& line) {
    std::lock_guard lock(linesMutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  void advance(fnd::Ms delta) {
    clock_->advance(delta);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }

  static inline std::optional<token_login_double::CertificateFiles> certificate_;
  std::filesystem::path previousHome_;
  std::unique_ptr<fnd::ManualClock> clock_;
  std::unique_ptr<messenger_double::MessengerDouble> messenger_;
  std::unique_ptr<token_login_double::TokenLoginDouble> login_;
  content_double::ContentDouble content_;
  std::unique_ptr<messenger::MessengerCore> core_;
  std::unique_ptr<messenger::Launch> launch_;
  std::mutex linesMutex_;
  std::vector<std::string> lines_;
};

TEST_F(LaunchEndToEnd, SignInFlipsToTheTabsAndCode28BringsSignInBack) {
  run();
  EXPECT_TRUE(said("screen: sign-in"));
  EXPECT_FALSE(launch_->showingTabs());
  // The launch asked for the analytics identifier and the end-of-life file.
  EXPECT_GE(content_.requestCount(), 2u);

  ASSERT_TRUE(waitFor([&] { return said("screen: tabs"); }));
  advance(fnd::Ms(1400));  // 0.3 s, then the 1.0 s flip
  ASSERT_TRUE(waitFor([&] { return launch_->showingTabs(); }));
  const std::string png = (fnd::Paths::home() / "tabs.png").string();
  ASSERT_TRUE(launch_->snapshot(png));
  EXPECT_TRUE(ui::Image::load(png));

  // The service ends the session: back to sign-in.
  ASSERT_TRUE(waitFor([&] { return said(messaging::kConnectorIMKorviConnectedSuccessfully); }));
  messenger_->script("GET", "/v1/notifications", {401, R"({"error":{"code":28}})"}, 5);
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(5000));
    return said("screen: sign-in") && !launch_->showingTabs();
  }));
}

TEST_F(LaunchEndToEnd, ASecondStartOpensTheTabsAtOnceAndAURLAsksForTheConversation) {
  run();
  ASSERT_TRUE(waitFor([&] { return said(messaging::kConnectorIMKorviConnectedSuccessfully); }));
  endRun();

  std::vector<std::string> texts;
  base::setChatTextReceiver([&texts](const std::string& text) { texts.push_back(text); });
  shell::LaunchOptions options;
  options.url = "kmsgr:sendim?bob&m=hi+there";
  run(options);
  EXPECT_TRUE(said("screen: tabs"));
  EXPECT_TRUE(launch_->showingTabs());
  EXPECT_EQ(texts, std::vector<std::string>{"hi there"});
  ASSERT_TRUE(waitFor([&] { return said(messaging::kConnectorIMKorviConnectedSuccessfully); }));
}

// Restores an environment variable on the way out.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1);
    else unsetenv(name);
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

TEST(DisplayAvailable, AnyOfTheDisplayVariablesOrAVideoDriver) {
  struct Case {
    const char* display;
    const char* wayland;
    const char* driver;
    bool available;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},
      {"", "", nullptr, false},
      {":0", nullptr, nullptr, true},
      {nullptr, "wayland-0", nullptr, true},
      {nullptr, nullptr, "offscreen", true},
  };
  for (const Case& c : cases) {
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv wayland("WAYLAND_DISPLAY", c.wayland);
    ScopedEnv driver("SDL_VIDEODRIVER", c.driver);
    EXPECT_EQ(messenger::displayAvailable(), c.available)
        << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " " << (c.driver ? c.driver : "-");
  }
}

// A window on a screen has nothing behind it: where the PNG is clear or
// translucent the screen shows it over black. Equal to the 8-bit step.
bool sameOnScreen(const ui::Color& shown, const ui::Color& png) {
  auto byte = [](double v) { return static_cast<int>(v * 255 + 0.5); };
  auto near = [&](double a, double b) { return std::abs(byte(a) - byte(b)) <= 1; };
  return near(shown.a, 1) && near(shown.r, png.r * png.a) && near(shown.g, png.g * png.a) &&
         near(shown.b, png.b * png.a);
}

// The phone and the tablet, signed in while the SDL host drives the run loop:
// the window is the screen's size and shows exactly the PNG drawn headless.
TEST_F(LaunchEndToEnd, TheOffscreenWindowShowsTheHeadlessPNG) {
  ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
  for (bool tablet : {false, true}) {
    SCOPED_TRACE(tablet ? "tablet" : "phone");
    messenger::useDevice(tablet);
    run();
    auto host = launch_->openWindow(true);
    ASSERT_TRUE(host->isOpen()) << host->error();
    // Only the host's steps serve the main run loop from here on, as in the program.
    auto stepUntil = [&host](const std::function<bool()>& done) {
      const auto end = std::chrono::steady_clock::now() + kLimit;
      while (!done() && std::chrono::steady_clock::now() < end) host->waitAndStep(1);
      return done();
    };
    ASSERT_TRUE(stepUntil([&] { return said("screen: tabs"); }));
    clock_->advance(fnd::Ms(1400));  // 0.3 s, then the 1.0 s flip
    ASSERT_TRUE(stepUntil([&] { return launch_->showingTabs(); }));
    host->step();
    const std::string png = (fnd::Paths::home() / (tablet ? "tablet.png" : "phone.png")).string();
    ASSERT_TRUE(launch_->snapshot(png));
    ui::Image headless = ui::Image::load(png);
    ui::Image shown = host->readBack();
    ASSERT_TRUE(headless);
    ASSERT_TRUE(shown);
    const ui::Size screen = ui::Device::current().profile().screenSize;
    EXPECT_EQ(shown.pixelWidth(), static_cast<int>(screen.width));
    EXPECT_EQ(shown.pixelHeight(), static_cast<int>(screen.height));
    ASSERT_EQ(shown.pixelWidth(), headless.pixelWidth());
    ASSERT_EQ(shown.pixelHeight(), headless.pixelHeight());
    int differing = 0;
    for (int y = 0; y < shown.pixelHeight(); ++y)
      for (int x = 0; x < shown.pixelWidth(); ++x)
        if (!sameOnScreen(shown.pixel(x, y), headless.pixel(x, y))) ++differing;
    EXPECT_EQ(differing, 0);
    host.reset();
    endRun();
  }
}

// The tablet turned while the tabs show: the split view takes the landscape
// layout with the lists in their column, and the window turns with it,
// showing the headless PNG turned back upright; turned back, it is upright
// in portrait again.
TEST_F(LaunchEndToEnd, TheTabletsWindowFollowsATurn) {
  ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
  messenger::useDevice(true);
  run();
  auto host = launch_->openWindow(true);
  ASSERT_TRUE(host->isOpen()) << host->error();
  auto stepUntil = [&host](const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (!done() && std::chrono::steady_clock::now() < end) host->waitAndStep(1);
    return done();
  };
  ASSERT_TRUE(stepUntil([&] { return said("screen: tabs"); }));
  clock_->advance(fnd::Ms(1400));
  ASSERT_TRUE(stepUntil([&] { return launch_->showingTabs(); }));
  auto svc = launch_->delegate()->splitViewController();
  ASSERT_TRUE(svc);
  EXPECT_TRUE(svc->isMasterHidden());

  for (auto device : {ui::DeviceOrientation::LandscapeLeft, ui::DeviceOrientation::Portrait}) {
    SCOPED_TRACE(static_cast<int>(device));
    ui::Device::current().setOrientation(device);
    host->step();
    const bool landscape = device != ui::DeviceOrientation::Portrait;
    EXPECT_EQ(svc->isMasterHidden(), !landscape);
    if (landscape) {
      // The lists' column and the tab shown in it are laid out to its width.
      EXPECT_EQ(svc->master()->view()->frame().width(), 320);
      auto tabs = launch_->delegate()->tabBarController();
      EXPECT_EQ(tabs->selectedViewController()->view()->frame(), ui::Rect(0, 0, 320, 768 - 49));
    }
    const std::string png = (fnd::Paths::home() / "turned.png").string();
    ASSERT_TRUE(launch_->snapshot(png));
    ui::Image headless = ui::Image::load(png);
    ui::Image shown = host->readBack();
    ASSERT_TRUE(headless);
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown.pixelWidth(), landscape ? 1024 : 768);
    ASSERT_EQ(shown.pixelHeight(), landscape ? 768 : 1024);
    const ui::Transform back =
        ui::Transform::rotation(ui::interfaceTurn(ui::Application::shared().statusBarOrientation()));
    const double w = shown.pixelWidth(), h = shown.pixelHeight();
    int differing = 0;
    for (int y = 0; y < shown.pixelHeight(); ++y)
      for (int x = 0; x < shown.pixelWidth(); ++x) {
        ui::Point q = back.apply(ui::Point{x + 0.5 - w / 2, y + 0.5 - h / 2});
        if (!sameOnScreen(shown.pixel(x, y), headless.pixel(static_cast<int>(q.x + 384), static_cast<int>(q.y + 512))))
          ++differing;
      }
    EXPECT_EQ(differing, 0);
  }
  host.reset();
  endRun();
}

}  // namespace
