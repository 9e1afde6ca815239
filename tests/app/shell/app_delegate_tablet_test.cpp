// The delegate's tablet paths (orientation fitting, the placeholder during
// the flip, the split view's Contacts button, popovers, the composite bar
// item, call screens) and the phone's call-screen swap, the tab bar view,
// the folders, the perf log and the forwards to the backend.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "base/application_delegate.h"
#include "fnd/paths.h"
#include "launch_fixture.h"
#include "ui/image_view.h"
#include "ui/label.h"
#include "ui/navigation_bar.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "ui/toolbar.h"
#include "widgets/navigation_controller.h"

namespace shell {
namespace {

// Turning by pi or pi / 2 leaves small rounding errors in floating point, so edges are compared
// within a millionth of a point instead of exactly.
bool near(const ui::Rect& a, const ui::Rect& b) {
  return std::abs(a.x() - b.x()) < 1e-6 && std::abs(a.y() - b.y()) < 1e-6 && std::abs(a.width() - b.width()) < 1e-6 &&
         std::abs(a.height() - b.height()) < 1e-6;
}

// The four matrix entries of a rotation lie between -1 and 1 and get the tighter limit of 1e-9.
// The translations are lengths in points and get the same 1e-6 as the rectangles.
bool near(const ui::Transform& a, const ui::Transform& b) {
  return std::abs(a.a - b.a) < 1e-9 && std::abs(a.b - b.b) < 1e-9 && std::abs(a.c - b.c) < 1e-9 &&
         std::abs(a.d - b.d) < 1e-9 && std::abs(a.tx - b.tx) < 1e-6 && std::abs(a.ty - b.ty) < 1e-6;
}

// Adds the tablet's set-up to the launch fixture. The profile, the orientation and the seams a
// launch should see are set before launch(); later turns change the device and then call the
// delegate's create method again.
class Tablet : public Launch {
 protected:
  void useTablet(ui::DeviceOrientation orientation = ui::DeviceOrientation::Portrait) {
    ui::Device::current().setProfile(ui::DeviceProfile::tablet());
    ui::Device::current().setOrientation(orientation);
  }
  // The first navigation item of the detail pane.
  std::shared_ptr<ui::NavigationItem> detailItem() const {
    // The front controller is the bottom of the stack, whatever has been pushed above it. Gives
    // null when the detail pane holds no navigation controller, and the tests here use the result
    // without checking, so they need a launched split view.
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(delegate->splitViewController()->detail());
    return nav ? nav->viewControllers().front()->navigationItem() : nullptr;
  }
  std::vector<std::shared_ptr<ui::PopoverController>> listPopovers;  // what the lists were told, in order
};

// A screen with nothing but a name, by which the tests and the seams' callbacks tell one from
// another.
class NamedScreen : public ui::ViewController {
 public:
  explicit NamedScreen(std::string screenName) : name(std::move(screenName)) {}
  std::string name;
};

TEST_F(Tablet, FittingFollowsTheDevice) {
  const double pi = std::numbers::pi;
  // The frame expected in every turned case. A frame is measured after the transform, so a view
  // with bounds of 1024 by 768 given a quarter turn still fills 768 by 1024.
  const ui::Rect screen(0, 0, 768, 1024);
  struct Case {
    const char* name;
    bool pad;
    ui::DeviceOrientation device;
    ui::InterfaceOrientation statusBar;
    std::optional<ui::Transform> transform;  // none: the sign-in view keeps the one it was made with
    // An empty size means that the bounds and the frame are not checked for that case; the width
    // decides it.
    ui::Size bounds;
  };
  // The landscape names are mirrored between the two enums: a device turned LandscapeLeft goes
  // with a status bar at LandscapeRight, and the other way round.
  const std::vector<Case> cases = {
      {"phone turned", false, ui::DeviceOrientation::LandscapeLeft, ui::InterfaceOrientation::Portrait,
       ui::Transform::identity(), {}},
      {"tablet upright", true, ui::DeviceOrientation::Portrait, ui::InterfaceOrientation::Portrait,
       ui::Transform::identity(), {}},
      {"tablet upside down", true, ui::DeviceOrientation::PortraitUpsideDown,
       ui::InterfaceOrientation::PortraitUpsideDown, ui::Transform::rotation(pi).translated(180, 180), {768, 1024}},
      // The quarter turn is the one the window gives a controller's view for
      // the status bar's orientation, translated by the same degrees.
      {"tablet landscape 3", true, ui::DeviceOrientation::LandscapeLeft, ui::InterfaceOrientation::LandscapeRight,
       ui::Transform::rotation(-pi / 2).translated(-90, -90), {1024, 768}},
      {"tablet landscape 4", true, ui::DeviceOrientation::LandscapeRight, ui::InterfaceOrientation::LandscapeLeft,
       ui::Transform::rotation(pi / 2).translated(90, 90), {1024, 768}},
      {"tablet face up", true, ui::DeviceOrientation::FaceUp, ui::InterfaceOrientation::Portrait, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The application object is shared and every case launches again in the same process, so the
    // state left by the case before is cleared first.
    ui::Application::shared().resetForTesting();
    // The phone branch sets only the orientation and does not put a phone profile back, so the
    // phone case has to stay ahead of the tablet ones in the list.
    if (c.pad) useTablet(c.device);
    else ui::Device::current().setOrientation(c.device);
    // Without credentials the launch stops at the sign-in screen, whose view is the one being
    // fitted.
    credentials = false;
    launch();
    auto view = delegate->loginViewController()->view();
    EXPECT_EQ(ui::Application::shared().statusBarOrientation(), c.statusBar);
    // Lying face up says nothing about which way is up, so the view keeps the identity transform
    // it was made with and the remaining checks are passed over.
    if (!c.transform) {
      EXPECT_TRUE(view->transform().isIdentity());
      continue;
    }
    EXPECT_TRUE(near(view->transform(), *c.transform));
    if (c.bounds.width > 0) {
      EXPECT_EQ(view->bounds().size, c.bounds);
      // The expected transforms carry a translation, yet the frame must start at 0,0. This catches
      // a fitting that sets the transform but leaves the view shifted.
      EXPECT_TRUE(near(view->frame(), screen)) << view->frame().x() << "," << view->frame().y() << " "
                                               << view->frame().width() << "x" << view->frame().height();
    }
  }
}

TEST_F(Tablet, AScreenTurnedBeforeIsUprightInPortrait) {
  useTablet(ui::DeviceOrientation::LandscapeLeft);
  credentials = false;
  launch();
  auto view = delegate->loginViewController()->view();
  ASSERT_FALSE(view->transform().isIdentity());
  ui::Device::current().setOrientation(ui::DeviceOrientation::Portrait);
  // The view was fetched before the turn and is checked again after it, so the fitting has to
  // clear the old rotation on that same view; a correct new view would not be enough.
  delegate->createLoginUI();
  EXPECT_TRUE(view->transform().isIdentity());
  EXPECT_TRUE(near(view->frame(), ui::Rect(0, 0, 768, 1024)));
}

// The welcome placeholder of the detail pane keeps its label in the middle
// of the pane through every turn of the device.
TEST_F(Tablet, TheWelcomeLabelStaysCentredThroughEveryTurn) {
  useTablet();
  credentials = false;
  launch();
  delegate->switchToMainUI();
  // Two seconds outlast the switch, which the placeholder test below finds finished after 1.4.
  driver->advance(2);
  ASSERT_EQ(shownTitle(), "tabs");
  // The label of the page at the bottom of the detail pane's stack.
  auto welcomeLabel = [&]() -> std::shared_ptr<ui::Label> {
    auto nav = std::dynamic_pointer_cast<ui::NavigationController>(delegate->splitViewController()->detail());
    if (!nav || nav->viewControllers().empty()) return nullptr;
    for (const auto& view : nav->viewControllers().front()->view()->subviews())
      if (auto label = std::dynamic_pointer_cast<ui::Label>(view); label && label->text() == "Welcome") return label;
    return nullptr;
  };
  // The launch was in portrait, so each of the four steps is a real change, and the last one
  // checks the way back to where it began.
  for (auto device : {ui::DeviceOrientation::LandscapeLeft, ui::DeviceOrientation::PortraitUpsideDown,
                      ui::DeviceOrientation::LandscapeRight, ui::DeviceOrientation::Portrait}) {
    SCOPED_TRACE(static_cast<int>(device));
    // As the program does on a turn: the main interface is fitted again.
    ui::Device::current().setOrientation(device);
    delegate->createMainUI();
    driver->runUntilIdle();
    auto label = welcomeLabel();
    ASSERT_TRUE(label);
    // Taking the bounds of the label's own superview keeps both sides in one coordinate system, so
    // no rotation of the pane or the window enters the comparison.
    const ui::Rect pane = label->superview()->bounds();
    EXPECT_NEAR(label->center().y, pane.midY(), 0.5) << "pane " << pane.height() << " high";
    EXPECT_NEAR(label->center().x, pane.midX(), 0.5);
    EXPECT_EQ(label->frame().width(), pane.width());
  }
}

TEST_F(Tablet, ThePlaceholderCoversTheMainInterfaceUntilTheFlipEndsInLandscapeOnly) {
  for (auto device : {ui::DeviceOrientation::LandscapeRight, ui::DeviceOrientation::Portrait}) {
    ui::Application::shared().resetForTesting();
    useTablet(device);
    credentials = false;
    launch();
    delegate->switchToMainUI();
    // Looked for before the clock moves, since the placeholder has to be there from the first
    // moment of the switch.
    auto placeholder = delegate->mainView()->viewWithTag(VLAppDelegate::kPlaceholderTag);
    if (device == ui::DeviceOrientation::Portrait) {
      EXPECT_FALSE(placeholder);
      continue;
    }
    ASSERT_TRUE(placeholder);
    auto image = std::dynamic_pointer_cast<ui::ImageView>(placeholder);
    ASSERT_TRUE(image);
    EXPECT_TRUE(image->image());  // the bundle's picture
    EXPECT_EQ(placeholder->frame(), ui::Rect(0, 0, 1024, 768));
    // At 1.2 seconds the tabs are already the shown screen but the flip is still running, so the
    // placeholder must remain. The further 0.2 brings it to 1.4, when it must be gone.
    driver->advance(0.3 + 0.9);
    EXPECT_EQ(shownTitle(), "tabs");
    EXPECT_TRUE(delegate->mainView()->viewWithTag(VLAppDelegate::kPlaceholderTag));  // still flipping
    driver->advance(0.2);
    EXPECT_FALSE(delegate->mainView()->viewWithTag(VLAppDelegate::kPlaceholderTag));
    // The local pointer keeps the view alive after its removal, so its final alpha can still be
    // read: it was faded out as well as taken away.
    EXPECT_EQ(placeholder->alpha(), 0);
    // Shown already: no placeholder comes back.
    delegate->switchToMainUI();
    driver->advance(2);
    EXPECT_FALSE(delegate->mainView()->viewWithTag(VLAppDelegate::kPlaceholderTag));
  }
}

TEST_F(Tablet, TheSplitViewsContactsButtonComesInPortraitAndGoesInLandscape) {
  useTablet(ui::DeviceOrientation::Portrait);
  // Both seams write to one list and are set before launch(), because a launch in portrait already
  // hands the popover out. That makes two entries, both the same popover.
  seams.setContactsListPopover = [this](const std::shared_ptr<ui::PopoverController>& p) { listPopovers.push_back(p); };
  seams.setChatsListPopover = [this](const std::shared_ptr<ui::PopoverController>& p) { listPopovers.push_back(p); };
  launch();
  auto svc = delegate->splitViewController();
  ASSERT_TRUE(svc);
  EXPECT_TRUE(svc->isMasterHidden());
  auto item = detailItem()->leftBarButtonItem();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->title(), "Contacts");
  auto popover = delegate->contactsPopoverController();
  ASSERT_TRUE(popover);
  EXPECT_EQ(popover->contentSize(), (ui::Size{320, 480}));
  EXPECT_EQ(listPopovers, (std::vector<std::shared_ptr<ui::PopoverController>>{popover, popover}));

  // The button opens the lists; another popover made current closes them.
  item->sendAction();
  EXPECT_TRUE(popover->isPopoverVisible());
  auto other = ui::PopoverController::create(std::make_shared<NamedScreen>("other"));
  delegate->setCurrentVisiblePopover(other);
  EXPECT_FALSE(popover->isPopoverVisible());

  // Turned to landscape, the lists are back in their column.
  listPopovers.clear();
  ui::Device::current().setOrientation(ui::DeviceOrientation::LandscapeLeft);
  // The turn takes effect through this call, which fits the main interface to the device's new
  // orientation.
  delegate->createMainUI();
  EXPECT_FALSE(svc->isMasterHidden());
  EXPECT_FALSE(detailItem()->leftBarButtonItem());
  EXPECT_FALSE(delegate->contactsPopoverController());
  // Both lists are told null, so neither goes on holding a popover that the delegate has given up.
  EXPECT_EQ(listPopovers, (std::vector<std::shared_ptr<ui::PopoverController>>{nullptr, nullptr}));
}

TEST_F(Tablet, TheCurrentPopoverIsKeptByKind) {
  useTablet();
  // The seams decide the kind from the screen itself, here by its name; a screen of another class
  // counts as neither kind.
  seams.isAddContactFlow = [](const ui::ViewController& vc) {
    auto* named = dynamic_cast<const NamedScreen*>(&vc);
    return named && named->name == "add contact";
  };
  seams.isAddChatScreen = [](const ui::ViewController& vc) {
    auto* named = dynamic_cast<const NamedScreen*>(&vc);
    return named && named->name == "add chat";
  };
  launch();
  auto anchor = ui::BarButtonItem::withTitle("anchor");
  // Presents the popover before making it current, so that it is visible and a later closing can
  // be noticed. The popover is returned for comparison with what the delegate keeps.
  auto show = [&](std::shared_ptr<ui::ViewController> content) {
    auto popover = ui::PopoverController::create(std::move(content));
    popover->presentFromBarButtonItem(anchor, ui::kPopoverArrowUp, false);
    delegate->setCurrentVisiblePopover(popover);
    return popover;
  };
  auto addContact = show(std::make_shared<NamedScreen>("add contact"));
  EXPECT_EQ(delegate->addContactPopoverController(), addContact);
  EXPECT_EQ(delegate->currentVisiblePopoverController(), addContact);

  // The add chat screen sits inside a branded navigation controller, so the delegate has to look
  // at the controller's content to find the kind.
  auto addChat = show(widgets::NavigationController::create(std::make_shared<NamedScreen>("add chat")));
  EXPECT_EQ(delegate->newConversationPopoverController(), addChat);
  EXPECT_FALSE(addContact->isPopoverVisible());  // the one before is closed
  // Closing a popover does not clear its slot: the one for adding contacts is still known by kind
  // after another has become current.
  EXPECT_EQ(delegate->addContactPopoverController(), addContact);

  // Made current again: stays open; a plain one is current without a kind.
  delegate->setCurrentVisiblePopover(addChat);
  EXPECT_TRUE(addChat->isPopoverVisible());
  auto plain = show(ui::NavigationController::create(std::make_shared<NamedScreen>("add chat")));
  EXPECT_EQ(delegate->currentVisiblePopoverController(), plain);
  EXPECT_EQ(delegate->newConversationPopoverController(), addChat);  // not a branded navigation controller
}

TEST_F(Tablet, TheCompositeItemsActionsInOrder) {
  useTablet();
  seams.beginAddNewContact = [this] { record("beginAddNewContact"); };
  std::shared_ptr<ui::BarButtonItem> newMessageFrom;
  seams.addChat = [&](const std::shared_ptr<ui::BarButtonItem>& from) {
    record("addChat");
    newMessageFrom = from;
  };
  launch();
  ui::NavigationItem navItem("Chat");
  auto item = delegate->createCompositeRightBarButtonItemForNavigationItem(navItem);
  ASSERT_TRUE(item);
  EXPECT_EQ(navItem.rightBarButtonItem(), item);
  // The navigation item gets a single bar button, and the three actions live in the toolbar that
  // is its custom view. They are reached by position: settings, add contact, new message.
  auto toolbar = std::dynamic_pointer_cast<ui::Toolbar>(item->customView());
  ASSERT_TRUE(toolbar);
  ASSERT_EQ(toolbar->items().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(toolbar->items()[i]->image()) << VLAppDelegate::kCompositeItemImages[i];
  }
  EXPECT_TRUE(toolbar->items()[0]->sendAction());
  // The settings button goes through none of the recorded seams, so its effect is read from the
  // popover, which must be open and point at the button that was tapped.
  ASSERT_TRUE(delegate->settingsPopoverController());
  EXPECT_TRUE(delegate->settingsPopoverController()->isPopoverVisible());
  EXPECT_EQ(delegate->settingsPopoverController()->anchorItem(), toolbar->items()[0]);
  EXPECT_TRUE(toolbar->items()[1]->sendAction());
  EXPECT_TRUE(toolbar->items()[2]->sendAction());
  // The list was not cleared after launch(), so its first three entries belong to the launch and
  // only the last two to the taps.
  EXPECT_EQ(calls, (std::vector<std::string>{"loadConnectors", "setMe alice", "startLoading", "beginAddNewContact",
                                             "addChat"}));
  // New Message points at the button tapped: the Messages list may have no
  // bar button of its own to point at.
  EXPECT_EQ(newMessageFrom, toolbar->items()[2]);
}

TEST_F(Tablet, TheSettingsPopoverHoldsBrandedNavigationFlaggedAsInAPopover) {
  useTablet();
  auto settings = widgets::NavigationController::create(std::make_shared<NamedScreen>("settings"));
  // Only tab 3 has a screen here. The callback holds the controller itself, so the popover's
  // content can be compared with that very object.
  seams.tabScreen = [settings](int tab) -> std::shared_ptr<ui::ViewController> {
    return tab == 3 ? settings : nullptr;
  };
  launch();
  delegate->showSettingsPopoverForItem(ui::BarButtonItem::withTitle("gear"));
  EXPECT_EQ(delegate->settingsPopoverController()->contentViewController(), settings);
  EXPECT_EQ(delegate->settingsPopoverController()->contentSize(), (ui::Size{320, 480}));
  EXPECT_TRUE(settings->displayedInPopover());
}

TEST_F(Tablet, CallScreensOverTheSplitView) {
  struct Case {
    bool fullScreen;
    ui::StatusBarStyle whileShown;
    ui::StatusBarStyle after;
    bool hiddenAfter;
  };
  // The full-screen call gets a translucent bar while it is up and leaves an opaque, visible one.
  // The other call leaves the style at Default throughout and does not touch the hiding.
  for (const Case& c : {Case{true, ui::StatusBarStyle::BlackTranslucent, ui::StatusBarStyle::BlackOpaque, false},
                        Case{false, ui::StatusBarStyle::Default, ui::StatusBarStyle::Default, true}}) {
    SCOPED_TRACE(c.fullScreen);
    ui::Application::shared().resetForTesting();
    useTablet();
    launch();
    delegate->showSettingsPopoverForItem(ui::BarButtonItem::withTitle("gear"));
    // Both popovers are fetched before the call is shown, so their visibility can be read
    // afterwards even if the delegate no longer keeps them.
    auto settings = delegate->settingsPopoverController();
    auto contacts = delegate->contactsPopoverController();
    detailItem()->leftBarButtonItem()->sendAction();
    ASSERT_TRUE(contacts->isPopoverVisible());
    // Hidden by hand so that hiddenAfter can tell the cases apart: dismissing a full-screen call
    // must show the bar again, while the other leaves it hidden as it was.
    ui::Application::shared().setStatusBarHidden(true);  // as a full-screen call screen leaves it

    auto call = std::make_shared<NamedScreen>("call");
    call->setWantsFullScreenLayout(c.fullScreen);
    delegate->showMediaCallViewController(call);
    EXPECT_FALSE(settings->isPopoverVisible());
    EXPECT_FALSE(contacts->isPopoverVisible());
    EXPECT_EQ(delegate->splitViewController()->modalViewController(), call);
    EXPECT_EQ(ui::Application::shared().statusBarStyle(), c.whileShown);

    delegate->dismissMediaCallViewController(call);
    EXPECT_EQ(delegate->splitViewController()->modalViewController(), nullptr);
    EXPECT_EQ(ui::Application::shared().statusBarStyle(), c.after);
    EXPECT_EQ(ui::Application::shared().isStatusBarHidden(), c.hiddenAfter);
  }
}

TEST_F(Tablet, DisconnectionClosesTheListsPopoverAndGoesBackToTheWelcomePage) {
  useTablet();
  seams.popChatsToWelcome = [this] { record("popChatsToWelcome"); };
  launch();
  // Kept in a local pointer because the delegate's own becomes null on disconnection, and the
  // popover still has to be seen closed.
  auto contacts = delegate->contactsPopoverController();
  detailItem()->leftBarButtonItem()->sendAction();
  ASSERT_TRUE(contacts->isPopoverVisible());
  // Drops what the launch recorded, so that the exact comparison below covers the disconnection
  // alone.
  calls.clear();
  fnd::NotificationCenter::defaultCenter().post("connectorIMKorviDisconnected");
  EXPECT_FALSE(contacts->isPopoverVisible());
  EXPECT_EQ(delegate->contactsPopoverController(), nullptr);
  // The order is part of the check: the unread counts are saved before the chats are reset and the
  // store is disposed, and the return to the welcome page comes last.
  EXPECT_EQ(calls, (std::vector<std::string>{"saveUnreadMessageCounts", "resetChats", "disposeStore", "popChatsToWelcome"}));
  driver->advance(1.4);
  EXPECT_EQ(shownTitle(), "sign-in");
}

TEST_F(Tablet, TheWelcomeScreenSlotFillsTheDetailPane) {
  useTablet();
  auto welcome = std::make_shared<NamedScreen>("welcome");
  seams.welcomeScreen = [welcome] { return welcome; };
  launch();
  // The screen from the seam is wrapped in a branded navigation controller, and the bottom of its
  // stack must be that same object, not a page the delegate made itself.
  auto nav = std::dynamic_pointer_cast<widgets::NavigationController>(delegate->splitViewController()->detail());
  ASSERT_TRUE(nav);
  EXPECT_EQ(nav->viewControllers().front(), welcome);
}

// ---- the phone ----

TEST_F(Launch, ACallScreenTakesTheMainInterfacesPlaceAndGivesItBack) {
  launch();
  auto main = delegate->mainView();
  auto callView = ui::View::create(ui::Rect(0, 0, 320, 480));
  struct Step {
    const char* name;
    bool replace;
    std::shared_ptr<ui::View> view;
    std::shared_ptr<ui::View> shownAfter;
  };
  // The steps run in order on one delegate, so each starts from the view the one before left. A
  // restore works only for the view now shown: with the call up, restoring the main view changes
  // nothing.
  const std::vector<Step> steps = {
      {"replace with nothing", true, nullptr, main},
      {"replace with the main view", true, main, main},
      {"restore a view not shown", false, callView, main},
      {"replace with the call", true, callView, callView},
      {"restore the main view itself", false, main, callView},
      {"restore after the call", false, callView, main},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.replace) delegate->replaceMainViewWith(s.view);
    else delegate->restoreMainViewAfter(s.view);
    EXPECT_EQ(delegate->shownView(), s.shownAfter);
    // Views are swapped, not stacked. A second subview would mean that the old one was left under
    // the new.
    EXPECT_EQ(window->subviews().size(), 1u);
  }
}

// The phone's call screen in the main view's place turns with the device
// only while it allows the turn (a connected video call), and giving the
// main view back while turned brings the tabs back upright.
TEST_F(Launch, TheCallScreenTurnsWhereItAllowsAndTheTabsComeBackUpright) {
  launch();
  // Upright is accepted at any time, landscape only once videoConnected is set, so one flag
  // changes the answer in the middle of the test.
  struct CallScreen : ui::ViewController {
    bool videoConnected = false;
    bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) override {
      return o == ui::InterfaceOrientation::Portrait || (videoConnected && ui::isLandscape(o));
    }
  };
  auto screen = std::make_shared<CallScreen>();
  // Leaves 20 points free at the top; 20 + 460 fills the phone's height of 480.
  screen->view()->setFrame(ui::Rect(0, 20, 320, 460));
  // The controller goes along with its view, since it is the one that answers whether a turn is
  // allowed.
  delegate->replaceMainViewWith(screen->view(), screen);
  ASSERT_EQ(delegate->shownViewController(), screen);
  auto& app = ui::Application::shared();
  // Reads the bounds, not the frame: a rotation alone changes the frame, while the bounds show
  // whether the view was really laid out for the new shape.
  const auto upright = [](const std::shared_ptr<ui::View>& v) { return v->bounds().width() < v->bounds().height(); };

