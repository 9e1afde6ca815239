// The SDL2 host: window, texture upload, input translation and the wait.
#include "ui_sdl/host.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "fnd/loop_wait.h"
#include "fnd/run_loop.h"
#include "ui/application.h"
#include "ui/renderer.h"
#include "ui/scroll_view.h"
#include "ui/text_input.h"
#include "x11_name.h"

namespace ui::sdl {

namespace {

// Wheel steps scroll this many points.
constexpr double kWheelStep = 40;
// Ctrl with a wheel step zooms by this factor.
constexpr double kWheelZoom = 1.1;

DeviceOrientation nextOrientation(DeviceOrientation o) {
  switch (o) {
    case DeviceOrientation::Portrait: return DeviceOrientation::LandscapeLeft;
    case DeviceOrientation::LandscapeLeft: return DeviceOrientation::PortraitUpsideDown;
    case DeviceOrientation::PortraitUpsideDown: return DeviceOrientation::LandscapeRight;
    default: return DeviceOrientation::Portrait;
  }
}

// The smallest scale a window is fitted down to.
constexpr double kLeastFittedScale = 0.25;

// The scale at which a shown window fits the display it opens on, as device
// simulators scale a device larger than the screen: its longer side (its
// width once turned) fits between its corner (or the usable area's, for a
// centred window) and the usable area's right and bottom edges. The scale
// asked for, where it fits or the display is not known.
double fittedScale(Size points, double scale, const std::optional<std::pair<int, int>>& position) {
  SDL_Rect area{};
  int display = 0;
  if (position) {
    const SDL_Point corner{position->first, position->second};
    display = std::max(SDL_GetPointDisplayIndex(&corner), 0);
  }
  if (SDL_GetDisplayUsableBounds(display, &area) != 0 || area.w <= 0 || area.h <= 0) return scale;
  const int x = position ? std::max(position->first, area.x) : area.x;
  const int y = position ? std::max(position->second, area.y) : area.y;
  const double room = std::min(area.x + area.w - x, area.y + area.h - y);
  const double longer = std::max(points.width, points.height) * scale;
  if (longer <= room || longer <= 0) return scale;
  return std::max(scale * room / longer, kLeastFittedScale);
}

}  // namespace

struct Host::Impl {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int width = 0, height = 0;  // pixels of the (portrait) frame
  // The desktop window in pixels and the interface's turn it undoes: in
  // landscape it is as wide as the frame is high, and the frame is shown
  // turned back so the interface stands upright.
  int shownWidth = 0, shownHeight = 0;
  double turn = 0;
  InterfaceOrientation followed = InterfaceOrientation::Portrait;
  int touch = 0;              // the mouse's touch id while a button is down
  bool dirty = true;
  bool textInput = false;
  // The event the main run loop's wake observer pushes when work arrives
  // from another thread, and whether one is already queued (one is enough).
  Uint32 wakeEvent = static_cast<Uint32>(-1);
  std::shared_ptr<std::atomic<bool>> wakeQueued = std::make_shared<std::atomic<bool>>(false);

