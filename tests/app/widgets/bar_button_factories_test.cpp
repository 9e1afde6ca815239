// The shared bar button items: the Done button, image items and the
// multiple-items toolbar.
#include "widgets/bar_button_factories.h"

#include <gtest/gtest.h>

#include "widgets/kp_transparent_toolbar.h"

#include "ui_fixture.h"
#include "widgets/colors.h"
#include "ui/text_measurer.h"
#include "ui/toolbar.h"

namespace widgets {
namespace {

// Supplies the window and the touch driver. The factory test at the end is a plain TEST because it
// puts nothing on screen.
class BarButtons : public ui::testing::UiFixture {};

TEST_F(BarButtons, TheDoneButtonFitsItsTitleAndActsOnTouchUpInside) {
  auto target = std::make_shared<int>(0);
  auto item = customDoneButtonWithTitle("Done", target, [target](ui::Control&, const ui::Event*) { ++*target; });
  auto button = std::dynamic_pointer_cast<ui::Button>(item->customView());
  ASSERT_TRUE(button);
  const ui::Image image = ui::Image::named(kDoneButtonImageName);
  EXPECT_EQ(button->titleFont(), ui::Font::boldSystem(12));
  EXPECT_EQ(button->titleShadowOffset(), (ui::Size{0, -1}));
  EXPECT_EQ(button->backgroundImageForState(ui::kStateNormal).leftCapWidth(), 14);
  // The title's measured width plus 20 sets the width, while the height comes from the background
  // image.
  EXPECT_DOUBLE_EQ(button->frame().width(), ui::TextMeasurer::shared().width("Done", ui::Font::boldSystem(12)) + 20);
  EXPECT_DOUBLE_EQ(button->frame().height(), image.size().height);

  // Moved away from the window's origin with its size kept, so the release at x = 5 further down
  // lies left of the button.
  button->setFrame(ui::Rect(100, 100, button->frame().width(), button->frame().height()));
  window->addSubview(button);
  EXPECT_TRUE(driver->tap(*button));
  EXPECT_EQ(*target, 1);
  // Released outside the button: no action.
  int id = window->beginTouch(button->frame().center());
  window->moveTouch(id, {5, 400});
  window->endTouch(id);
  EXPECT_EQ(*target, 1);
}

TEST_F(BarButtons, AReleasedTargetOfTheDoneButtonIsNotCalled) {
  int calls = 0;
  auto target = std::make_shared<int>(0);
  // The action captures only the counter. Capturing target, as the test above does, would keep it
  // alive and the reset below would release nothing.
  auto item = customDoneButtonWithTitle("Save", target, [&calls](ui::Control&, const ui::Event*) { ++calls; });
  auto button = item->customView();
  button->setFrame(ui::Rect(100, 100, 60, 30));
  window->addSubview(button);
  // Drops the test's only strong reference. The item must hold its target weakly, or the tap would
  // still count.
  target.reset();
  driver->tap(*button);
  EXPECT_EQ(calls, 0);
}

TEST_F(BarButtons, AnImageItemIsAButtonOfTheImagesSizeInAContainer) {
  ui::Image image = ui::Image::named(kDoneButtonImageName);
  auto target = std::make_shared<int>(0);
  auto item = barItemWithImage(image, target, [target](ui::Control&, const ui::Event*) { ++*target; },
                               ui::BarButtonItemStyle::Bordered);
  EXPECT_EQ(item->style(), ui::BarButtonItemStyle::Bordered);
  auto container = item->customView();
  ASSERT_TRUE(container);
  EXPECT_EQ(container->frame(), ui::Rect(ui::Point{}, image.size()));
  ASSERT_EQ(container->subviews().size(), 1u);
  auto button = std::dynamic_pointer_cast<ui::Button>(container->subviews()[0]);
  ASSERT_TRUE(button);
  // The button fills its container, so placing the container below is enough to move both.
  EXPECT_EQ(button->frame(), container->bounds());
  for (unsigned state : {ui::kStateNormal, ui::kStateHighlighted}) {
    EXPECT_EQ(button->backgroundImageForState(state).data(), image.data());
    // Both states use the picture that was passed in, here with a left cap of 7 where the Done
    // button has 14.
    EXPECT_EQ(button->backgroundImageForState(state).leftCapWidth(), 7);
  }
  container->setFrame(ui::Rect(50, 50, image.size().width, image.size().height));
  window->addSubview(container);
  EXPECT_TRUE(driver->tap(*button));
  EXPECT_EQ(*target, 1);
}

TEST_F(BarButtons, MultipleItemsMakeAToolbarFortyPerItemPlusTwo) {
  std::vector<int> taps(3, 0);
  std::vector<std::shared_ptr<int>> owners = {std::make_shared<int>(), std::make_shared<int>(), std::make_shared<int>()};
  // The factory gets weak pointers while owners keeps the targets alive, so one target can be
  // released later without touching the others.
  std::vector<std::weak_ptr<void>> targets(owners.begin(), owners.end());
  std::vector<ui::BarButtonItem::Action> actions;
  // The index is captured by value so that each action counts in its own slot; taps is captured by
  // reference and must outlive the toolbar's use.
  for (size_t i = 0; i < 3; ++i) actions.push_back([&taps, i](ui::BarButtonItem&) { ++taps[i]; });
  auto item = barItemWithMultipleItems(
      targets, actions, {std::string("availability_indicator_available.png"), std::string("availability_indicator_busy.png"),
                         std::string("availability_indicator_idle.png")});
  ASSERT_TRUE(item);
  EXPECT_EQ(item->style(), ui::BarButtonItemStyle::Plain);
  auto toolbar = std::dynamic_pointer_cast<ui::Toolbar>(item->customView());
  ASSERT_TRUE(toolbar);
  // Three items at 40 each plus 2 make 122.
  EXPECT_EQ(toolbar->frame(), ui::Rect(0, 0, 122, 45));
  EXPECT_EQ(toolbar->tintColor(), Colors::korviNavigationBarTintColor());
  EXPECT_FALSE(toolbar->drawsBackground());
  // A transparent toolbar: only the items show.
  ASSERT_TRUE(std::dynamic_pointer_cast<KPTransparentToolbar>(toolbar));
  EXPECT_FALSE(toolbar->isOpaque());
  EXPECT_EQ(toolbar->backgroundColor(), ui::Color::clear());
  ASSERT_EQ(toolbar->items().size(), 3u);
  // Layout has to run before the loop reads the frames of the entry views.
  toolbar->layoutIfNeeded();
  for (auto& entry : toolbar->items()) {
    EXPECT_EQ(entry->style(), ui::BarButtonItemStyle::Plain);
    EXPECT_DOUBLE_EQ(entry->width(), 35);
    EXPECT_TRUE(entry->image());
    // Three widths of 35 take 105 of the 122, so the gaps between items may use at most 17 before
    // the last one sticks out.
    EXPECT_LE(entry->view()->frame().maxX(), 122);
  }
  // Entry i sends its own action to its own target.
  window->addSubview(toolbar);
  driver->runUntilIdle();
  EXPECT_TRUE(driver->tap(*toolbar->items()[1]->view()));
  EXPECT_EQ(taps, (std::vector<int>{0, 1, 0}));
  owners[2].reset();
  // The tap still reaches a view and returns true, but with its target gone entry 2 sends nothing
  // and the counts stay as they were.
  EXPECT_TRUE(driver->tap(*toolbar->items()[2]->view()));
  EXPECT_EQ(taps, (std::vector<int>{0, 1, 0}));
}

TEST(BarButtonFactories, MultipleItemsMixSystemItemsAndRefuseBadLists) {
  // Stays in scope for the whole test, so no list below is refused because its target has expired.
  auto owner = std::make_shared<int>();
  std::weak_ptr<void> t = owner;
  ui::BarButtonItem::Action a = [](ui::BarButtonItem&) {};
  // An entry is either an image name or the integer value of a system item, and one list may hold
  // both.
  auto mixed = barItemWithMultipleItems({t, t}, {a, a}, {std::string("availability_indicator_sms.png"),
                                                         static_cast<int>(ui::SystemItem::Compose)});
  ASSERT_TRUE(mixed);
  auto toolbar = std::dynamic_pointer_cast<ui::Toolbar>(mixed->customView());
  // Two items at 40 each plus 2 make 82, so a system item takes the same share as an image.
  EXPECT_EQ(toolbar->frame().width(), 82);
  EXPECT_EQ(toolbar->items()[1]->systemItem(), ui::SystemItem::Compose);
  EXPECT_EQ(toolbar->items()[1]->style(), ui::BarButtonItemStyle::Plain);

  // Each row breaks one requirement, and its first field names the row when the check fails.
  struct Row {
    const char* what;
    std::vector<std::weak_ptr<void>> targets;
    std::vector<ui::BarButtonItem::Action> actions;
    std::vector<BarButtonType> types;
  } rows[] = {
      {"no targets", {}, {a}, {1}},
      {"no actions", {t}, {}, {1}},
      {"no types", {t}, {a}, {}},
      {"fewer actions than types", {t, t}, {a}, {1, 2}},
      {"fewer targets than types", {t}, {a, a}, {1, 2}},
      {"no such system item", {t}, {a}, {99}},
  };
  // A bad list gives no item at all, not a shorter toolbar. In the last row the three lists have
  // equal lengths, so only the value 99 itself can cause the refusal.
  for (const Row& r : rows) EXPECT_FALSE(barItemWithMultipleItems(r.targets, r.actions, r.types)) << r.what;
}

}  // namespace
}  // namespace widgets
