// The launch over the messenger core end to end, against the messenger,
// token-login and content doubles on loopback: an empty home starts at the
// sign-in screen and flips to the tabs once the program's own password
// sign-in (--password) succeeded; the service's
// code 28 brings sign-in back; a second start opens the tabs at once; a URL
// given at launch asks for that conversation. The SDL window, under the
// offscreen video driver, shows the pixels of the headless PNG. The device's
// pushes reach the application delegate.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cmath>
#include <vector>

#include "base/app_preferences.h"
#include "base/application_delegate.h"
#include "calls/vl_media_controller_delegate.h"
#include "calls/vl_swipe_menu_view_controller.h"
#include "chat/vl_chat_view_controller.h"
#include "end_to_end_fixture.h"
#include "fnd/paths.h"
#include "launch.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_connector_im_korvi.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/popover_controller.h"
#include "ui/tab_bar_controller.h"

namespace {

using messenger_e2e::sameOnScreen;
using messenger_e2e::ScopedEnv;
class LaunchEndToEnd : public messenger_e2e::ProgramEndToEnd {
 protected:
  // A first start that signs in, then a second start (the session saved)
  // given the URL.
  void startAgainWith(const std::string& url) {
    run();
    ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); }));
    endRun();
    shell::LaunchOptions options;
    options.url = url;
    run(options);
  }
};

TEST_F(LaunchEndToEnd, SignInFlipsToTheTabsAndCode28BringsSignInBack) {
  run();
  EXPECT_TRUE(said("screen: sign-in"));
  EXPECT_FALSE(launch_->showingTabs());
  // The launch asked for the analytics identifier and the end-of-life file.
  EXPECT_GE(content_.requestCount(), 2u);

  ASSERT_TRUE(waitFor([&] { return said("screen: tabs") && contactListTaken(); }));
  advance(fnd::Ms(1400));  // 0.3 s, then the 1.0 s flip
  ASSERT_TRUE(waitFor([&] { return launch_->showingTabs(); }));
  const std::string png = (fnd::Paths::home() / "tabs.png").string();
  ASSERT_TRUE(launch_->snapshot(png));
  EXPECT_TRUE(ui::Image::load(png));

  // The service ends the session: back to sign-in.
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); }));
  messenger_->script("GET", "/v1/notifications", {401, R"({"error":{"code":28}})"}, 5);
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(5000));
    return said("screen: sign-in") && !launch_->showingTabs();
  }));
}

// With the messenger double's push gateway named, as make run names it: the
// token the gateway gave the device is registered with the service, a push
// for what is queued reaches the backend through the application delegate
// (the next poll comes at most 8 s after the last) without a line of its own
// on the terminal, and the session's end closes the device's connection.
TEST_F(LaunchEndToEnd, TheDevicesPushesReachTheDelegateUntilTheSessionEnds) {
  MessengerDouble::Options options;
  options.pushPort = 0;
  messenger_ = std::make_unique<MessengerDouble>(options);
  messenger_->playDemo();
  pushHost_ = "127.0.0.1:" + std::to_string(messenger_->pushPort());
  run();
  // The double records a request as it comes and takes the token after: a
  // message queued in between is owed no push.
  ASSERT_TRUE(waitFor([&] { return contactListTaken() && !messenger_->registeredPushToken().empty(); }))
      << "no device token was registered";
  const auto registered = requestsTo("POST", "/v1/alertchannel/apns");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(messenger_double::Json::parse(registered[0].body).value("deviceToken", std::string()).size(), 16u)
      << registered[0].body;
  EXPECT_EQ(messenger_->pushDevices(), 1u);

  const messaging::VLBackendPollSchedule& schedule = messaging::VLBackendIMKorvi::sharedBackend()->pollSchedule();
  EXPECT_FALSE(schedule.receivingPushNotifications());
  messenger_->say("bob", "are you there?");
  ASSERT_TRUE(waitFor([&] { return schedule.receivingPushNotifications(); }))
      << "the push did not reach the backend: " << messenger_->pushesSent() << " sent";
  EXPECT_TRUE(!schedule.hasScheduledPoll() || schedule.secondsUntilNextPoll() <= 8) << schedule.secondsUntilNextPoll();
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(1000));
    return said("message from bob: are you there?");
  }));
  // The person reads the message; the push that brought it is the
  // program's own business.
  EXPECT_EQ(saidStartingWith("push"), "");

  // The service ends the session: the device's connection ends too.
  messenger_->script("GET", "/v1/notifications", {401, R"({"error":{"code":28}})"}, 5);
  ASSERT_TRUE(waitFor([&] {
    advance(fnd::Ms(1000));
    return said(messenger::kSaidSignedOut) && messenger_->pushDevices() == 0;
  })) << messenger_->pushDevices() << " devices connected";
}

