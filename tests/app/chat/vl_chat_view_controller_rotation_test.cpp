// The conversation screen turning with the phone (only when the user allows
// it; the typed text or the panel restored half a second after the turn; the
// landscape bar with the full name that pops back), the pull-down menu (shown
// for 3 s unless the finger stays on the messages, and pulled back down over
// messages shorter than the screen), the swipe order and the
// title's availability icon; the screen in landscape as a person sees it.
#include <gtest/gtest.h>

#include "base/app_preferences.h"
#include "base/preference_keys.h"
#include "model/vl_contact_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "source_tree.h"
#include "support/chat_screen_fixture.h"
#include "ui/device.h"
#include "ui/keyboard.h"
#include "ui/window.h"
#include "widgets/availability_icons.h"

namespace chat {
namespace {

using testing::ChatScreenTest;

// Turns, drags and swipes the conversation screen on the driver's clock and checks its bars,
// fields, menu and title after each step. Tests start either from the fixture's plain screen or
// from showOverMessages, which puts another screen beneath so there is something to pop back to. A
// rotation runs to idle before the checks, but effects on a timer, such as restoring the text or
// hiding the menu, need the clock advanced as well. Fixture members such as horizontal,
// allowLandscape, swipeOrder and switchedTo take the place of the app around the screen.
class ChatTurnTest : public ChatScreenTest {
 protected:
  ChatTurnTest() {
    // The two names differ so that the titles can be told apart: the navigation item shows "Bob",
    // the landscape bar "Bob Jones".
    contact->setDetails(fnd::Dict{{"vlci_displayName", "Bob Jones"}, {"vlci_firstName", "Bob"}});
    contact->setIdentities({bob, mobile});
  }
  // The screen pushed over a "Messages" screen.
  std::shared_ptr<VLChatViewController> showOverMessages() {
    // Kept as a member so that a test can check that popping ends on this very screen. Its title
    // also becomes the text of the landscape bar's back button.
    below = std::make_shared<ui::ViewController>();
    below->setTitle("Messages");
    auto screen = VLChatViewController::initWithChatUsingMode(chat, 0, seams());
    // Replaces the fixture's navigation controller with one rooted at the lower screen, so the
    // conversation is the second level and can be popped.
    nav = ui::NavigationController::create(below);
    window->setRootViewController(nav);
    nav->pushViewController(screen, false);
    driver->runUntilIdle();
    return screen;
  }
  // Rotates the device, not the screen: when turning is not allowed the interface stays in
  // portrait.
  void turn(ui::DeviceOrientation o) {
    driver->rotate(o);
    driver->runUntilIdle();
  }
  std::shared_ptr<ui::ViewController> below;
};

TEST_F(ChatTurnTest, ThePhoneTurnsOnlyWhenAllowedAndNeverUpsideDown) {
  struct Case {
    bool allowed;
    ui::InterfaceOrientation orientation;
    bool turns;
  };
  // Upside down is refused even when turning is allowed. When it is not allowed every orientation
  // tried is refused, portrait included.
  const Case cases[] = {
      {true, ui::InterfaceOrientation::LandscapeLeft, true},
      {true, ui::InterfaceOrientation::LandscapeRight, true},
      {true, ui::InterfaceOrientation::Portrait, true},
      {true, ui::InterfaceOrientation::PortraitUpsideDown, false},
      {false, ui::InterfaceOrientation::LandscapeLeft, false},
      {false, ui::InterfaceOrientation::Portrait, false},
  };
  auto screen = show(0);
  for (const auto& c : cases) {
    // The setting changes after the screen was built, so the screen has to ask for it on each call
    // and may not keep an earlier answer.
    horizontal = c.allowed;
    EXPECT_EQ(screen->shouldAutorotateToInterfaceOrientation(c.orientation), c.turns)
        << c.allowed << " " << static_cast<int>(c.orientation);
  }
  // The same refusal, now through a whole device rotation: neither the screen nor the status bar
  // may follow.
  horizontal = false;
  turn(ui::DeviceOrientation::LandscapeLeft);
  EXPECT_FALSE(screen->isLandscape());
  EXPECT_EQ(ui::Application::shared().statusBarOrientation(), ui::InterfaceOrientation::Portrait);
}

TEST_F(ChatTurnTest, TypedTextComesBackHalfASecondAfterTheTurnInTheLandscapeField) {
  chat->addInstantMessage(incoming("hi"), false);
  auto screen = show(0);
  driver->advance(0.25);
  auto bar = screen->inputBar();
  bar->openTextInput();
  ASSERT_TRUE(driver->type("hello"));
  // The keyboard counts as up only once its slide has ended, so this wait has to come before the
  // check.
  driver->advance(0.35);
  ASSERT_TRUE(screen->isKeyboardUp());
  // The fade is on the window's layer while the screen turns.
  screen->willRotateToInterfaceOrientation(ui::InterfaceOrientation::LandscapeLeft, 0.3);
  EXPECT_TRUE(window->layer().animations.contains("chatRotationAnimation"));
  // The fade outlasts the 0.3 s turn passed in above.
  EXPECT_EQ(window->layer().animations.at("chatRotationAnimation").duration, 0.75);
  turn(ui::DeviceOrientation::LandscapeLeft);
  EXPECT_FALSE(window->layer().animations.contains("chatRotationAnimation"));
  EXPECT_TRUE(screen->isLandscape());
  // The text is parked here during the turn, until the landscape field takes it over.
  EXPECT_EQ(screen->pendingMessageText(), "hello");
  EXPECT_FALSE(bar->horizontalTextInput()->isHidden());
  EXPECT_FALSE(bar->horizontalTextInput()->isFirstResponder());
  // The two waits bracket the half second: at 0.4 s the field must not have the focus yet, at 0.6
  // s it must.
  driver->advance(0.4);
  EXPECT_FALSE(bar->horizontalTextInput()->isFirstResponder());
  driver->advance(0.2);
  EXPECT_TRUE(bar->horizontalTextInput()->isFirstResponder());
  EXPECT_EQ(bar->text(), "hello");
  // The parked text is cleared once restored, so it is handed over a single time.
  EXPECT_FALSE(screen->pendingMessageText());
  // The landscape bar shows the full name; the navigation bar is away.
  auto landscapeBar = screen->landscapeNavigationBar();
  ASSERT_TRUE(landscapeBar);
  EXPECT_EQ(landscapeBar->frame(), ui::Rect(0, 0, 480, 31));
  EXPECT_TRUE(nav->isNavigationBarHidden());
  auto full = std::dynamic_pointer_cast<VLChatNavBarTitleView>(landscapeBar->topItem()->titleView());
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->showsFullName());
  EXPECT_EQ(full->title(), "Bob Jones");
  auto title = std::dynamic_pointer_cast<VLChatNavBarTitleView>(screen->navigationItem()->titleView());
  EXPECT_EQ(title->title(), "Bob");
  // The messages start right under the landscape bar, which is 31 points high.
  EXPECT_EQ(screen->chatView()->frame().y(), 31);
  // Back in portrait the system bar returns and the landscape bar goes.
  turn(ui::DeviceOrientation::Portrait);
  EXPECT_FALSE(screen->isLandscape());
  EXPECT_FALSE(screen->landscapeNavigationBar());
  EXPECT_FALSE(nav->isNavigationBarHidden());
  // The background view has to let go of the bar too, not just the screen.
  EXPECT_EQ(screen->backgroundView()->navigationBar(), nullptr);
}

TEST_F(ChatTurnTest, AnOpenPanelOpensAgainAfterTheTurn) {
  auto screen = show(0);
  driver->advance(0.25);
  auto bar = screen->inputBar();
  bar->toggleInsertionKeyboard(false);
  ASSERT_TRUE(bar->isInserting());
  turn(ui::DeviceOrientation::LandscapeRight);
  // The turn closes the panel. It comes back after the half-second delay, which the 0.6 s below
  // passes.
  EXPECT_FALSE(bar->insertKeyboard());
  driver->advance(0.6);
  auto panel = bar->insertKeyboard();
  ASSERT_TRUE(panel);
  EXPECT_TRUE(bar->isInserting());
  // The landscape panel: the keyboard's landscape size, segments in a column.
  EXPECT_NEAR(panel->frame().width(), 480, 1e-9);
  EXPECT_NEAR(panel->frame().height(), 162, 1e-9);
  EXPECT_TRUE(panel->segmentedControl()->isLandscape());
}

TEST_F(ChatTurnTest, TheLandscapeBarPopsTheConversation) {
  auto screen = showOverMessages();
  // Showing the conversation allows landscape for the app, and going back withdraws it, as checked
  // after the button's action.
  EXPECT_EQ(allowLandscape, true);
  turn(ui::DeviceOrientation::LandscapeLeft);
  auto bar = screen->landscapeNavigationBar();
  ASSERT_TRUE(bar);
  // The bar mirrors the navigation stack: the first item stands for the screen below, the top one
  // for the conversation, whose left button carries the title of the first.
  ASSERT_EQ(bar->items().size(), 2u);
  EXPECT_EQ(bar->items()[0]->title(), "Messages");
  auto back = bar->topItem()->leftBarButtonItem();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title(), "Messages");
  ASSERT_TRUE(back->sendAction());
  EXPECT_EQ(allowLandscape, false);
  // The bars swap as soon as the action runs, while the pop itself needs the half second that
  // follows.
  EXPECT_TRUE(bar->isHidden());
  EXPECT_FALSE(nav->isNavigationBarHidden());
  driver->advance(0.5);
  EXPECT_EQ(nav->topViewController(), below);
}