  ui::Device::current().setOrientation(ui::DeviceOrientation::LandscapeLeft);
  EXPECT_FALSE(delegate->turnWithDevice()) << "ringing: the screen stays upright";
  EXPECT_EQ(app.statusBarOrientation(), ui::InterfaceOrientation::Portrait);
  // The device has not moved since the refusal. Only the screen's answer has changed, and the next
  // call must ask it again instead of keeping the earlier result.
  screen->videoConnected = true;
  EXPECT_TRUE(delegate->turnWithDevice());
  EXPECT_TRUE(ui::isLandscape(app.statusBarOrientation()));
  EXPECT_FALSE(upright(screen->view())) << "the call screen on its side";

  // The device is still in landscape here, so the status bar and the main view have to go back to
  // portrait because of what the tabs allow, not because of a new turn.
  delegate->restoreMainViewAfter(screen->view());
  EXPECT_EQ(delegate->shownView(), delegate->mainView());
  EXPECT_EQ(app.statusBarOrientation(), ui::InterfaceOrientation::Portrait) << "the tabs refuse the turn";
  EXPECT_TRUE(upright(delegate->mainView()));
  // The device object is shared, so it is stood upright again for the tests that follow.
  ui::Device::current().setOrientation(ui::DeviceOrientation::Portrait);
}

