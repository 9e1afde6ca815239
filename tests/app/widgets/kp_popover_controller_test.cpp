// The application's popover: the content's in-popover flag from just before
// it shows until it closes, the owner's delegate behind it, the popover's
// own answer to a tap outside, and the screen handed its popover; the
// popovers with each arrow as a person sees them.
#include "widgets/kp_popover_controller.h"

#include <gtest/gtest.h>

#include "base/application_delegate.h"
#include "ui/device.h"
#include "ui/label.h"
#include "ui_fixture.h"
#include "widgets/navigation_additions.h"
#include "widgets/navigation_controller.h"

namespace widgets {
namespace {

// Takes popovers through presenting, a tap outside and dismissal, and watches the content's flag,
// the owner's delegate calls and the application delegate. Owner answers whether the popover may
// close and counts the questions, while QuietOwner only hears that it has closed, so the popover's
// own setting decides. KeepsPopover and PopoverRecorder note which popover they were handed. The
// fixture supplies an anchor view in the window to present from. Its destructor closes what a test
// left open and puts the phone profile back, since the device is shared.
struct Owner : ui::PopoverControllerDelegate {
  bool popoverControllerShouldDismissPopover(ui::PopoverController&) override {
    ++asked;
    return allow;
  }
  void popoverControllerDidDismissPopover(ui::PopoverController&) override { ++dismissed; }
  bool allow = true;
  int asked = 0;
  int dismissed = 0;
};

// An owner that leaves the question to the popover.
struct QuietOwner : KPPopoverDelegate {
  void popoverControllerDidDismissPopover(ui::PopoverController&) override { ++dismissed; }
  int dismissed = 0;
};

struct KeepsPopover : ui::ViewController, KPPopoverHolder {
  void setPopoverController(std::shared_ptr<ui::PopoverController> popover) override { kept = popover; }
  // A weak pointer, so this screen does not itself keep alive the popover that shows it.
  std::weak_ptr<ui::PopoverController> kept;
};

struct PopoverRecorder : base::ApplicationDelegate {
  void setCurrentVisiblePopover(const std::shared_ptr<ui::PopoverController>& popover) override {
    popovers.push_back(popover);
  }
  std::vector<std::shared_ptr<ui::PopoverController>> popovers;
};

class KPPopoverTest : public ui::testing::UiFixture {
 protected:
  KPPopoverTest() {
    anchor = ui::View::create({100, 200, 60, 30});
    window->addSubview(anchor);
  }
  ~KPPopoverTest() override {
    // Some tests end with a popover still up, for instance after a refused tap, and it must not
    // reach the next test.
    ui::PopoverController::dismissAllForTesting();
    ui::Device::current().setProfile(ui::DeviceProfile::phone());
  }
  std::shared_ptr<ui::View> anchor;
};

TEST_F(KPPopoverTest, TheBrandedContentKnowsWhileItShowsInThePopover) {
  auto content = NavigationController::create(std::make_shared<ui::ViewController>());
  auto popover = KPPopoverController::initWithContentViewController(content);
  EXPECT_TRUE(popover->shouldDismissPopover());
  EXPECT_FALSE(content->displayedInPopover());
  // Presented without animation, so the flag can be read on the next line without running the
  // driver.
  popover->presentFromRect(anchor->bounds(), anchor, ui::kPopoverArrowAny, false);
  EXPECT_TRUE(content->displayedInPopover());
  popover->dismiss(false);
  EXPECT_FALSE(content->displayedInPopover());
  // From a bar item, and closed by a tap outside.
  auto item = ui::BarButtonItem::withTitle("Settings");
  // The same popover is shown a second time, so the flag has to be raised on each presentation and
  // not just on the first.
  popover->presentFromBarButtonItem(item, ui::kPopoverArrowUp, false);
  EXPECT_TRUE(content->displayedInPopover());
  // tapOutside returns whether the popover closed. This path goes through the delegate instead of
  // dismiss, and must clear the flag as well.
  EXPECT_TRUE(popover->tapOutside());
  EXPECT_FALSE(content->displayedInPopover());
  // Other content never hears a flag (and nothing breaks).
  auto plain = std::make_shared<ui::ViewController>();
  auto other = KPPopoverController::initWithContentViewController(plain);
  other->presentFromRect(anchor->bounds(), anchor, ui::kPopoverArrowAny, false);
  EXPECT_TRUE(other->isPopoverVisible());
  other->dismiss(false);
}

TEST_F(KPPopoverTest, ATapOutsideAsksTheOwnerElseThePopoversOwnAnswer) {
  auto content = NavigationController::create(std::make_shared<ui::ViewController>());
  auto popover = KPPopoverController::initWithContentViewController(content);
  // The platform's delegate stays the popover whatever the owner sets.
  auto owner = std::make_shared<Owner>();
  popover->setDelegate(owner);
  // The owner is kept beside the platform's delegate slot. That lets the popover see the closing
  // first, clear the content's flag, and still pass the event on to the owner.
  EXPECT_EQ(popover->originalDelegate(), owner);
  owner->allow = false;
  // The popover's own answer is set to yes while the owner says no. The refused tap then proves
  // that an owner that answers takes precedence.
  popover->setShouldDismissPopover(true);
  popover->presentFromRect(anchor->bounds(), anchor, ui::kPopoverArrowAny, false);
  EXPECT_FALSE(popover->tapOutside());
  EXPECT_EQ(owner->asked, 1);
  EXPECT_TRUE(popover->isPopoverVisible());
  owner->allow = true;
  EXPECT_TRUE(popover->tapOutside());
  EXPECT_EQ(owner->dismissed, 1);
  // An owner that does not answer: shouldDismissPopover NO keeps it open.
  auto quiet = std::make_shared<QuietOwner>();
  popover->setDelegate(quiet);
  // QuietOwner does not implement the question, so this setting decides. A refused tap must also
  // leave the content's flag up, as the popover is still showing.
  popover->setShouldDismissPopover(false);
  popover->presentFromRect(anchor->bounds(), anchor, ui::kPopoverArrowAny, false);
  EXPECT_FALSE(popover->tapOutside());
  EXPECT_TRUE(content->displayedInPopover());
  popover->setShouldDismissPopover(true);
  EXPECT_TRUE(popover->tapOutside());
  EXPECT_EQ(quiet->dismissed, 1);
  EXPECT_FALSE(content->displayedInPopover());
  // No owner at all: the popover's own answer.
  popover->setDelegate({});
  popover->setShouldDismissPopover(false);
  popover->presentFromRect(anchor->bounds(), anchor, ui::kPopoverArrowAny, false);
  EXPECT_FALSE(popover->tapOutside());
}

TEST_F(KPPopoverTest, PresentingOnTheTabletMakesOneAndHandsItToTheScreenThatKeepsIt) {
  auto recorder = std::make_shared<PopoverRecorder>();
  base::setApplicationDelegate(recorder);
  ui::Device::current().setProfile(ui::DeviceProfile::tablet());
  auto presenter = std::make_shared<ui::ViewController>();
  auto keeper = std::make_shared<KeepsPopover>();
  auto content = NavigationController::create(keeper);
  // The sender names a plain view: no table, no row rect and no bar item. On the tablet that leads
  // to a popover with any arrow direction.
  auto popover = presentModalViewControllerWithSender(*presenter, content, PushSender{anchor, false, {}, nullptr}, false);
  ASSERT_TRUE(std::dynamic_pointer_cast<KPPopoverController>(popover));
  // The keeper is wrapped in a navigation controller, so the helper has to look for the screen
  // inside the content it is given, not just at the content itself.
  EXPECT_EQ(keeper->kept.lock(), popover);
  EXPECT_TRUE(content->displayedInPopover());
  EXPECT_EQ(popover->arrowDirections(), ui::kPopoverArrowAny);
  EXPECT_EQ(popover->anchorRect(), anchor->frame());
  ASSERT_EQ(recorder->popovers.size(), 1u);
  EXPECT_EQ(recorder->popovers.front(), popover);
  // The application delegate is set globally, so it is cleared here; later tests should not report
  // to this recorder.
  base::setApplicationDelegate(nullptr);
}

// A labelled screen for the pictures.
std::shared_ptr<ui::ViewController> labelledScreen(const std::string& text) {
  auto screen = std::make_shared<ui::ViewController>();
  // The label becomes the screen's whole view, and its 200 by 100 matches the content size set on
  // the popover below.
  auto label = ui::Label::create(ui::Rect(0, 0, 200, 100));
  label->setText(text);
  label->setTextAlignment(ui::TextAlign::Center);
  label->setBackgroundColor(ui::Color::whiteColor());
  screen->setView(label);
  return screen;
}

TEST_F(KPPopoverTest, ThePopoversWithEachArrowAsAPersonSeesThem) {
  struct Shown {
    const char* name;
    ui::Rect anchorFrame;
    unsigned arrows;
  };
  // The anchor moves with each case: near the top for an arrow pointing up, at the left edge for
  // the sideways arrows, and further down where any direction is allowed.
  for (const Shown& s : {Shown{"popover_arrow_up", {130, 60, 60, 30}, ui::kPopoverArrowUp},
                         Shown{"popover_arrow_left_right", {10, 200, 60, 30}, ui::kPopoverArrowLeft | ui::kPopoverArrowRight},
                         Shown{"popover_arrow_any", {130, 400, 60, 30}, ui::kPopoverArrowAny}}) {
    anchor->setFrame(s.anchorFrame);
    anchor->setBackgroundColor(ui::Color::rgb(0.9, 0.3, 0.2));
    // The test screen's long name in a popover squeezed beside its anchor.
    ui::TestDriver::allowCuts({"popover_arrow_left_right"});
    auto popover = KPPopoverController::initWithContentViewController(labelledScreen(s.name));
    popover->setContentSize({200, 100});
    popover->presentFromRect(anchor->bounds(), anchor, s.arrows, false);
    // The snapshot is taken only once pending work has finished, otherwise it could catch a
    // half-laid-out screen.
    driver->runUntilIdle();
    // The case name is the label's text, the output file and the golden file at once, so renaming
    // a case also needs a new golden picture.
    const std::string file = std::string(s.name) + ".png";
    EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath(file),
                                        testsupport::sourcePath("tests/app/widgets/golden/" + file)))
        << s.name;
    // Closed before the next round, so that each picture shows a single popover.
    popover->dismiss(false);
  }
}

}  // namespace
}  // namespace widgets