TEST_F(LaunchEndToEnd, ASecondStartOpensTheTabsAtOnceAndAURLAsksForTheConversation) {
  ASSERT_NO_FATAL_FAILURE(startAgainWith("kmsgr:sendim?bob&m=hi+there"));
  EXPECT_TRUE(said("screen: tabs"));
  EXPECT_TRUE(launch_->showingTabs());
  // The program's own wiring opens bob's conversation with the text in its
  // input bar, unsent.
  auto screen = chat::VLChatViewController::currentController();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(screen->chat() && screen->chat()->remoteIdentity());
  EXPECT_EQ(screen->chat()->remoteIdentity()->rawID(), "bob");
  screen->view();
  ASSERT_TRUE(screen->inputBar());
  EXPECT_EQ(screen->inputBar()->text(), "hi there");
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); }));
}

// The pull-down menu of bob's conversation (opened by a URL at the second
// start), as the program makes it: its Voice button places a call to bob
// through the call manager.
TEST_F(LaunchEndToEnd, TheConversationMenusVoiceButtonCallsTheOtherSide) {
  ASSERT_NO_FATAL_FAILURE(startAgainWith("kmsgr:sendim?bob"));
  ASSERT_TRUE(waitFor([&] { return said(messenger::kSaidSignedIn); }));
  auto screen = chat::VLChatViewController::currentController();
  ASSERT_TRUE(screen);
  screen->view();
  auto menu = std::dynamic_pointer_cast<calls::VLSwipeMenuViewController>(screen->commOptionsController());
  ASSERT_TRUE(menu);
  menu->pressedVoiceButton();
  ASSERT_TRUE(waitFor([&] { return said("call screen: calling bob"); }));
  auto call = calls::VLMediaControllerDelegate::sharedDelegate()->activeCall();
  ASSERT_TRUE(call);
  call->hangup();
}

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

