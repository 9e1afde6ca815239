// The remote switches against the content double: the feature bits, the
// end-of-life check and forced update, the analytics start and the event
// helpers.
#include "shell/features_manager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/session_logger.h"
#include "content_double/content_double.h"
#include "fnd/bundle.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "shell/analytics.h"
#include "shell/kill_switch.h"
#include "shell/remote_hosts.h"
#include "ui_fixture.h"

namespace shell {
namespace {

// Drives the end-of-life check, the feature fetch and the analytics start against a local server
// whose address is put into the bundle's string tables. A test sets the server's reply, runs a
// check, then compares alerts, exit statuses, the marker file and the requests the server counted.
// CheckForEOL() has its result when it returns, while updateFeatures() needs the main run loop to
// turn until isFetching() is false. The switch, the analytics object, the bundle overrides and the
// marker file outlive a single test, so the fixture resets them around each one.
constexpr const char* kEOLPath = "/eol/com.example.messenger_2012_EOL.txt";
constexpr const char* kAnalyticsPath = "/analytics/com.example.messenger.txt";

class RemoteSwitches : public ui::testing::UiFixture {
 protected:
  // content is a member, so it is constructed before this body runs and can already give its
  // addresses.
  RemoteSwitches() {
    fnd::Bundle::resetOverrides();
    fnd::Bundle::setLocalized("URLs", hosts::kEOLPrefix, content.url("/eol/"));
    fnd::Bundle::setLocalized("URLs", hosts::kAnalyticsPrefix, content.url("/analytics/"));
    // The feature fetch takes its host from the table "URLS", spelled differently from the "URLs"
    // table that holds the two prefixes.
    fnd::Bundle::setLocalized("URLS", "content.korvi.example", content.host());
    KillSwitch::resetForTesting();
    // Collects the status in place of a real exit, which would end the test program.
    KillSwitch::setExitHook([this](int status) { exits.push_back(status); });
    Analytics::shared().resetForTesting();
    std::error_code ec;
    // A marker left by an earlier run would make the check report retirement without fetching. The
    // error_code form keeps a failed removal from throwing out of the constructor.
    std::filesystem::remove(KillSwitch::markerPath(), ec);
  }
  ~RemoteSwitches() override {
    KillSwitch::resetForTesting();
    fnd::Bundle::resetOverrides();
    std::error_code ec;
    std::filesystem::remove(KillSwitch::markerPath(), ec);
  }

  std::vector<std::string> alertTitles() const {
    std::vector<std::string> titles;
    for (const auto& alert : ui::AlertView::visibleAlerts()) titles.push_back(alert->title());
    return titles;
  }

  content_double::ContentDouble content;
  std::vector<int> exits;
};

// The manager starts with bit 0 clear, so the test sets all bits first to give the fetch something
// to change: 0xFFFFFFFF becomes 0xFFFFFFFE. The observer subscribes after that set, so the one
// call it counts comes from the fetch.
TEST_F(RemoteSwitches, AFinishedFeatureFetchClearsOnlyThePhoneNumberBitAndTellsObservers) {
  auto manager = VLFeaturesManager::create();
  EXPECT_EQ(manager->features(), 0xFFFFFFFEu);
  manager->featuresProperty().set(0xFFFFFFFFu);
  int told = 0;
  manager->featuresProperty().subscribe([&](const uint32_t&, const uint32_t&) { ++told; });
  manager->updateFeatures();
  // The fetch ends on the run loop, so the loop has to turn here; after five seconds the test
  // gives up instead of hanging.
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !manager->isFetching(); }, fnd::Ms(5000)));
  EXPECT_EQ(manager->features(), 0xFFFFFFFEu);
  EXPECT_EQ(told, 1);
  ASSERT_EQ(content.requestCount(), 1u);
  EXPECT_EQ(content.requests()[0].path, "/kcontent/");
  EXPECT_EQ(content.requests()[0].rawQuery, "feature=0&os=ios&ver=0&fmt=2.0");
}

