// The voice account end to end: ann's media controller as the program makes
// it (the voice account and the call-log loader in its slots) logs in
// through kamailio, which keeps a call log and relays her billing
// subscription to a sipp notifier; the voice account double serves her
// forwarding, voicemail and call log (following kamailio's log). The
// dialpad, Voice Settings and Recents show what came back.
#include <algorithm>
#include <cstdlib>

#include "base/app_preferences.h"
#include "calls/editable_table_view_cell.h"
#include "calls/kmedia_account.h"
#include "calls/kvoice_account_table_view_controller.h"
#include "calls/vl_call_history_controller.h"
#include "calls/vl_call_history_table_view_cell.h"
#include "calls/vl_call_history_view_controller.h"
#include "calls/vl_calls_tab_seams.h"
#include "calls/vl_dialpad_view_controller.h"
#include "calls_e2e_fixture.h"
#include "../../app/calls/support/voice_settings_rows.h"
#include "fnd/bundle.h"
#include "fnd/paths.h"
#include "fnd/user_defaults.h"
#include "scenario.h"
#include "sipp_peer.h"
#include "ui/alert_view.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/table_view.h"
#include "ui/test_driver.h"
#include "ui/window.h"
#include "voice_account_double/voice_account_double.h"
#include "widgets/navigation_controller.h"

namespace {

using calls::KMediaCall;
using calls::KMediaCallPtr;
using VoiceRows = std::vector<std::string>;
namespace vad = voice_account_double;

// The account document the notifier sends: active, "$" and 12.50.
constexpr const char* kVoiceE2eAccountDocument =
    "<billing><account>Active</account><callvane><bal><currency>$</currency><amount>12.50</amount></bal>"
    "</callvane></billing>";
constexpr int kVoiceE2eForwardingSection = 2;

class VoiceAccountEndToEnd : public calls_e2e::CallLayerEndToEnd {
 protected:
  void SetUp() override {
    if (!sttest::SippPeer::installed()) GTEST_SKIP() << "sipp is not installed";
    notifier = "sip:127.0.0.1:" + std::to_string(notifierPort_.port()) + ";transport=tcp";
    proxy_defines = {"WITH_CALL_LOG"};
    const char* lang = std::getenv("LANG");
    savedLang_ = lang ? lang : "";
    setenv("LANG", "en_US.UTF-8", 1);

    vad::Account ann;
    ann.k = "v=1&n=ann";  // the messenger login's K cookie
    ann.voicemail = {{"ann@example.com", true}};
    double_ = std::make_unique<vad::VoiceAccountDouble>(std::vector{ann});
    ASSERT_GT(double_->port(), 0);
    base::VLAppPreferences::sharedPreferences()->setVoiceWebappServer(double_->host());
    fnd::Bundle::setLocalized("URLs", "korvi.example", "127.0.0.1");
    fnd::UserDefaults::standard().set("CallLogServer", fnd::Value(double_->host()));

    CallLayerEndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    double_->callLog().followSipLog(fnd::Paths::tmp() / ("kamailio-" + std::to_string(::getpid())) / "kamailio.log");
    account_ = std::dynamic_pointer_cast<calls::KMediaAccount>(controller_->userAccount());
    ASSERT_TRUE(account_);
    auto history = controller_->callHistorySource();
    history.contactForIdentity = [](const model::VLIdentityPtr&) { return model::VLContactPtr(); };
    calls::VLCallHistoryController::setSharedSource(history);

    ui::Application::shared().resetForTesting();
    ui::Device::current().setProfile(ui::DeviceProfile::phone());
    window_ = ui::Window::create();
    window_->makeKeyAndVisible();
    driver_ = std::make_unique<ui::TestDriver>(window_, clock->manual());
  }
  void TearDown() override {
    ui::AlertView::dismissAllForTesting();
    if (window_) window_->setRootViewController(nullptr);
    screens_.clear();
    driver_.reset();
    window_.reset();
    ui::Application::shared().resetForTesting();
    calls::VLCallHistoryController::dispose();
    calls::VLCallHistoryController::setSharedSource({});
    CallLayerEndToEnd::TearDown();
    double_.reset();
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    fnd::UserDefaults::standard().remove("CallLogServer");
    if (savedLang_.empty())
      unsetenv("LANG");
    else
      setenv("LANG", savedLang_.c_str(), 1);
  }
  calls::KMediaControllerPtr makeController() override {
    return calls::KMediaController::createWithVoiceAccountAndCallLog();
  }

