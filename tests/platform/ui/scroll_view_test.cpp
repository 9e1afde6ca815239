// Scroll views: the page a paged release settles on, zoom limits, the
// delegate's callbacks in order, scrolling a rectangle into view, drags
// made with touches and the rubber band past the edges.
#include "ui/scroll_view.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "support/ui_fixture.h"
#include "ui/button.h"

namespace ui {
namespace {

using testing::UiFixture;

class Recorder : public ScrollViewDelegate {
 public:
  void scrollViewDidScroll(ScrollView&) override {
    if (log.empty() || log.back() != "scroll") log.push_back("scroll");
  }
  void scrollViewWillBeginDragging(ScrollView&) override { log.push_back("willBeginDragging"); }
  void scrollViewDidEndDragging(ScrollView&, bool decelerate) override {
    log.push_back(decelerate ? "didEndDragging(decelerate)" : "didEndDragging");
  }
  void scrollViewWillBeginDecelerating(ScrollView&) override { log.push_back("willBeginDecelerating"); }
  void scrollViewDidEndDecelerating(ScrollView&) override { log.push_back("didEndDecelerating"); }
  void scrollViewDidEndScrollingAnimation(ScrollView&) override { log.push_back("didEndScrollingAnimation"); }
  void scrollViewDidScrollToTop(ScrollView&) override { log.push_back("didScrollToTop"); }
  std::shared_ptr<View> viewForZoomingInScrollView(ScrollView&) override { return zoomed; }
  void scrollViewDidZoom(ScrollView&) override { log.push_back("didZoom"); }
  std::vector<std::string> log;
  std::shared_ptr<View> zoomed;
};

class ScrollTest : public UiFixture {
 protected:
  ScrollTest() {
    sv = ScrollView::create(Rect(0, 0, 320, 460));
    sv->setDelegate(recorder);
    window->addSubview(sv);
  }
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<ScrollView> sv;
};

TEST_F(ScrollTest, PagedReleaseSettlesOnThePlatformsPage) {
  // Five pages side by side. The finger moves dx; velocity is the finger's.
  struct Case {
    int startPage;
    double dx;
    double velocity;
    int page;
  } cases[] = {
      {0, -100, 0, 0},      // less than half a page, slow: back
      {0, -170, 0, 1},      // past half a page, slow: next
      {0, -40, -400, 1},    // short but fast: next
      {2, 60, 400, 1},      // fast to the right: previous
      {2, -300, -2000, 3},  // far and fast: still only one page
      {4, -100, -800, 4},   // no page after the last
      {0, 80, 900, 0},      // none before the first
      {1, -200, 150, 2},    // slow, even against the drag: the nearest page
  };
  sv->setContentSize({5 * 320, 460});
  sv->setPagingEnabled(true);
  for (const Case& c : cases) {
    sv->setContentOffset({c.startPage * 320.0, 0});
    driver->drag(*sv, c.dx, 0, {c.velocity, 0});
    driver->settle(*sv);
    EXPECT_EQ(sv->contentOffset(), (Point{c.page * 320.0, 0})) << c.startPage << " " << c.dx << " " << c.velocity;
    EXPECT_FALSE(sv->isDecelerating());
  }
}

TEST_F(ScrollTest, ZoomStaysWithinItsLimits) {
  recorder->zoomed = View::create(Rect(0, 0, 320, 460));
  sv->addSubview(recorder->zoomed);
  sv->setContentSize({320, 460});
  sv->setMinimumZoomScale(0.5);
  sv->setMaximumZoomScale(2.5);
  struct Case {
    double asked, got;
  } cases[] = {{2, 2}, {3, 2.5}, {0.1, 0.5}, {1, 1}};
  for (const Case& c : cases) {
    sv->setZoomScale(c.asked);
    EXPECT_EQ(sv->zoomScale(), c.got);
    EXPECT_EQ(sv->contentSize(), (Size{320 * c.got, 460 * c.got}));
    EXPECT_EQ(recorder->zoomed->frame().size, sv->contentSize());
  }
  // Without a view to zoom, nothing zooms.
  recorder->zoomed = nullptr;
  sv->setZoomScale(2);
  EXPECT_EQ(sv->zoomScale(), 1);
}

TEST_F(ScrollTest, CallbacksArriveInThePlatformsOrder) {
  sv->setContentSize({320, 5000});
  struct Case {
    const char* name;
    double dy;
    double velocity;
    bool paged;
    std::vector<std::string> log;
  } cases[] = {
      {"slow drag", -100, 0, false, {"willBeginDragging", "scroll", "didEndDragging"}},
      {"fling",
       -100,
       -1500,
       false,
       {"willBeginDragging", "scroll", "didEndDragging(decelerate)", "willBeginDecelerating", "scroll",
        "didEndDecelerating"}},
      {"paged",
       -100,
       0,
       true,
       {"willBeginDragging", "scroll", "didEndDragging(decelerate)", "willBeginDecelerating", "scroll",
        "didEndDecelerating"}},
  };
  for (const Case& c : cases) {
    sv->setPagingEnabled(c.paged);
    sv->setContentOffset({0, 920});
    recorder->log.clear();
    driver->drag(*sv, 0, c.dy, {0, c.velocity});
    EXPECT_EQ(sv->isDecelerating(), c.velocity != 0 || c.paged) << c.name;
    driver->settle(*sv);
    EXPECT_EQ(recorder->log, c.log) << c.name;
  }
  // The fling went further than the finger did, and stopped on its own.
  sv->setPagingEnabled(false);
  sv->setContentOffset({0, 0});
  driver->drag(*sv, 0, -100, {0, -1500});
  EXPECT_TRUE(sv->isDecelerating());
  driver->settle(*sv);
  EXPECT_GT(sv->contentOffset().y, 500);

  recorder->log.clear();
  sv->setContentOffset({0, 300}, true);
  driver->advance(0.4);
  sv->scrollToTop();
  EXPECT_EQ(recorder->log, (std::vector<std::string>{"scroll", "didEndScrollingAnimation", "scroll", "didScrollToTop"}));
  EXPECT_EQ(sv->contentOffset().y, 0);
}

TEST_F(ScrollTest, FlingStopsAtTheEndOfTheContent) {
  sv->setContentSize({320, 1000});
  sv->setContentInset({10, 0, 20, 0});
  driver->drag(*sv, 0, -100, {0, -5000});
  driver->settle(*sv);
  EXPECT_EQ(sv->contentOffset().y, 1000 + 20 - 460);
  driver->drag(*sv, 0, 2000, {0, 5000});
  driver->settle(*sv);
  EXPECT_EQ(sv->contentOffset().y, -10);
}

TEST_F(ScrollTest, ScrollRectToVisibleMovesTheLeast) {
  sv->setContentSize({640, 2000});
  struct Case {
    Point from;
    Rect r;
    Point to;
  } cases[] = {
      {{0, 0}, Rect(0, 100, 10, 10), {0, 0}},        // already visible
      {{0, 0}, Rect(0, 900, 10, 40), {0, 480}},      // below: its bottom at the bottom edge
      {{0, 800}, Rect(0, 100, 10, 40), {0, 100}},    // above: its top at the top edge
      {{0, 0}, Rect(600, 0, 30, 10), {310, 0}},      // to the right
      {{0, 0}, Rect(0, 1990, 10, 100), {0, 1540}},   // past the end: stops at the end
  };
  for (const Case& c : cases) {
    sv->setContentOffset(c.from);
    sv->scrollRectToVisible(c.r, false);
    EXPECT_EQ(sv->contentOffset(), c.to) << toString(c.r);
  }
}

TEST_F(ScrollTest, TouchesDragTheContentAndTapsStayTaps) {
  sv->setContentSize({320, 2000});
  auto content = View::create(Rect(0, 0, 320, 2000));
  sv->addSubview(content);
  int id = window->beginTouch({160, 300});
  EXPECT_TRUE(sv->isTracking());
  window->moveTouch(id, {160, 295});  // inside the slop: no drag yet
  EXPECT_FALSE(sv->isDragging());
  window->moveTouch(id, {160, 250});
  EXPECT_TRUE(sv->isDragging());
  window->moveTouch(id, {160, 200});
  window->endTouch(id);
  EXPECT_FALSE(sv->isTracking());
  EXPECT_EQ(sv->contentOffset().y, 100);
  EXPECT_EQ(recorder->log.front(), "willBeginDragging");
  // The content moved with the finger: a point of it is now 100 higher.
  EXPECT_EQ(content->convertPointTo({0, 400}, nullptr).y, 300);
}

TEST_F(ScrollTest, ADragStartingOnAButtonScrollsAndTheButtonDoesNotFire) {
  sv->setContentSize({320, 2000});
  auto button = Button::create(Rect(60, 200, 200, 60));
  int taps = 0, cancels = 0;
  button->addTarget(button, [&](Control&, const Event*) { ++taps; }, kTouchUpInside);
  button->addTarget(button, [&](Control&, const Event*) { ++cancels; }, kTouchCancel);
  sv->addSubview(button);
  int id = window->beginTouch({160, 230});
  EXPECT_TRUE(button->isHighlighted());
  for (int y = 225; y >= 150; y -= 5) window->moveTouch(id, {160, double(y)});
  window->endTouch(id);
  EXPECT_EQ(sv->contentOffset().y, 80);
  EXPECT_EQ(taps, 0);
  EXPECT_EQ(cancels, 1);
  EXPECT_FALSE(button->isHighlighted());
  // A tap still reaches it.
  driver->tap(*button);
  EXPECT_EQ(taps, 1);
  // Sideways on content that only scrolls up and down: no drag.
  id = window->beginTouch({100, 100});
  window->moveTouch(id, {200, 102});
  window->endTouch(id);
  EXPECT_EQ(sv->contentOffset(), (Point{0, 80}));
  EXPECT_EQ(sv->panGestureRecognizer()->state(), GestureState::Possible);
}

TEST_F(ScrollTest, ADragPastAnEdgeStretchesAndSpringsBackWhenBouncing) {
  struct Case {
    const char* name;
    bool bounces;
    bool alwaysVertical, alwaysHorizontal;
    Size content;
    Point from;
    Point finger;  // the finger's whole move
    Point edge;    // where the content rests after the release
    bool stretches;
  } cases[] = {
      {"long content pulled down past its top", true, false, false, {320, 2000}, {0, 0}, {0, 150}, {0, 0}, true},
      {"long content pushed up past its end", true, false, false, {320, 2000}, {0, 1540}, {0, -150}, {0, 1540}, true},
      {"short content that always bounces", true, true, false, {320, 200}, {0, 0}, {0, 150}, {0, 0}, true},
      {"sideways past the last page", true, false, true, {640, 460}, {320, 0}, {-150, 0}, {320, 0}, true},
      {"short content that does not bounce", true, false, false, {320, 200}, {0, 0}, {0, 150}, {0, 0}, false},
      {"bouncing off", false, true, false, {320, 2000}, {0, 0}, {0, 150}, {0, 0}, false},
  };
  for (const Case& c : cases) {
    sv->setBounces(c.bounces);
    sv->setAlwaysBounceVertical(c.alwaysVertical);
    sv->setAlwaysBounceHorizontal(c.alwaysHorizontal);
    sv->setContentSize(c.content);
    sv->setContentOffset(c.from);
    recorder->log.clear();
    sv->beginDrag();
    // Each step of the finger past the edge moves the content less than the last.
    constexpr int kSteps = 10;
    const Point step{c.finger.x / kSteps, c.finger.y / kSteps};
    double lastGain = 1e9, past = 0;
    for (int i = 0; i < kSteps; ++i) {
      const Point before = sv->contentOffset();
      sv->dragBy(step);
      const Point now = sv->contentOffset();
      past = std::hypot(now.x - c.edge.x, now.y - c.edge.y);
      const double gain = std::hypot(now.x - before.x, now.y - before.y);
      if (c.stretches) {
        EXPECT_GT(gain, 0) << c.name << " step " << i;
        EXPECT_LT(gain, lastGain) << c.name << " step " << i;
      }
      lastGain = gain;
    }
    if (c.stretches) {
      EXPECT_GT(past, 0) << c.name;
      EXPECT_LT(past, std::hypot(c.finger.x, c.finger.y) * 0.55) << c.name;
    } else {
      EXPECT_EQ(sv->contentOffset(), c.edge) << c.name;
    }
    if (c.stretches) {
      // The finger back where it started: the content is back too, exactly.
      for (int i = 0; i < kSteps; ++i) sv->dragBy({-step.x, -step.y});
      EXPECT_EQ(sv->contentOffset(), c.from) << c.name;
      for (int i = 0; i < kSteps; ++i) sv->dragBy(step);
    }
    sv->endDrag({});
    EXPECT_EQ(sv->isDecelerating(), c.stretches) << c.name;
    driver->settle(*sv);
    EXPECT_EQ(sv->contentOffset(), c.edge) << c.name;
    if (c.stretches) {
      EXPECT_EQ(recorder->log, (std::vector<std::string>{"willBeginDragging", "scroll", "didEndDragging(decelerate)",
                                                         "willBeginDecelerating", "scroll", "didEndDecelerating"}))
          << c.name;
    }
  }
}

TEST_F(ScrollTest, ATapWhileSpringingBackLetsItFinishAndIsNotATap) {
  sv->setContentSize({320, 2000});
  int id = window->beginTouch({160, 100});
  for (int y = 110; y <= 300; y += 10) window->moveTouch(id, {160, double(y)});
  window->endTouch(id);
  ASSERT_LT(sv->contentOffset().y, 0);
  ASSERT_TRUE(sv->isDecelerating());
  driver->advance(0.05);
  id = window->beginTouch({160, 200});
  window->endTouch(id);
  driver->settle(*sv);
  EXPECT_EQ(sv->contentOffset().y, 0);
}

}  // namespace
}  // namespace ui
