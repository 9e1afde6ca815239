// The branded navigation bar and controller, the controller below the top,
// and the tablet-aware push.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ui_fixture.h"
#include "widgets/colors.h"
#include "base/application_delegate.h"
#include "widgets/navigation_additions.h"
#include "widgets/navigation_bar.h"
#include "widgets/navigation_controller.h"
#include "ui/device.h"
#include "ui/label.h"
#include "ui/renderer.h"

namespace widgets {
namespace {

// Checks the branded bar on its own, then the controller that applies branding to its bar, then
// the helpers that choose between a push, a modal screen and a popover. Outside a popover the
// branded bar's image view has to stay at subview index 0, and the popover flag takes the branding
// away and brings it back. The helpers decide by device profile, by whether the presenter is
// already in a popover, and by a PushSender that describes what was tapped. TabletPush installs a
// recording application delegate, so registrations can be compared with the popovers returned.
class Branding : public ui::testing::UiFixture {};

TEST_F(Branding, TheBarKeepsItsImageLowestAndStretched) {
  auto bar = NavigationBar::create(ui::Rect(0, 0, 320, 44));
  EXPECT_EQ(bar->backgroundImageName(), kNavigationBarImageName);
  EXPECT_EQ(NavigationBar::create(ui::Rect(0, 0, 320, 44), "other.png")->backgroundImageName(), "other.png");
  EXPECT_EQ(bar->tintColor(), Colors::korviNavigationBarTintColor());
  ASSERT_FALSE(bar->subviews().empty());
  EXPECT_EQ(bar->subviews()[0], bar->imageView());
  EXPECT_EQ(bar->imageView()->image().data(), ui::Image::named(kNavigationBarImageName).data());

  bar->pushItem(std::make_shared<ui::NavigationItem>("Title"));
  auto lowest = ui::View::create(ui::Rect(0, 0, 5, 5));
  // Index 0 is asked for but index 1 is what the view gets, because the bar keeps the lowest place
  // for its image. Otherwise the view would be hidden beneath the header.
  bar->insertSubviewAt(lowest, 0);
  EXPECT_EQ(bar->subviews()[0], bar->imageView());
  EXPECT_EQ(bar->subviews()[1], lowest);
  auto below = ui::View::create();
  bar->insertSubviewBelow(below, *lowest);  // also an insertion at index 1, never under the image
  EXPECT_EQ(bar->subviews()[0], bar->imageView());

  bar->setFrame(ui::Rect(0, 0, 480, 32));
  // The image view takes the new bar size during layout, so layout is forced before its frame is
  // read.
  bar->layoutIfNeeded();
  EXPECT_EQ(bar->imageView()->frame(), ui::Rect(0, 0, 480, 32));
  // Drawn, the bar shows its header image over the tint.
  ui::Image shown = ui::Renderer::render(*bar);
  ui::Image header = ui::Image::named(kNavigationBarImageName);
  // Both probes sit halfway down. The bar is now 32 high, and its row 16 corresponds to row 22 of
  // a header for the original height of 44: 16 * 44 / 32 = 22.
  ui::Color got = shown.pixel(2, 16), want = header.pixel(2, 22);
  EXPECT_NEAR(got.r, want.r, 0.05);
  EXPECT_NEAR(got.b, want.b, 0.05);
  EXPECT_DOUBLE_EQ(got.a, 1);

  bar->setDisplayedInPopover(true);
  // The image view is taken out of the bar, not merely hidden, so index 0 is free for other views
  // while in a popover.
  EXPECT_EQ(bar->imageView()->superview(), nullptr);
  auto first = ui::View::create();
  bar->insertSubviewAt(first, 0);  // nothing to keep lowest in a popover
  EXPECT_EQ(bar->subviews()[0], first);
  // The flag is set a second time on purpose. Repeating it must change nothing, and clearing it
  // once must bring back exactly one image view, which the count below checks.
  bar->setDisplayedInPopover(true);
  bar->setDisplayedInPopover(false);
  // The image goes back underneath the view that was inserted at index 0 in the meantime, not on
  // top of it.
  EXPECT_EQ(bar->subviews()[0], bar->imageView());
  EXPECT_EQ(std::count(bar->subviews().begin(), bar->subviews().end(), bar->imageView()), 1);
  bar->layoutIfNeeded();
  EXPECT_EQ(bar->imageView()->frame(), ui::Rect(0, 0, 480, 32));
}

class LogoController : public NavigationController {
 public:
  // Asking for the logo is only half of the condition; the device has to be a tablet too.
  bool needsKorviLogo() const override { return true; }
};

// A bar that draws itself and cannot show a background image.
class PlainBar : public ui::NavigationBar {
 public:
  using ui::NavigationBar::NavigationBar;
  // Answering false here is what makes the controller replace this bar with a branded one.
  bool supportsBackgroundImage() const override { return false; }
};

TEST_F(Branding, TheControllerAppliesTheHeaderAndTintAndDropsThemInAPopover) {
  auto nc = NavigationController::create(std::make_shared<ui::ViewController>());
  auto bar = nc->navigationBar();
  const ui::Image header = ui::Image::named(kNavigationBarImageName);
  // The controller sets the header on the bar it already has, through the bar's own background
  // image, so no replacement is needed in this test.
  EXPECT_EQ(bar->backgroundImage().data(), header.data());
  EXPECT_EQ(bar->tintColor(), Colors::korviNavigationBarTintColor());
  nc->setDisplayedInPopover(true);
  EXPECT_TRUE(nc->displayedInPopover());
  // In a popover the bar loses its header image and its tint turns black. Both must come back when
  // the flag is cleared.
  EXPECT_FALSE(bar->backgroundImage());
  EXPECT_EQ(bar->tintColor(), ui::Color::black());
  nc->setDisplayedInPopover(false);
  EXPECT_EQ(bar->backgroundImage().data(), header.data());
  EXPECT_EQ(bar->tintColor(), Colors::korviNavigationBarTintColor());
}

TEST_F(Branding, TheLogoHeaderIsForTabletControllersThatAskForIt) {
  struct Row {
    bool pad;
    bool logoClass;
    const char* image;
  } rows[] = {{false, false, kNavigationBarImageName},
              {false, true, kNavigationBarImageName},
              {true, false, kNavigationBarImageName},
              {true, true, kNavigationBarLogoImageName}};
  for (const Row& r : rows) {
    // The profile is set before the controller is created, because the image is checked right
    // after creation and depends on the device. The four rows cover each combination of device and
    // class.
    ui::Device::current().setProfile(r.pad ? ui::DeviceProfile::tablet() : ui::DeviceProfile::phone());
    std::shared_ptr<NavigationController> nc =
        r.logoClass ? NavigationController::create<LogoController>(nullptr) : NavigationController::create(nullptr);
    EXPECT_EQ(nc->navigationBarImageName(), r.image) << r.pad << r.logoClass;
    EXPECT_EQ(nc->navigationBar()->backgroundImage().data(), ui::Image::named(r.image).data()) << r.pad << r.logoClass;
  }
}

TEST_F(Branding, ABarWithoutImagesIsReplacedByABrandedOne) {
  auto root = std::make_shared<ui::ViewController>();
  root->setTitle("Root");
  auto nc = NavigationController::create(root);
  window->addSubview(nc->view());
  nc->setNavigationBar(std::make_shared<PlainBar>(ui::Rect(0, 0, 320, 44)));
  // The controller does not keep the bar it was handed. The cast shows that the replacement is
  // branded, and the checks below that it took over the frame, the title of the current screen and
  // a place in the controller's view.
  auto branded = std::dynamic_pointer_cast<NavigationBar>(nc->navigationBar());
  ASSERT_TRUE(branded);
  EXPECT_EQ(branded->frame(), ui::Rect(0, 0, 320, 44));
  EXPECT_EQ(branded->backgroundImageName(), kNavigationBarImageName);
  EXPECT_EQ(branded->titleLabel()->text(), "Root");
  EXPECT_EQ(branded->superview(), nc->view().get());
  // Such a bar hears the popover flag itself.
  nc->setDisplayedInPopover(true);
  EXPECT_TRUE(branded->displayedInPopover());
  EXPECT_EQ(branded->imageView()->superview(), nullptr);
  nc->setDisplayedInPopover(false);
  EXPECT_FALSE(branded->displayedInPopover());
  // A branded bar is taken as it is; a bar that draws images as well.
  auto mine = NavigationBar::create(ui::Rect(0, 0, 320, 44), "x.png");
  nc->setNavigationBar(mine);
  // Replacement depends on whether the bar can show images, not on its class: a branded bar with
  // another image name and a stock bar both stay as they are.
  EXPECT_EQ(nc->navigationBar(), mine);
  auto plainUi = ui::NavigationBar::create();
  nc->setNavigationBar(plainUi);
  EXPECT_EQ(nc->navigationBar(), plainUi);
}

TEST(NavigationAdditions, PreviousViewController) {
  auto nc = ui::NavigationController::create(nullptr);
  // An empty stack has nothing below the top, and neither does a stack of one. From the second
  // push on, the result is the screen pushed just before: for i = 2 it is vcs[1].
  EXPECT_EQ(previousViewController(*nc), nullptr);
  std::vector<std::shared_ptr<ui::ViewController>> vcs;
  for (int i = 0; i < 3; ++i) {
    vcs.push_back(std::make_shared<ui::ViewController>());
    nc->pushViewController(vcs.back(), false);
    EXPECT_EQ(previousViewController(*nc), i == 0 ? nullptr : vcs[static_cast<size_t>(i) - 1]) << i;
  }
}

// Records the popovers the application delegate is told about.
struct RecordingDelegate : base::ApplicationDelegate {
  // Called by the helpers with each popover they present, in order, so back() is the latest one.
  void setCurrentVisiblePopover(const std::shared_ptr<ui::PopoverController>& popover) override {
    popovers.push_back(popover);
  }
  std::vector<std::shared_ptr<ui::PopoverController>> popovers;
};

class TabletPush : public ui::testing::UiFixture {
 protected:
  // Members are initialised before the constructor body runs, so delegate already exists here
  // although it is declared further down.
  TabletPush() { base::setApplicationDelegate(delegate); }
  // The body runs before the members are destroyed, so the application lets go of the delegate
  // while it still exists.
  ~TabletPush() override { base::setApplicationDelegate(nullptr); }
  std::shared_ptr<ui::NavigationController> nc = ui::NavigationController::create(std::make_shared<ui::ViewController>());
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  // A reference into the delegate, so it must stay declared after it: members are initialised in
  // declaration order.
  std::vector<std::shared_ptr<ui::PopoverController>>& registered = delegate->popovers;
};

TEST_F(TabletPush, ThePhonePushesOntoTheStack) {
  auto screen = std::make_shared<ui::ViewController>();
  // On the phone the sender is not needed and may be empty. The null result means that no popover
  // was made.
  EXPECT_EQ(pushViewControllerWithSender(*nc, screen, {}, true), nullptr);
  EXPECT_EQ(nc->topViewController(), screen);
  // A navigation controller pushes its top screen.
  auto inner = std::make_shared<ui::ViewController>();
  auto wrapped = ui::NavigationController::create(inner);
  pushViewControllerWithSender(*nc, wrapped, {}, false);
  EXPECT_EQ(nc->topViewController(), inner);
  pushViewControllerWithSender(*nc, ui::NavigationController::create(nullptr), {}, false);
  // The root, screen and inner make three. The empty controller has no top screen to give, so that
  // push adds nothing.
  EXPECT_EQ(nc->viewControllers().size(), 3u);
  EXPECT_TRUE(registered.empty());
}

TEST_F(TabletPush, TheTabletAnchorsAPopoverToWhatWasTapped) {
  ui::Device::current().setProfile(ui::DeviceProfile::tablet());
  auto table = ui::View::create(ui::Rect(0, 0, 320, 600));
  auto item = ui::BarButtonItem::withTitle("Add");
  auto plain = ui::View::create(ui::Rect(10, 10, 40, 30));
  // Only a table with a row rect gets the left arrow; the other senders get the arrow pointing up.
  // Without a row rect the view's bounds are the anchor: plain stands at (10, 10), yet its rect is
  // expected to start at (0, 0).
  struct Row {
    PushSender sender;
    bool fromItem;
    std::shared_ptr<ui::View> view;
    ui::Rect rect;
    unsigned arrows;
  } rows[] = {
      {{table, true, ui::Rect(0, 88, 320, 44), nullptr}, false, table, ui::Rect(0, 88, 320, 44), ui::kPopoverArrowLeft},
      {{nullptr, false, std::nullopt, item}, true, nullptr, {}, ui::kPopoverArrowUp},
      // A table without a row is anchored like any other view.
      {{table, true, std::nullopt, nullptr}, false, table, ui::Rect(0, 0, 320, 600), ui::kPopoverArrowUp},
      {{plain, false, std::nullopt, nullptr}, false, plain, ui::Rect(0, 0, 40, 30), ui::kPopoverArrowUp},
  };
  for (const Row& r : rows) {
    auto screen = std::make_shared<ui::ViewController>();
    auto popover = pushViewControllerWithSender(*nc, screen, r.sender, false);
    ASSERT_TRUE(popover);
    EXPECT_EQ(popover->contentViewController(), screen);
    EXPECT_TRUE(popover->isPopoverVisible());
    // The call passes false as its last argument, and the popover is still expected to be
    // animated.
    EXPECT_TRUE(popover->wasAnimated());
    EXPECT_EQ(popover->arrowDirections(), r.arrows);
    // A popover is anchored either to a bar item or to a view with a rect, so each row checks just
    // the pair that applies.
    if (r.fromItem) {
      EXPECT_EQ(popover->anchorItem(), item);
    } else {
      EXPECT_EQ(popover->anchorView(), r.view);
      EXPECT_EQ(popover->anchorRect(), r.rect);
    }
    // Asserted, not just expected, because back() on an empty vector is undefined.
    ASSERT_FALSE(registered.empty());
    EXPECT_EQ(registered.back(), popover);
  }
  EXPECT_EQ(registered.size(), 4u);
  // The stack still holds the root alone: on the tablet the screens went into popovers instead of
  // being pushed.
  EXPECT_EQ(nc->viewControllers().size(), 1u);
  // Nothing to anchor to: nothing presented, nothing registered.
  EXPECT_EQ(pushViewControllerWithSender(*nc, std::make_shared<ui::ViewController>(), {}, true), nullptr);
  // The count stands at four from the loop, so the refused call did not reach the application
  // delegate.
  EXPECT_EQ(registered.size(), 4u);
}

TEST_F(TabletPush, PresentingIsModalOnThePhoneAndAPopoverOrAPushOnTheTablet) {
  // The controller has to be the window's root here, because the modal screen is looked up below
  // as the window's top view controller.
  window->setRootViewController(nc);
  driver->runUntilIdle();
  auto table = ui::View::create(ui::Rect(0, 0, 320, 400));
  const PushSender row{table, true, ui::Rect(0, 44, 320, 44), nullptr};
  // Phone: a modal screen over the presenter, whatever the sender.
  auto modal = std::make_shared<ui::ViewController>();
  EXPECT_EQ(presentModalViewControllerWithSender(*nc, modal, row, true), nullptr);
  EXPECT_EQ(modal->presentingViewController(), nc);
  EXPECT_EQ(window->topViewController(), modal);
  // The modal screen is dismissed and the driver run until idle, so the tablet half starts from an
  // uncovered presenter.
  nc->dismissModalViewController(false);
  driver->runUntilIdle();
  EXPECT_TRUE(registered.empty());
  // Tablet: a popover at the tapped row, arrows left or right.
  ui::Device::current().setProfile(ui::DeviceProfile::tablet());
  auto shown = std::make_shared<ui::ViewController>();
  auto popover = presentModalViewControllerWithSender(*nc, shown, row, false);
  ASSERT_TRUE(popover);
  EXPECT_EQ(popover->contentViewController(), shown);
  EXPECT_TRUE(popover->wasAnimated());
  // For the same kind of sender, a table with a row, presenting allows both sideways arrows where
  // the push allows just the left one.
  EXPECT_EQ(popover->arrowDirections(), ui::kPopoverArrowLeft | ui::kPopoverArrowRight);
  EXPECT_EQ(popover->anchorRect(), ui::Rect(0, 44, 320, 44));
  ASSERT_EQ(registered.size(), 1u);
  // A presenter already inside a popover pushes there instead (a navigation
  // controller handed in gives its top screen).
  auto inPopover = NavigationController::create(std::make_shared<ui::ViewController>());
  // The device is still a tablet and the sender still names a row. The flag on the presenter alone
  // turns the popover into a push, so a popover does not open another one.
  inPopover->setDisplayedInPopover(true);
  auto inner = std::make_shared<ui::ViewController>();
  EXPECT_EQ(presentModalViewControllerWithSender(*inPopover, ui::NavigationController::create(inner), row, false),
            nullptr);
  EXPECT_EQ(inPopover->topViewController(), inner);
  // Still the one popover from above: a push inside a popover is not reported to the application
  // delegate.
  EXPECT_EQ(registered.size(), 1u);
}

}  // namespace
}  // namespace widgets
