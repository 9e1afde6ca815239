// Drives a window the way a person would, in virtual time: taps, long
// presses and swipes; advancing a manual clock and running the main loop;
// finding views; a textual dump of what is visible; snapshots to PNG.
// Main thread; the test owns the manual clock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fnd/clock.h"
#include "ui/gesture_recognizer.h"
#include "ui/window.h"

namespace ui {

class TestDriver {
 public:
  TestDriver(std::shared_ptr<Window> window, fnd::ManualClock& clock);

  Window& window() { return *window_; }

  // Touches down and up at the view's centre (in the window). Returns
  // whether the touch landed on the view or inside it.
  bool tap(const View& view);
  bool tap(Point windowPoint);
  // Holds a touch on the view's centre for `seconds` of virtual time.
  bool longPress(const View& view, double seconds = 0.6);
  // A one-finger swipe from the view's centre in a direction, `distance`
  // points long, in 10 moves over 0.1 s of virtual time.
  void swipe(const View& view, SwipeDirection direction, double distance = 100);

  // Slides the keyboard in or out (Keyboard::show / hide); the did-
  // notifications follow when virtual time passes the slide's duration.
  void showKeyboard();
  void hideKeyboard();

  // Moves virtual time forward in 10 ms steps, running what falls due.
  void advance(double seconds);
  // Runs the main loop until nothing is due now, then lays out the window.
  void runUntilIdle();

  // Visible views (not hidden, in the window's tree) that satisfy pred, depth first.
  std::vector<std::shared_ptr<View>> find(const std::function<bool(const View&)>& pred) const;
  std::shared_ptr<View> findTag(int tag) const;
  std::shared_ptr<View> findLabel(const std::string& accessibilityLabel) const;
  // Texts of visible views that have one (describeContents), depth first.
  std::vector<std::string> visibleTexts() const;

  // One line per visible view, indented by depth: class, frame, then
  // tag, alpha, label and text when set.
  std::string dump() const;
  bool snapshot(const std::filesystem::path& png, double scale = 1);

 private:
  Point centerOf(const View& view) const;
  bool landedOn(const View& view, Point p) const;
  std::shared_ptr<Window> window_;
  fnd::ManualClock& clock_;
};

}  // namespace ui