TEST_F(ChatTurnTest, TheLandscapeScreenAsAPersonSeesIt) {
  auto first = incoming("Turn your phone, the bubbles get wider.");
  // A fixed date keeps the message's time from changing the picture between runs.
  first->setDate(fnd::Date{1000});
  chat->addInstantMessage(first, false);
  auto screen = showOverMessages();
  driver->advance(0.25);
  turn(ui::DeviceOrientation::LandscapeLeft);
  // Five seconds outlast both the restore after the turn and the three seconds of the pull-down
  // menu, so neither is caught halfway in the picture.
  driver->advance(5);
  screen->inputBar()->setText("So they do");
  driver->runUntilIdle();
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("conversation_landscape.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/conversation_landscape.png")));
}

TEST_F(ChatTurnTest, TheLandscapePanelAsAPersonSeesIt) {
  // The panel opens on the remembered segment, so setting it here selects segment 2 without a tap.
  base::VLAppPreferences::sharedPreferences()->setIntegerForUserKey(2, base::prefs::kKeyboardInsertionSelectionIndex);
  auto first = incoming("Send me the picture?");
  first->setDate(fnd::Date{1000});
  chat->addInstantMessage(first, false);
  auto screen = showOverMessages();
  driver->advance(0.25);
  turn(ui::DeviceOrientation::LandscapeLeft);
  driver->advance(5);
  screen->inputBar()->toggleInsertionKeyboard(false);
  driver->advance(0.5);
  auto panel = screen->inputBar()->insertKeyboard();
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->segmentedControl()->selectedSegmentIndex(), 2);
  // The segments stand in a column at the left in landscape, so the content starts to the right of
  // them.
  EXPECT_EQ(panel->contentWell()->frame().x(), 121);
  const bool same = driver->snapshotMatches(ui::testing::outputPath("conversation_landscape_panel.png"),
                                            testsupport::sourcePath("tests/app/chat/golden/conversation_landscape_panel.png"));
  // The preferences are shared, so the segment goes back to 0 for whatever runs next.
  base::VLAppPreferences::sharedPreferences()->setIntegerForUserKey(0, base::prefs::kKeyboardInsertionSelectionIndex);
  EXPECT_TRUE(same);
}

