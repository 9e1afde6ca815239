// The fixtures of the messenger program's end-to-end tests: the doubles on
// loopback (the messenger double playing its demo script), a home folder of
// its own per test, and the end of a process (what was saved stays in the
// home folder). MessengerEndToEnd makes and starts the program's core as
// main() does; ProgramEndToEnd adds the launch and its screens on top (the
// content double, the UI test driver) as the whole program runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "allowed_cuts.h"
#include "chat/vl_chats_table_view_controller.h"
#include "base/app_preferences.h"
#include "base/application_delegate.h"
#include "base/core_data_manager.h"
#include "base/user_name_source.h"
#include "contacts/vl_account_settings_view_controller.h"
#include "widgets/vl_availability_bar_controller.h"
#include "ipad/kp_chats_container_view_controller.h"
#include "ipad/vl_ipad_welcome_view_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "content_double/content_double.h"
#include "core.h"
#include "settings/vl_settings_tab_table_view_controller.h"
#include "display_image_double/display_image_double.h"
#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/http.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "launch.h"
#include "messaging/alert_presenter.h"
#include "messaging/k_fb_cookie_manager.h"
#include "messaging/vl_backend_im_korvi.h"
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
#include "model/vl_group_smart_kmsgr.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_instant_message.h"
#include "token_login_double/self_signed_certificate.h"
#include "shell/kill_switch.h"
#include "shell/remote_hosts.h"
#include "source_tree.h"
#include "token_login_double/self_signed_certificate.h"
#include "token_login_double/token_login_double.h"
#include "ui/alert_view.h"
#include "ui/application.h"
#include "ui/color.h"
#include "ui/device.h"
#include "ui/image.h"
#include "ui/keyboard.h"
#include "ui/test_driver.h"

