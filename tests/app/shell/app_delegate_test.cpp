// The application delegate with recording seams: the launch cases, the
// network guard and activity report, background saving, and the screen
// switches on the manual clock.
#include "shell/app_delegate.h"

#include <gtest/gtest.h>

#include "base/app_preferences.h"
#include "base/core_data_manager.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "fnd/bundle.h"
#include "fnd/notification.h"
#include "fnd/paths.h"
#include "fnd/user_defaults.h"
#include "shell/analytics.h"
#include "shell/kill_switch.h"
#include "shell/remote_hosts.h"
#include "toolkit/url_cache.h"
#include "ui/alert_view.h"
#include "ui/bar_button_item.h"
#include "ui/button.h"
#include "launch_fixture.h"

namespace shell {
namespace {

// Drives the application delegate through the Launch fixture, whose seams note what the delegate
// asks for in `calls` and whose driver moves the clock, taps and changes reachability. A test sets
// the seam values first, then launches, triggers a switch, notification or background change, and
// checks the recorded calls and the title on show. Switches take time: work falls due after a
// delay and again at the end of a flip, so the checks sit just before and just after those
// moments. Preferences, notifications and the application object are shared, so tests set or reset
// what they depend on.
TEST_F(Launch, TheLaunchCases) {
  struct Case {
    const char* name;
    LaunchOptions options;
    bool credentials;
    bool activeCall;
    std::optional<std::string> storedURI;
    bool window;
    std::string shown;
    std::vector<std::string> expected;    // calls that must have happened
    std::vector<std::string> unexpected;  // calls that must not
    std::vector<std::string> opened;      // own-scheme URLs opened through the platform
    // Only true is checked; a row with false makes no claim about the stored URI.
    bool storedURICleared;
  };
  fnd::Dict incoming, resume, push;
  incoming.set("IncomingCall", fnd::Value(true));
  resume.set("ResumeCall", fnd::Value(true));
  push.set("u", fnd::Value("bob"));
  // The first three rows get no window, so their empty `shown` is not compared. The last column
  // but one is exact: in the row with a push and a URL, the stored URI for dave is cleared but not
  // opened, while the next row, launched without options, opens that same URI.
  const std::vector<Case> cases = {
      {"incoming call", {incoming, std::nullopt, std::nullopt}, true, false, std::nullopt, false, "",
       {"continueIncomingCall"}, {"loadConnectors"}, {}, false},
      {"resume call", {resume, std::nullopt, std::nullopt}, true, false, std::nullopt, false, "", {},
       {"loadConnectors", "continueIncomingCall"}, {}, false},
      {"active call", {}, true, true, std::nullopt, false, "", {}, {"loadConnectors"}, {}, false},
      {"credentials", {}, true, false, std::nullopt, true, "tabs", {"loadConnectors", "setMe alice", "startLoading"}, {},
       {}, false},
      {"push u and a URL", {std::nullopt, push, std::string("kmsgr:sendim?carol")}, true, false,
       std::string("xx-kmsgr:sendim?dave&m=x"), true, "tabs", {"startLoading"}, {}, {}, true},
      {"stored state URI", {}, true, false, std::string("xx-kmsgr:sendim?dave&m=x"), true, "tabs", {}, {},
       {"xx-kmsgr:sendim?dave&m=x"}, true},
      {"no credentials", {}, false, false, std::nullopt, true, "sign-in", {}, {"loadConnectors", "startLoading"}, {},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one fixture, so calls left from an earlier row would satisfy `expected` or
    // break `unexpected` in this one.
    calls.clear();
    credentials = c.credentials;
    activeCall = c.activeCall;
    ui::Application::shared().resetForTesting();
    auto preferences = base::VLAppPreferences::sharedPreferences();
    preferences->setApplicationStateURI(c.storedURI);
    launch(c.options);
    EXPECT_EQ(delegate->window() != nullptr, c.window);
    if (c.window) {
      EXPECT_EQ(shownTitle(), c.shown);
    }
    // Some launch work is queued for a later turn, continueIncomingCall among it, so the queue
    // must drain before the calls are judged.
    driver->runUntilIdle();
    for (const auto& what : c.expected) EXPECT_TRUE(called(what)) << what;
    for (const auto& what : c.unexpected) EXPECT_FALSE(called(what)) << what;
    // The whole list is compared, so a row with an empty list also requires that no URL was
    // opened.
    EXPECT_EQ(schemeURLs, c.opened);
    schemeURLs.clear();
    if (c.storedURICleared) {
      EXPECT_FALSE(preferences->applicationStateURI().has_value());
    }
  }
}

// Creates the delegate directly, so that the test itself decides when the run loop turns. The call
// is absent when didFinishLaunchingWithOptions returns and present after a turn of zero length,
// which shows it was queued and not tied to a delay.
TEST_F(Launch, AnIncomingCallResumesOnlyOnTheNextTurn) {
  fnd::Dict incoming;
  incoming.set("IncomingCall", fnd::Value(true));
  delegate = VLAppDelegate::create(seams);
  EXPECT_TRUE(delegate->didFinishLaunchingWithOptions({incoming, std::nullopt, std::nullopt}));
  EXPECT_FALSE(called("continueIncomingCall"));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_TRUE(called("continueIncomingCall"));
}

// The store's file name follows the credential manager's current user, so it is read straight
// after each name is set: "alice" gives "alice_mistrel.sqlite". Both names come from one shared
// manager, which shows that the name is not fixed at the first read.
TEST_F(Launch, TwoUsersGetTwoStoreFilesThroughTheCredentialManager) {
  launch();
  auto manager = messaging::VLCredentialManagerKorvi::defaultManager();
  std::vector<std::string> files;
  for (const char* name : {"alice", "bob"}) {
    manager->setUserName(name);
    files.push_back(base::VLCoreDataManager::sharedManager().databaseFileName());
  }
  // The manager is shared, so the name is emptied before the comparison and bob does not stay
  // behind as the current user.
  manager->setUserName("");
  EXPECT_EQ(files, (std::vector<std::string>{"alice_mistrel.sqlite", "bob_mistrel.sqlite"}));
}

// "--tablet" stands alone, while the other options take the argument after them. The value of
// --push-u is stored under the key "u", the shape the launch cases use for a push, and the value
// of --local-notification becomes a key itself.
TEST_F(Launch, CommandLineOptions) {
  LaunchOptions options =
      launchOptionsFromArguments({"--tablet", "--url", "kmsgr:sendim?bob", "--push-u", "carol", "--local-notification", "ResumeCall"});
  EXPECT_EQ(options.url, std::optional<std::string>("kmsgr:sendim?bob"));
  ASSERT_TRUE(options.remoteNotification);
  EXPECT_EQ(*options.remoteNotification->find("u")->asString(), "carol");
  ASSERT_TRUE(options.localNotification);
  EXPECT_TRUE(options.localNotification->contains("ResumeCall"));
}

// Two buttons differ in tag and position: offline, the tap on 101011 is swallowed and raises the
// alert, while 101010 gets through. The activity counter is set to zero before each offline tap,
// so each check covers that tap alone.
TEST_F(Launch, OfflineTheGuardedTapIsDroppedWithTheAlertAndActivityIsCounted) {
  launch();
  auto root = window->subviews().front();
  int guardedTaps = 0, exemptTaps = 0;
  auto guarded = ui::Button::create(ui::Rect(10, 100, 100, 40));
  guarded->setTag(101011);
  // The target is passed as a weak pointer, so registering the button as its own target does not
  // make it own itself.
  guarded->addTarget(std::weak_ptr<void>(guarded), [&](ui::Control&, const ui::Event*) { ++guardedTaps; }, ui::kTouchUpInside);
  auto exempt = ui::Button::create(ui::Rect(10, 200, 100, 40));
  exempt->setTag(101010);
  exempt->addTarget(std::weak_ptr<void>(exempt), [&](ui::Control&, const ui::Event*) { ++exemptTaps; }, ui::kTouchUpInside);
  window->addSubview(guarded);
  window->addSubview(exempt);

  driver->setReachable(fnd::Reachability::NotReachable);
  // The delegate learns of the change through queued work, so it must run before
  // networkConnectionDown() and the taps are checked.
  driver->runUntilIdle();
  ASSERT_TRUE(delegate->networkConnectionDown());
  activity = 0;
  driver->tap(*guarded);
  EXPECT_EQ(guardedTaps, 0);
  ASSERT_TRUE(driver->alert());
  EXPECT_EQ(driver->alert()->title(), "No Internet Connection");
  EXPECT_EQ(ui::AlertView::visibleAlerts().size(), 1u);  // one alert for the whole tap
  EXPECT_EQ(activity, 0);
  driver->clickAlertButton("Continue");

  activity = 0;
  driver->tap(*exempt);
  EXPECT_EQ(exemptTaps, 1);
  EXPECT_EQ(activity, 0);  // 101010 is not user activity
  // A shake counts as activity although no control is touched, and the connection is still down at
  // this point.
  driver->shake();
  EXPECT_EQ(activity, 1);

  driver->setReachable(fnd::Reachability::ReachableViaWiFi);
  driver->runUntilIdle();
  driver->tap(*guarded);
  EXPECT_EQ(guardedTaps, 1);
  // The count stood at 1 after the shake and was not reset, so anything above 1 comes from this
  // tap; how much one tap adds is left open.
  EXPECT_GT(activity, 1);
  (void)root;
}

// Goes to the background twice, first with an empty user name and then as a connected alice.
// Monitoring stops and the 600 keep-alive is asked for even without a user, but the store is saved
// only in the second round.
TEST_F(Launch, BackgroundSavesOnlyWithAUserAndAlwaysStopsMonitoring) {
  user = "";
  launch();
  EXPECT_TRUE(delegate->monitoringNetwork());
  delegate->applicationDidEnterBackground();
  EXPECT_FALSE(delegate->monitoringNetwork());
  EXPECT_TRUE(called("keepAlive 600"));
  EXPECT_FALSE(called("saveStore"));

  // The calls are not cleared between the rounds. saveStore was just shown to be absent, so
  // finding it below proves that the second round made it.
  user = "alice";
  connected = true;
  delegate->applicationWillEnterForeground();
  EXPECT_TRUE(delegate->monitoringNetwork());
  // Picks a tab other than the first, so the stored 2 must come from this selection.
  delegate->selectTabIndex(2);
  delegate->applicationDidEnterBackground();
  EXPECT_TRUE(called("saveSessionState"));
  EXPECT_TRUE(called("saveStore"));
  auto preferences = base::VLAppPreferences::sharedPreferences();
  EXPECT_EQ(preferences->selectedTab(), 2);
  EXPECT_TRUE(preferences->lastRunDate().has_value());
  EXPECT_TRUE(preferences->contactSyncStatus());
}

// Posts the same notification under both settings in one launch, so the delegate has to read the
// preference at each connection and set shake-to-edit to its opposite, in both directions.
TEST_F(Launch, ShakeToEditFollowsShakeToBuzzWhenMessagingConnects) {
  launch();
  auto preferences = base::VLAppPreferences::sharedPreferences();
  for (bool buzz : {true, false}) {
    preferences->setShakeToBuzz(buzz);
    fnd::NotificationCenter::defaultCenter().post("connectorIMKorviConnectedSuccessfully");
    EXPECT_EQ(ui::Application::shared().applicationSupportsShakeToEdit(), !buzz);
  }
}

// Calls the reporting function directly, with no exception in flight, so the message is the fixed
// text "Crash". The event is looked for at the end of the list because the shared analytics may
// already hold others.
TEST_F(Launch, AnUncaughtExceptionIsReportedAsACrash) {
  VLApplication::reportUncaughtException();
  ASSERT_FALSE(Analytics::shared().events().empty());
  EXPECT_EQ(Analytics::shared().events().back().name, "Uncaught");
  EXPECT_EQ(Analytics::shared().events().back().parameters.at("message"), "Crash");
}

// ---- screen switching ----

TEST_F(Launch, SwitchingToTheTabsWaitsThenFlips) {
  credentials = false;
  launch();
  EXPECT_EQ(shownTitle(), "sign-in");
  calls.clear();
  delegate->switchToMainUI();
  // The steps close in on the two moments: the connectors load between 0.29 and 0.31 s, and
  // startLoading comes between 1.28 and 1.32 s, when the flip has ended.
  driver->advance(0.29);
  EXPECT_FALSE(called("loadConnectors"));
  driver->advance(0.02);
  EXPECT_TRUE(called("loadConnectors"));
  EXPECT_TRUE(called("setMe alice"));
  // The contacts start over as the flip begins: the list turning in shows
  // the stored buddies, not an empty table.
  EXPECT_TRUE(called("resetContacts"));
  EXPECT_FALSE(called("startLoading"));
  driver->advance(0.97);
  EXPECT_FALSE(called("startLoading"));
  driver->advance(0.04);
  EXPECT_TRUE(called("startLoading"));
  EXPECT_EQ(shownTitle(), "tabs");
  EXPECT_EQ(delegate->loginViewController(), nullptr);

  // Again while shown: the connectors and `me` only.
  calls.clear();
  // Comparing the complete list shows that a repeated switch neither resets the contacts nor
  // starts loading again, even 2 s later.
  delegate->switchToMainUI();
  driver->advance(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"loadConnectors", "setMe alice"}));
}

// The sign-in screen stays while the contact list cannot be shown yet: the
// flip to the tabs, and the contacts' new start before it, wait for the list
// (or, when it never comes, for the longest wait).
TEST_F(Launch, TheFlipToTheTabsWaitsForTheContactList) {
  struct Case {
    const char* name;
    double listedAfter;  // seconds after the switch's delay; < 0: never
    // Seconds after the switch's delay at which resetContacts, the sign that the flip begins, is
    // expected.
    double flipsAfter;
  };
  // The seam captures this flag by reference, so a change made inside the loop is seen the next
  // time the delegate looks.
  bool listed = false;
  seams.contactsListed = [&listed] { return listed; };
  credentials = false;
  for (const Case& c : {Case{"listed at once", 0, 0}, Case{"listed after 2 s", 2, 2},
                        Case{"never listed", -1, VLAppDelegate::kContactsListWait}}) {
    SCOPED_TRACE(c.name);
    listed = c.listedAfter == 0;
    ui::Application::shared().resetForTesting();
    launch();
    calls.clear();
    delegate->switchToMainUI();
    // Goes just past the delay: the connectors load at once, whether or not the list is ready.
    driver->advance(VLAppDelegate::kSwitchDelay + 0.01);
    EXPECT_TRUE(called("loadConnectors"));
    double waited = 0;
    // Moves on by one look at a time until the flip begins. The extra second ends the loop if it
    // does not come, and the comparison below then fails.
    while (!called("resetContacts") && waited < VLAppDelegate::kContactsListWait + 1) {
      EXPECT_EQ(shownTitle(), "sign-in") << "at " << waited << " s";
      // The small margin absorbs rounding in the summed steps. In the 2 s row the flag turns true
      // at about 2 s and is noticed by a later look, so `waited` ends slightly above 2; hence the
      // tolerance of two looks.
      if (c.listedAfter > 0 && waited + 1e-6 >= c.listedAfter) listed = true;
      driver->advance(VLAppDelegate::kContactsListLook);
      waited += VLAppDelegate::kContactsListLook;
    }
    EXPECT_NEAR(waited, c.flipsAfter, 2 * VLAppDelegate::kContactsListLook);
    // The flip's first frame: the tabs show, the sign-in screen is let go at its end.
    EXPECT_EQ(shownTitle(), "tabs");
    EXPECT_NE(delegate->loginViewController(), nullptr);
    EXPECT_FALSE(called("startLoading"));
    driver->advance(VLAppDelegate::kFlipDuration + 0.05);
    EXPECT_TRUE(called("startLoading"));
    EXPECT_EQ(delegate->loginViewController(), nullptr);
  }
}

// Signing out while the sign-in waits for the contact list: no flip to the
// tabs comes after it.
TEST_F(Launch, ASignOutWhileWaitingForTheContactListKeepsTheSignInScreen) {
  credentials = false;
  seams.contactsListed = [] { return false; };
  launch();
  delegate->switchToMainUI();
  // Stops one second into the wait, with the connectors' delay over and the list still missing.
  driver->advance(VLAppDelegate::kSwitchDelay + 1);
  delegate->switchToLoginUI();
  calls.clear();
  // Covers the longest wait and a whole flip, so a switch to the tabs still pending would have
  // shown itself by now.
  driver->advance(VLAppDelegate::kContactsListWait + VLAppDelegate::kFlipDuration + 1);
  EXPECT_FALSE(called("resetContacts"));
  EXPECT_EQ(shownTitle(), "sign-in");
}

TEST_F(Launch, TheTabsOfPhoneAndTabletAndTheStoredTab) {
  struct Case {
    ui::Idiom idiom;
    long stored;
    size_t tabs;
    int selected;
    bool split;
  };
  // A stored tab counts only if it is a valid index, otherwise the first tab is selected. The
  // phone has four tabs, so 3 is kept and 4 becomes 0; the tablet has three tabs and a split view,
  // so 2 is kept and 3 becomes 0.
  for (const Case& c : {Case{ui::Idiom::Phone, 4, 4, 0, false}, Case{ui::Idiom::Phone, 3, 4, 3, false},
                        Case{ui::Idiom::Pad, 2, 3, 2, true}, Case{ui::Idiom::Pad, 3, 3, 0, true}}) {
    ui::Application::shared().resetForTesting();
    if (c.idiom == ui::Idiom::Pad) {
      ui::DeviceProfile profile = ui::Device::current().profile();
      profile.idiom = ui::Idiom::Pad;
      ui::Device::current().setProfile(profile);
    }
    // Both the idiom and the stored tab must be in place before the launch, which builds the tabs
    // from them.
    base::VLAppPreferences::sharedPreferences()->setSelectedTab(c.stored);
    launch();
    EXPECT_EQ(delegate->tabBarController()->viewControllers().size(), c.tabs);
    EXPECT_EQ(delegate->tabBarController()->selectedIndex(), c.selected);
    EXPECT_EQ(delegate->splitViewController() != nullptr, c.split);
    EXPECT_EQ(delegate->tabBarController()->viewControllers()[0]->title(), "Contacts");
  }
}

// The saving and clearing happen while the notification is being posted, before the clock moves,
// and in a fixed order: the unread counts are saved before the chats are reset and the store is
// disposed of. The screen follows later: at 0.31 s the main view still exists, and at 1.31 s it
// and the tab bar controller are gone.
TEST_F(Launch, DisconnectionReturnsToSignInWithTheSlowControlAnimation) {
  launch();
  calls.clear();
  fnd::NotificationCenter::defaultCenter().post("connectorIMKorviDisconnected");
  EXPECT_EQ(calls, (std::vector<std::string>{"saveUnreadMessageCounts", "resetChats", "disposeStore"}));
  driver->advance(0.31);
  EXPECT_TRUE(called("clearUnreadCount"));
  EXPECT_NE(delegate->mainView(), nullptr);
  driver->advance(1.0);
  EXPECT_EQ(shownTitle(), "sign-in");
  EXPECT_EQ(delegate->mainView(), nullptr);
  EXPECT_EQ(delegate->tabBarController(), nullptr);
}

TEST_F(Launch, ModeSixOfTheAvailabilityBarDisablesTheTabBar) {
  launch();
  // The notification carries no mode, so the delegate must fetch the current one itself. Going 6,
  // 0, 6, 3 shows that the lock is released and can be set again.
  for (int mode : {6, 0, 6, 3}) {
    barMode = mode;
    fnd::NotificationCenter::defaultCenter().post("VLAvailabilityBarModeChanged");
    EXPECT_EQ(delegate->tabBarController()->tabBar()->isUserInteractionEnabled(), mode != 6);
  }
}

TEST_F(Launch, UnlockAndBackWithTheSignInNotice) {
  credentials = false;
  launch();
  delegate->switchToUnlockAccountUI();
  driver->advance(1.4);
  EXPECT_EQ(shownTitle(), "unlock");
  EXPECT_EQ(delegate->loginViewController(), nullptr);
  auto page = delegate->unlockAccountViewController();
  ASSERT_TRUE(page);
  // Reaching the return URL means the account was unblocked: the page refuses to load it, and the
  // delegate shows the notice and goes back to sign-in.
  EXPECT_FALSE(page->shouldStartLoad(*page->unlockWebView(), KPUnlockAccountWebViewController::returnURL()));
  ASSERT_TRUE(driver->alert());
  EXPECT_EQ(driver->alert()->title(), "Sign In");
  EXPECT_EQ(driver->alert()->message(), "Your account is now unblocked. Please login to continue.");
  driver->advance(1.1);
  EXPECT_EQ(shownTitle(), "sign-in");
  EXPECT_EQ(delegate->unlockAccountViewController(), nullptr);

  // Cancelled: back without the notice.
  driver->clickAlertButton("Continue");
  delegate->switchToUnlockAccountUI();
  driver->advance(1.4);
  delegate->unlockAccountViewController()->cancelUnlockAccountAction();
  driver->advance(1.1);
  EXPECT_EQ(shownTitle(), "sign-in");
  // The earlier notice was dismissed, so an alert here could only come from the cancelled visit.
  EXPECT_FALSE(driver->alert());
}

// The first tap opens the popover, the second closes and forgets it, and the third makes a new
// one, which the disconnection then closes at once while the tabs are still showing.
TEST_F(Launch, TheSettingsGearTappedThreeTimesAndPopoversClosedBeforeTheFlip) {
  ui::DeviceProfile profile = ui::Device::current().profile();
  profile.idiom = ui::Idiom::Pad;
  ui::Device::current().setProfile(profile);
  launch();
  auto item = ui::BarButtonItem::withTitle("gear");
  delegate->showSettingsPopoverForItem(item);
  // Holding on to the first controller allows its visibility to be checked after the delegate
  // drops it, and keeps its address from being reused, so the later inequality is meaningful.
  auto first = delegate->settingsPopoverController();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isPopoverVisible());
  EXPECT_EQ(delegate->currentVisiblePopoverController(), first);
  delegate->showSettingsPopoverForItem(item);
  EXPECT_FALSE(first->isPopoverVisible());
  EXPECT_EQ(delegate->settingsPopoverController(), nullptr);
  delegate->showSettingsPopoverForItem(item);
  ASSERT_TRUE(delegate->settingsPopoverController());
  EXPECT_NE(delegate->settingsPopoverController(), first);
  auto open = delegate->settingsPopoverController();
  EXPECT_TRUE(open->isPopoverVisible());

