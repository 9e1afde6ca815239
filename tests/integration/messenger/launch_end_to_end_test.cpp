// The launch over the messenger core end to end, against the messenger,
// token-login and content doubles on loopback: an empty home starts at the
// sign-in screen and flips to the tabs once the program's own password
// sign-in (--password) succeeded; the service's
// code 28 brings sign-in back; a second start opens the tabs at once; a URL
// given at launch asks for that conversation. The SDL window, under the
// offscreen video driver, shows the pixels of the headless PNG.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "base/application_delegate.h"
#include "end_to_end_fixture.h"
#include "fnd/paths.h"
#include "launch.h"
#include "messaging/vl_connector_im_korvi.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/image.h"

namespace {

using messenger_e2e::sameOnScreen;
using messenger_e2e::ScopedEnv;
using LaunchEndToEnd = messenger_e2e::ProgramEndToEnd;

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
TEST_F(LaunchEndToEnd, TheOffscreenWindowShowsTheHeadlessPNG) {
  ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
  for (bool tablet : {false, true}) {
    SCOPED_TRACE(tablet ? "tablet" : "phone");
    messenger::useDevice(tablet);
    run();
    auto host = launch_->openWindow(true);
    ASSERT_TRUE(host->isOpen()) << host->error();
    // Only the host's steps serve the main run loop from here on, as in the program.
    ASSERT_TRUE(stepUntil(*host, [&] { return said("screen: tabs"); }));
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
  ASSERT_TRUE(stepUntil(*host, [&] { return said("screen: tabs"); }));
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
