// A window on the desktop for the headless UI: an SDL2 window of the
// screen's size (scaled down on a display too small for it) that shows the
// key window's tree and feeds it input.
// Frames are rendered by the layer's renderer into a cairo ARGB32 image and
// uploaded unchanged to an ARGB8888 streaming texture. The mouse makes
// touches (so a drag scrolls), the wheel scrolls the scroll view under the
// pointer, typed text and Backspace/Return go to the first responder's text
// input, Ctrl+R turns the device and Ctrl+S shakes it. Minimising the window
// puts the application in the background, losing the focus makes it
// inactive, restoring or focusing it makes it active again; SDL's low-memory
// event is a memory warning and its terminating event ends like a close. The window follows
// the status bar's orientation: in landscape it takes the landscape size and
// shows the frame turned back upright, and clicks are mapped back. Between
// events the host sleeps in SDL's event wait until the next event, the main
// run loop's next timer or work posted to the loop from another thread, then
// serves what the loop has due: an idle window costs nothing, and an
// animation stepped by a timer is drawn at the timer's rate. Main thread;
// one host at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "ui/image.h"
#include "ui/window.h"

namespace ui::sdl {

struct HostOptions {
  std::string title = "Messenger";
  // Pixels per point. A shown window on a display too small for it at this
  // scale is scaled down until its longer side (its width once turned) fits
  // between its corner and the display's usable right and bottom edges.
  double scale = 1;
  bool hidden = false;  // no window on screen (tests)
  // The window's top-left corner on the screen, in pixels; centred without one.
  std::optional<std::pair<int, int>> position;
};

class Host {
 public:
  explicit Host(std::shared_ptr<Window> window, HostOptions options = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // False when SDL or the window could not be set up; error() says why.
  bool isOpen() const;
  const std::string& error() const { return error_; }

  // Handles the events queued now, serves the run loop, renders when the
  // tree changed. Returns false once the window was closed.
  bool step();
  // Waits for an event, the main loop's next timer or work posted to it, at
  // most maxWaitMs (negative: no limit), then step().
  bool waitAndStep(int maxWaitMs = -1);
  // Steps until the window closes or quit() is called.
  void run();
  void quit() { quit_ = true; }

  // Renders the tree now and uploads and presents it.
  void render();
  // The presented frame read back from the SDL renderer (straight colours as
  // Image::pixel gives them), for tests.
  Image readBack() const;
  int frames() const { return frames_; }

  // The SDL window's id (for events a test pushes).
  unsigned windowId() const;

 private:
  struct Impl;
  void handle(const void* event);
  void lifeCycle(int windowEvent);
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<Window> window_;
  HostOptions options_;
  std::string error_;
  bool quit_ = false;
  int frames_ = 0;
};

}  // namespace ui::sdl
