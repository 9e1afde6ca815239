// The SDL host under the offscreen video driver: it opens, shows exactly
// what the headless renderer draws, and a mouse click reaches a button.
#include "ui_sdl/host.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fnd/clock.h"
#include "fnd/notification.h"
#include "fnd/run_loop.h"
#include "ui/application.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/renderer.h"
#include "ui/text_field.h"
#include "ui/view_controller.h"

namespace ui {
namespace {

class HostTest : public ::testing::Test {
 protected:
  HostTest() {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    Application::shared().resetForTesting();
    window = Window::create();
    window->setBackgroundColor(Color::white(0.95));
    window->makeKeyAndVisible();
    auto title = Label::create(Rect(20, 40, 280, 30));
    title->setText("Hello from the host");
    window->addSubview(title);
    button = Button::create(Rect(60, 200, 200, 44));
    button->setTitle("Call");
    button->setTitleColor(Color::whiteColor());
    button->setBackgroundColor(Color::rgb255(40, 160, 60));
    button->layer().cornerRadius = 8;
    window->addSubview(button);
  }
  ~HostTest() override {
    window.reset();
    Application::shared().resetForTesting();
  }
  std::shared_ptr<Window> window;
  std::shared_ptr<Button> button;
};

TEST_F(HostTest, ShowsWhatTheRendererDrawsAndClicksReachButtons) {
  sdl::Host host(window, {"test", 1, true});
  ASSERT_TRUE(host.isOpen()) << host.error();
  host.step();
  EXPECT_GE(host.frames(), 1);

  Image shown = host.readBack();
  Image expected = Renderer::render(*window);
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown.pixelWidth(), expected.pixelWidth());
  ASSERT_EQ(shown.pixelHeight(), expected.pixelHeight());
  int differing = 0;
  for (int y = 0; y < shown.pixelHeight(); ++y)
    for (int x = 0; x < shown.pixelWidth(); ++x)
      if (shown.pixel(x, y) != expected.pixel(x, y)) ++differing;
  EXPECT_EQ(differing, 0);

  int taps = 0;
  button->addTarget(button, [&](Control&, const Event*) { ++taps; }, kTouchUpInside);
  for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
    SDL_Event e{};
    e.type = type;
    e.button.windowID = host.windowId();
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = 160;
    e.button.y = 222;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
  }
  host.step();
  EXPECT_EQ(taps, 1);
  // A close request ends the loop.
  SDL_Event quit{};
  quit.type = SDL_QUIT;
  SDL_PushEvent(&quit);
  EXPECT_FALSE(host.waitAndStep(1));
}

// SDL's desktop backends drop the button press that arrives with the
// window's focus (a click that only focuses) unless told to let it through;
// the release still comes, so such a click would tap nothing. The window
// stands for a touch screen: the host lets the focusing click through, which
// SDL's X11 and Cocoa backends read at each press.
TEST_F(HostTest, AClickThatFocusesTheWindowIsNotDropped) {
  unsetenv("SDL_MOUSE_FOCUS_CLICKTHROUGH");
  SDL_ResetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH);
  ASSERT_FALSE(SDL_GetHintBoolean(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, SDL_FALSE)) << "SDL's default drops it";
  sdl::Host host(window, {"test", 1, true});
  ASSERT_TRUE(host.isOpen()) << host.error();
  EXPECT_TRUE(SDL_GetHintBoolean(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, SDL_FALSE));
}

// The wait between events ends for work posted to the main loop from another
// thread and for the loop's next timer, and otherwise sleeps: a timer a
// fifth of a second away is reached in one or two waits, not by polling
// every frame.
TEST_F(HostTest, PostedWorkAndTimersEndTheWait) {
  sdl::Host host(window, {"test", 1, true});
  ASSERT_TRUE(host.isOpen()) << host.error();
  host.step();

  std::atomic<bool> waiting{false};
  bool ran = false;
  std::thread poster([&] {
    while (!waiting.load()) std::this_thread::yield();
    fnd::RunLoop::main().perform([&] { ran = true; });
  });
  waiting = true;
  while (!ran) host.waitAndStep(-1);
  poster.join();

  bool fired = false;
  auto timer = fnd::RunLoop::main().performAfter(fnd::Ms(200), [&] { fired = true; });
  int waits = 0;
  while (!fired) {
    host.waitAndStep(-1);
    ++waits;
  }
  EXPECT_LE(waits, 3);
}