TEST_F(Launch, TheTabBarViewSlidesOutAndTheWindowGrows) {
  launch();
  EXPECT_EQ(delegate->tabBarView(), nullptr);
  delegate->hideTabBar();  // none: nothing happens
  delegate->showTabBar();
  // The delegate is not told about this view; adding it to the window is enough for tabBarView()
  // to find it.
  auto bar = ui::View::create(ui::Rect(0, 300, 320, 49));
  window->addSubview(bar);
  ASSERT_EQ(delegate->tabBarView(), bar);
  const double windowHeight = window->frame().height();

  delegate->hideTabBar();  // not at 411: stays
  driver->advance(1);
  EXPECT_EQ(bar->frame().y(), 300);
  // Showing brings the bar to 411 even from 300, a place where hiding had left it alone. Only from
  // there does the next hideTabBar() move it.
  delegate->showTabBar();
  driver->advance(1);
  EXPECT_EQ(bar->frame().y(), 411);
  delegate->hideTabBar();
  // The bar slides down by its own height, 411 + 49 = 460. Its frame has the final value at once,
  // before the clock moves, while the window's height waits for the end of the slide.
  EXPECT_EQ(bar->frame().y(), 460);
  EXPECT_EQ(window->frame().height(), windowHeight);  // only once the slide has ended
  driver->advance(1);
  EXPECT_EQ(window->frame().height(), windowHeight + 92);
}

