// The notification bar: its eight texts, the badge, the tap's request, and
// the controller sliding it in and out from the unread summary; the bar as
// a person sees it (UI_UPDATE_REFERENCE rewrites the reference).
#include "chat/vl_chat_notification_bar.h"

#include <gtest/gtest.h>

#include "messaging/vl_chat_controller.h"
#include "messaging/vl_chat_notifications.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_im_networks.h"
#include "source_tree.h"
#include "ui/animation.h"
#include "ui/device.h"
#include "ui_fixture.h"

namespace chat {
namespace {

// Follows the bar from a posted unread summary to the screen. The controller hears the summary,
// asks this delegate whether and where to show a bar, and then creates, updates or slides away a
// single bar. The delegate puts the bar into its view and writes each call into one string, so a
// test can compare the order of calls as text. Some tests skip the controller and set up a bar
// directly to check its wording and badge.
struct Host : VLChatNotificationBarControllerDelegate {
  explicit Host(std::shared_ptr<ui::View> v) : view(std::move(v)) {}
  // With no own chat set, every summary may show the bar. Once it is set, just that chat is turned
  // down, and a summary without a chat still passes.
  bool shouldDisplayNotificationBarForChat(const model::VLChatPtr& chat) override { return !ownChat || chat != ownChat; }
  ui::Point originForNotificationBar() override { return origin; }
  void displayNotificationBar(const std::shared_ptr<VLChatNotificationBar>& bar) override {
    view->addSubview(bar);
    events += "display ";
  }
  void willDisplayNotificationBar(VLChatNotificationBar&) override { events += "willDisplay "; }
  void willRemoveNotificationBar(VLChatNotificationBar&) override { events += "willRemove "; }
  std::shared_ptr<ui::View> view;
  model::VLChatPtr ownChat;
  ui::Point origin{0, 0};
  std::string events;
};

class NotificationBarTest : public ui::testing::UiFixture {
 protected:
  NotificationBarTest() {
    page = ui::View::create(window->bounds());
    window->addSubview(page);
    host = std::make_unique<Host>(page);
    controller = VLChatNotificationBarController::create();
    controller->setDelegate(host.get());
  }
  // The orientation belongs to the shared device object, so a test that rotates would otherwise
  // leave later tests in landscape.
  ~NotificationBarTest() override { ui::Device::current().setOrientation(ui::DeviceOrientation::Portrait); }

  static model::VLContactPtr contactNamed(const std::string& name, const std::string& id) {
    auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    contact->setIdentities({model::VLIdentityKIM::identityWithIdentifier(id)});
    contact->setDetails(fnd::Dict{{"vlci_displayName", name}});
    return contact;
  }
  static model::VLChatPtr chatWith(const model::VLContactPtr& contact) {
    return model::VLChat::chatAsIdentityToRemoteIdentity(model::VLIdentityKIM::identityWithIdentifier("me"), contact);
  }
  // Takes the same route as a real summary, through the default notification center. A null chat
  // leaves the key out altogether, which is how a summary covering several conversations is told
  // apart.
  static void summary(int64_t count, int64_t addRequests, const model::VLChatPtr& chat) {
    fnd::Dict info;
    info.set(messaging::kUnreadSummaryCount, count);
    info.set(messaging::kUnreadSummaryAddRequestCount, addRequests);
    if (chat) info.set(messaging::kUnreadSummaryChat, fnd::Value(chat));
    fnd::NotificationCenter::defaultCenter().post(messaging::kVLChatUnreadMessageSummaryNotification, nullptr, info);
  }

