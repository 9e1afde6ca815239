// The launch fixture: an application delegate with recording seams on the
// manual clock, launched by launch(); the shown screen by name.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fnd/bundle.h"
#include "fnd/notification.h"
#include "fnd/user_defaults.h"
#include "shell/analytics.h"
#include "shell/app_delegate.h"
#include "shell/kill_switch.h"
#include "shell/remote_hosts.h"
#include "ui_fixture.h"

namespace shell {

// Wraps an application delegate in callbacks that either answer from a field of the fixture or
// append a line to one shared list. The constructor clears process-wide state and fills seams but
// creates no delegate, so a test can still change seams or fields before it calls launch(). The
// callbacks read the fields when they run, so a field changed after launch() also counts at the
// next call. Tests then compare the recorded lines and the name shownTitle() gives the shown view,
// which needs launch() to have run first.
class Launch : public ui::testing::UiFixture {
 protected:
  Launch() {
    fnd::Bundle::resetOverrides();
    // No content host: the remote switches fail fast and do nothing.
    fnd::Bundle::setLocalized("URLs", hosts::kEOLPrefix, "http://127.0.0.1:1/");
    fnd::Bundle::setLocalized("URLs", hosts::kAnalyticsPrefix, "http://127.0.0.1:1/");
    KillSwitch::resetForTesting();
    Analytics::shared().resetForTesting();
    fnd::UserDefaults::standard().resetPersistentDomain();
    seams.haveCredentials = [this] { return credentials; };
    seams.userName = [this] { return user; };
    seams.hasActiveCall = [this] { return activeCall; };
    seams.continueIncomingCall = [this] { record("continueIncomingCall"); };
    seams.loadConnectors = [this] { record("loadConnectors"); };
    seams.setMe = [this](const std::string& name) { record("setMe " + name); };
    seams.startLoading = [this] { record("startLoading"); };
    seams.backendConnected = [this] { return connected; };
    seams.saveSessionState = [this] { record("saveSessionState"); };
    // connected goes false before the post, so an observer that reacts by asking backendConnected
    // already reads false.
    seams.signOutAndReset = [this] {
      record("signOutAndReset");
      connected = false;
      fnd::NotificationCenter::defaultCenter().post("connectorIMKorviDisconnected");
    };
    seams.userActivity = [this] { ++activity; };
    seams.resetChats = [this] { record("resetChats"); };
    seams.saveUnreadMessageCounts = [this] { record("saveUnreadMessageCounts"); };
    seams.clearUnreadCount = [this] { record("clearUnreadCount"); };
    seams.resetContacts = [this] { record("resetContacts"); };
    seams.saveStore = [this] { record("saveStore"); };
    seams.disposeStore = [this] { record("disposeStore"); };
    seams.eraseStores = [this] { record("eraseStores"); };
    seams.availabilityBarMode = [this] { return barMode; };
    // The seconds lose their fraction: 600.9 is recorded as "keepAlive 600".
    seams.keepAliveHandler = [this](double seconds) { record("keepAlive " + std::to_string(int(seconds))); };
  }
  // The callbacks capture this, and calls is declared after delegate, so member destruction would
  // end the list first. Letting the delegate go here keeps the fields alive for whatever it still
  // calls on its way out.
  ~Launch() override {
    VLApplication::uninstall();
    delegate.reset();
    fnd::Reachability::forceStatus(std::nullopt);
    KillSwitch::resetForTesting();
    fnd::Bundle::resetOverrides();
  }

  void record(std::string what) { calls.push_back(std::move(what)); }
  // Compares whole lines: after setMe("alice"), "setMe alice" is found and "setMe" is not.
  bool called(const std::string& what) const { return std::find(calls.begin(), calls.end(), what) != calls.end(); }

  std::shared_ptr<VLAppDelegate> launch(const LaunchOptions& options = {}) {
    delegate = VLAppDelegate::create(seams);
    VLApplication::install(delegate);
    ui::Application::shared().setOwnURLScheme("xx-kmsgr", [this](const std::string& url) {
      schemeURLs.push_back(url);
      return true;
    });
    EXPECT_TRUE(delegate->didFinishLaunchingWithOptions(options));
    // The driver must act on the window the delegate made; if it made none, the fixture's own
    // window stays in use.
    if (delegate->window()) window = delegate->window();
    driver = std::make_unique<ui::TestDriver>(window, clock);
    return delegate;
  }

  // No shown view gives an empty string, and a view that is none of the three known ones gives
  // "other". Each owner is tested for null before its view is compared.
  std::string shownTitle() const {
    auto shown = delegate->shownView();
    if (!shown) return "";
    if (delegate->mainView() && shown == delegate->mainView()) return "tabs";
    if (delegate->loginViewController() && shown == delegate->loginViewController()->view()) return "sign-in";
    if (delegate->unlockAccountViewController() && shown == delegate->unlockAccountViewController()->view()) return "unlock";
    return "other";
  }

  VLAppDelegateSeams seams;
  std::shared_ptr<VLAppDelegate> delegate;
  std::vector<std::string> calls;
  std::vector<std::string> schemeURLs;  // the application's own URLs it was asked to open
  bool credentials = true;
  std::string user = "alice";
  bool activeCall = false;
  bool connected = false;
  int activity = 0;
  int barMode = 0;
};

}  // namespace shell