TEST_F(Launch, LogPerfTimeTellsTheSecondsSinceTheLastMark) {
  launch();
  // A call without a name only sets the mark and gives back an empty string.
  EXPECT_EQ(delegate->logPerfTime(std::nullopt), "");
  clock.advance(fnd::Ms(2500));
  EXPECT_EQ(delegate->logPerfTime(std::string("launch")), "launch took 2.5 seconds");
  clock.advance(fnd::Ms(40));
  // Each call also moves the mark. Only 40 ms have passed since "launch", and 0.04 is printed as
  // 0.0; measured from the first mark it would have read 2.5 again.
  EXPECT_EQ(delegate->logPerfTime(std::string("flip")), "flip took 0.0 seconds");
}

TEST_F(Launch, TheFoldersAreMadeWhenMissing) {
  launch();
  const std::filesystem::path home = fnd::Paths::home();
  struct Case {
    std::filesystem::path expected;
    std::function<std::filesystem::path()> get;
  };
  // The getters are stored as functions so that they run after the folder has been removed, not
  // while the list is being built.
  for (const Case& c : {Case{home / "Documents", [this] { return delegate->documentsPath(); }},
                        Case{home / "Library" / "Caches", [this] { return delegate->cachesPath(); }},
                        Case{home / "Library" / "Logs", [this] { return delegate->logsPath(); }}}) {
    // Removes the folder with everything in it, so that the getter has to make it again. The home
    // path must therefore be one the tests may empty.
    std::filesystem::remove_all(c.expected);
    EXPECT_EQ(c.get(), c.expected);
    EXPECT_TRUE(std::filesystem::is_directory(c.expected));
  }
}