  std::shared_ptr<ui::View> page;
  std::unique_ptr<Host> host;
  // Declared after the host so that it is destroyed first: it was given a raw pointer to the host
  // as its delegate.
  std::shared_ptr<VLChatNotificationBarController> controller;
};

// The count n includes the r add requests. The add-request wording appears where the two are
// equal, as in 1 of 1, 2 of 2 and 0 of 0, while 3 with 1 request reads as plain messages. The
// plural starts at 2, and the sender is named when a contact is set.
TEST_F(NotificationBarTest, TheEightTexts) {
  auto bob = contactNamed("Bob", "bob");
  auto buzz = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal("<ding>", nullptr, nullptr, false);
  struct Case {
    int n, r;
    bool contact, buzz;
    const char* text;
  } cases[] = {
      {1, 0, true, true, " New buzz! from Bob"},      {1, 1, true, false, " New add request from Bob"},
      {1, 0, true, false, " New message from Bob"},   {0, 0, false, false, " New add request"},
      {1, 0, false, false, " New message"},           {2, 0, true, false, " New messages from Bob"},
      {2, 2, false, false, " New add requests"},      {3, 1, false, false, " New messages"},
  };
  for (const auto& c : cases) {
    auto bar = VLChatNotificationBar::create({0, 0, 320, 30});
    bar->setUnreadAddRequestCount(c.r);
    bar->setContact(c.contact ? bob : nullptr);
    bar->setInstantMessage(c.buzz ? buzz : nullptr);
    bar->setUnreadMessagesCount(c.n);
    EXPECT_EQ(bar->messageString(), c.text) << c.n << " " << c.r;
  }
}

TEST_F(NotificationBarTest, TheBadgeWidensForTwoDigits) {
  auto bar = VLChatNotificationBar::create({0, 0, 320, 30});
  bar->setUnreadMessagesCount(2);
  // A 20-point badge sits centred in the 30-point bar, with 5 points above and below. With two
  // digits the badge grows wider and the text starts 2 points further left, at 15 and not 17.
  EXPECT_EQ(bar->badgeRect(), ui::Rect(10, 5, 20, 20));
  EXPECT_EQ(bar->countTextOrigin().x, 17);
  bar->setUnreadMessagesCount(12);
  EXPECT_GT(bar->badgeRect().width(), 20);
  EXPECT_EQ(bar->countTextOrigin().x, 15);
}

TEST_F(NotificationBarTest, ASummarySlidesTheBarInAndATapAsksForTheConversation) {
  auto bob = contactNamed("Bob", "bob");
  summary(0, 0, nullptr);  // nothing shown: nothing to remove
  EXPECT_FALSE(controller->currentBar());
  summary(2, 0, chatWith(bob));
  auto bar = controller->currentBar();
  ASSERT_TRUE(bar);
  // The bar is added to the view first and announced afterwards, so a delegate can count on it
  // having a superview in willDisplay.
  EXPECT_EQ(host->events, "display willDisplay ");
  EXPECT_EQ(bar->superview(), page.get());
  // The frame already holds the final place although the slide has just begun; the animation
  // covers the way there.
  EXPECT_EQ(bar->frame(), ui::Rect(0, 0, 320, 30));
  EXPECT_EQ(bar->messageString(), " New messages from Bob");
  EXPECT_EQ(bar->unreadMessagesCount(), 2);
  // Sliding in takes a second.
  EXPECT_DOUBLE_EQ(ui::Animation::running().back().duration, 1.0);

  model::VLContactPtr asked;
  // Starts as true so that the first tap has to change it. The callback sets it by whether the key
  // is present, whatever its value.
  bool onlyAddRequests = true;
  auto& center = fnd::NotificationCenter::defaultCenter();
  fnd::ObserverHandle observer(center, center.addObserver(kVLChatRequestNotification, nullptr,
                                                          [&](const fnd::Notification& n) {
                                                            asked = std::dynamic_pointer_cast<model::VLContact>(n.object);
                                                            onlyAddRequests = n.userInfo.contains(kVLChatRequestAddRequestsOnly);
                                                          }));
  // Lets the one-second slide finish, so that the tap lands on a bar at rest.
  driver->advance(1.1);
  driver->tap(*bar);
  EXPECT_EQ(asked, bob);
  EXPECT_FALSE(onlyAddRequests);

  // Two conversations: no contact; then only an add request.
  summary(5, 0, nullptr);
  EXPECT_EQ(bar->messageString(), " New messages");
  summary(1, 1, chatWith(bob));
  EXPECT_EQ(bar->messageString(), " New add request from Bob");
  driver->tap(*bar);
  // The last summary was 1 unread with 1 add request, so the tap now asks for add requests alone.
  EXPECT_TRUE(onlyAddRequests);
  EXPECT_EQ(controller->currentBar(), bar);  // the same bar all along

  // The screen's own conversation changes nothing.
  host->ownChat = chatWith(bob);
  summary(4, 0, host->ownChat);
  // Still the 1 from the previous summary: the delegate turned this chat down, so the 4 never
  // reached the bar.
  EXPECT_EQ(bar->unreadMessagesCount(), 1);
}

TEST_F(NotificationBarTest, ReadingEverythingSlidesTheBarAwayEvenIfUpdatedOnItsWay) {
  summary(1, 0, nullptr);
  auto bar = controller->currentBar();
  ASSERT_TRUE(bar);
  driver->advance(1.1);
  summary(0, 0, nullptr);
  // The frame jumps at once to one bar height above the page, while the view itself stays until
  // the slide has ended.
  EXPECT_EQ(bar->frame().y(), -30);
  EXPECT_NE(host->events.find("willRemove"), std::string::npos);
  driver->advance(0.5);
  summary(3, 0, nullptr);  // arrives while it leaves
  // The late summary updates the departing bar but does not call it back. After 0.5 and 0.6 s the
  // one-second slide is over, and both the view and the controller have let it go.
  EXPECT_EQ(bar->unreadMessagesCount(), 3);
  driver->advance(0.6);
  EXPECT_EQ(bar->superview(), nullptr);
  EXPECT_FALSE(controller->currentBar());
}

TEST_F(NotificationBarTest, RotationChangesTheBackgroundAndWidth) {
  summary(1, 0, nullptr);
  auto bar = controller->currentBar();
  ASSERT_TRUE(bar);
  const double portrait = bar->frame().height();
  // The page is resized before the orientation changes, because the bar takes its new width from
  // the page when it hears of the rotation.
  page->setFrame({0, 0, 480, 300});
  ui::Device::current().setOrientation(ui::DeviceOrientation::LandscapeLeft);
  EXPECT_EQ(bar->frame().width(), 480);
  EXPECT_LT(bar->frame().height(), portrait);
}

TEST_F(NotificationBarTest, TheBarAsAPersonSeesIt) {
  page->setBackgroundColor(ui::Color::rgb255(219, 226, 237));
  summary(2, 0, chatWith(contactNamed("Bob Jones", "bob")));
  // Placed by hand below the controller's bar, so that one picture shows a one-digit and a
  // two-digit badge.
  auto second = VLChatNotificationBar::create({0, 60, 320, 30});
  page->addSubview(second);
  second->setFrame({0, 60, 320, 30});
  second->setUnreadMessagesCount(14);
  driver->advance(1.1);
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("notification_bar.png"),
                                      testsupport::sourcePath("tests/app/chat/golden/notification_bar.png")));
}

}  // namespace
}  // namespace chat