TEST_F(ChatTurnTest, TheMenuShowsForThreeSecondsUnlessTheFingerStaysOnTheMessages) {
  auto menu = std::make_shared<ui::ViewController>();
  std::vector<model::VLIdentityPtr> madeFor;
  // Hands out the same controller on each call and notes the identity. The list compared below
  // therefore also proves that the menu was made once, for bob.
  makeMenu = [&](VLChatViewController&, const model::VLIdentityPtr& identity) {
    madeFor.push_back(identity);
    return menu;
  };
  auto screen = show(0);
  auto area = screen->chatView();
  EXPECT_EQ(madeFor, std::vector<model::VLIdentityPtr>{bob});
  EXPECT_EQ(screen->commOptionsController(), menu);
  ASSERT_EQ(screen->commOptions(), menu->view());
  EXPECT_EQ(screen->commOptions()->tag(), 5337);
  EXPECT_EQ(screen->commOptions()->superview(), area.get());
  // The menu lies just above the first message, from -44 to 0, so it comes into view only when the
  // content offset goes below zero.
  EXPECT_EQ(screen->commOptions()->frame(), ui::Rect(0, -44, 320, 44));
  // Shown on appearing, hidden 3 s later.
  EXPECT_TRUE(screen->isCommOptionsVisible());
  // Checks at 2.9 s and 3.1 s enclose the three-second limit.
  driver->advance(2.9);
  EXPECT_TRUE(screen->isCommOptionsVisible());
  driver->advance(0.2);
  EXPECT_FALSE(screen->isCommOptionsVisible());
  driver->advance(2);
  EXPECT_EQ(area->contentOffset().y, 0);
  // The messages are shorter than the screen, yet a finger pulling them
  // down takes them past their top on the rubber band (following the finger
  // less and less); once they are more than 44 points down the menu is back.
  ASSERT_LT(area->contentSize().height, area->bounds().height());
  const ui::Point start = area->convertPointTo(area->bounds().center(), nullptr);
  const int finger = window->beginTouch(start);
  // Zero means the menu has not been seen yet, which works because the first pull is already 10
  // points.
  double shownAt = 0, lastY = 0;
  // Twenty steps of 0.01 s take 0.2 s, far too short for the three-second timer to interfere.
  for (int pulled = 10; pulled <= 200; pulled += 10) {
    window->moveTouch(finger, {start.x, start.y + pulled});
    driver->advance(0.01);
    const double y = area->contentOffset().y;
    // The rubber band lags behind the finger: after a pull of 50 points the offset must still be
    // above -50.
    EXPECT_GT(y, -pulled) << pulled;
    // The menu coming back leaves the messages under the finger.
    if (pulled > 10) {
      EXPECT_LT(y, lastY) << pulled;
    }
    lastY = y;
    if (shownAt == 0) {
      // Until the menu first shows, its visibility must agree with the offset at every step, so it
      // appears in the very step that passes -44.
      EXPECT_EQ(screen->isCommOptionsVisible(), y < -44) << pulled << " " << y;
      if (screen->isCommOptionsVisible()) shownAt = pulled;
    }
  }
  // Because the band lags, the finger has to travel more than 44 points before the messages do.
  EXPECT_GT(shownAt, 44);
  EXPECT_LT(area->contentOffset().y, -44);
  EXPECT_TRUE(area->isTracking());
  // A finger held on the messages keeps the menu.
  driver->advance(3.5);
  EXPECT_TRUE(screen->isCommOptionsVisible());
  // Released, the messages spring back onto the menu's lower edge.
  window->endTouch(finger);
  driver->advance(0.5);
  EXPECT_EQ(area->contentOffset().y, -44);
  EXPECT_TRUE(screen->isCommOptionsVisible());
  // The three seconds start afresh at the release: the menu was still there half a second after
  // it, though it had been up for more than 3.5 s, and is gone at 3.6 s.
  driver->advance(3.1);
  EXPECT_FALSE(screen->isCommOptionsVisible());
  driver->advance(2);
  EXPECT_EQ(area->contentOffset().y, 0);
}