  fnd::NotificationCenter::defaultCenter().post("connectorIMKorviDisconnected");
  EXPECT_FALSE(open->isPopoverVisible());  // closed at once, before the flip
  EXPECT_EQ(shownTitle(), "tabs");
  driver->advance(1.4);
  EXPECT_EQ(shownTitle(), "sign-in");
}

TEST_F(Launch, EraseSignsOutFirstAndARestartIsSignedOutWithPresenceZero) {
  connected = true;
  // The received files go while the preferences, whose records name them, are still there.
  std::optional<std::string> settingWhenReceivedFilesGo;
  // Reads the setting at the very moment the files are erased; "kept?" therefore proves that the
  // preferences had not been wiped yet.
  seams.eraseReceivedFiles = [&] { settingWhenReceivedFilesGo = fnd::UserDefaults::standard().string("someSetting"); };
  launch();
  fnd::UserDefaults& defaults = fnd::UserDefaults::standard();
  defaults.set("someSetting", fnd::Value("kept?"));
  defaults.set("fullPresenceState", fnd::Value(2));
  // Writes the values to the file, so the restart check below has something on disk that the erase
  // must remove.
  defaults.synchronize();
  // An installed response cache is emptied too (the program itself installs none).
  auto cache = std::make_shared<toolkit::URLCache>(1 << 16, 1 << 16, fnd::Paths::caches() / "erase-test");
  toolkit::URLCache::setShared(cache);
  toolkit::CachedURLResponse cached;
  cached.mimeType = "image/png";
  cached.data = "picture";
  fnd::HttpRequest cachedRequest;
  cachedRequest.url = "http://example.invalid/picture.png";
  cache->storeCachedResponse(cached, cachedRequest);
  bool willReset = false;
  fnd::ObserverHandle observer(fnd::NotificationCenter::defaultCenter(),
                               fnd::NotificationCenter::defaultCenter().addObserver(
                                   "AppWillResetAllData", nullptr, [&](const fnd::Notification&) { willReset = true; }));
  delegate->resetAllDataAndSettings();
  EXPECT_TRUE(willReset);
  EXPECT_TRUE(called("signOutAndReset"));
  EXPECT_TRUE(called("eraseStores"));
  EXPECT_EQ(settingWhenReceivedFilesGo, "kept?");
  EXPECT_FALSE(cache->cachedResponseExistsForRequest(cachedRequest));
  EXPECT_EQ(cache->currentDiskUsage(), 0u);
  // The shared cache outlives this test, so it is uninstalled once its emptiness has been checked.
  toolkit::URLCache::setShared(nullptr);
  driver->advance(1.4);
  EXPECT_EQ(shownTitle(), "sign-in");

  // A restarted process reads the file afresh.
  fnd::UserDefaults restarted(defaults.file());
  EXPECT_FALSE(restarted.string("someSetting").has_value());
  // The value was 2 before the erase, so 0 shows that the old presence did not survive in the
  // file.
  EXPECT_EQ(restarted.integer("fullPresenceState"), 0);
}

}  // namespace
}  // namespace shell