  ~Impl() {
    if (wakeEvent != static_cast<Uint32>(-1)) fnd::setWakeObserver(fnd::RunLoop::main(), {});
    dropRenderer();
    if (window) SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  void dropRenderer() {
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    texture = nullptr;
    renderer = nullptr;
  }
  // A software renderer for the window's surface and the frame's texture.
  bool makeRenderer() {
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (renderer)
      texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, width, height);
    return texture != nullptr;
  }
  // Follows the status bar's orientation: the window turns to landscape and
  // back (made anew at the new size), and the frame's turn is noted.
  bool followTurn() {
    const InterfaceOrientation o = Application::shared().statusBarOrientation();
    followed = o;
    turn = interfaceTurn(o);
    const int w = isLandscape(o) ? height : width;
    const int h = isLandscape(o) ? width : height;
    if (w == shownWidth && h == shownHeight) return true;
    shownWidth = w;
    shownHeight = h;
    dropRenderer();
    SDL_SetWindowSize(window, w, h);
    return makeRenderer();
  }
  // A point of the desktop window in the frame's pixels.
  Point framePoint(int x, int y) const {
    Point p = Transform::rotation(turn).apply(Point{x - shownWidth / 2.0, y - shownHeight / 2.0});
    return {p.x + width / 2.0, p.y + height / 2.0};
  }
};

Host::Host(std::shared_ptr<Window> window, HostOptions options)
    : impl_(std::make_unique<Impl>()), window_(std::move(window)), options_(std::move(options)) {
  if (!window_) {
    error_ = "no window";
    return;
  }
  // Frames are drawn in software and uploaded: the window surface needs no GL behind it.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // The window stands for a touch screen, where every tap counts: a click
  // that gives the window the focus taps too. Left to SDL, the button press
  // that comes with the focus is dropped and only its release delivered, so
  // that tap would reach nothing (End Call tapped just after working in
  // another window).
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    error_ = SDL_GetError();
    return;
  }
  Rect b = window_->bounds();
  if (!options_.hidden) options_.scale = fittedScale(b.size, options_.scale, options_.position);
  // The frame's pixels as the renderer makes them (a part pixel counts whole):
  // at a scale that leaves a fraction, a window rounded otherwise would never
  // take a frame.
  impl_->width = static_cast<int>(std::lround(std::ceil(b.width() * options_.scale)));
  impl_->height = static_cast<int>(std::lround(std::ceil(b.height() * options_.scale)));
  const int x = options_.position ? options_.position->first : static_cast<int>(SDL_WINDOWPOS_CENTERED);
  const int y = options_.position ? options_.position->second : static_cast<int>(SDL_WINDOWPOS_CENTERED);
  impl_->window = SDL_CreateWindow(options_.title.c_str(), x, y,
                                   impl_->width, impl_->height, options_.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
  impl_->shownWidth = impl_->width;
  impl_->shownHeight = impl_->height;
  if (impl_->window) setIcccmName(impl_->window, options_.title);
  if (!impl_->window || !impl_->makeRenderer()) {
    error_ = SDL_GetError();
    return;
  }
  // Work posted to the main loop ends the host's event wait.
  impl_->wakeEvent = SDL_RegisterEvents(1);
  if (impl_->wakeEvent != static_cast<Uint32>(-1)) {
    fnd::setWakeObserver(fnd::RunLoop::main(), [type = impl_->wakeEvent, queued = impl_->wakeQueued] {
      if (queued->exchange(true)) return;
      SDL_Event e{};
      e.type = type;
      if (SDL_PushEvent(&e) != 1) queued->store(false);
    });
  }
}

Host::~Host() = default;

bool Host::isOpen() const { return impl_->texture != nullptr; }

unsigned Host::windowId() const { return impl_->window ? SDL_GetWindowID(impl_->window) : 0; }

void Host::render() {
  if (!isOpen()) return;
  Image frame = Renderer::render(*window_, options_.scale);
  if (!frame || frame.pixelWidth() != impl_->width || frame.pixelHeight() != impl_->height) return;
  if (!impl_->followTurn()) {
    error_ = SDL_GetError();
    return;
  }
  // The cairo image is premultiplied ARGB32 in native order: the texture's format as it is.
  SDL_UpdateTexture(impl_->texture, nullptr, frame.pixelData(), frame.bytesPerRow());
  SDL_SetRenderDrawColor(impl_->renderer, 0, 0, 0, 255);
  SDL_RenderClear(impl_->renderer);
  if (impl_->turn == 0) {
    SDL_RenderCopy(impl_->renderer, impl_->texture, nullptr, nullptr);
  } else {
    // The frame centred in the window, turned back about its centre.
    const SDL_Rect dst{(impl_->shownWidth - impl_->width) / 2, (impl_->shownHeight - impl_->height) / 2, impl_->width,
                       impl_->height};
    SDL_RenderCopyEx(impl_->renderer, impl_->texture, nullptr, &dst, -impl_->turn * 180 / std::numbers::pi, nullptr,
                     SDL_FLIP_NONE);
  }
  SDL_RenderPresent(impl_->renderer);
  impl_->dirty = false;
  ++frames_;
}

Image Host::readBack() const {
  if (!isOpen()) return {};
  const int w = impl_->shownWidth, h = impl_->shownHeight;
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h);
  if (SDL_RenderReadPixels(impl_->renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(), w * 4) != 0) return {};
  return Image::fromPixels(w, h, std::move(pixels), options_.scale);
}

// The window's life stands for the application's: minimised it is in the
// background, restored or focused active again. A window that only loses the
// focus stays active: it is still on the screen, and what it shows and plays
// goes on while the person works in another window (a call it is placing is
// not given up, its pictures keep coming).
void Host::lifeCycle(int windowEvent) {
  Application& app = Application::shared();
  switch (windowEvent) {
    case SDL_WINDOWEVENT_CLOSE: quit_ = true; break;
    case SDL_WINDOWEVENT_MINIMIZED: app.setState(ApplicationState::Background); break;
    case SDL_WINDOWEVENT_RESTORED:
    case SDL_WINDOWEVENT_FOCUS_GAINED: app.setState(ApplicationState::Active); break;
    default: break;
  }
}