TEST_F(ChatTurnTest, SwipingMovesAlongTheOrderAndStopsAtItsEnds) {
  // Each call makes a chat with a new contact, so none of them equals the conversation on the
  // screen.
  auto other = [&] {
    return model::VLChat::chatAsIdentityToRemoteIdentity(me, model::VLContact::initWithIdentity(model::VLIdentityContact::init()));
  };
  auto a = other(), b = other();
  struct Case {
    std::vector<model::VLChatPtr> order;
    bool right;
    model::VLChatPtr expected;
  };
  // A right swipe goes to the chat before this one in the order, a left swipe to the one after.
  // There is no wrapping at the ends, and a conversation that is not in the order switches
  // nowhere.
  const Case cases[] = {
      {{a, chat, b}, true, a}, {{a, chat, b}, false, b}, {{chat, b}, true, nullptr},
      {{a, chat}, false, nullptr}, {{a, b}, true, nullptr}, {{a, b}, false, nullptr},
  };
  auto screen = show(0);
  for (const auto& c : cases) {
    // Set after the screen is shown, so the order must be read at the time of the swipe.
    swipeOrder = c.order;
    switchedTo.clear();
    if (c.right) screen->swipeChatViewRightAction();
    else screen->swipeChatViewLeftAction();
    if (c.expected) EXPECT_EQ(switchedTo, std::vector<model::VLChatPtr>{c.expected});
    else EXPECT_TRUE(switchedTo.empty());
  }
}

