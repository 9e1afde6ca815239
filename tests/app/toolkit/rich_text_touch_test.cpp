// Taps on a laid-out view, in virtual time.
#include <gtest/gtest.h>

#include "ui_fixture.h"
#include "toolkit/rich_text_view.h"
#include "ui/event.h"

using namespace toolkit;

namespace {

// Keeps a reference to the log, not a copy, so the log must still exist whenever perform() runs.
// The fixture owns it as a member.
class RecordingAction : public Action {
 public:
  explicit RecordingAction(std::vector<std::string>& log, std::string name) : log_(log), name_(std::move(name)) {}
  void perform() override { log_.push_back(name_); }

 private:
  std::vector<std::string>& log_;
  std::string name_;
};

class TouchFixture : public ui::testing::UiFixture {
 protected:
  // Wraps a single recording action in a shared list, so one tap that fires adds exactly one name
  // to the log.
  ActionList actions(const std::string& name) {
    return std::make_shared<std::vector<std::shared_ptr<Action>>>(
        std::vector<std::shared_ptr<Action>>{std::make_shared<RecordingAction>(log, name)});
  }
  // Builds the targets once per test. Lines inside a pushed div are flushed before popDiv(), so
  // that they land in that div and not in its parent.
  void SetUp() override {
    view = RichTextView::create(ui::Rect(0, 0, 300, 10));
    window->addSubview(view);
    view->pushLayoutUsingTheme(true);
    view->startLayout();
    // Line 1: plain text then a link.
    view->startBlock(-1, false);
    view->addText("plain ");
    view->addText("link", actions("link"));
    view->endBlock(false, 0);
    // A div with actions holding plain text and a link.
    view->pushDiv();
    // Set on the div itself, so that it can answer for the plain text inside it, which has no
    // actions of its own.
    view->currentDiv()->actions = actions("div");
    view->addText("inside ");
    view->addText("inner", actions("inner"));
    view->flushLineBox();
    view->popDiv();
    // A bubble without actions whose content has a link.
    view->pushDiv(std::make_shared<DivBubbleDrawable>());
    view->addText("bubble", actions("bubble-link"));
    view->flushLineBox();
    view->popDiv();
    view->endLayout();
    view->popLayout();
  }
  // The centre of the first text drawable whose string starts with `text`.
  ui::Point pointOf(const std::string& text) {
    // Walks the tree depth first, adding each div's origin to the offset on the way down. A
    // std::function is used because the lambda has to call itself. The point returned lies 3 right
    // and 5 down from the text's top left corner.
    std::function<std::optional<ui::Point>(const DivDrawable&, double, double)> find =
        [&](const DivDrawable& div, double ox, double oy) -> std::optional<ui::Point> {
      for (const auto& d : div.drawables) {
        // rfind() with position 0 can match only at the start of the string, so this is a prefix
        // test.
        if (auto s = std::dynamic_pointer_cast<StringDrawable>(d); s && s->string.rfind(text, 0) == 0)
          return ui::Point{ox + div.x() + s->x() + 3, oy + div.y() + s->y() + 5};
        if (auto inner = std::dynamic_pointer_cast<DivDrawable>(d))
          if (auto p = find(*inner, ox + div.x(), oy + div.y())) return p;
      }
      return std::nullopt;
    };
    // Dereferenced without a check, so the text asked for must exist in the layout. The result
    // also serves as a window point, because the view sits at the window's origin.
    return *find(*view->topDrawable(), 0, 0);
  }
  // Makes a new touch for each phase, living only for the duration of the call, so the phases are
  // linked solely by what the view itself remembers.
  void touch(const char* phase, ui::Point p) {
    ui::Touch t;
    t.locationInWindow = p;
    t.view = view;
    t.window = window;
    std::vector<ui::Touch*> touches{&t};
    ui::Event event;
    std::string which = phase;
    if (which == "began") view->touchesBegan(touches, event);
    if (which == "moved") view->touchesMoved(touches, event);
    if (which == "ended") view->touchesEnded(touches, event);
    if (which == "cancelled") view->touchesCancelled(touches, event);
  }
  std::vector<std::string> log;
  std::shared_ptr<RichTextView> view;
};

}  // namespace

