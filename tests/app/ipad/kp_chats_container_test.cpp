// The tablet's paged chats container: settling on the neighbour page after a
// drag, the placeholder while swiping onto a page without a screen, pinning,
// layout with dropped pages, removing pages, turning, and the displayed
// conversation's close.
#include "ipad/kp_chats_container_view_controller.h"

#include <gtest/gtest.h>

#include "base/application_delegate.h"
#include "ui/navigation_item.h"

#include "model/vl_contact.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_instant_message.h"
#include "ui/device.h"
#include "ui/navigation_controller.h"
#include "support/page_stand_in.h"
#include "ui_fixture.h"

namespace ipad {
namespace {

using testing::PageStandIn;

class ContainerTest : public ui::testing::UiFixture {
 protected:
  ContainerTest() {
    ui::Device::current().setProfile(ui::DeviceProfile::tablet());
    for (const char* name : {"bob", "carol", "dave"}) {
      chats.push_back(chatWith(name));
    }
    KPChatsContainerSeams seams;
    seams.allChats = [this] { return chats; };
    seams.bringChatToFront = [this](const model::VLChatPtr& chat) { built.push_back(chat); };
    seams.setIsInChatContainer = [this](bool in) { inContainer = in; };
    seams.closeChat = [this](const model::VLChatPtr& chat) { closed.push_back(chat); };
    container = std::make_shared<KPChatsContainerViewController>(seams);
    nav = ui::NavigationController::create(std::make_shared<ui::ViewController>());
    nav->view()->setFrame({0, 0, 703, 700});
    window->setFrame({0, 0, 768, 1024});
    window->setRootViewController(nav);
    nav->pushViewController(container, false);
    // Set again after the push so that the pane is 703 wide whatever the push made of it;
    // pageWidth() is then 703 + 30 = 733, the W of the tests.
    container->view()->setFrame({0, 0, 703, 700});
    driver->runUntilIdle();
  }
  ~ContainerTest() override { ui::Device::current().setProfile(ui::DeviceProfile::phone()); }

  model::VLChatPtr chatWith(const char* name) {
    auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    contact->setIdentities({model::VLIdentityKIM::identityWithIdentifier(name)});
    return model::VLChat::chatAsIdentityToRemoteIdentity(me, contact);
  }
  // Places a page as the chat controller does and makes it current.
  std::shared_ptr<PageStandIn> place(size_t index) {
    auto page = std::make_shared<PageStandIn>(chats[index]);
    const double w = container->pageWidth();
    // With a page width of 733, index 1 gives x = 733 + 15 = 748 and a width of 703.
    page->view()->setFrame({static_cast<double>(index) * w + 15, 0, w - 30, container->scrollViewHeight()});
    auto& slots = container->orderedChatViews();
    slots[index] = page;
    // Each placed page becomes the current one, so the last placed stays in view, and the page
    // before it counts as left.
    container->setCurrentChatViewController(page);
    return page;
  }
  // Three pages with the second in view, scrolled there and settled.
  void threePagesSecondInView() {
    // Braces evaluate their entries from left to right, so page 1 is placed last and ends up
    // current; the swap then puts the list back in index order.
    pages = {place(0), place(2), place(1)};
    std::swap(pages[1], pages[2]);
    container->chatInputBar()->setNumberOfPages(3);
    container->reArrangeChatViews();
    driver->runUntilIdle();
    container->setCurrentContentOffset(container->chatScrollView()->contentOffset());
  }
  // dx is the way of the finger, so a negative one brings in the page to the right. The move comes
  // in two halves between begin and end, and one second lets the paging settle.
  void drag(double dx) {
    auto& sv = *container->chatScrollView();
    sv.beginDrag();
    sv.dragBy({dx / 2, 0});
    sv.dragBy({dx / 2, 0});
    sv.endDrag({0, 0});
    driver->advance(1.0);
  }