// Turns with the device and takes a text field's typing.
class Typing : public ViewController {
 public:
  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation) override { return true; }
  void viewDidLoad() override {
    field = TextField::create(Rect(10, 10, 200, 31));
    view()->addSubview(field);
  }
  std::shared_ptr<TextField> field;
};

TEST_F(HostTest, TextKeysAndHotKeysBecomeInput) {
  auto vc = std::make_shared<Typing>();
  window->setRootViewController(vc);
  sdl::Host host(window, {"test", 1, true});
  ASSERT_TRUE(host.isOpen()) << host.error();
  ASSERT_TRUE(vc->field->becomeFirstResponder());
  auto push = [&](SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); };
  SDL_Event text{};
  text.type = SDL_TEXTINPUT;
  text.text.windowID = host.windowId();
  std::snprintf(text.text.text, sizeof text.text.text, "%s", "hé");
  push(text);
  SDL_Event key{};
  key.type = SDL_KEYDOWN;
  key.key.windowID = host.windowId();
  key.key.state = SDL_PRESSED;
  key.key.keysym.sym = SDLK_BACKSPACE;
  push(key);
  host.step();
  EXPECT_EQ(vc->field->text(), "h");

  key.key.keysym.sym = SDLK_r;
  key.key.keysym.mod = KMOD_LCTRL;
  push(key);
  host.step();
  EXPECT_EQ(Device::current().orientation(), DeviceOrientation::LandscapeLeft);
  EXPECT_EQ(Application::shared().statusBarOrientation(), InterfaceOrientation::LandscapeRight);
  EXPECT_EQ(vc->view()->bounds().size, (Size{480, 300}));
}


// A controller that turns and holds a button.
class Turning : public ViewController {
 public:
  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation) override { return true; }
  void viewDidLoad() override {
    view()->setBackgroundColor(Color::rgb255(200, 210, 230));
    button = Button::create(Rect(100, 100, 120, 44));
    button->setBackgroundColor(Color::rgb255(40, 160, 60));
    view()->addSubview(button);
  }
  std::shared_ptr<Button> button;
};

TEST_F(HostTest, TheWindowFollowsTheTurnUprightAndClicksAreMappedBack) {
  auto vc = std::make_shared<Turning>();
  window->setRootViewController(vc);
  sdl::Host host(window, {"test", 1, true});
  ASSERT_TRUE(host.isOpen()) << host.error();
  int taps = 0;
  vc->button->addTarget(vc->button, [&](Control&, const Event*) { ++taps; }, kTouchUpInside);
  for (auto device : {DeviceOrientation::LandscapeLeft, DeviceOrientation::LandscapeRight,
                      DeviceOrientation::PortraitUpsideDown, DeviceOrientation::Portrait}) {
    SCOPED_TRACE(static_cast<int>(device));
    Device::current().setOrientation(device);
    host.step();
    const InterfaceOrientation o = Application::shared().statusBarOrientation();
    ASSERT_EQ(static_cast<int>(o), static_cast<int>(device));
    const bool sideways = isLandscape(o);
    Image shown = host.readBack();
    Image frame = Renderer::render(*window);
    ASSERT_TRUE(shown);
    ASSERT_EQ(shown.pixelWidth(), sideways ? 480 : 320);
    ASSERT_EQ(shown.pixelHeight(), sideways ? 320 : 480);

    // Each shown pixel is the frame's pixel turned back by the interface's turn.
    const Transform back = Transform::rotation(interfaceTurn(o));
    const double w = shown.pixelWidth(), h = shown.pixelHeight();
    int differing = 0;
    for (int y = 0; y < shown.pixelHeight(); ++y)
      for (int x = 0; x < shown.pixelWidth(); ++x) {
        Point q = back.apply(Point{x + 0.5 - w / 2, y + 0.5 - h / 2});
        if (shown.pixel(x, y) != frame.pixel(static_cast<int>(q.x + 160), static_cast<int>(q.y + 240))) ++differing;
      }
    EXPECT_EQ(differing, 0);
    // The button shows upright where the interface has it, under the status bar.
    Point centre = vc->button->convertPointTo(Point{60, 22}, window.get());
    Point onDesktop = back.inverted().apply(Point{centre.x - 160, centre.y - 240});
    onDesktop = {onDesktop.x + w / 2, onDesktop.y + h / 2};
    EXPECT_NEAR(onDesktop.x, 160, 1);
    EXPECT_NEAR(onDesktop.y, 142, 1);

    const int before = taps;
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
      SDL_Event e{};
      e.type = type;
      e.button.windowID = host.windowId();
      e.button.button = SDL_BUTTON_LEFT;
      e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      e.button.x = 160;
      e.button.y = 142;
      ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    host.step();
    EXPECT_EQ(taps, before + 1);
  }
}