TEST_F(Launch, MemoryWarningAndPushRegistrationGoToTheirOwners) {
  fnd::Data token;
  fnd::ErrorPtr error;
  seams.clearEmoticonCache = [this] { record("clearEmoticonCache"); };
  // The callbacks write to this test's local variables, so they are good only while the test runs.
  seams.didRegisterForRemoteNotificationsWithDeviceToken = [&](const fnd::Data& t) { token = t; };
  seams.didFailToRegisterForRemoteNotificationsWithError = [&](const fnd::ErrorPtr& e) { error = e; };
  launch();
  delegate->applicationDidReceiveMemoryWarning();
  EXPECT_TRUE(called("clearEmoticonCache"));
  delegate->didRegisterForRemoteNotificationsWithDeviceToken({1, 2, 3});
  EXPECT_EQ(token, (fnd::Data{1, 2, 3}));
  auto failure = fnd::Error::make("NSCocoaErrorDomain", 3010, "no");
  delegate->didFailToRegisterForRemoteNotificationsWithError(failure);
  EXPECT_EQ(error, failure);
}

TEST_F(Launch, LowerLayersReachTheDelegateThroughTheBaseInterface) {
  credentials = false;
  launch();
  // Code that knows only the base interface gets the same delegate, so a switch asked for through
  // it must show in the delegate's own state.
  auto base = base::applicationDelegate();
  ASSERT_EQ(base, delegate);
  EXPECT_EQ(base->window(), delegate->window());
  base->switchToMainUI();
  driver->advance(1.4);
  EXPECT_EQ(shownTitle(), "tabs");
  EXPECT_EQ(base->tabBarController(), delegate->tabBarController());
  EXPECT_EQ(base->mainView(), delegate->mainView());
}

TEST_F(Launch, TheCallLayersSeamsAtLaunchAndRelease) {
  seams.startAudioSession = [this] { record("startAudioSession"); };
  seams.disposeCallManager = [this] { record("disposeCallManager"); };
  launch();
  EXPECT_TRUE(called("startAudioSession"));
  // The application gives up its delegate first and the fixture drops its own pointer next; the
  // call manager has to be disposed of by the time both are done.
  VLApplication::uninstall();
  delegate.reset();
  EXPECT_TRUE(called("disposeCallManager"));
}

}  // namespace
}  // namespace shell