namespace messenger_e2e {

// The call layer's SIP and media servers: loopback, where nothing answers
// (these tests place no calls; the SDK's login just stays on this host).
inline constexpr const char* kCallHost = "127.0.0.1:9";

using messenger_double::MessengerDouble;
using token_login_double::TokenLoginDouble;
// A bound on a wait for an event of the program or a double: it costs
// nothing when the event comes, and is generous for a loaded machine.
// ThreadSanitizer runs the program several times slower: its build gives
// every wait four times as long.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 4;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif
inline constexpr fnd::Ms kLimit{60000 * kSanitizerSlowdown};
// A bound on a stretch of the demo's walk, whose own limits count real time
// and which takes its pictures on the way: generous for a loaded machine.
inline constexpr fnd::Ms kWalkLimit{180000};
inline constexpr long kDay = 86'400;

// Forgets every process-wide object of a run, as the end of the process does;
// what was saved stays in the home folder.
inline void endOfProcess() {
  // The screens' process-wide objects first: they observe the messaging
  // objects below and would make them anew.
  contacts::VLContactsNavigationController::resetShared();
  chat::VLChatsNavigationController::resetShared();
  settings::VLSettingsTabNavigationController::resetShared();
  ipad::KPChatsContainerViewController::uninitializeSharedController();
  ipad::VLiPadWelcomeViewController::resetShared();
  widgets::VLAvailabilityBarController::resetShared();
  base::setStatusMessageTextReceiver(nullptr);
  auto backend = messaging::VLBackendIMKorvi::sharedBackend();
  messaging::VLBackendIMKorvi::dispose();
  std::weak_ptr<messaging::VLBackendIMKorvi> gone = backend;
  backend.reset();
  fnd::RunLoop::main().runUntil([&] { return gone.expired(); }, kLimit);
  messaging::VLConnectorIMKorvi::resetForTesting();
  // The end of a process ends its contact imports too: one still running
  // would go on writing while the next run starts.
  if (auto* imports = model::VLContactController::sharedController()->importQueue()) {
    imports->cancelAll();
    imports->waitUntilAllDone();
  }
  model::VLContactController::disposeForTesting();
  // So does the buddy list's write pass under way (the group's timer starts
  // it on a thread of its own): left running, it would still hold the
  // contact store's write lock when the next run opens the store, which then
  // stays closed for that whole run.
  model::VLGroupController::korviMessengerGroup()->waitForWritePass();
  model::VLGroupController::disposeForTesting();
  model::VLConnectorController::resetForTesting();
  model::VLContactSelf::dispose();
  model::VLDataCacheContacts::dispose();
  model::VLDataCacheImages::dispose();
  messaging::VLCredentialManagerKorvi::dispose();
  messaging::KFBCookieManager::dispose();
  messaging::VLCredentialStore::dispose();
  base::VLCoreDataManager::sharedManager().dispose();
  messaging::setAlertPresenter(nullptr);
  base::VLAppPreferences::dispose();
  base::setUserNameSource({});
  fnd::UserDefaults::standard().synchronize();
  fnd::UserDefaults::standard().reloadFromDisk();
  fnd::Bundle::resetOverrides();
  fnd::RunLoop::main().runFor(fnd::Ms(0));
}

// The requests the messenger double received with this method and decoded path.
inline std::vector<messenger_double::RecordedRequest> requestsOf(const MessengerDouble& messenger,
                                                                 const std::string& method, const std::string& path) {
  std::vector<messenger_double::RecordedRequest> found;
  for (const auto& request : messenger.requests())
    if (request.method == method && request.decodedPath() == path) found.push_back(request);
  return found;
}

// One certificate for the process: the TLS layer keeps the first one it was
// given, so each suite made a new one it would no longer trust.
inline const std::optional<token_login_double::CertificateFiles>& sharedCertificate() {
  static const std::optional<token_login_double::CertificateFiles> certificate =
      token_login_double::makeSelfSignedCertificate(fnd::Paths::tmp() / "e2e-tls");
  return certificate;
}

class MessengerEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificate_ = sharedCertificate(); }
  void SetUp() override {
    ASSERT_TRUE(certificate_) << "openssl could not make the test certificate";
    static int counter = 0;
    previousHome_ = fnd::Paths::home();
    fnd::Paths::setHome(previousHome_ / ("e2e-" + std::to_string(++counter)));
    fnd::UserDefaults::standard().resetPersistentDomain();
    clock_ = std::make_unique<fnd::ManualClock>();
    messenger_ = std::make_unique<MessengerDouble>();
    messenger_->playDemo();
    startLoginDouble(14 * kDay);
  }
  void TearDown() override {
    core_.reset();
    endOfProcess();
    login_.reset();
    messenger_.reset();
    clock_.reset();
    fnd::UserDefaults::standard().resetPersistentDomain();
    fnd::Paths::setHome(previousHome_);
  }

  void startLoginDouble(long cookieValidFor) {
    TokenLoginDouble::Options options;
    options.cookieValidFor = cookieValidFor;
    login_ = std::make_unique<TokenLoginDouble>(certificate_->certificate, certificate_->key, options);
  }
  // One run of the program: its core made and started as main() does.
  void run() {
    {
      std::lock_guard lock(linesMutex_);
      lines_.clear();
    }
    messenger::CoreSettings settings{messenger_->host(), login_->host(), certificate_->certificate.string(),
                                     addressBook_};
    settings.callHost = kCallHost;
    core_ = std::make_unique<messenger::MessengerCore>(
        std::move(settings),
        [this](const std::string& line) {
          std::lock_guard lock(linesMutex_);
          lines_.push_back(line);
        });
    core_->start("ann", "secret");
  }
  // The end of a run: saved as at termination, then the process ends.
  void endRun() {
    core_->stop();
    core_.reset();
    endOfProcess();
  }

  bool waitFor(const std::function<bool()>& done) { return fnd::RunLoop::main().runUntil(done, kLimit); }
  bool said(const std::string& line) {
    std::lock_guard lock(linesMutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  std::string transcript() {
    std::lock_guard lock(linesMutex_);
    std::string text;
    for (const std::string& line : lines_) text += line + "\n";
    return text;
  }
  std::vector<messenger_double::RecordedRequest> requestsTo(const std::string& method, const std::string& path) const {
    return requestsOf(*messenger_, method, path);
  }
  size_t loginRequests(const std::string& path) const {
    size_t n = 0;
    for (const auto& request : login_->requests()) n += request.path == path;
    return n;
  }
  // Moves the manual clock on and serves what fell due.
  void advance(fnd::Ms delta) {
    clock_->advance(delta);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }
  // Polls once more (the next scheduled poll, by the clock) and waits for it.
  void pollOnce() {
    size_t before = requestsTo("GET", "/v1/notifications").size();
    ASSERT_TRUE(
        waitFor([&] { return messaging::VLBackendIMKorvi::sharedBackend()->pollSchedule().hasScheduledPoll(); }));
    advance(fnd::Ms(33'000));
    ASSERT_TRUE(waitFor([&] { return requestsTo("GET", "/v1/notifications").size() > before; }));
    ASSERT_TRUE(
        waitFor([&] { return messaging::VLBackendIMKorvi::sharedBackend()->pollSchedule().hasScheduledPoll(); }));
  }
  std::string savedSeq() {
    auto info = base::VLAppPreferences::sharedPreferences()->sessionInfo();
    return info ? info->get("seq").toString() : std::string();
  }

  static inline std::optional<token_login_double::CertificateFiles> certificate_;
  std::filesystem::path previousHome_;
  std::unique_ptr<fnd::ManualClock> clock_;
  std::unique_ptr<MessengerDouble> messenger_;
  std::unique_ptr<TokenLoginDouble> login_;
  std::unique_ptr<messenger::MessengerCore> core_;
  std::string addressBook_;  // the device address book's file; empty: none given
  std::mutex linesMutex_;
  std::vector<std::string> lines_;
};

// Restores an environment variable on the way out; a null value unsets it.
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

// A window on a screen has nothing behind it: where the PNG is clear or
// translucent the screen shows it over black. Equal to the 8-bit step.
inline bool sameOnScreen(const ui::Color& shown, const ui::Color& png) {
  auto byte = [](double v) { return static_cast<int>(v * 255 + 0.5); };
  auto near = [&](double a, double b) { return std::abs(byte(a) - byte(b)) <= 1; };
  return near(shown.a, 1) && near(shown.r, png.r * png.a) && near(shown.g, png.g * png.a) &&
         near(shown.b, png.b * png.a);
}

// How many pixels of what the window shows differ from the headless PNG of
// the same size; -1 when either is missing or their sizes differ.
inline int differingPixels(const ui::Image& shown, const ui::Image& headless) {
  if (!shown || !headless || shown.pixelWidth() != headless.pixelWidth() ||
      shown.pixelHeight() != headless.pixelHeight())
    return -1;
  int differing = 0;
  for (int y = 0; y < shown.pixelHeight(); ++y)
    for (int x = 0; x < shown.pixelWidth(); ++x)
      if (!sameOnScreen(shown.pixel(x, y), headless.pixel(x, y))) ++differing;
  return differing;
}

// The whole program end to end: the messenger, token-login, content and
// display-image doubles on loopback (the last with the demo buddies'
// pictures, as make run starts it), the core and the launch made as main()
// does, on the manual clock, with the UI test driver on the launch's window.
class ProgramEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certificate_ = sharedCertificate(); }
  void SetUp() override {
    ASSERT_TRUE(certificate_) << "openssl could not make the test certificate";
    static int counter = 0;
    previousHome_ = fnd::Paths::home();
    fnd::Paths::setHome(previousHome_ / ("program-e2e-" + std::to_string(++counter)));
    fnd::UserDefaults::standard().resetPersistentDomain();
    ui::Application::shared().resetForTesting();
    ui::Keyboard::shared().resetForTesting();
    clock_ = std::make_unique<fnd::ManualClock>();
    messenger_ = std::make_unique<MessengerDouble>();
    messenger_->playDemo();
    login_ = std::make_unique<TokenLoginDouble>(certificate_->certificate, certificate_->key);
    for (const char* buddy : {"bob", "carol", "dave"}) {
      const auto file = testsupport::sourcePath(std::string("tools/display_image_double/pictures/demo-") + buddy + ".png");
      std::ifstream in(file, std::ios::binary);
      pictures_.setPicture(std::string("korvi/") + buddy,
                           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    shell::KillSwitch::resetForTesting();
  }
  void TearDown() override {
    driver_.reset();
    if (launch_) launch_->delegate()->applicationWillTerminate();
    if (core_) core_->stop();
    launch_.reset();
    core_.reset();
    // The run's last animations end with it: none of its timers is left
    // due in the next run's time.
    if (clock_) advance(fnd::Ms(5000));
    endOfProcess();
    base::setChatTextReceiver(nullptr);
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

  // The remote switches, the analytics and the content host on the content
  // double (the end of a process forgets them).
  void pointAtTheContentDouble() {
    fnd::Bundle::setLocalized("URLS", "content.korvi.example", content_.host());
    fnd::Bundle::setLocalized("URLs", shell::hosts::kEOLPrefix, content_.url("/eol/"));
    fnd::Bundle::setLocalized("URLs", shell::hosts::kAnalyticsPrefix, content_.url("/analytics/"));
  }
  // One start of the program as main() does it with --password: the core
  // signs in by itself.
  void run(const shell::LaunchOptions& options = {}) { start(options, "secret"); }
  // One start as `make run` makes it: the last ID seeded and no password,
  // so the sign-in screen waits for the user.
  void runAsMakeRun() {
    start({}, "", [] { base::VLAppPreferences::sharedPreferences()->setLastUserName("ann"); });
  }
  // One start with nothing seeded and no password: what is stored decides.
  void runWithoutPassword() { start({}, ""); }
  // The end of a run: saved as at termination, then the process ends.
  void endRun() {
    driver_.reset();
    launch_->delegate()->applicationWillTerminate();
    core_->stop();
    launch_.reset();
    core_.reset();
    endOfProcess();
  }

  std::shared_ptr<contacts::VLAccountSettingsViewController> signInScreen() const {
    return std::dynamic_pointer_cast<contacts::VLAccountSettingsViewController>(
        launch_->delegate()->loginViewController());
  }
  std::vector<messenger_double::RecordedRequest> requestsTo(const std::string& method, const std::string& path) const {
    return requestsOf(*messenger_, method, path);
  }
  bool signInShown() const {
    auto screen = signInScreen();
    return screen && screen->isViewLoaded() && launch_->delegate()->shownView() == screen->view();
  }
  bool waitFor(const std::function<bool()>& done) { return fnd::RunLoop::main().runUntil(done, kLimit); }
  // The session has answered the sign-in and its buddy list has been taken
  // in: the sign-in screen's flip to the tabs waits for it.
  bool contactListTaken() {
    return said(messenger::kSaidSignedIn) && messaging::VLBackendIMKorvi::contactListsInFlight() == 0;
  }
  // waitFor with the screens' clock moving a tenth of a second each turn.
  bool waitOn(const std::function<bool()>& done) {
    return waitFor([&] {
      driver_->advance(0.1);
      return done();
    });
  }
  // The sign-in screen, as a person fills it in once its controls have
  // moved in: ann (where the field is empty), her password, Sign In.
  void signInOnTheScreen() {
    ASSERT_TRUE(waitOn([&] { return signInShown(); }));
    auto screen = signInScreen();
    ASSERT_TRUE(waitOn([&] {
      const ui::Rect at = screen->passwordField()->convertRectTo(screen->passwordField()->bounds(), nullptr);
      return at.maxY() < launch_->delegate()->window()->bounds().height();
    })) << "the password field comes into view";
    driver_->advance(1);
    if (screen->usernameField()->text().empty()) {
      ASSERT_TRUE(driver_->tap(*screen->usernameField()));
      ASSERT_TRUE(driver_->type("ann"));
    }
    ASSERT_TRUE(driver_->tap(*screen->passwordField()));
    screen->passwordField()->setText("");  // the stand-in dots of a kept password
    ASSERT_TRUE(driver_->type("secret"));
    ASSERT_EQ(screen->usernameField()->text(), "ann");
    ASSERT_EQ(screen->passwordField()->text(), "secret");
    ASSERT_TRUE(driver_->tap(*screen->signInButton()));
  }
  bool said(const std::string& line) {
    std::lock_guard lock(linesMutex_);
    return std::find(lines_.begin(), lines_.end(), line) != lines_.end();
  }
  // The lines said that begin with `prefix`, one per line, for a failure message.
  std::string saidStartingWith(const std::string& prefix) {
    std::lock_guard lock(linesMutex_);
    std::string found;
    for (const std::string& line : lines_)
      if (line.rfind(prefix, 0) == 0) found += line + "\n";
    return found;
  }
  void clearLines() {
    std::lock_guard lock(linesMutex_);
    lines_.clear();
  }
  std::function<void(const std::string&)> sayer() {
    return [this](const std::string& line) {
      std::lock_guard lock(linesMutex_);
      lines_.push_back(line);
    };
  }
  // Moves the manual clock on and serves what fell due.
  void advance(fnd::Ms delta) {
    clock_->advance(delta);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }
  // Steps an SDL host (which serves the main run loop, as in the program)
  // until done, within the limit.
  static bool stepUntil(ui::sdl::Host& host, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kLimit;
    while (!done() && std::chrono::steady_clock::now() < end) host.waitAndStep(1);
    return done();
  }
  // Draws the launch's window headless to home/name and compares it with
  // what the host shows: the differing pixels, or -1 (sizes, missing).
  int differsFromHeadless(ui::sdl::Host& host, const std::string& name) {
    host.step();
    const std::string png = (fnd::Paths::home() / name).string();
    if (!launch_->snapshot(png)) return -1;
    return differingPixels(host.readBack(), ui::Image::load(png));
  }

  static inline std::optional<token_login_double::CertificateFiles> certificate_;
  std::filesystem::path previousHome_;
  std::unique_ptr<fnd::ManualClock> clock_;
  std::unique_ptr<MessengerDouble> messenger_;
  std::unique_ptr<TokenLoginDouble> login_;
  content_double::ContentDouble content_;
  display_image_double::DisplayImageDouble pictures_;
  std::unique_ptr<messenger::MessengerCore> core_;
  std::unique_ptr<messenger::Launch> launch_;
  std::unique_ptr<ui::TestDriver> driver_;
  std::string addressBook_;  // the device address book's file; empty: none given
  std::string relayHost_;    // the file relay's "host:port"; empty: built in
  std::string pushHost_;     // the push gateway's "host:port"; empty: the device has no push service
  std::mutex linesMutex_;
  std::vector<std::string> lines_;

 private:
  void start(const shell::LaunchOptions& options, const std::string& password,
             const std::function<void()>& beforeLaunch = {}) {
    pointAtTheContentDouble();
    clearLines();
    core_ = std::make_unique<messenger::MessengerCore>(
        messenger::CoreSettings{.messengerHost = messenger_->host(),
                                .loginHost = login_->host(),
                                .caFile = certificate_->certificate.string(),
                                .addressBook = addressBook_,
                                .relayHost = relayHost_,
                                .displayImageHost = pictures_.host(),
                                .contentHost = content_.host(),
                                .pushHost = pushHost_,
                                .callHost = kCallHost},
        sayer());
    if (beforeLaunch) beforeLaunch();
    launch_ = std::make_unique<messenger::Launch>(options, sayer());
    core_->start("ann", password);
    driver_ = std::make_unique<ui::TestDriver>(launch_->delegate()->window(), *clock_);
  }
};

}  // namespace messenger_e2e