// Starting from 0x6, binary 110, shows that a fetch leaves the other bits alone: with the switch
// on it gives 111, with it off 110 again.
TEST_F(RemoteSwitches, ASwitchThatAllowsPhoneCallsSetsTheBitNowAndAfterEachFetch) {
  auto manager = VLFeaturesManager::create();
  manager->setSwitchAllowsPSTN(true);
  EXPECT_EQ(manager->features(), 0xFFFFFFFFu);
  manager->featuresProperty().set(0x6u);
  manager->updateFeatures();
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !manager->isFetching(); }, fnd::Ms(5000)));
  EXPECT_EQ(manager->features(), 0x7u);
  // Turned off again: the next fetch clears it as before.
  manager->setSwitchAllowsPSTN(false);
  manager->updateFeatures();
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !manager->isFetching(); }, fnd::Ms(5000)));
  EXPECT_EQ(manager->features(), 0x6u);
}

// The first manager is created before the host is overridden and still reaches the server
// afterwards, so the host is settled by creation time. That is why a second manager is needed for
// the failing fetch, and why its bits stay at 0xFFFFFFFF while the first one's bit 0 is cleared.
TEST_F(RemoteSwitches, AFailedOrGarbageFeatureFetchChangesNothingElse) {
  auto manager = VLFeaturesManager::create();
  manager->featuresProperty().set(0xFFFFFFFFu);
  fnd::Bundle::setLocalized("URLS", "content.korvi.example", "127.0.0.1:1");
  auto failing = VLFeaturesManager::create();
  failing->featuresProperty().set(0xFFFFFFFFu);
  failing->updateFeatures();
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !failing->isFetching(); }, fnd::Ms(5000)));
  EXPECT_EQ(failing->features(), 0xFFFFFFFFu);

  // A huge reply of garbage is read up to the limit and still only clears bit 1.
  content.setFeatureReply(std::string(1 << 20, '\xff'));
  manager->updateFeatures();
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !manager->isFetching(); }, fnd::Ms(5000)));
  EXPECT_EQ(manager->features(), 0xFFFFFFFEu);
}

// One row of the table: what the server and the bundle hold, then the outcome expected. An absent
// killswitch means the bundle has no value, and retired stands both for isEOL() and for the marker
// file's existence.
struct EOLCase {
  const char* name;
  std::optional<std::string> fileText;  // nothing: 404
  std::optional<std::string> killswitch;
  bool retired;
  std::vector<std::string> alerts;
};

// Apart from the EOL word, the file's number is compared with the bundle's: 4 against 3 forces an
// update, 3 or 2 against 3 does nothing. Without a bundle value even 9 does nothing, yet EOL still
// retires. The row of 100000 nines would exceed 1 if it were read as a number, so the absence of
// an alert shows that the reply was dropped.
TEST_F(RemoteSwitches, TheEndOfLifeCheckRetiresForcesAnUpdateOrDoesNothing) {
  const std::vector<EOLCase> cases = {
      {"EOL between blanks and a line end", " EOL\n", "3", true, {"Important Update"}},
      {"lower-case eol reads as 0", "eol", "3", false, {}},
      {"newer version forces the update", "4", "3", false, {"Force Update"}},
      {"same version", "3", "3", false, {}},
      {"older file", "2\r\n", "3", false, {}},
      {"no KillswitchString", "9", std::nullopt, false, {}},
      {"no KillswitchString but EOL", "EOL", std::nullopt, true, {"Important Update"}},
      {"missing file reads as 0", std::nullopt, "0", false, {}},
      {"garbage", "\x01\x02zz", "1", false, {}},
      {"huge reply is a failed fetch", std::string(100000, '9'), "1", false, {}},
  };
  // Each row starts from a clean state; otherwise the marker written by the first row would retire
  // all the rows after it.
  for (const EOLCase& c : cases) {
    SCOPED_TRACE(c.name);
    KillSwitch::resetForTesting();
    ui::AlertView::dismissAllForTesting();
    std::error_code ec;
    std::filesystem::remove(KillSwitch::markerPath(), ec);
    if (c.fileText) content.setFile(kEOLPath, *c.fileText); else content.removeFile(kEOLPath);
    // An empty Value overrides the entry with nothing, which is how a row without a
    // KillswitchString is set up.
    fnd::Bundle::setInfo("KillswitchString", c.killswitch ? fnd::Value(*c.killswitch) : fnd::Value());
    KillSwitch::CheckForEOL();
    EXPECT_EQ(KillSwitch::sharedManager()->isEOL(), c.retired);
    EXPECT_EQ(std::filesystem::exists(KillSwitch::markerPath()), c.retired);
    EXPECT_EQ(alertTitles(), c.alerts);
  }
}