void Host::handle(const void* raw) {
  const SDL_Event& e = *static_cast<const SDL_Event*>(raw);
  if (e.type == impl_->wakeEvent) {
    // The run loop's work is served by step(); the wake itself changes nothing.
    impl_->wakeQueued->store(false);
    return;
  }
  const bool wasDirty = impl_->dirty;
  impl_->dirty = true;
  auto point = [this](int x, int y) {
    const Point p = impl_->framePoint(x, y);
    return Point{p.x / options_.scale, p.y / options_.scale};
  };
  switch (e.type) {
    case SDL_QUIT:
    case SDL_APP_TERMINATING: quit_ = true; break;
    case SDL_APP_LOWMEMORY: Application::shared().receiveMemoryWarning(); break;
    case SDL_WINDOWEVENT: lifeCycle(e.window.event); break;
    case SDL_MOUSEBUTTONDOWN:
      if (e.button.button == SDL_BUTTON_LEFT && !impl_->touch) impl_->touch = window_->beginTouch(point(e.button.x, e.button.y));
      break;
    case SDL_MOUSEMOTION:
      if (impl_->touch) window_->moveTouch(impl_->touch, point(e.motion.x, e.motion.y));
      break;
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT && impl_->touch) {
        window_->moveTouch(impl_->touch, point(e.button.x, e.button.y));
        window_->endTouch(impl_->touch);
        impl_->touch = 0;
      }
      break;
    case SDL_MOUSEWHEEL: {
      int mx = 0, my = 0;
      SDL_GetMouseState(&mx, &my);
      auto hit = window_->hitTest(point(mx, my), nullptr);
      // Ctrl with the wheel pinches: the nearest scroll view that zooms.
      const bool pinching = (SDL_GetModState() & KMOD_CTRL) != 0;
      for (View* v = hit.get(); v; v = v->superview())
        if (auto* sv = dynamic_cast<ScrollView*>(v)) {
          auto keep = sv->shared_from_this();
          if (pinching) {
            auto d = sv->delegate();
            if (!d || !d->viewForZoomingInScrollView(*sv)) continue;
            sv->setZoomScale(sv->zoomScale() * (e.wheel.y > 0 ? kWheelZoom : 1 / kWheelZoom));
            break;
          }
          sv->beginDrag();
          sv->dragBy({-e.wheel.x * kWheelStep, e.wheel.y * kWheelStep});
          sv->endDrag({});
          break;
        }
      break;
    }
    case SDL_TEXTINPUT:
      if (auto* input = dynamic_cast<TextInput*>(window_->firstResponder())) input->insertText(e.text.text);
      break;
    case SDL_KEYDOWN: {
      const bool ctrl = (e.key.keysym.mod & KMOD_CTRL) != 0;
      auto* input = dynamic_cast<TextInput*>(window_->firstResponder());
      if (ctrl && e.key.keysym.sym == SDLK_r) {
        Device::current().setOrientation(nextOrientation(Device::current().orientation()));
      } else if (ctrl && e.key.keysym.sym == SDLK_s) {
        Event motion;
        motion.type = Event::Type::Motion;
        motion.window = window_;
        Responder* target = window_->firstResponder() ? window_->firstResponder() : window_.get();
        target->motionBegan(motion);
        target->motionEnded(motion);
      } else if (input && e.key.keysym.sym == SDLK_BACKSPACE) {
        input->deleteBackward();
      } else if (input && (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER)) {
        input->pressReturn();
      }
      break;
    }
    default: impl_->dirty = wasDirty; break;
  }
}

bool Host::step() {
  if (!isOpen()) return false;
  auto keepWindow = window_;
  SDL_Event e;
  // A turn shows at once, and the clicks that follow are mapped with it.
  if (Application::shared().statusBarOrientation() != impl_->followed) render();
  while (!quit_ && SDL_PollEvent(&e)) handle(&e);
  if (fnd::RunLoop::main().runFor(fnd::Ms(0))) impl_->dirty = true;
  if (Application::shared().statusBarOrientation() != impl_->followed) impl_->dirty = true;
  // Typed text flows while an input edits.
  const bool editing = dynamic_cast<TextInput*>(window_->firstResponder()) != nullptr;
  if (editing != impl_->textInput) {
    impl_->textInput = editing;
    if (editing) SDL_StartTextInput();
    else SDL_StopTextInput();
  }
  if (impl_->dirty) render();
  return !quit_;
}

bool Host::waitAndStep(int maxWaitMs) {
  if (!isOpen()) return false;
  // Asleep until an event, work posted to the main loop (its wake event) or
  // the loop's next timer: an idle window does nothing, and an animation's
  // timer wakes it as often as it steps.
  int wait = maxWaitMs;
  if (auto due = fnd::timeUntilWork(fnd::RunLoop::main())) {
    const auto ms = static_cast<int>(std::min<int64_t>(due->count(), INT32_MAX));
    wait = wait < 0 ? ms : std::min(wait, ms);
  }
  SDL_Event e;
  if (wait < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, wait)) handle(&e);
  return step();
}

void Host::run() {
  while (!quit_ && waitAndStep(-1)) {
  }
}

}  // namespace ui::sdl
