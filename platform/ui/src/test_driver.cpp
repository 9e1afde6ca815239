// The test driver: touches in virtual time, searches, dumps and snapshots.
#include "ui/test_driver.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "fnd/run_loop.h"
#include "ui/graphics_context.h"
#include "ui/image.h"
#include "ui/keyboard.h"
#include "ui/renderer.h"

namespace ui {

namespace {

// Drives a window through touches, with time moved by a manual clock, and reads back what it
// shows. Touch methods settle the run loop and layout around their steps, so that each step meets
// a finished screen. Searches and dumps walk the tree depth first, a parent before its subviews,
// and leave out a hidden view with all below it. Checks for cut text mark the whole tree for
// redraw and listen while it renders.
void collect(View& v, const std::function<bool(const View&)>& pred, std::vector<std::shared_ptr<View>>& out) {
  if (v.isHidden()) return;
  if (pred(v)) out.push_back(v.shared_from_this());
  for (auto& s : v.subviews()) collect(*s, pred, out);
}

void dumpView(const View& v, int depth, std::ostringstream& out) {
  if (v.isHidden()) return;
  out << std::string(static_cast<size_t>(depth) * 2, ' ') << v.className() << ' ' << toString(v.frame());
  if (v.tag() != 0) out << " tag=" << v.tag();
  if (v.alpha() < 1) {
    char buf[32];
    std::snprintf(buf, sizeof buf, " alpha=%.2f", v.alpha());
    out << buf;
  }
  if (!v.accessibilityLabel().empty()) out << " label=\"" << v.accessibilityLabel() << '"';
  if (std::string text = v.describeContents(); !text.empty()) out << " text=\"" << text << '"';
  out << '\n';
  for (auto& s : v.subviews()) dumpView(*s, depth + 1, out);
}

// Marks the whole tree, so that cutTexts also hears from views that had nothing new to draw.
void redrawAll(View& v) {
  v.setNeedsDisplay();
  for (auto& s : v.subviews()) redrawAll(*s);
}

// One list for the whole process: what one driver allows holds for later drivers too, as entries
// are only added.
std::vector<std::string>& allowedCuts() {
  static std::vector<std::string> prefixes;
  return prefixes;
}

}  // namespace

TestDriver::TestDriver(std::shared_ptr<Window> window, fnd::ManualClock& clock)
    : window_(std::move(window)), clock_(clock) {
  // Only what this driver's screens look up counts for its goldens.
  Image::takeMissedNames();
}

Point TestDriver::centerOf(const View& view) const {
  Rect b = view.bounds();
  // A null target means window coordinates, the space beginTouch and hitTest are given.
  return view.convertPointTo(b.center(), nullptr);
}

bool TestDriver::landedOn(const View& view, Point p) const {
  auto hit = window_->hitTest(p, nullptr);
  return hit && hit->isDescendantOf(view);
}

void TestDriver::showKeyboard() { Keyboard::shared().show(); }

void TestDriver::hideKeyboard() { Keyboard::shared().hide(); }

bool TestDriver::tap(const View& view) {
  runUntilIdle();
  Point p = centerOf(view);
  // Checked before the touch, which may move or remove the view. The tap is sent even when
  // something covers the centre; only the result tells.
  bool on = landedOn(view, p);
  tap(p);
  return on;
}

bool TestDriver::tap(Point p) {
  runUntilIdle();
  int id = window_->beginTouch(p);
  runUntilIdle();
  window_->endTouch(id);
  runUntilIdle();
  return window_->hitTest(p, nullptr) != nullptr;
}

bool TestDriver::longPress(const View& view, double seconds) {
  runUntilIdle();
  Point p = centerOf(view);
  bool on = landedOn(view, p);
  int id = window_->beginTouch(p);
  // The finger stays down while virtual time passes, so timers started by the touch can fire
  // before it lifts.
  advance(seconds);
  window_->endTouch(id);
  runUntilIdle();
  return on;
}

void TestDriver::swipe(const View& view, SwipeDirection direction, double distance) {
  runUntilIdle();
  Point p = centerOf(view);
  // A unit vector with y growing downwards, so down is +1 and up is -1.
  Point step{direction == kSwipeRight ? 1.0 : direction == kSwipeLeft ? -1.0 : 0.0,
             direction == kSwipeDown ? 1.0 : direction == kSwipeUp ? -1.0 : 0.0};
  int id = window_->beginTouch(p);
  constexpr int kMoves = 10;
  for (int i = 1; i <= kMoves; ++i) {
    // Ten moves 10 ms apart: a swipe of 200 points covers 20 per move and takes 0.1 s.
    advance(0.01);
    window_->moveTouch(id, {p.x + step.x * distance * i / kMoves, p.y + step.y * distance * i / kMoves});
  }
  window_->endTouch(id);
  runUntilIdle();
}

void TestDriver::advance(double seconds) {
  // Rounded to whole milliseconds: 0.025 s becomes 25, served as steps of 10, 10 and 5.
  long remaining = std::lround(seconds * 1000);
  runUntilIdle();
  while (remaining > 0) {
    // Short steps let the run loop serve timers close to their due time, including ones set by
    // earlier timers.
    long step = std::min(remaining, 10L);
    clock_.advance(fnd::Ms(step));
    remaining -= step;
    runUntilIdle();
  }
}

void TestDriver::runUntilIdle() {
  // runFor(0) keeps serving while work is due; repeat once layout queues more.
  for (int i = 0; i < 100 && fnd::RunLoop::main().runFor(fnd::Ms(0)); ++i) {
  }
  // The loop above stops after 100 passes if work keeps queuing more; layout is done either way.
  window_->layoutIfNeeded();
}

std::vector<std::shared_ptr<View>> TestDriver::find(const std::function<bool(const View&)>& pred) const {
  std::vector<std::shared_ptr<View>> out;
  // The window itself is tested too, and comes first if it matches.
  collect(*window_, pred, out);
  return out;
}

std::shared_ptr<View> TestDriver::findTag(int tag) const {
  auto found = find([tag](const View& v) { return v.tag() == tag; });
  // With several matches the first in tree order wins.
  return found.empty() ? nullptr : found.front();
}

std::shared_ptr<View> TestDriver::findLabel(const std::string& label) const {
  auto found = find([&label](const View& v) { return v.accessibilityLabel() == label; });
  return found.empty() ? nullptr : found.front();
}

std::vector<std::string> TestDriver::visibleTexts() const {
  std::vector<std::string> out;
  for (auto& v : find([](const View& v) { return !v.describeContents().empty(); })) out.push_back(v->describeContents());
  return out;
}

void TestDriver::allowCuts(const std::vector<std::string>& prefixes) {
  allowedCuts().insert(allowedCuts().end(), prefixes.begin(), prefixes.end());
}

std::vector<std::string> TestDriver::cutTexts() {
  runUntilIdle();
  std::vector<std::string> cut;
  GraphicsContext::setCutTextObserver([&cut](std::string_view text) {
    // Matching is by prefix: allowing "Total" also lets "Total: 12" pass.
    for (const auto& prefix : allowedCuts())
      if (text.substr(0, prefix.size()) == prefix) return;
    // A text cut in several places is listed once, at its first appearance.
    if (std::find(cut.begin(), cut.end(), text) == cut.end()) cut.emplace_back(text);
  });
  redrawAll(*window_);
  Renderer::render(*window_);
  // The observer refers to the local list, so it must be removed before this method returns.
  GraphicsContext::setCutTextObserver(nullptr);
  return cut;
}

std::string TestDriver::dump() const {
  std::ostringstream out;
  dumpView(*window_, 0, out);
  return out.str();
}

bool TestDriver::snapshot(const std::filesystem::path& png, double scale) {
  runUntilIdle();
  return Renderer::writePNG(*window_, png, scale);
}

}  // namespace ui