TEST_F(TouchFixture, LinkRunsOnceAndShowsPressedAfterAHold) {
  touch("began", pointOf("link"));
  auto touched = view->touchedDrawable();
  ASSERT_TRUE(touched);
  EXPECT_EQ(touched->state(), 0);
  // A hold longer than the three tenths after which a press shows still counts as a tap: the
  // action runs on release, and the touched drawable is then forgotten.
  driver->advance(0.31);
  touch("ended", pointOf("link"));
  EXPECT_EQ(log, std::vector<std::string>{"link"});
  EXPECT_FALSE(view->touchedDrawable());
}

TEST_F(TouchFixture, MovementCancelsTheTap) {
  touch("began", pointOf("link"));
  // The point has not changed, yet the tap is lost: a move event alone cancels it, whatever the
  // distance.
  touch("moved", pointOf("link"));
  touch("ended", pointOf("link"));
  touch("began", pointOf("link"));
  touch("cancelled", pointOf("link"));
  EXPECT_TRUE(log.empty());
}

TEST_F(TouchFixture, DivAnswersForPlainTextAndPressesAfterThreeTenths) {
  touch("began", pointOf("inside"));
  auto div = std::dynamic_pointer_cast<DivDrawable>(view->touchedDrawable());
  ASSERT_TRUE(div);
  // 0.29 stays just under the delay of three tenths, and 0.02 more makes 0.31, just past it.
  driver->advance(0.29);
  EXPECT_EQ(div->state(), 0);
  driver->advance(0.02);
  EXPECT_EQ(div->state(), 1);
  touch("ended", pointOf("inside"));
  EXPECT_EQ(div->state(), 0);
  EXPECT_EQ(log, std::vector<std::string>{"div"});
  touch("began", pointOf("inner"));
  touch("ended", pointOf("inner"));
  // The link inside the div wins over the div, and only its own action is added.
  EXPECT_EQ(log, (std::vector<std::string>{"div", "inner"}));
}

TEST_F(TouchFixture, EndingElsewhereRunsNothingAndBubbleContentIsNotSearched) {
  touch("began", pointOf("link"));
  // Release has to hit the drawable that was pressed; "plain" is on the same line but is not the
  // link.
  touch("ended", pointOf("plain"));
  EXPECT_TRUE(log.empty());
  TriggerInfo info;
  // The bubble has no actions, and the search does not go into it, so the link it holds is never
  // reached.
  EXPECT_FALSE(RichTextView::findTouchedDrawable(view->topDrawable(), pointOf("bubble"), 0, 0, &info));
  touch("began", pointOf("bubble"));
  touch("ended", pointOf("bubble"));
  EXPECT_TRUE(log.empty());
}

TEST_F(TouchFixture, TriggerInfoHoldsThePointAndTheDivBox) {
  TriggerInfo info;
  ui::Point p = pointOf("inner");
  auto hit = RichTextView::findTouchedDrawable(view->topDrawable(), p, 0, 0, &info);
  ASSERT_TRUE(std::dynamic_pointer_cast<LinkStringDrawable>(hit));
  // The point is relative to the touched string, not to the window: pointOf() aims 3 right and 5
  // down from the string's corner.
  EXPECT_EQ(info.x, 3);
  EXPECT_EQ(info.y, 5);
  EXPECT_GT(info.rect.width(), 0);
}

TEST_F(TouchFixture, NothingIsDrawnDuringLayout) {
  auto fresh = RichTextView::create(ui::Rect(0, 0, 50, 50));
  fresh->pushLayoutUsingTheme(true);
  fresh->startLayout();
  ui::ImageContext ic({50, 50});
  fresh->draw(ic.context(), ui::Rect(0, 0, 50, 50));
  // Both draws share one context, so this check has to come before the second draw; otherwise a
  // stray early paint would satisfy the last expectation.
  EXPECT_FALSE(ic.context().hasPainted());
  fresh->endLayout();
  fresh->draw(ic.context(), ui::Rect(0, 0, 50, 50));
  EXPECT_TRUE(ic.context().hasPainted());
}