// Scaled down to fit a screen smaller than the device, at a scale that
// leaves part pixels: the window is the frame's size at that scale and shows
// it, upright and turned, and a click lands on the button where it shows.
TEST_F(HostTest, AWindowScaledDownShowsTheScaledFrameUprightAndTurned) {
  auto vc = std::make_shared<Turning>();
  window->setRootViewController(vc);
  constexpr double kScale = 0.878;
  sdl::Host host(window, {"test", kScale, true});
  ASSERT_TRUE(host.isOpen()) << host.error();
  int taps = 0;
  vc->button->addTarget(vc->button, [&](Control&, const Event*) { ++taps; }, kTouchUpInside);
  for (auto device : {DeviceOrientation::Portrait, DeviceOrientation::LandscapeLeft, DeviceOrientation::Portrait}) {
    SCOPED_TRACE(static_cast<int>(device));
    Device::current().setOrientation(device);
    host.step();
    const bool sideways = isLandscape(Application::shared().statusBarOrientation());
    ASSERT_EQ(sideways, device != DeviceOrientation::Portrait);
    const int frames = host.frames();
    host.render();
    EXPECT_EQ(host.frames(), frames + 1) << "the scaled frame is taken";
    Image shown = host.readBack();
    ASSERT_TRUE(shown);
    // 320 x 480 points: 280.96 x 421.44 pixels, each part pixel whole.
    EXPECT_EQ(shown.pixelWidth(), sideways ? 422 : 281);
    EXPECT_EQ(shown.pixelHeight(), sideways ? 281 : 422);
    if (!sideways) {
      // Each whole pixel is the frame's (the part pixels at the right and
      // bottom edge show over the window's black).
      Image frame = Renderer::render(*window, kScale);
      ASSERT_EQ(frame.pixelWidth(), shown.pixelWidth());
      int differing = 0;
      for (int y = 0; y < 421; ++y)
        for (int x = 0; x < 280; ++x)
          if (shown.pixel(x, y) != frame.pixel(x, y)) ++differing;
      EXPECT_EQ(differing, 0);
    }
    // The button's centre, in the window's pixels.
    Point centre = vc->button->convertPointTo(Point{60, 22}, window.get());
    Point onDesktop = Transform::rotation(interfaceTurn(Application::shared().statusBarOrientation()))
                          .inverted()
                          .apply(Point{(centre.x - 160) * kScale, (centre.y - 240) * kScale});
    const int before = taps;
    for (Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
      SDL_Event e{};
      e.type = type;
      e.button.windowID = host.windowId();
      e.button.button = SDL_BUTTON_LEFT;
      e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
      e.button.x = static_cast<int>(onDesktop.x + shown.pixelWidth() / 2.0);
      e.button.y = static_cast<int>(onDesktop.y + shown.pixelHeight() / 2.0);
      ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    host.step();
    EXPECT_EQ(taps, before + 1);
  }
}

// Shown on a display smaller than the device (the offscreen driver's is
// 1024 x 768), a window is scaled down until its longer side fits right of
// and below its corner, so that it stays on the display when turned; a
// window that fits keeps its scale, and a hidden one is never scaled.
TEST_F(HostTest, AShownWindowLargerThanTheDisplayIsScaledDownToFitIt) {
  struct Case {
    Size points;
    bool hidden;
    int upright[2];  // the window's pixels, upright
  } cases[] = {
      {{320, 480}, false, {320, 480}},
      // 728 px from the corner at y 40 to the display's foot: 0.711 a point.
      {{768, 1024}, false, {546, 728}},
      {{768, 1024}, true, {768, 1024}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.points.width) + (c.hidden ? " hidden" : " shown"));
    auto device = Window::create(Rect(0, 0, c.points.width, c.points.height));
    device->setRootViewController(std::make_shared<Turning>());
    device->makeKeyAndVisible();
    sdl::HostOptions options{"test", 1, c.hidden, std::pair{40, 40}};
    for (auto turn : {DeviceOrientation::Portrait, DeviceOrientation::LandscapeLeft}) {
      Device::current().setOrientation(turn);
      sdl::Host host(device, options);
      ASSERT_TRUE(host.isOpen()) << host.error();
      host.render();
      EXPECT_EQ(host.frames(), 1);
      Image shown = host.readBack();
      ASSERT_TRUE(shown);
      const bool sideways = turn != DeviceOrientation::Portrait;
      EXPECT_EQ(shown.pixelWidth(), c.upright[sideways ? 1 : 0]);
      EXPECT_EQ(shown.pixelHeight(), c.upright[sideways ? 0 : 1]);
    }
    Device::current().setOrientation(DeviceOrientation::Portrait);
  }
}