  model::VLIdentityPtr me = model::VLIdentityKIM::identityWithIdentifier("me");
  std::vector<model::VLChatPtr> chats;
  // built takes the conversations the container asked to bring to the front, which it does for a
  // page without a screen; closed takes those it closed.
  std::vector<model::VLChatPtr> built, closed;
  bool inContainer = false;
  std::shared_ptr<KPChatsContainerViewController> container;
  std::shared_ptr<ui::NavigationController> nav;
  std::vector<std::shared_ptr<PageStandIn>> pages;
};

TEST_F(ContainerTest, TheGeometryOfTheScrollViewPagesAndBar) {
  const ui::Rect b = container->view()->bounds();
  const double W = b.width() + 30;
  EXPECT_EQ(container->chatScrollView()->frame(), ui::Rect(-15, 0, W, b.height()));
  // The bar at the bottom, full width (it takes its own height).
  const ui::Rect bar = container->chatInputBar()->frame();
  EXPECT_EQ(bar.x(), 0);
  EXPECT_EQ(bar.width(), b.width());
  EXPECT_EQ(bar.maxY(), b.height());
  EXPECT_TRUE(container->chatScrollView()->isPagingEnabled());
  threePagesSecondInView();
  EXPECT_DOUBLE_EQ(container->contentSize().width, 3 * W);
  EXPECT_EQ(pages[1]->viewFrame().x(), W + 15);
  EXPECT_EQ(container->chatScrollView()->contentOffset().x, W);
  EXPECT_EQ(container->chatInputBar()->currentPage(), 1);
  // The rectangle to scroll to is moved by 15 to the slot's outer edge: the third page goes from
  // 1481 to 1496, and 1496 + 703 = 2199 is 3 x 733, the end of the content. The first goes from 15
  // to 0.
  EXPECT_EQ(container->adjustedViewFrameForChatViewFrame(pages[2]->viewFrame()).x(), 2 * W + 30);
  EXPECT_EQ(container->adjustedViewFrameForChatViewFrame(pages[0]->viewFrame()).x(), 0);
}

TEST_F(ContainerTest, ADragSettlesOnTheNeighbourInItsDirection) {
  const double W = container->pageWidth();
  threePagesSecondInView();
  drag(-W);  // the finger moves left: the pages one to the right
  EXPECT_EQ(container->currentChatViewController(), pages[2]);
  EXPECT_GT(pages[2]->appeared, 0);
  EXPECT_TRUE(pages[2]->delegateOf);
  drag(W);
  drag(W);
  EXPECT_EQ(container->currentChatViewController(), pages[0]);
  EXPECT_FALSE(pages[2]->delegateOf);
}

TEST_F(ContainerTest, ADragBackToItsStartChangesNothing) {
  threePagesSecondInView();
  auto& sv = *container->chatScrollView();
  sv.beginDrag();
  sv.dragBy({-40, 0});
  sv.dragBy({40, 0});
  sv.endDrag({0, 0});
  driver->advance(1.0);
  EXPECT_EQ(container->currentChatViewController(), pages[1]);
  EXPECT_EQ(container->placeholder(), nullptr);
  EXPECT_TRUE(built.empty());
}

TEST_F(ContainerTest, APageWithoutAScreenShowsAFadingPlaceholderThenIsBuilt) {
  const double W = container->pageWidth();
  // Only page 0 has a screen; the content is given three page widths by hand so that there is
  // somewhere to drag to.
  pages = {place(0), nullptr, nullptr};
  container->orderedChatViews().resize(3);
  container->setContentSize({3 * W, 700});
  container->reArrangeChatViews();
  driver->runUntilIdle();
  auto& sv = *container->chatScrollView();
  sv.beginDrag();
  sv.dragBy({-100, 0});
  auto picture = container->placeholder();
  ASSERT_TRUE(picture);
  EXPECT_NEAR(picture->alpha(), 0.2, 1e-9);
  EXPECT_EQ(picture->frame().x(), W + 15);
  // The placeholder takes the width of the portrait screen, not the pane's 703.
  EXPECT_EQ(picture->frame().width(), 768);  // portrait
  for (int i = 0; i < 4; ++i) sv.dragBy({-20, 0});
  // The first move shows it at 0.2, and four more steps bring 0.4. Twelve more at that rate would
  // make 1.8, so the 1.0 below shows the cap.
  EXPECT_NEAR(picture->alpha(), 0.6, 1e-9);
  for (int i = 0; i < 12; ++i) sv.dragBy({-20, 0});
  EXPECT_NEAR(picture->alpha(), 1.0, 1e-9);
  sv.endDrag({0, 0});
  driver->advance(1.0);
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(built.front(), chats[1]);
}

TEST_F(ContainerTest, ABounceAtTheLastPageRemovesThePlaceholderAndKeepsThePage) {
  // Three screens, the last in view; a drag to the right springs back.
  pages = {place(0), place(1), place(2)};
  container->chatInputBar()->setNumberOfPages(3);
  container->reArrangeChatViews();
  driver->runUntilIdle();
  driver->advance(1.0);
  container->orderedChatViews()[1] = nullptr;  // a slot without a screen nearby
  auto& sv = *container->chatScrollView();
  const double start = sv.contentOffset().x;
  sv.beginDrag();
  sv.dragBy({60, 0});  // towards the middle slot: its placeholder shows
  ASSERT_TRUE(container->placeholder());
  sv.dragBy({-60, 0});
  sv.endDrag({0, 0});
  driver->advance(1.0);
  EXPECT_EQ(sv.contentOffset().x, start);
  EXPECT_EQ(container->placeholder(), nullptr);
  EXPECT_EQ(container->currentChatViewController(), pages[2]);
  EXPECT_TRUE(built.empty());
}

TEST_F(ContainerTest, PoppingToTheWelcomePageDropsTheSharedContainer) {
  KPChatsContainerSeams seams;
  seams.allChats = [this] { return chats; };
  seams.setIsInChatContainer = [this](bool in) { inContainer = in; };
  KPChatsContainerViewController::setSharedSeams(seams);
  // On top of the detail pane: popped there.
  auto shared = KPChatsContainerViewController::sharedController();
  nav->pushViewController(shared, false);
  driver->runUntilIdle();
  KPChatsContainerViewController::popToWelcomeViewController(nav);
  driver->runUntilIdle();
  EXPECT_NE(nav->topViewController(), shared);
  // Not on top (the pane's delegate did not drop it): dropped at once.
  inContainer = true;
  ASSERT_TRUE(KPChatsContainerViewController::hasSharedController());
  KPChatsContainerViewController::popToWelcomeViewController(nav);
  EXPECT_FALSE(KPChatsContainerViewController::hasSharedController());
  EXPECT_FALSE(inContainer);
  // Nothing to do without one.
  KPChatsContainerViewController::popToWelcomeViewController(nav);
  // The seams capture this test, so the shared ones go back to the defaults before it ends.
  KPChatsContainerViewController::setSharedSeams(KPChatsContainerSeams::defaults());
}

TEST_F(ContainerTest, OutsideADragThePagesArePinned) {
  const double W = container->pageWidth();
  threePagesSecondInView();
  auto& sv = *container->chatScrollView();
  driver->advance(1.0);
  ASSERT_FALSE(container->isScrolling());
  // Small shifts are taken back: 703 and 741 both return to 733, while 742 below stays. The limit
  // to the right is thus between 8 and 9.
  for (double x : {W - 30, W + 8}) {
    sv.setContentOffset({x, 0}, false);
    EXPECT_EQ(sv.contentOffset().x, W) << x;
  }
  sv.setContentOffset({W + 9, 0}, false);
  EXPECT_EQ(sv.contentOffset().x, W + 9);
}

TEST_F(ContainerTest, LayoutDropsThePagesOfConversationsThatWentAndMovesTheRest) {
  const double W = container->pageWidth();
  threePagesSecondInView();
  auto goneView = pages[0]->view();
  ASSERT_TRUE(goneView->superview());
  chats.erase(chats.begin());
  container->reArrangeChatViews();
  EXPECT_EQ(goneView->superview(), nullptr);
  ASSERT_EQ(container->orderedChatViews().size(), 2u);
  EXPECT_EQ(container->orderedChatViews()[0], pages[1]);
  // With bob gone each page moves one slot to the left: carol from 748 to 15, dave from 1481 to
  // 748.
  EXPECT_EQ(pages[1]->viewFrame().x(), 15);
  EXPECT_EQ(pages[2]->viewFrame().x(), W + 15);
}

// A layout after the conversation order changed under the pages (bob,
// carol in view, dave): the dots count the conversations left and light the
// page in view, and the pages scroll no further than the last of them.
struct Relayout {
  const char* name;
  std::vector<size_t> order;  // indexes into bob, carol, dave
  int litDot;                 // -1: no page in view, any dot
};

// GoogleTest finds this overload by its argument and prints the name in failures instead of the
// raw bytes.
void PrintTo(const Relayout& c, std::ostream* os) { *os << c.name; }

class ContainerRelayoutTest : public ContainerTest, public ::testing::WithParamInterface<Relayout> {};

TEST_P(ContainerRelayoutTest, TheDotsAndTheContentFollowThePagesLeft) {
  const Relayout& c = GetParam();
  const double W = container->pageWidth();
  threePagesSecondInView();
  // A copy, since the order indexes the three original conversations while chats itself is emptied
  // and refilled.
  const std::vector<model::VLChatPtr> all = chats;
  chats.clear();
  for (size_t i : c.order) chats.push_back(all[i]);
  container->reArrangeChatViews();
  driver->runUntilIdle();
  const auto& dots = container->chatInputBar()->pagingControl();
  ASSERT_TRUE(dots);
  EXPECT_EQ(dots->numberOfPages(), static_cast<int>(c.order.size()));
  // The width is held between two bounds: at most one page width for each conversation and, when a
  // page is in view, enough to reach it. For carol as the last of three both are 3 x 733 = 2199.
  EXPECT_LE(container->contentSize().width, W * static_cast<double>(c.order.size()));
  if (c.litDot >= 0) {
    EXPECT_EQ(container->chatInputBar()->currentPage(), c.litDot);
    EXPECT_GE(container->contentSize().width, W * (c.litDot + 1));
    EXPECT_EQ(container->chatScrollView()->contentOffset().x, W * c.litDot);
  }
}

// carol is index 1, so litDot is the place of 1 in the order: {2, 0, 1} gives 2, and {0, 2} has no
// 1, which gives -1.
INSTANTIATE_TEST_SUITE_P(
    Container, ContainerRelayoutTest,
    ::testing::Values(Relayout{"TheFirstLeaves", {1, 2}, 0}, Relayout{"TheLastLeaves", {0, 1}, 1},
                      Relayout{"TheOneInViewLeaves", {0, 2}, -1}, Relayout{"TwoLeave", {1}, 0},
                      Relayout{"TheLastMovesToTheFront", {2, 0, 1}, 2}),
    [](const ::testing::TestParamInfo<Relayout>& param) { return std::string(param.param.name); });

TEST_F(ContainerTest, RemovingThePageInViewShowsTheNextOrThePrevious) {
  const double W = container->pageWidth();
  threePagesSecondInView();
  auto removedView = pages[1]->view();
  // The list shrinks first, then the container is told; the page still holds its conversation, so
  // it can be asked for it after the erase.
  chats.erase(chats.begin() + 1);
  container->removeChat(pages[1]->chat());
  EXPECT_EQ(removedView->superview(), nullptr);
  EXPECT_EQ(container->currentChatViewController(), pages[2]);
  EXPECT_EQ(container->numberOfOrderedChatViews(), 2u);
  EXPECT_DOUBLE_EQ(container->contentSize().width, 2 * W);
  EXPECT_EQ(container->chatInputBar()->currentPage(), 1);
  // The last page removed: the previous one.
  chats.pop_back();
  container->removeChat(pages[2]->chat());
  EXPECT_EQ(container->currentChatViewController(), pages[0]);
  // The only one left: back to the root.
  driver->runUntilIdle();
  // bob is still in chats here; the removal alone sends the navigation back to its root.
  container->removeChat(chats.front());
  driver->runUntilIdle();
  EXPECT_EQ(nav->topViewController(), nav->viewControllers().front());
}

TEST_F(ContainerTest, TurningToLandscapeKeepsThePageCount) {
  pages = {place(0), place(1), place(2)};
  chats.push_back(chatWith("eve"));
  // eve gets a slot but no screen, so the page count to keep is 4 while only three pages exist.
  container->orderedChatViews().resize(4);
  // Portrait: the pane is 768 wide.
  container->view()->setFrame({0, 0, 768, 960});
  // Four pages of 768 + 30 = 798. After the turn the count must still be 4, now of 703 + 30 = 733
  // each.
  container->setContentSize({4 * 798, 960});
  container->willRotateToInterfaceOrientation(ui::InterfaceOrientation::LandscapeLeft, 0.3);
  EXPECT_TRUE(container->isRotating());
  EXPECT_EQ(container->chatInputBar()->keyboardRect(), ui::Rect(0, 0, 1024, 352));
  // The pane changes between the two calls, as in a real turn, so that the second call lays the
  // pages out for the new width.
  container->view()->setFrame({0, 0, 703, 700});
  container->didRotateFromInterfaceOrientation(ui::InterfaceOrientation::Portrait);
  EXPECT_DOUBLE_EQ(container->contentSize().width, 4 * 733);
  EXPECT_EQ(pages[2]->viewFrame(), ui::Rect(2 * 733 + 15, 0, 703, pages[2]->viewFrame().height()));
  EXPECT_FALSE(container->isRotating());
}

TEST_F(ContainerTest, LeavingAConversationClosesItOnlyAfterANewerRemoteMessage) {
  auto bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  // Adds a remote message with a chosen date: the last argument false marks it as not local. bob
  // is the sender in carol's conversation too, which does not matter here.
  auto say = [&](const model::VLChatPtr& chat, double date) {
    auto m = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal("hi", bob, me, false);
    m->setDate({date});
    chat->addInstantMessage(m, false);
  };
  say(chats[0], 100);
  say(chats[1], 100);
  // The messages dated 100 are there before the pages come into view, so leaving bob closes
  // nothing. The one dated 200 reaches carol's conversation while it is in view, and leaving it
  // then closes that one alone.
  place(0);
  place(1);  // bob's page left without anything newer
  EXPECT_TRUE(closed.empty());
  say(chats[1], 200);
  place(2);  // carol's page left after a newer message
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed.front(), chats[1]);
}

TEST_F(ContainerTest, TheSharedInstanceAndItsRelease) {
  KPChatsContainerSeams seams;
  seams.setIsInChatContainer = [this](bool in) { inContainer = in; };
  KPChatsContainerViewController::setSharedSeams(seams);
  auto shared = KPChatsContainerViewController::sharedController();
  EXPECT_EQ(KPChatsContainerViewController::sharedController(), shared);
  // Set to true first, so that the false below can only come from the release.
  inContainer = true;
  KPChatsContainerViewController::uninitializeSharedController();
  EXPECT_FALSE(KPChatsContainerViewController::hasSharedController());
  EXPECT_FALSE(inContainer);
  KPChatsContainerViewController::setSharedSeams(KPChatsContainerSeams::defaults());
}

}  // namespace
}  // namespace ipad