TEST_F(ChatTurnTest, TheTitleIconFollowsTheContactsAvailability) {
  auto screen = show(0);
  auto title = std::dynamic_pointer_cast<VLChatNavBarTitleView>(screen->navigationItem()->titleView());
  ASSERT_TRUE(title);
  // The capital spelling must still count as the contact's own identity, or the icon would not
  // change.
  auto busy = std::dynamic_pointer_cast<model::VLIdentityIM>(model::VLIdentityKIM::identityWithIdentifier("BOB"));
  ASSERT_TRUE(busy);
  busy->setAvailability(2);
  fnd::NotificationCenter::defaultCenter().post(model::kVLIdentityAvailabilityDidChange, nullptr, {}, busy);
  EXPECT_EQ(title->icon().data(), widgets::iconForAvailability(2).data());
  // Someone else's change leaves it.
  auto ann = std::dynamic_pointer_cast<model::VLIdentityIM>(model::VLIdentityKIM::identityWithIdentifier("ann"));
  // Ann gets a value other than bob's 2, so an icon that wrongly followed her would differ.
  ann->setAvailability(0);
  fnd::NotificationCenter::defaultCenter().post(model::kVLIdentityAvailabilityDidChange, nullptr, {}, ann);
  EXPECT_EQ(title->icon().data(), widgets::iconForAvailability(2).data());
  // A presence batch naming the contact asks the contact controller again.
  const auto available = ui::Image::named("availability_indicator_available.png").data();
  fnd::Dict others;
  // Only the key says whom the batch is about, as the value is empty. A batch with just ann in it
  // must leave the title alone.
  others.set(ann->identifier(), fnd::Dict{});
  fnd::NotificationCenter::defaultCenter().post(model::kVLContactPresenceValuesChangedNotification, nullptr, others);
  EXPECT_NE(title->icon().data(), available);
  fnd::Dict batch;
  batch.set(bob->identifier(), fnd::Dict{});
  fnd::NotificationCenter::defaultCenter().post(model::kVLContactPresenceValuesChangedNotification, nullptr, batch);
  // The batch brought no availability with it and bob's own was last set to 2, so this icon has to
  // come from the contact controller's answer.
  EXPECT_EQ(title->icon().data(), available);
}

}  // namespace
}  // namespace chat