// The picture written without a window is what the window shows: the strip
// the interface leaves undrawn (the status bar's) black as on the screen, and
// a turned interface upright in a picture of the turned size.
TEST_F(HostTest, TheHeadlessPictureIsWhatTheWindowShows) {
  window->setBackgroundColor(Color::clear());
  auto vc = std::make_shared<Turning>();
  window->setRootViewController(vc);
  sdl::Host host(window, {"test", 1, true});
  ASSERT_TRUE(host.isOpen()) << host.error();
  for (auto device : {DeviceOrientation::Portrait, DeviceOrientation::LandscapeLeft,
                      DeviceOrientation::LandscapeRight, DeviceOrientation::PortraitUpsideDown}) {
    SCOPED_TRACE(static_cast<int>(device));
    Device::current().setOrientation(device);
    host.step();
    const Image shown = host.readBack();
    const Image written = Renderer::renderShown(*window);
    ASSERT_TRUE(shown && written);
    ASSERT_EQ(written.pixelWidth(), shown.pixelWidth());
    ASSERT_EQ(written.pixelHeight(), shown.pixelHeight());
    int differing = 0, transparent = 0;
    for (int y = 0; y < shown.pixelHeight(); ++y)
      for (int x = 0; x < shown.pixelWidth(); ++x) {
        const Color a = shown.pixel(x, y), b = written.pixel(x, y);
        if (b.a < 1) ++transparent;
        if (std::abs(a.r - b.r) > 1.5 / 255 || std::abs(a.g - b.g) > 1.5 / 255 || std::abs(a.b - b.b) > 1.5 / 255)
          ++differing;
      }
    EXPECT_EQ(transparent, 0);
    EXPECT_EQ(differing, 0);
  }
}

// The window's life is the application's: minimised it is in the
// background, restored active; a window that loses the focus stays active
// (a call it places must not be given up as the person turns to another
// window); SDL's low-memory event is a memory warning and its terminating
// event ends the loop.
TEST_F(HostTest, WindowEventsBecomeTheApplicationsLifeCycle) {
  sdl::Host host(window, {"test", 1, true});
  ASSERT_TRUE(host.isOpen()) << host.error();
  host.step();
  std::vector<std::string> posted;
  auto& center = fnd::NotificationCenter::defaultCenter();
  std::vector<fnd::ObserverHandle> observers;
  for (const char* name : {kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification,
                           kApplicationWillEnterForegroundNotification, kApplicationDidBecomeActiveNotification,
                           kApplicationDidReceiveMemoryWarningNotification}) {
    observers.emplace_back(center, center.addObserver(name, nullptr, [&posted](const fnd::Notification& n) {
                             posted.push_back(n.name);
                           }));
  }
  auto windowEvent = [&](Uint8 event) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = host.windowId();
    e.window.event = event;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    host.step();
  };
  struct Row {
    Uint8 event;
    ApplicationState state;
    std::vector<std::string> posted;
  };
  const Row rows[] = {
      {SDL_WINDOWEVENT_FOCUS_LOST, ApplicationState::Active, {}},
      {SDL_WINDOWEVENT_FOCUS_GAINED, ApplicationState::Active, {}},
      {SDL_WINDOWEVENT_MINIMIZED,
       ApplicationState::Background,
       {kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification}},
      {SDL_WINDOWEVENT_FOCUS_LOST, ApplicationState::Background, {}},
      {SDL_WINDOWEVENT_RESTORED,
       ApplicationState::Active,
       {kApplicationWillEnterForegroundNotification, kApplicationDidBecomeActiveNotification}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.event));
    posted.clear();
    windowEvent(row.event);
    EXPECT_EQ(Application::shared().state(), row.state);
    EXPECT_EQ(posted, row.posted);
  }
  posted.clear();
  SDL_Event low{};
  low.type = SDL_APP_LOWMEMORY;
  ASSERT_EQ(SDL_PushEvent(&low), 1);
  EXPECT_TRUE(host.step());
  EXPECT_EQ(posted, std::vector<std::string>{kApplicationDidReceiveMemoryWarningNotification});
  SDL_Event ending{};
  ending.type = SDL_APP_TERMINATING;
  ASSERT_EQ(SDL_PushEvent(&ending), 1);
  EXPECT_FALSE(host.step());
}

}  // namespace
}  // namespace ui