namespace ipad {
namespace {

// The application delegate's composite bar item, made for each screen.
struct CompositeMaker : base::ApplicationDelegate {
  // Sets the item on the navigation item as well as returning it, so a test can compare what the
  // container keeps with what the bar shows.
  std::shared_ptr<ui::BarButtonItem> createCompositeRightBarButtonItemForNavigationItem(
      ui::NavigationItem& item) override {
    auto composite = ui::BarButtonItem::withTitle("composite");
    item.setRightBarButtonItem(composite);
    return composite;
  }
};

class ContainerChromeTest : public ContainerTest {
 protected:
  // Pushes a second container on top of the one from the base fixture. The delegate is installed
  // before that container exists, so that the composite item is there when it builds its bar.
  // maker is set by its member initialiser, which runs before this body.
  ContainerChromeTest() {
    base::setApplicationDelegate(maker);
    KPChatsContainerSeams seams;
    seams.allChats = [this] { return chats; };
    seams.availabilityBarMode = [this](const fnd::Notification&) { return mode; };
    seams.showContactsPopover = [this](const std::shared_ptr<ui::BarButtonItem>& item) { contactsFrom.push_back(item); };
    chrome = std::make_shared<KPChatsContainerViewController>(seams);
    nav->pushViewController(chrome, false);
    driver->runUntilIdle();
  }
  ~ContainerChromeTest() override { base::setApplicationDelegate(nullptr); }
  std::shared_ptr<CompositeMaker> maker = std::make_shared<CompositeMaker>();
  std::shared_ptr<KPChatsContainerViewController> chrome;
  int mode = 0;
  std::vector<std::shared_ptr<ui::BarButtonItem>> contactsFrom;
};

TEST_F(ContainerChromeTest, EditingTheStatusDimsThePagesAndTakesTheRightItem) {
  ASSERT_TRUE(chrome->controlButtons());
  EXPECT_EQ(chrome->navigationItem()->rightBarButtonItem(), chrome->controlButtons());
  EXPECT_TRUE(chrome->navigationItem()->hidesBackButton());
  mode = 6;
  fnd::NotificationCenter::defaultCenter().post("VLAvailabilityBarModeChanged", nullptr);
  EXPECT_DOUBLE_EQ(chrome->overlayView()->alpha(), 0.8);
  EXPECT_EQ(chrome->overlayView()->backgroundColor(), ui::Color::black());
  // The last subview lies in front, so the overlay covers the pages; in the other mode it goes to
  // the first place, behind them.
  EXPECT_EQ(chrome->view()->subviews().back(), chrome->overlayView());
  EXPECT_EQ(chrome->navigationItem()->rightBarButtonItem(), nullptr);
  driver->runUntilIdle();
  EXPECT_TRUE(driver->snapshot(ui::testing::outputPath("container_status_overlay.png")));
  mode = 3;
  fnd::NotificationCenter::defaultCenter().post("VLAvailabilityBarModeChanged", nullptr);
  EXPECT_DOUBLE_EQ(chrome->overlayView()->alpha(), 0);
  EXPECT_EQ(chrome->view()->subviews().front(), chrome->overlayView());
  EXPECT_EQ(chrome->navigationItem()->rightBarButtonItem(), chrome->controlButtons());
}

TEST_F(ContainerChromeTest, PortraitOffersTheContactsPopoverLandscapeDoesNot) {
  auto item = chrome->navigationItem()->leftBarButtonItem();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->title(), "Contacts");
  item->sendAction();
  ASSERT_EQ(contactsFrom.size(), 1u);
  EXPECT_EQ(contactsFrom.front(), item);
  ui::Device::current().setOrientation(ui::DeviceOrientation::LandscapeLeft);
  chrome->toggleContactsButtonByOrientation();
  EXPECT_EQ(chrome->navigationItem()->leftBarButtonItem(), nullptr);
}

}  // namespace
}  // namespace ipad
