// Alerts and action sheets: the index each button reports for every way of
// building them, taps through the drawn buttons, programmatic dismissal,
// disabled buttons and the tablet's sheet in a popover.
#include "ui/alert_view.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>
#include <vector>

#include "support/ui_fixture.h"
#include "ui/action_sheet.h"
#include "ui/popover_controller.h"
#include "ui/renderer.h"

namespace ui {
namespace {

using testing::UiFixture;

// One object is the delegate of both alerts and sheets, told apart only by the type of the first
// parameter. Both sets of callbacks write the same words to one list in the order they arrive, so
// a test compares a single list to check the index, the order and that nothing extra was called. A
// callback that writes other words would break the expected lists of both kinds.
class Recorder : public AlertViewDelegate, public ActionSheetDelegate {
 public:
  void clickedButtonAtIndex(AlertView&, int i) override { log.push_back("clicked " + std::to_string(i)); }
  void willDismissWithButtonIndex(AlertView&, int i) override { log.push_back("willDismiss " + std::to_string(i)); }
  void didDismissWithButtonIndex(AlertView&, int i) override { log.push_back("didDismiss " + std::to_string(i)); }
  void clickedButtonAtIndex(ActionSheet&, int i) override { log.push_back("clicked " + std::to_string(i)); }
  void willDismissWithButtonIndex(ActionSheet&, int i) override { log.push_back("willDismiss " + std::to_string(i)); }
  void didDismissWithButtonIndex(ActionSheet&, int i) override { log.push_back("didDismiss " + std::to_string(i)); }
  std::vector<std::string> log;
};

class AlertTest : public UiFixture {
 protected:
  // The fixture owns the recorder for the whole test, so its log can still be read after the alert
  // or sheet that reported to it is gone.
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(AlertTest, AlertButtonsReportThePlatformsIndexes) {
  struct Case {
    const char* name;
    std::optional<std::string> cancel;
    std::vector<std::string> others;
    std::vector<std::string> added;
    // -1 stands for an alert made without a cancel title, where the other buttons then start at 0.
    int cancelIndex;
    std::vector<std::pair<std::string, int>> clicks;  // title -> index reported
  } cases[] = {
      {"cancel only", "OK", {}, {}, 0, {{"OK", 0}}},
      {"cancel and others", "Cancel", {"Call", "Text"}, {}, 0, {{"Cancel", 0}, {"Call", 1}, {"Text", 2}}},
      {"no cancel", std::nullopt, {"Yes", "No"}, {}, -1, {{"Yes", 0}, {"No", 1}}},
      {"added later", "Cancel", {"A"}, {"B", "C"}, 0, {{"Cancel", 0}, {"A", 1}, {"B", 2}, {"C", 3}}},
  };
  for (const Case& c : cases) {
    // A click dismisses the alert, so each title gets a newly made one.
    for (const auto& [title, index] : c.clicks) {
      auto alert = AlertView::create("Title", "Message", recorder, c.cancel, c.others);
      // Buttons added after creation are numbered on from those already there and leave the cancel
      // index alone: with "Cancel" and "A" made first, "B" becomes 2 and "C" 3, while cancel stays
      // 0.
      for (const auto& a : c.added) alert->addButtonWithTitle(a);
      EXPECT_EQ(alert->cancelButtonIndex(), c.cancelIndex) << c.name;
      alert->show();
      ASSERT_EQ(driver->alert(), alert);
      // Emptied after showing, so the list compared below holds just what this one click caused
      // and nothing from the round before.
      recorder->log.clear();
      ASSERT_TRUE(driver->clickAlertButton(title)) << c.name << " " << title;
      std::string i = std::to_string(index);
      EXPECT_EQ(recorder->log, (std::vector<std::string>{"clicked " + i, "willDismiss " + i, "didDismiss " + i}))
          << c.name << " " << title;
      EXPECT_FALSE(driver->alert());
    }
  }
}

TEST_F(AlertTest, DismissByCodeClosesWithoutClicked) {
  // "Decline" is the cancel title and so has index 0; "Accept" follows as 1.
  auto alert = AlertView::create("Incoming file", "", recorder, "Decline", {"Accept"});
  alert->show();
  EXPECT_TRUE(alert->isVisible());
  auto texts = driver->visibleTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Accept"), texts.end());
  // Watches the alert's lifetime without prolonging it, which a second shared pointer would do.
  std::weak_ptr<AlertView> weak = alert;
  alert.reset();  // a shown alert keeps itself alive
  ASSERT_FALSE(weak.expired());
  // The pointer from lock() lives until the end of this statement, so the alert outlasts its own
  // dismissal even when it lets go of itself inside the call. After the semicolon nothing may hold
  // it, which is what the expired() check below relies on.
  weak.lock()->dismissWithClickedButtonIndex(0, true);
  // Both callbacks are expected by the time the call returns, although it asks for animation and
  // no virtual time has passed. The index is the one passed in.
  EXPECT_EQ(recorder->log, (std::vector<std::string>{"willDismiss 0", "didDismiss 0"}));
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(driver->visibleTexts().empty());
}

TEST_F(AlertTest, SheetButtonsReportThePlatformsIndexes) {
  struct Case {
    const char* name;
    // No value means that the sheet is made without that button.
    std::optional<std::string> cancel, destructive;
    std::vector<std::string> others;
    std::vector<std::string> added;
    // -2 is used because -1 already has a meaning here: it is the index expected when there is no
    // such button.
    int setCancel, setDestructive;  // -2: leave as made
    int cancelIndex, destructiveIndex;
    std::vector<std::pair<std::string, int>> clicks;
  } cases[] = {
      {"cancel only", "Cancel", std::nullopt, {}, {}, -2, -2, 0, -1, {{"Cancel", 0}}},
      {"cancel and others", "Cancel", std::nullopt, {"Photo", "Video"}, {}, -2, -2, 2, -1,
       {{"Photo", 0}, {"Video", 1}, {"Cancel", 2}}},
      {"destructive, others, cancel", "Cancel", "Delete", {"Forward", "Copy"}, {}, -2, -2, 3, 0,
       {{"Delete", 0}, {"Forward", 1}, {"Copy", 2}, {"Cancel", 3}}},
      {"added in order", std::nullopt, std::nullopt, {}, {"Remove", "Block", "Cancel"}, 2, 0, 2, 0,
       {{"Remove", 0}, {"Block", 1}, {"Cancel", 2}}},
  };
  for (const Case& c : cases) {
    // Sheets number their buttons destructive first, then the others, then cancel, unlike alerts,
    // where cancel comes first. "Delete", "Forward", "Copy" and "Cancel" thus report 0, 1, 2 and
    // 3.
    for (const auto& [title, index] : c.clicks) {
      auto sheet = ActionSheet::create("Choose", recorder, c.cancel, c.destructive, c.others);
      for (const auto& a : c.added) sheet->addButtonWithTitle(a);
      // The roles are set after the buttons are added, since they name buttons by index: "Remove",
      // "Block", "Cancel" get 0, 1 and 2, and then 2 is made cancel and 0 destructive.
      if (c.setCancel != -2) sheet->setCancelButtonIndex(c.setCancel);
      if (c.setDestructive != -2) sheet->setDestructiveButtonIndex(c.setDestructive);
      EXPECT_EQ(sheet->cancelButtonIndex(), c.cancelIndex) << c.name;
      EXPECT_EQ(sheet->destructiveButtonIndex(), c.destructiveIndex) << c.name;
      sheet->showInView(window);
      recorder->log.clear();
      ASSERT_TRUE(driver->clickSheetButton(title)) << c.name << " " << title;
      std::string i = std::to_string(index);
      EXPECT_EQ(recorder->log, (std::vector<std::string>{"clicked " + i, "willDismiss " + i, "didDismiss " + i}))
          << c.name << " " << title;
    }
  }
}

TEST_F(AlertTest, DisabledSheetButtonsIgnoreTaps) {
  auto sheet = ActionSheet::create("", recorder, "Cancel", std::nullopt, {"Call", "Video call"});
  // With no destructive button, "Call" is 0, "Video call" 1 and "Cancel" 2, so this switches off
  // "Video call".
  sheet->setButtonEnabled(1, false);
  sheet->showInView(window);
  EXPECT_FALSE(driver->clickSheetButton("Video call"));
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_TRUE(recorder->log.empty());
  // The cancel button is drawn last, below the others.
  EXPECT_GT(sheet->buttonViewAtIndex(2)->frame().y(), sheet->buttonViewAtIndex(1)->frame().y());
  // The refused tap must not have used up the sheet: another button still works on the same one.
  EXPECT_TRUE(driver->clickSheetButton("Call"));
  EXPECT_EQ(recorder->log.front(), "clicked 0");
}

// Nothing of the screen below shows through a sheet, down to the screen's
// last pixel row: its box draws the same over a white screen and a black
// one, whatever height its title gives it.
TEST_F(AlertTest, TheScreenBelowASheetDoesNotShowThroughIt) {
  // Titles of different lengths, and none at all, vary the height of the box and so where its top
  // edge falls, possibly between two pixel rows.
  const char* titles[] = {"Erase all data?", "Erase all Korvi! Zevavorad data?",
                          "Signing out ends every call and conversation of this account on this phone; sign in again "
                          "to pick them up where they were left.",
                          ""};
  for (const char* title : titles) {
    // One entry per background: drawn[0] over white, drawn[1] over black, each with the same three
    // points in the same order.
    std::vector<std::vector<Color>> drawn;
    for (const Color& below : {Color::whiteColor(), Color::black()}) {
      auto screen = View::create(window->bounds());
      screen->setBackgroundColor(below);
      window->addSubview(screen);
      auto sheet = ActionSheet::create(title, recorder, "Cancel", "Reset");
      sheet->showInView(window);
      const Rect box = sheet->frame();
      EXPECT_EQ(box.maxY(), window->bounds().maxY()) << title;
      const Image shot = Renderer::render(*window);
      // Three pixels in from the edge keeps clear of the border. Points serve directly as pixel
      // positions, which holds while the window is rendered at one pixel per point.
      const int left = static_cast<int>(box.x()) + 3, middle = static_cast<int>(box.midX());
      // Rounding the top up first skips a row the box covers only in part, which would rightly mix
      // with the screen below: a top at 300.4 gives row 304. The bottom is the image's last row,
      // with no margin, because that row is under test.
      const int top = static_cast<int>(std::ceil(box.y())) + 3, bottom = shot.pixelHeight() - 1;
      // Points of the box clear of text and buttons: beside its title, and
      // its bottom row at the edge and below the cancel button.
      drawn.push_back({shot.pixel(left, top), shot.pixel(left, bottom), shot.pixel(middle, bottom)});
      // Sheet and screen both go before the next round, so each picture has just its own
      // background under its own sheet.
      sheet->dismissWithClickedButtonIndex(sheet->cancelButtonIndex(), false);
      screen->removeFromSuperview();
    }
    // Channels run from 0 to 1, so this forgives a rounding difference of one step in 255 but not
    // of two. A box letting even 1% through would differ by 0.01 between white and black, above
    // the limit of about 0.006.
    const double limit = 1.5 / 255;
    for (size_t i = 0; i < drawn[0].size(); ++i) {
      EXPECT_NEAR(drawn[0][i].r, drawn[1][i].r, limit) << title << " point " << i;
      EXPECT_NEAR(drawn[0][i].g, drawn[1][i].g, limit) << title << " point " << i;
      EXPECT_NEAR(drawn[0][i].b, drawn[1][i].b, limit) << title << " point " << i;
    }
  }
}

TEST_F(AlertTest, TabletSheetFromABarItemIsAPopoverWhereOutsideIsCancel) {
  Device::current().setProfile(DeviceProfile::tablet());
  // The fixture's window was sized for the phone, so it is fitted to the tablet's screen once the
  // profile has changed.
  window->setFrame(Screen::main().bounds());
  auto bar = View::create(Rect(0, 0, 768, 44));
  window->addSubview(bar);
  auto item = BarButtonItem::withTitle("Share");
  // The item sits near the top right corner, which leaves room for the popover only below it;
  // hence the arrow pointing up.
  item->view()->setFrame(Rect(700, 5, 60, 34));
  bar->addSubview(item->view());
  auto sheet = ActionSheet::create("Share", recorder, "Cancel", std::nullopt, {"Mail", "Print"});
  sheet->showFromBarButtonItem(item, true);
  ASSERT_TRUE(sheet->isInPopover());
  ASSERT_TRUE(driver->popover());
  EXPECT_EQ(driver->popover()->popoverArrowDirection(), kPopoverArrowUp);
  EXPECT_FALSE(sheet->buttonViewAtIndex(2));  // no cancel button in a popover
  // Cancel keeps its index though no button is drawn for it: "Mail" is 0, "Print" 1, cancel 2. A
  // tap outside reports that index with the full series of callbacks, as if the button had been
  // clicked.
  ASSERT_TRUE(driver->tapOutsidePopover());
  EXPECT_EQ(recorder->log, (std::vector<std::string>{"clicked 2", "willDismiss 2", "didDismiss 2"}));
  EXPECT_FALSE(driver->popover());
  EXPECT_FALSE(driver->sheet());
}

}  // namespace
}  // namespace ui