  bool startNotifier() {
    std::string text = scenario("notifier_sends_billing.xml");
    const std::string balance = "<billing><balance>5</balance></billing>";
    const size_t at = text.find(balance);
    if (at == std::string::npos) return false;
    text.replace(at, balance.size(), kVoiceE2eAccountDocument);
    sttest::SippPeer::Options o;
    o.port = notifierPort_.port();
    return notifier_.start(text, o);
  }
  // "METHOD route" of every request the double has seen.
  VoiceRows requestLines() const {
    VoiceRows lines;
    for (const auto& r : double_->requests()) lines.push_back(r.method + " " + r.route);
    return lines;
  }
  bool sawRequest(const std::string& line) const {
    const VoiceRows lines = requestLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  calls::VLCallsTabSeams tabSeams() {
    calls::VLCallsTabSeams s;
    s.features = &features_;
    s.account = [this] { return account_; };
    return s;
  }
  calls::KVoiceAccountSeams settingsSeams() {
    calls::KVoiceAccountSeams s;
    s.userAccount = [this] { return account_; };
    s.features = [] { return calls::kVoicePhoneCallsFeature; };
    s.isNetworkAvailable = [] { return true; };
    return s;
  }
  VoiceRows settingsRows(calls::KVoiceAccountTableViewController& screen, int section) {
    return calls_test::voiceSettingsShownRows(screen, *driver_, section);
  }
  // Recents' rows from the top: the name and whether it is red.
  VoiceRows recentsRows() {
    driver_->runUntilIdle();
    std::vector<std::shared_ptr<calls::VLCallHistoryTableViewCell>> cells;
    for (const auto& v :
         driver_->find([](const ui::View& v) { return v.className() == "VLCallHistoryTableViewCell" && !v.isHidden(); }))
      cells.push_back(std::static_pointer_cast<calls::VLCallHistoryTableViewCell>(v));
    std::sort(cells.begin(), cells.end(),
              [](const auto& a, const auto& b) { return a->frame().minY() < b->frame().minY(); });
    VoiceRows rows;
    for (const auto& cell : cells) {
      const bool red = cell->identityLabel()->textColor() == ui::Color::red();
      rows.push_back(cell->identityLabel()->text() + (red ? " red" : " black"));
    }
    return rows;
  }
  // The Recents screen in the window, as the Calls tab shows it.
  void showRecents() {
    auto recents = calls::VLCallHistoryViewController::create(tabSeams());
    screens_.push_back(recents);
    window_->addSubview(recents->view());
    recents->view()->setFrame(window_->bounds());
    recents->viewWillAppear(false);
  }
  // Recents reloaded: the controller asks the call log again, and again
  // while kamailio's log may still lack the call's last line.
  bool recentsShow(const VoiceRows& rows) {
    int polls = 0;
    return until([&] {
      if (polls++ % 100 == 0) controller_->refreshCallLogs(true);
      const VoiceRows shown = recentsRows();
      return std::all_of(rows.begin(), rows.end(),
                         [&](const std::string& r) { return std::find(shown.begin(), shown.end(), r) != shown.end(); });
    });
  }

  // Held from the proxy's start until the notifier listens on it.
  testfakes::HeldPort notifierPort_{testfakes::PortKind::Tcp};
  sttest::SippPeer notifier_;
  std::string savedLang_;
  std::unique_ptr<vad::VoiceAccountDouble> double_;
  std::shared_ptr<calls::KMediaAccount> account_;
  fnd::Observable<uint32_t> features_{calls::kCallsPSTNFeature};
  std::shared_ptr<ui::Window> window_;
  std::unique_ptr<ui::TestDriver> driver_;
  std::vector<std::shared_ptr<ui::ViewController>> screens_;
};

TEST_F(VoiceAccountEndToEnd, LoginFillsTheAccountAndTheScreensShowIt) {
  ASSERT_TRUE(startNotifier());
  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  // Both settings refreshed and the call log asked for, with ann's cookies.
  ASSERT_TRUE(until([&] {
    return sawRequest("GET /go/voicelogs/api/xml") && sawRequest("GET /callforward/api.php") &&
           sawRequest("POST /ws/archiveretrieval/v1/jsonrpc");
  })) << testing::PrintToString(requestLines());
  for (const auto& r : double_->requests()) {
    // The cookies as the call manager keeps them, with their attribute tails.
    const std::string cookie = r.header("Cookie");
    EXPECT_EQ(cookie.rfind("K=v=1&n=ann;", 0), 0u) << r.route << " " << cookie;
    EXPECT_NE(cookie.find("; T=z=t0;"), std::string::npos) << r.route << " " << cookie;
    if (r.path == vad::kCallLogPath) {
      EXPECT_NE(r.body.find("\"ListMessages\""), std::string::npos) << r.body;
    }
  }
  ASSERT_TRUE(until([&] { return account_->voicemailInfo().size() == 1; }));

  // The notifier's account document: "$12.50" on the dialpad.
  ASSERT_TRUE(until([&] { return account_->balanceString() == "$12.50"; })) << proxy.log() << notifier_.log();
  auto dialpad = calls::VLDialpadViewController::create(tabSeams());
  screens_.push_back(dialpad);
  window_->addSubview(dialpad->view());
  driver_->advance(0.3);
  EXPECT_EQ(dialpad->balanceButton()->currentTitle(), "$12.50");
  dialpad->view()->removeFromSuperview();

  // ... and in Voice Settings, whose forwarding reaches the double.
  auto settings = calls::KVoiceAccountTableViewController::initWithStyle(settingsSeams());
  screens_.push_back(settings);
  window_->setRootViewController(widgets::NavigationController::create(settings));
  driver_->runUntilIdle();
  EXPECT_EQ(settingsRows(*settings, 0), VoiceRows{"$12.50"});
  EXPECT_EQ(settingsRows(*settings, 1), (VoiceRows{"✓ ann@example.com", "Add New..."}));
  double_->clearRequests();
  auto table = settings->tableView();
  auto field = std::dynamic_pointer_cast<calls::AddNewTableViewCell>(
      table->cellForRow({kVoiceE2eForwardingSection, table->numberOfRows(kVoiceE2eForwardingSection) - 1}));
  ASSERT_TRUE(field);
  ASSERT_TRUE(driver_->tap(*field->textField()));
  driver_->type("+1 408 555 1212");
  driver_->pressReturn();
  ASSERT_TRUE(until([&] {
    return settingsRows(*settings, kVoiceE2eForwardingSection) ==
           VoiceRows{"Do not forward Calls", "✓ +14085551212", "Add New..."};
  })) << testing::PrintToString(settingsRows(*settings, kVoiceE2eForwardingSection));
  EXPECT_TRUE(double_->account().forwarding);
  EXPECT_EQ(double_->account().forwardingNumber, "+14085551212");
  ASSERT_TRUE(driver_->selectRow(*table, kVoiceE2eForwardingSection, 0));
  ASSERT_TRUE(until([&] {
    return settingsRows(*settings, kVoiceE2eForwardingSection) == VoiceRows{"✓ Do not forward Calls", "Add New..."};
  })) << testing::PrintToString(settingsRows(*settings, kVoiceE2eForwardingSection));
  EXPECT_FALSE(double_->account().forwarding);
  EXPECT_EQ(requestLines(), (VoiceRows{"GET /callforward/justcrumb.php", "POST /callforward/api.php?_method=set",
                                       "GET /callforward/justcrumb.php", "POST /callforward/api.php?_method=off"}));
}

TEST_F(VoiceAccountEndToEnd, RecentsGainAnOutgoingAndAMissedRowForBob) {
  ASSERT_TRUE(startNotifier());
  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  ASSERT_NO_FATAL_FAILURE(bobLogsIn());
  showRecents();

  // ann calls bob, who answers; ann hangs up.
  manager_->makeVoiceCallFor("bob");
  KMediaCallPtr call = manager_->activeCall();
  ASSERT_TRUE(call);
  void* b = nullptr;
  ASSERT_TRUE(until([&] { return (b = bobsIncoming()) != nullptr; })) << proxy.log();
  kmsdk_incoming_ack(bob_, b);
  kmsdk_accept_incoming(bob_, b);
  ASSERT_TRUE(until([&] { return bob.app.has_state(b, 5); })) << proxy.log();
  kmsdk_connect_ack(bob_, b, 1);
  ASSERT_TRUE(until([&] { return call->status() == KMediaCall::kStatusConnected; })) << proxy.log();
  call->hangup();
  ASSERT_TRUE(until([&] { return manager_->activeCall() == nullptr; })) << proxy.log();
  ASSERT_TRUE(until([&] { return bob.app.has_state(b, 11); }));
  kmsdk_destroy_session(bob_, b);
  ASSERT_TRUE(recentsShow({"bob black"})) << testing::PrintToString(recentsRows()) << proxy.log();
  EXPECT_EQ(recentsRows(), VoiceRows{"bob black"});

  // bob calls; ann leaves it ringing and bob cancels.
  void* const c = bobCallsAnn();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(until([&] { return manager_->activeCall() != nullptr; })) << proxy.log();
  kmsdk_hangup(bob_, c);
  ASSERT_TRUE(until([&] { return manager_->activeCall() == nullptr; })) << proxy.log();
  ASSERT_TRUE(until([&] { return bob.app.has_state(c, 11); }));
  kmsdk_destroy_session(bob_, c);
  ASSERT_TRUE(recentsShow({"bob red", "bob black"})) << testing::PrintToString(recentsRows()) << proxy.log();
  // The missed call is the newer row.
  EXPECT_EQ(recentsRows(), (VoiceRows{"bob red", "bob black"}));
}

// A call to someone who is not signed in is refused by the proxy itself; the
// call log keeps it all the same: a missed call in the callee's Recents once
// they sign in, an outgoing one in the caller's.
TEST_F(VoiceAccountEndToEnd, ACallToSomeoneSignedOutIsInBothSidesRecents) {
  ASSERT_TRUE(startNotifier());
  ASSERT_NO_FATAL_FAILURE(bobLogsIn());
  showRecents();

  // bob calls ann before she signs in: the proxy finds no ann.
  void* const c = bobCallsAnn();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(until([&] { return bob.app.has_state(c, 11); })) << proxy.log();
  kmsdk_destroy_session(bob_, c);
  // ann signs in: her Recents shows the call she missed.
  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  ASSERT_TRUE(recentsShow({"bob red"})) << testing::PrintToString(recentsRows()) << proxy.log();
  EXPECT_EQ(recentsRows(), VoiceRows{"bob red"});

  // ann calls carol, who never signs in: her own call is in her Recents.
  manager_->makeVoiceCallFor("carol");
  ASSERT_TRUE(manager_->activeCall());
  ASSERT_TRUE(until([&] { return manager_->activeCall() == nullptr; })) << proxy.log();
  ASSERT_TRUE(recentsShow({"carol black", "bob red"})) << testing::PrintToString(recentsRows()) << proxy.log();
  EXPECT_EQ(recentsRows(), (VoiceRows{"carol black", "bob red"}));
}

}  // namespace