// The phone and the tablet, signed in while the SDL host drives the run loop:
// the window is the screen's size and shows exactly the PNG drawn headless.
TEST(WindowPosition, ReadsTwoNumbersOrNothing) {
  struct Case {
    const char* text;
    std::optional<std::pair<int, int>> position;
  } cases[] = {
      {"0,0", std::pair{0, 0}},     {"340,12", std::pair{340, 12}}, {"340", std::nullopt},
      {"340,12x", std::nullopt},    {"-5,0", std::nullopt},         {"", std::nullopt},
      {"1,999999", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(messenger::windowPosition(c.text), c.position) << c.text;
}

TEST(WindowScale, ReadsOneNumberInItsRangeOrNothing) {
  struct Case {
    const char* text;
    std::optional<double> scale;
  } cases[] = {
      {"1", 1.0},   {"0.878", 0.878}, {"0.25", 0.25},   {"4", 4.0},      {"0.2", std::nullopt},
      {"5", std::nullopt}, {"0.8x", std::nullopt}, {"", std::nullopt}, {"nan", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(messenger::windowScale(c.text), c.scale) << c.text;
}

TEST_F(LaunchEndToEnd, TheOffscreenWindowShowsTheHeadlessPNG) {
  ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
  for (bool tablet : {false, true}) {
    SCOPED_TRACE(tablet ? "tablet" : "phone");
    messenger::useDevice(tablet);
    run();
    auto host = launch_->openWindow(true);
    ASSERT_TRUE(host->isOpen()) << host->error();
    // Only the host's steps serve the main run loop from here on, as in the program.
    ASSERT_TRUE(stepUntil(*host, [&] { return said("screen: tabs") && contactListTaken(); }));
    clock_->advance(fnd::Ms(1400));  // 0.3 s, then the 1.0 s flip
    ASSERT_TRUE(stepUntil(*host, [&] { return launch_->showingTabs(); }));
    host->step();
    const ui::Image shown = host->readBack();
    const ui::Size screen = ui::Device::current().profile().screenSize;
    EXPECT_EQ(shown.pixelWidth(), static_cast<int>(screen.width));
    EXPECT_EQ(shown.pixelHeight(), static_cast<int>(screen.height));
    EXPECT_EQ(differsFromHeadless(*host, tablet ? "tablet.png" : "phone.png"), 0);
    host.reset();
    endRun();
  }
}

// The phone turned as Ctrl+R turns it, with bob's conversation open (a URL
// at the second start): with Landscape Keyboard on the conversation takes
// either side, never upside down, and the window turns with it, showing the
// headless PNG; switched off, or back on the list, the phone stays upright.
// Left while turned, the conversation's list comes upright at once, the
// device still on its side.
TEST_F(LaunchEndToEnd, ThePhonesWindowTurnsWhereTheScreenAllowsIt) {
  ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
  ASSERT_NO_FATAL_FAILURE(startAgainWith("kmsgr:sendim?bob"));
  auto host = launch_->openWindow(true);
  ASSERT_TRUE(host->isOpen()) << host->error();
  auto screen = chat::VLChatViewController::currentController();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(stepUntil(*host, [&] { return screen->isViewLoaded() && screen->view()->window(); }));
  auto preferences = base::VLAppPreferences::sharedPreferences();
  const auto navigation = screen->navigationController();
  ASSERT_TRUE(navigation);

  using D = ui::DeviceOrientation;
  const struct {
    const char* what;
    std::function<void()> before;
    D device;
    bool landscape;  // the window on its side afterwards
    const char* png;
  } turns[] = {
      {"the conversation to the left", nullptr, D::LandscapeLeft, true, "phone_turn_1_left.png"},
      {"never upside down: it stays on its side", nullptr, D::PortraitUpsideDown, true, "phone_turn_2_not_upside_down.png"},
      {"to the right", nullptr, D::LandscapeRight, true, "phone_turn_3_right.png"},
      {"upright again", nullptr, D::Portrait, false, "phone_turn_4_upright.png"},
      {"Landscape Keyboard off", [&] { preferences->setAllowHorizontalKeyboard(false); }, D::LandscapeLeft, false,
       "phone_turn_5_landscape_keyboard_off.png"},
      {"on again, upright", [&] { preferences->setAllowHorizontalKeyboard(true); }, D::Portrait, false,
       "phone_turn_6_upright.png"},
      {"turned, then back on the list: upright at once",
       [&] {
         ui::Device::current().setOrientation(D::LandscapeRight);
         host->step();
         EXPECT_TRUE(ui::isLandscape(ui::Application::shared().statusBarOrientation())) << "the conversation turned";
         // The back button of the conversation's own bar in landscape.
         ASSERT_TRUE(driver_->tapText(navigation->navigationBar()->items().front()->title()))
             << ui::TestDriver::textListing(driver_->drawnTexts());
         host->step();
         EXPECT_EQ(navigation->topViewController(), navigation->viewControllers().front()) << "the list";
       },
       D::LandscapeRight, false, "phone_turn_7_list_after_the_turned_conversation.png"},
      {"back on the list",
       [&] {
         navigation->popToRootViewController(false);
         host->step();
       },
       D::LandscapeLeft, false, "phone_turn_8_list.png"},
  };
  for (const auto& t : turns) {
    SCOPED_TRACE(t.what);
    if (t.before) t.before();
    ui::Device::current().setOrientation(t.device);
    host->step();
    EXPECT_EQ(ui::isLandscape(ui::Application::shared().statusBarOrientation()), t.landscape);
    const ui::Image shown = host->readBack();
    EXPECT_EQ(shown.pixelWidth(), t.landscape ? 480 : 320);
    EXPECT_EQ(shown.pixelHeight(), t.landscape ? 320 : 480);
    EXPECT_TRUE(shown.writePNG(testsupport::outputPath(t.png)));
    EXPECT_EQ(differsFromHeadless(*host, t.png), 0);
  }
  screen.reset();
  host.reset();
  endRun();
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
  ASSERT_TRUE(stepUntil(*host, [&] { return said("screen: tabs") && contactListTaken(); }));
  clock_->advance(fnd::Ms(1400));
  ASSERT_TRUE(stepUntil(*host, [&] { return launch_->showingTabs(); }));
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
      // The lists' column and the tab shown in it are laid out to its width,
      // below the status bar (20) and above the tab bar (49).
      EXPECT_EQ(svc->master()->view()->frame().width(), 320);
      auto tabs = launch_->delegate()->tabBarController();
      EXPECT_EQ(tabs->selectedViewController()->view()->frame(), ui::Rect(0, 0, 320, 768 - 20 - 49));
    }
    const std::string png = (fnd::Paths::home() / "turned.png").string();
    ASSERT_TRUE(launch_->snapshot(png));
    ui::Image headless = ui::Image::load(png);
    ui::Image shown = host->readBack();
    ASSERT_TRUE(headless);
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown.pixelWidth(), landscape ? 1024 : 768);
    ASSERT_EQ(shown.pixelHeight(), landscape ? 768 : 1024);
    // The picture is written as the screen is turned: the window's pixels.
    ASSERT_EQ(headless.pixelWidth(), shown.pixelWidth());
    ASSERT_EQ(headless.pixelHeight(), shown.pixelHeight());
    int differing = 0;
    for (int y = 0; y < shown.pixelHeight(); ++y)
      for (int x = 0; x < shown.pixelWidth(); ++x)
        if (!sameOnScreen(shown.pixel(x, y), headless.pixel(x, y))) ++differing;
    EXPECT_EQ(differing, 0);
  }
  host.reset();
  endRun();
}

// The tablet turned through its four orientations while the tabs show, as
// Ctrl+R turns it: upright (either way up) the lists open in a popover from
// the Contacts button, which stands upright under that button in the window
// and takes taps; on their side the lists have their column, and the
// welcome page keeps its label in the middle of the detail pane.
TEST_F(LaunchEndToEnd, TheTabletsPopoverAndWelcomeFollowEveryTurn) {
  // Colours more than 24/255 apart in a channel.
  auto farApart = [](const ui::Color& a, const ui::Color& b) {
    const double limit = 24.0 / 255;
    return std::abs(a.r - b.r) > limit || std::abs(a.g - b.g) > limit || std::abs(a.b - b.b) > limit ||
           std::abs(a.a - b.a) > limit;
  };
  ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
  messenger::useDevice(true);
  run();
  auto host = launch_->openWindow(true);
  ASSERT_TRUE(host->isOpen()) << host->error();
  ASSERT_TRUE(stepUntil(*host, [&] { return said("screen: tabs") && contactListTaken(); }));
  clock_->advance(fnd::Ms(1400));
  ASSERT_TRUE(stepUntil(*host, [&] { return launch_->showingTabs(); }));
  // The lists settle first (the buddies' presence and pictures have come),
  // so each turn compares the same content.
  auto heardOf = [&](const std::string& start) {
    std::lock_guard lock(linesMutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  };
  ASSERT_TRUE(stepUntil(*host, [&] {
    for (const char* buddy : {"bob", "carol", "dave"})
      if (!heardOf(std::string("presence: ") + buddy) || !heardOf(std::string("picture of ") + buddy)) return false;
    return true;
  }));
  host->step();
  auto delegate = launch_->delegate();
  auto svc = delegate->splitViewController();
  ASSERT_TRUE(svc);
  auto detail = std::dynamic_pointer_cast<ui::NavigationController>(svc->detail());
  ASSERT_TRUE(detail);
  auto tabs = delegate->tabBarController();

  const struct {
    ui::DeviceOrientation device;
    const char* png;
  } turns[] = {{ui::DeviceOrientation::Portrait, "tablet_turn_1_portrait.png"},
               {ui::DeviceOrientation::LandscapeLeft, "tablet_turn_2_landscape_left.png"},
               {ui::DeviceOrientation::PortraitUpsideDown, "tablet_turn_3_upside_down.png"},
               {ui::DeviceOrientation::LandscapeRight, "tablet_turn_4_landscape_right.png"}};
  ui::Image uprightPopover;  // what the window shows of the popover in portrait
  ui::Rect popoverArea;      // where, in the interface
  for (const auto& t : turns) {
    SCOPED_TRACE(t.png);
    ui::Device::current().setOrientation(t.device);
    host->step();
    auto main = delegate->mainView();
    const bool landscape =
        t.device == ui::DeviceOrientation::LandscapeLeft || t.device == ui::DeviceOrientation::LandscapeRight;
    std::shared_ptr<ui::PopoverController> popover;
    if (!landscape) {
      auto contacts = detail->viewControllers().front()->navigationItem()->leftBarButtonItem();
      ASSERT_TRUE(contacts && contacts->view());
      ASSERT_TRUE(driver_->tap(*contacts->view()));
      host->step();
      popover = driver_->popover();
      ASSERT_TRUE(popover);
      // Upright under the button, in the interface's coordinates.
      auto content = popover->contentViewController()->view();
      const ui::Point topLeft = content->convertPointTo({0, 0}, main.get());
      const ui::Point topRight = content->convertPointTo({content->bounds().width(), 0}, main.get());
      EXPECT_NEAR(topRight.x - topLeft.x, content->bounds().width(), 0.01);
      EXPECT_NEAR(topRight.y, topLeft.y, 0.01);
      const ui::Rect button = contacts->view()->convertRectTo(contacts->view()->bounds(), main.get());
      EXPECT_GT(topLeft.y, button.maxY());
      EXPECT_LT(topLeft.x, button.midX());
      EXPECT_GT(topRight.x, button.midX());
      // A tap on its second tab reaches it.
      const int before = tabs->selectedIndex();
      const int other = before == 1 ? 0 : 1;
      ASSERT_TRUE(driver_->tap(*tabs->tabBar()->buttonAt(other)));
      EXPECT_EQ(tabs->selectedIndex(), other);
      ASSERT_TRUE(driver_->tap(*tabs->tabBar()->buttonAt(before)));
      host->step();
    } else {
      EXPECT_FALSE(driver_->popover()) << "the lists have their column";
    }
    // The welcome page (picture, title and message) in the middle of the
    // detail pane.
    std::shared_ptr<ui::View> welcome;
    for (const auto& holder : detail->viewControllers().front()->view()->subviews())
      for (const auto& view : holder->subviews())
        if (auto label = std::dynamic_pointer_cast<ui::Label>(view);
            label && label->text() == "Welcome to Korvi! Zevavorad")
          welcome = holder;
    ASSERT_TRUE(welcome) << driver_->dump();
    const ui::Rect page = welcome->superview()->bounds();
    EXPECT_NEAR(welcome->center().y, page.midY(), 0.5);
    EXPECT_NEAR(welcome->center().x, page.midX(), 0.5);

    // What the window shows, upright: the popover is where it was in portrait.
    // (The driver's taps bypass the host, which then sees nothing to redraw.)
    host->render();
    const ui::Image shown = host->readBack();
    ASSERT_TRUE(shown.writePNG(testsupport::outputPath(t.png)));
    if (popover) {
      auto box = popover->popoverView();
      const ui::Rect area = box->convertRectTo(box->bounds(), main.get());
      if (!uprightPopover) {
        popoverArea = area;
        uprightPopover = shown;
      } else {
        EXPECT_NEAR(area.x(), popoverArea.x(), 1e-6);
        EXPECT_NEAR(area.y(), popoverArea.y(), 1e-6);
        EXPECT_NEAR(area.width(), popoverArea.width(), 1e-6);
        EXPECT_NEAR(area.height(), popoverArea.height(), 1e-6);
        int differing = 0;
        for (int y = static_cast<int>(area.minY()); y < static_cast<int>(area.maxY()); ++y)
          for (int x = static_cast<int>(area.minX()); x < static_cast<int>(area.maxX()); ++x)
            if (farApart(shown.pixel(x, y), uprightPopover.pixel(x, y))) ++differing;
        // Text drawn on the turned frame may round its edges differently.
        EXPECT_LT(differing, area.width() * area.height() / 500) << "the popover shows as it did upright";
      }
      popover->dismiss(false);
    }
  }
  host.reset();
  endRun();
}

}  // namespace