// The reset clears the switch's memory but leaves the marker file, which imitates a new launch of
// a retired installation. The request count staying at 1 proves that the second check answered
// from the marker.
TEST_F(RemoteSwitches, ARetiredInstallationShowsTheAlertWithoutFetchingAndViewNowExits) {
  content.setFile(kEOLPath, "EOL");
  KillSwitch::CheckForEOL();
  ASSERT_EQ(content.requestCount(), 1u);
  ui::AlertView::dismissAllForTesting();
  KillSwitch::resetForTesting();
  // Installed again after the reset, so that the exit behind "View Now" is still recorded and does
  // not end the program.
  KillSwitch::setExitHook([this](int status) { exits.push_back(status); });

  KillSwitch::CheckForEOL();  // a later launch
  EXPECT_EQ(content.requestCount(), 1u);
  EXPECT_TRUE(KillSwitch::sharedManager()->isEOL());
  auto alert = driver->alert();
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->message(),
            "Thanks for using Messenger. This app has been discontinued, but check out our other Korvi! apps.");
  EXPECT_TRUE(driver->clickAlertButton("View Now"));
  EXPECT_EQ(exits, std::vector<int>{0});
  ASSERT_FALSE(ui::Application::shared().openedURLs().empty());
  EXPECT_EQ(ui::Application::shared().openedURLs().back(), "http://m.korvi.example/mobileapps/?intl=en_US");
}

// 4 in the file against 3 in the bundle brings up the update alert; its button must neither exit
// nor leave the alert showing.
TEST_F(RemoteSwitches, UpdateNowOnlyDismisses) {
  content.setFile(kEOLPath, "4");
  fnd::Bundle::setInfo("KillswitchString", fnd::Value("3"));
  KillSwitch::CheckForEOL();
  EXPECT_TRUE(driver->clickAlertButton("Update Now"));
  EXPECT_TRUE(exits.empty());
  EXPECT_FALSE(driver->alert());
}

// The server holds its reply for 10 seconds and the timeout is 300 ms. The 3 second bound leaves
// room for a slow machine and still tells a timeout from a full wait. The withheld reply says EOL,
// so a check that had read it would have retired the installation.
TEST_F(RemoteSwitches, AStalledContentHostHoldsTheCheckOnlyForTheTimeOut) {
  KillSwitch::setFetchTimeout(fnd::Ms(300));
  content.setFile(kEOLPath, "EOL");
  content.stall(std::chrono::milliseconds(10000));
  fnd::Bundle::setInfo("KillswitchString", fnd::Value("3"));
  auto started = std::chrono::steady_clock::now();
  KillSwitch::CheckForEOL();
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_FALSE(KillSwitch::sharedManager()->isEOL());
  EXPECT_TRUE(alertTitles().empty());
  EXPECT_EQ(KillSwitch::kFetchTimeout, fnd::Ms(5000));
}

