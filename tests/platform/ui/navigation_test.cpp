// Navigation bars, view controllers and navigation controllers: what the bar
// shows for the top item, its look, the controller stack with its
// appearance callbacks, and replacing the bar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pixels.h"
#include "support/ui_fixture.h"
#include "ui/bar_button_item.h"
#include "ui/button.h"
#include "ui/navigation_bar.h"
#include "ui/navigation_controller.h"
#include "ui/popover_controller.h"
#include "ui/renderer.h"

namespace ui {
namespace {

TEST(NavigationBar, ShowsTheTopItemsTitleAndSideItems) {
  auto bar = NavigationBar::create(Rect(0, 0, 320, 44));
  auto first = std::make_shared<NavigationItem>("First");
  auto second = std::make_shared<NavigationItem>("Second");
  auto left = BarButtonItem::withCustomView(View::create(Rect(0, 0, 50, 30)));
  auto right = BarButtonItem::withCustomView(View::create(Rect(0, 0, 60, 30)));
  second->setLeftBarButtonItem(left);
  bar->pushItem(first);
  bar->pushItem(second);
  bar->layoutIfNeeded();
  EXPECT_EQ(bar->topItem(), second);
  EXPECT_EQ(bar->backItem(), first);
  EXPECT_EQ(bar->titleLabel()->text(), "Second");
  EXPECT_EQ(left->view()->frame(), Rect(5, 7, 50, 30));
  EXPECT_DOUBLE_EQ(bar->titleLabel()->frame().midX(), 160);
  EXPECT_GE(bar->titleLabel()->frame().x(), left->view()->frame().maxX());

  // Changing the shown item changes the bar.
  second->setRightBarButtonItem(right);
  second->setTitle("Renamed");
  bar->layoutIfNeeded();
  EXPECT_EQ(bar->titleLabel()->text(), "Renamed");
  EXPECT_EQ(right->view()->frame(), Rect(255, 7, 60, 30));
  EXPECT_EQ(right->view()->superview(), bar.get());

  EXPECT_EQ(bar->popItem(), second);
  EXPECT_EQ(left->view()->superview(), nullptr);
  EXPECT_EQ(bar->titleLabel()->text(), "First");
  // An item no longer on the bar does not reach it.
  second->setTitle("Gone");
  EXPECT_EQ(bar->titleLabel()->text(), "First");
  EXPECT_EQ(bar->popItem(), first);
  EXPECT_EQ(bar->popItem(), nullptr);
}

// A title view keeps clear of the bar's side items: centred where it
// fits, moved aside from a wide item, narrowed to the room between them.
TEST(NavigationBar, ATitleViewLiesBetweenTheSideItems) {
  struct Case {
    const char* name;
    double leftWidth, rightWidth, titleWidth;
    Rect expected;
  };
  const Case cases[] = {
      {"centred", 50, 40, 100, Rect(110, 7, 100, 30)},
      {"moved right of a wide back item", 150, 40, 100, Rect(160, 7, 100, 30)},
      {"moved left of a wide right item", 40, 150, 100, Rect(60, 7, 100, 30)},
      {"narrowed between both", 150, 100, 100, Rect(160, 7, 50, 30)},
      {"no room", 200, 120, 100, Rect(210, 7, 0, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bar = NavigationBar::create(Rect(0, 0, 320, 44));
    auto item = std::make_shared<NavigationItem>("Item");
    auto title = View::create(Rect(0, 0, c.titleWidth, 30));
    item->setTitleView(title);
    item->setLeftBarButtonItem(BarButtonItem::withCustomView(View::create(Rect(0, 0, c.leftWidth, 30))));
    item->setRightBarButtonItem(BarButtonItem::withCustomView(View::create(Rect(0, 0, c.rightWidth, 30))));
    bar->pushItem(item);
    bar->layoutIfNeeded();
    EXPECT_EQ(title->frame(), c.expected);
  }
}

// A title view narrowed while the bar had no room (laid out before it was
// sized) gets its own width back once the bar is wide enough.
TEST(NavigationBar, ATitleViewNarrowedOnANarrowBarWidensAgain) {
  auto bar = NavigationBar::create(Rect(0, 0, 0, 44));
  auto item = std::make_shared<NavigationItem>("Item");
  auto title = View::create(Rect(0, 0, 100, 30));
  item->setTitleView(title);
  bar->pushItem(item);
  bar->layoutIfNeeded();
  EXPECT_EQ(title->frame().width(), 0);
  bar->setFrame(Rect(0, 0, 320, 44));
  bar->layoutIfNeeded();
  EXPECT_EQ(title->frame(), Rect(110, 7, 100, 30));
  // A width its owner gives it later is its own.
  title->setFrame(Rect(0, 0, 80, 30));
  bar->setNeedsLayout();
  bar->layoutIfNeeded();
  EXPECT_EQ(title->frame(), Rect(120, 7, 80, 30));
}

class SelfDrawnBar : public NavigationBar {
 public:
  using NavigationBar::NavigationBar;
  bool supportsBackgroundImage() const override { return false; }
};

TEST(NavigationBar, BackgroundImageOrTint) {
  auto bar = NavigationBar::create(Rect(0, 0, 40, 44));
  bar->setTintColor(Color::red());
  EXPECT_TRUE(testing::near(Renderer::render(*bar).pixel(20, 20), Color::red()));
  bar->setBackgroundImage(testing::solid(2, 2, 0xff0000ffu));
  EXPECT_TRUE(testing::near(Renderer::render(*bar).pixel(39, 43), Color::blue()));
  auto plain = std::make_shared<SelfDrawnBar>(Rect(0, 0, 40, 44));
  plain->setTintColor(Color::red());
  plain->setBackgroundImage(testing::solid(2, 2, 0xff0000ffu));
  EXPECT_TRUE(testing::near(Renderer::render(*plain).pixel(20, 20), Color::red()));
}

// A screen that writes its callbacks into a shared log.
class Page : public ViewController {
 public:
  Page(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) { setTitle(name_); }
  int loads = 0;
  void viewWillAppear(bool) override { log_.push_back(name_ + " willAppear"); }
  void viewDidAppear(bool) override { log_.push_back(name_ + " didAppear"); }
  void viewWillDisappear(bool) override { log_.push_back(name_ + " willDisappear"); }
  void viewDidDisappear(bool) override { log_.push_back(name_ + " didDisappear"); }

 protected:
  void viewDidLoad() override { ++loads; }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

class Navigation : public testing::UiFixture {
 protected:
  std::vector<std::string> log;
  std::shared_ptr<Page> make(const std::string& name) { return std::make_shared<Page>(name, log); }
};

TEST_F(Navigation, PushAndPopSwapTheViewAndCallBackInOrder) {
  auto a = make("A"), b = make("B"), c = make("C");
  auto nc = NavigationController::create(a);
  EXPECT_FALSE(a->isViewLoaded());  // views load when shown
  window->addSubview(nc->view());
  EXPECT_EQ(a->loads, 1);
  EXPECT_EQ(a->view()->frame(), Rect(0, 44, 320, 416));
  EXPECT_EQ(a->navigationController(), nc);

  nc->pushViewController(b, true);
  nc->pushViewController(b, true);  // already on the stack
  EXPECT_EQ(log, (std::vector<std::string>{"A willDisappear", "B willAppear", "A didDisappear", "B didAppear"}));
  EXPECT_EQ(a->view()->superview(), nullptr);
  EXPECT_EQ(b->view()->superview(), nc->view().get());
  EXPECT_EQ(nc->navigationBar()->titleLabel()->text(), "B");
  EXPECT_EQ(nc->navigationBar()->items().size(), 2u);

  nc->pushViewController(c, false);
  log.clear();
  EXPECT_EQ(nc->popToRootViewController(false), (std::vector<std::shared_ptr<ViewController>>{c, b}));
  EXPECT_EQ(log, (std::vector<std::string>{"C willDisappear", "A willAppear", "C didDisappear", "A didAppear"}));
  EXPECT_EQ(nc->topViewController(), a);
  EXPECT_EQ(b->navigationController(), nullptr);
  EXPECT_EQ(nc->navigationBar()->titleLabel()->text(), "A");
  EXPECT_EQ(nc->popViewController(true), nullptr);  // the root stays
  EXPECT_EQ(a->loads, 1);
}

// The whole stack replaced: the new top shows with its callbacks and title,
// controllers left out lose their navigation controller, repeats and nulls
// are dropped, an empty list changes nothing, and a top that stays is not
// shown again.
TEST_F(Navigation, ReplacingTheStackShowsTheNewTopAndReleasesTheRest) {
  auto a = make("A"), b = make("B"), c = make("C");
  auto nc = NavigationController::create(a);
  window->addSubview(nc->view());
  nc->pushViewController(b, false);
  log.clear();

  nc->setViewControllers({a, nullptr, c, a}, false);
  EXPECT_EQ(nc->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{a, c}));
  EXPECT_EQ(log, (std::vector<std::string>{"B willDisappear", "C willAppear", "B didDisappear", "C didAppear"}));
  EXPECT_EQ(b->navigationController(), nullptr);
  EXPECT_EQ(c->navigationController(), nc);
  EXPECT_EQ(nc->navigationBar()->titleLabel()->text(), "C");
  EXPECT_EQ(nc->navigationBar()->items().size(), 2u);

  log.clear();
  nc->setViewControllers({}, false);
  nc->setViewControllers({b, c}, false);  // C stays on top
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(a->navigationController(), nullptr);
  EXPECT_EQ(nc->popViewController(false), c);
  EXPECT_EQ(nc->topViewController(), b);
}

// A pushed screen without a left item gets a back button titled by the
// screen below ("Back" when it has no title); its tap pops the screen. A
// delegate of a bar of its own may keep the item, and a hidden back button
// or a left item leaves none.
TEST_F(Navigation, TheBackButtonPopsUnlessTheBarsDelegateKeepsTheItem) {
  auto a = make("A"), b = make("B"), c = make("");
  auto nc = NavigationController::create(a);
  window->addSubview(nc->view());
  EXPECT_FALSE(nc->navigationBar()->backButton()) << "the root has nothing to go back to";
  nc->pushViewController(b, false);
  auto back = nc->navigationBar()->backButton();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->titleForState(kStateNormal), "A");
  ASSERT_TRUE(driver->tap(*back));
  EXPECT_EQ(nc->topViewController(), a);
  EXPECT_EQ(nc->navigationBar()->items().size(), 1u);

  nc->pushViewController(c, false);
  nc->pushViewController(b, false);
  EXPECT_EQ(nc->navigationBar()->backButton()->titleForState(kStateNormal), "Back");
  b->navigationItem()->setHidesBackButton(true);
  EXPECT_FALSE(nc->navigationBar()->backButton());
  b->navigationItem()->setHidesBackButton(false);
  b->navigationItem()->setLeftBarButtonItem(BarButtonItem::withTitle("Cancel"));
  EXPECT_FALSE(nc->navigationBar()->backButton());

  struct Keeper : NavigationBarDelegate {
    int asked = 0;
    bool shouldPopItem(NavigationBar&, NavigationItem&) override { return ++asked < 0; }
  };
  auto keeper = std::make_shared<Keeper>();
  auto bar = NavigationBar::create(Rect(0, 0, 320, 44));
  bar->setDelegate(keeper);
  bar->setItems({std::make_shared<NavigationItem>("One"), std::make_shared<NavigationItem>("Two")});
  ASSERT_TRUE(bar->backButton());
  bar->goBack();
  EXPECT_EQ(keeper->asked, 1);
  EXPECT_EQ(bar->items().size(), 2u);
}

// A screen first wrapped in a navigation controller of its own and then
// pushed on another (as the phone shows a contact's details): once the
// wrapper is gone, its item's changes still reach the bar that shows it,
// and so they do after that bar is replaced.
TEST_F(Navigation, AnItemTakenUpByAnotherBarKeepsItWhenTheFirstGoes) {
  auto a = make("A"), b = make("B");
  auto outer = NavigationController::create(a);
  window->addSubview(outer->view());
  {
    auto wrapper = NavigationController::create(b);
    outer->pushViewController(b, false);
  }
  b->navigationItem()->setTitle("B edited");
  EXPECT_EQ(outer->navigationBar()->titleLabel()->text(), "B edited");
  auto bar = std::make_shared<SelfDrawnBar>(Rect(0, 0, 10, 10));
  outer->setNavigationBar(bar);
  b->navigationItem()->setTitle("B again");
  EXPECT_EQ(bar->titleLabel()->text(), "B again");
}

TEST_F(Navigation, ANewBarTakesTheItemsAndPlaceOfTheOld) {
  auto a = make("A"), b = make("B");
  auto nc = NavigationController::create(a);
  nc->pushViewController(b, false);
  window->addSubview(nc->view());
  auto old = nc->navigationBar();
  auto bar = std::make_shared<SelfDrawnBar>(Rect(0, 0, 10, 10));
  nc->setNavigationBar(bar);
  EXPECT_EQ(nc->navigationBar(), bar);
  EXPECT_EQ(old->superview(), nullptr);
  EXPECT_TRUE(old->items().empty());
  EXPECT_EQ(bar->superview(), nc->view().get());
  EXPECT_EQ(bar->frame(), Rect(0, 0, 320, 44));
  EXPECT_EQ(bar->items().size(), 2u);
  EXPECT_EQ(bar->titleLabel()->text(), "B");
  // The stack goes on with the new bar.
  nc->popViewController(false);
  EXPECT_EQ(bar->titleLabel()->text(), "A");
  nc->setNavigationBarHidden(true);
  EXPECT_EQ(a->view()->frame(), Rect(0, 0, 320, 460));
}

TEST_F(Navigation, PopoverRecordsItsAnchor) {
  auto content = make("P");
  auto pop = PopoverController::create(content);
  auto anchor = View::create(Rect(0, 0, 100, 100));
  pop->presentFromRect(Rect(0, 10, 100, 44), anchor, kPopoverArrowLeft, true);
  EXPECT_TRUE(pop->isPopoverVisible());
  EXPECT_EQ(pop->anchorView(), anchor);
  EXPECT_EQ(pop->arrowDirections(), kPopoverArrowLeft);
  auto item = BarButtonItem::withTitle("x");
  pop->presentFromBarButtonItem(item, kPopoverArrowUp, false);
  EXPECT_EQ(pop->anchorItem(), item);
  EXPECT_EQ(pop->anchorView(), nullptr);
  pop->dismiss(false);
  EXPECT_FALSE(pop->isPopoverVisible());
}

}  // namespace
}  // namespace ui
