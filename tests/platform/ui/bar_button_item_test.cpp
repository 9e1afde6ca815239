// Bar button items and toolbars: weak targets, the item's button, system
// items, and items laid out left to right.
#include "ui/bar_button_item.h"

#include <gtest/gtest.h>

#include "support/pixels.h"
#include "support/ui_fixture.h"
#include "ui/button.h"
#include "ui/navigation_bar.h"
#include "ui/navigation_item.h"
#include "ui/renderer.h"
#include "ui/toolbar.h"

namespace ui {
namespace {

struct BarButtonRecorder {
  int taps = 0;
  void tapped(BarButtonItem&) { ++taps; }
};

class BarItems : public testing::UiFixture {};

TEST_F(BarItems, TappingTheItemsButtonSendsItsActionWhileTheTargetLives) {
  auto item = BarButtonItem::withTitle("Send");
  auto rec = std::make_shared<BarButtonRecorder>();
  item->setTarget(rec, &BarButtonRecorder::tapped);
  auto bar = Toolbar::create(Rect(0, 100, 320, 44));
  bar->setItems({item});
  window->addSubview(bar);
  driver->runUntilIdle();
  auto button = std::dynamic_pointer_cast<Button>(item->view());
  ASSERT_TRUE(button);
  EXPECT_EQ(button->currentTitle(), "Send");
  EXPECT_TRUE(driver->tap(*button));
  EXPECT_EQ(rec->taps, 1);

  item->setEnabled(false);
  EXPECT_FALSE(item->sendAction());
  item->setEnabled(true);
  // A released target is never called, and the tap does no harm.
  rec.reset();
  EXPECT_FALSE(item->sendAction());
  EXPECT_TRUE(driver->tap(*button));
}

TEST_F(BarItems, TheActionMayReleaseTheItem) {
  auto bar = Toolbar::create(Rect(0, 100, 320, 44));
  window->addSubview(bar);
  auto owner = std::make_shared<int>(0);
  auto item = BarButtonItem::withTitle("Close");
  item->setTarget(owner, [&bar, owner](BarButtonItem&) {
    ++*owner;
    bar->setItems({});
  });
  bar->setItems({item});
  auto button = item->view();
  item.reset();  // the toolbar holds the only reference now
  driver->runUntilIdle();
  EXPECT_TRUE(driver->tap(*button));
  EXPECT_EQ(*owner, 1);
  EXPECT_TRUE(bar->items().empty());
}

TEST_F(BarItems, ANewTitleReachesTheButtonTheBarShows) {
  auto item = BarButtonItem::withTitle("Recent", BarButtonItemStyle::Bordered);
  auto bar = Toolbar::create(Rect(0, 100, 320, 44));
  bar->setItems({item});
  window->addSubview(bar);
  driver->runUntilIdle();
  auto button = std::dynamic_pointer_cast<Button>(item->view());
  ASSERT_TRUE(button);
  item->setTitle("A much longer title");
  driver->runUntilIdle();
  EXPECT_EQ(button->currentTitle(), "A much longer title");
  EXPECT_EQ(button->accessibilityLabel(), "A much longer title");
}

// An item switched on or restyled while a bar already shows its button (a
// Save that turns on as text is typed): the button shown takes the tap and
// is drawn in the new style, without the bar asking for the item's view again.
TEST_F(BarItems, AnItemSwitchedOnWhileShownTakesTapsAndItsNewStyle) {
  auto item = BarButtonItem::withTitle("Save");
  item->setEnabled(false);
  auto rec = std::make_shared<BarButtonRecorder>();
  item->setTarget(rec, &BarButtonRecorder::tapped);
  auto bar = NavigationBar::create(Rect(0, 20, 320, 44));
  auto top = std::make_shared<NavigationItem>("Edit Phone");
  top->setRightBarButtonItem(item);
  bar->pushItem(top);
  window->addSubview(bar);
  driver->runUntilIdle();
  auto button = std::dynamic_pointer_cast<Button>(item->view());
  ASSERT_TRUE(button);
  driver->tap(*button);
  EXPECT_EQ(rec->taps, 0) << "switched off";
  EXPECT_FALSE(button->isEnabled());

  item->setEnabled(true);
  item->setStyle(BarButtonItemStyle::Done);
  driver->runUntilIdle();
  EXPECT_TRUE(button->isEnabled());
  const Rect f = button->frame();
  const Color fill = Renderer::render(*bar).pixel(static_cast<int>(f.x()) + 3, static_cast<int>(f.y()) + 4);
  EXPECT_GT(fill.b, fill.r + 0.3) << "drawn in the done style";
  EXPECT_TRUE(driver->tap(*button));
  EXPECT_EQ(rec->taps, 1);

  item->setEnabled(false);
  driver->tap(*button);
  EXPECT_EQ(rec->taps, 1) << "switched off again";
}

TEST(BarButtonItem, SystemItemsCustomViewsAndSpaces) {
  EXPECT_FALSE(BarButtonItem::withSystemItem(-1));
  EXPECT_FALSE(BarButtonItem::withSystemItem(kSystemItemCount));
  auto done = BarButtonItem::withSystemItem(0);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->systemItem(), SystemItem::Done);
  EXPECT_EQ(done->style(), BarButtonItemStyle::Done);
  EXPECT_EQ(done->title(), "Done");
  auto add = BarButtonItem::withSystemItem(static_cast<int>(SystemItem::Add));
  EXPECT_EQ(add->style(), BarButtonItemStyle::Plain);
  EXPECT_FALSE(add->title().empty());
  EXPECT_FALSE(BarButtonItem::withSystemItem(static_cast<int>(SystemItem::FlexibleSpace))->view());
  auto custom = View::create(Rect(0, 0, 30, 20));
  EXPECT_EQ(BarButtonItem::withCustomView(custom)->view(), custom);
  // The item's button is made once.
  EXPECT_EQ(done->view(), done->view());
}

TEST(Toolbar, ItemsRunLeftToRightAndFlexibleSpacePushesToTheEdge) {
  auto bar = Toolbar::create(Rect(0, 0, 122, 45));
  std::vector<std::shared_ptr<BarButtonItem>> items;
  for (int i = 0; i < 3; ++i) {
    auto item = BarButtonItem::withImage(testing::solid(20, 20, 0xff000000u));
    item->setWidth(35);
    items.push_back(item);
  }
  bar->setItems(items);
  bar->layoutIfNeeded();
  double x = Toolbar::kEdgeInset;
  for (auto& item : items) {
    Rect f = item->view()->frame();
    EXPECT_DOUBLE_EQ(f.x(), x);
    EXPECT_DOUBLE_EQ(f.width(), 35);
    EXPECT_DOUBLE_EQ(f.midY(), 22.5);
    x = f.maxX() + Toolbar::kItemGap;
  }
  EXPECT_LE(items.back()->view()->frame().maxX(), 122);

  auto right = BarButtonItem::withCustomView(View::create(Rect(0, 0, 30, 30)));
  bar->setItems({BarButtonItem::withSystemItem(static_cast<int>(SystemItem::FlexibleSpace)), right});
  bar->layoutIfNeeded();
  EXPECT_DOUBLE_EQ(right->view()->frame().maxX(), 122 - Toolbar::kEdgeInset);
  // The old items' views left the bar.
  EXPECT_EQ(bar->subviews().size(), 1u);
  EXPECT_EQ(items[0]->view()->superview(), nullptr);
}

// In a navigation bar every item's button is drawn bordered, so a title
// there ("Edit", "Recents") reads as a button beside the bar's own title; the
// done style is filled blue. A toolbar's plain item stays unbordered.
TEST(NavigationBarItems, EveryItemIsDrawnBorderedTheDoneStyleBlue) {
  const Color tint = Color::rgb255(90, 40, 140);
  struct Case {
    const char* what;
    std::shared_ptr<BarButtonItem> item;
    bool done;
  };
  const Case cases[] = {
      {"a plain title", BarButtonItem::withTitle("Recents"), false},
      {"a bordered title", BarButtonItem::withTitle("Edit", BarButtonItemStyle::Bordered), false},
      {"the system Edit item", BarButtonItem::withSystemItem(static_cast<int>(SystemItem::Edit)), false},
      {"the system Compose item", BarButtonItem::withSystemItem(static_cast<int>(SystemItem::Compose)), false},
      {"the done style", BarButtonItem::withTitle("Send", BarButtonItemStyle::Done), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bar = NavigationBar::create(Rect(0, 0, 320, 44));
    bar->setTintColor(tint);
    auto top = std::make_shared<NavigationItem>("Title");
    top->setLeftBarButtonItem(c.item);
    bar->pushItem(top);
    const Image shot = Renderer::render(*bar);
    const Rect f = c.item->view()->frame();
    ASSERT_GT(f.width(), 0);
    // Inside the button, clear of its title: the border's fill, not the bar.
    const Color inside = shot.pixel(static_cast<int>(f.x()) + 3, static_cast<int>(f.y()) + 4);
    EXPECT_FALSE(testing::near(inside, tint, 0.04));
    EXPECT_EQ(inside.b > inside.r + 0.3, c.done) << "blue only in the done style";
  }
  auto plain = BarButtonItem::withTitle("Send");
  auto toolbar = Toolbar::create(Rect(0, 0, 320, 44));
  toolbar->setTintColor(tint);
  toolbar->setItems({plain});
  const Image shot = Renderer::render(*toolbar);
  const Rect f = plain->view()->frame();
  EXPECT_TRUE(testing::near(shot.pixel(static_cast<int>(f.x()) + 3, static_cast<int>(f.y()) + 4), tint, 0.04));
}

TEST(Toolbar, TintOrNothingBehindTheItems) {
  auto bar = Toolbar::create(Rect(0, 0, 40, 44));
  bar->setTintColor(Color::red());
  EXPECT_TRUE(testing::near(Renderer::render(*bar).pixel(20, 20), Color::red()));
  bar->setDrawsBackground(false);
  EXPECT_EQ(Renderer::render(*bar).pixel(20, 20).a, 0);
}

}  // namespace
}  // namespace ui