// The blanks and the line end around ABC123 are trimmed. The second start follows a reset and a
// removed file: the session still starts, without an identifier, and the same user ID shows that
// the ID is kept outside what the reset clears.
TEST_F(RemoteSwitches, TheAnalyticsStartUsesTheFetchedIdentifierAndAStableDeviceIdentifier) {
  content.setFile(kAnalyticsPath, "  ABC123\n");
  KillSwitch::StartAnalytics();
  Analytics& analytics = Analytics::shared();
  EXPECT_TRUE(analytics.sessionStarted());
  EXPECT_EQ(analytics.sessionIdentifier(), std::optional<std::string>("ABC123"));
  const std::string user = analytics.userID();
  EXPECT_EQ(user.size(), 36u);
  EXPECT_EQ(deviceUniqueGlobalIdentifier(), user);

  content.removeFile(kAnalyticsPath);
  analytics.resetForTesting();
  KillSwitch::StartAnalytics();
  EXPECT_TRUE(analytics.sessionStarted());
  EXPECT_EQ(analytics.sessionIdentifier(), std::nullopt);
  EXPECT_EQ(analytics.userID(), user);
}

// What the start's checks note (no switch value, no analytics identifier)
// is kept in the session log; the terminal the program runs in hears none of it.
TEST_F(RemoteSwitches, TheChecksNotesGoToTheSessionLogNotTheTerminal) {
  fnd::Bundle::setInfo("KillswitchString", fnd::Value());
  content.removeFile(kEOLPath);
  content.removeFile(kAnalyticsPath);
  // A logger of this test's own home (an earlier test's file may be gone).
  base::KMSessionLogger::dispose();
  auto logger = base::KMSessionLogger::sharedLogger();
  // Notes already in the log end at this offset; cutting that many bytes off the text read back
  // leaves those of the two calls below.
  const auto before = logger->offsetInFile();
  ::testing::internal::CaptureStdout();
  KillSwitch::CheckForEOL();
  KillSwitch::StartAnalytics();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Binary mode keeps the bytes as they are in the file, so the offset taken before still fits.
  std::ifstream in(logger->sessionLogFileName(), std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(log.size(), before);
  log.erase(0, before);
  for (const char* line : {"KillSwitch KillswitchString : ''", "KillSwitch Didn't find the KillswitchString",
                           "KillSwitch Analytics: no identifier at ", "KillSwitch Analytics identifier: (none)"})
    EXPECT_NE(log.find(line), std::string::npos) << line << " in\n" << log;
}

// Values are read two at a time: the null ends the first list, so "ignored" and "x" are dropped,
// and "dangling" has no partner and is dropped too. The fixture's reset empties the events, which
// lets the indices start at 0.
TEST_F(RemoteSwitches, EventHelpersReadPairsUpToTheFirstNull) {
  Analytics::logEvent("login", {"result", "ok", "network", "wifi", nullptr, "ignored", "x"});
  Analytics::logEvent("odd", {"a", "1", "dangling"});
  Analytics::logEvent("one", "name", "value");
  const auto& events = Analytics::shared().events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].parameters, (std::map<std::string, std::string>{{"result", "ok"}, {"network", "wifi"}}));
  EXPECT_EQ(events[1].parameters, (std::map<std::string, std::string>{{"a", "1"}}));
  EXPECT_EQ(events[2].parameters, (std::map<std::string, std::string>{{"name", "value"}}));
  EXPECT_TRUE(std::filesystem::exists(fnd::Paths::logs() / "analytics.log"));
}

// Leading blanks are skipped and reading stops at the first character that is not a digit, so "
// 12abc" gives 12. Text without a number gives 0, and a number too large for 32 bits stops at
// INT32_MAX.
TEST(DecimalValue, ReadsTheLeadingNumber) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"4", 4}, {" 12abc", 12}, {"-3", -3}, {"eol", 0}, {"", 0}, {"99999999999999", INT32_MAX}};
  for (const auto& [text, value] : cases) EXPECT_EQ(KillSwitch::decimalValue(text), value) << text;
}

}  // namespace
}  // namespace shell
