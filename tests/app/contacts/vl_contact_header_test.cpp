// The contact header band and its controller: heights with and without a
// status bubble, positions with and without the picture, and the
// controller's reactions to contacts and display-image notifications.
#include <gtest/gtest.h>

#include "contacts/vl_contact_header_view.h"
#include "contacts/vl_contact_header_view_controller.h"
#include "messaging/vl_backend_display_images.h"
#include "support/contacts_fixture.h"

namespace contacts {
namespace {

using model::VLStatusMessage;

// The height is the larger of 90 and 37 + bubble + 15, since the bubble starts at y 37 and the
// expected heights leave 15 below it. A status also lifts the name from the middle of the band to
// y 9, which makes room for the bubble.
TEST(ContactHeaderView, HeightFollowsTheBubble) {
  auto header = VLContactHeaderView::create({0, 0, 320, 200});
  EXPECT_EQ(header->frame().height(), 90) << "made 90 high whatever the frame says";
  header->layoutSubviews();
  EXPECT_EQ(header->frame().height(), 90);
  EXPECT_EQ(header->nameLabel()->frame().y(), 45 - 15) << "the name sits 15 above the middle";
  EXPECT_EQ(header->availabilityImageView()->frame().y(), 45 - 15 + 7);
  EXPECT_EQ(header->statusMessageView(), nullptr);

  struct Case {
    double bubble;
    double height;
  };
  // A bubble of 20 gives 72, which is raised to 90. One of 38 gives exactly 90, the tallest that
  // fits without growing the band. One of 60 gives 112, and 148 gives 200.
  for (const Case& c : {Case{20, 90}, Case{38, 90}, Case{60, 112}, Case{112 + 36, 200}}) {
    SCOPED_TRACE(c.bubble);
    header->setStatusMessage(VLStatusMessage::initWithText("Around today"));
    auto bubble = header->statusMessageView();
    ASSERT_NE(bubble, nullptr);
    // The height is forced after the status is set, so the expected numbers do not depend on how
    // the text is measured. The layout has to take the bubble's height as it finds it.
    bubble->setFrame({0, 0, bubble->frame().width(), c.bubble});
    header->layoutSubviews();
    EXPECT_EQ(header->frame().height(), c.height);
    EXPECT_EQ(bubble->frame().origin, ui::Point(79, 37));
    EXPECT_EQ(header->nameLabel()->frame().y(), 9) << "the name stays above the bubble";
  }
}

// Passing false builds the header without a picture, so the bubble starts at x 14 instead of 79.
// The first real status makes the bubble, which is then kept. Layout must therefore go by the
// message and not by whether a bubble exists: once emptied, the band is 90 high again and the name
// returns to the middle.
TEST(ContactHeaderView, NilStatusAndNoPicture) {
  auto header = VLContactHeaderView::create({0, 20, 320, 0}, false);
  header->setStatusMessage(nullptr);
  EXPECT_EQ(header->statusMessageView(), nullptr) << "nil first makes no bubble";
  EXPECT_EQ(header->nameLabel()->frame().x(), 24);
  EXPECT_EQ(header->availabilityImageView()->frame().x(), 6);
  // The name runs from x 24 to the right edge, so it is 296 wide.
  EXPECT_EQ(header->nameLabel()->frame().width(), 320 - 24);

  header->setStatusMessage(VLStatusMessage::initWithText("Lunch"));
  header->layoutSubviews();
  auto bubble = header->statusMessageView();
  ASSERT_NE(bubble, nullptr);
  EXPECT_EQ(bubble->frame().x(), 14);
  EXPECT_EQ(bubble->frame().width(), 233);
  header->setStatusMessage(nullptr);
  EXPECT_EQ(header->statusMessageView(), bubble) << "nil later empties the same bubble";
  EXPECT_EQ(header->statusMessage(), nullptr);
  header->layoutSubviews();
  EXPECT_EQ(header->frame().height(), 90);
  EXPECT_EQ(header->frame().y(), 20) << "origin kept";
  // Half of 90 less 15 gives 30. Measured from the frame, which starts at y 20, the middle would
  // be 65 and the name would land at 50.
  EXPECT_EQ(header->nameLabel()->frame().y(), 30) << "the middle of the view itself, not of its frame";

  header->setAvailability(3);
  EXPECT_EQ(header->availabilityImageView()->image().data(), ui::Image::named("availability_indicator_busy.png").data());
  // 42 has no icon of its own. It must switch to the unknown icon and not leave the busy one from
  // the call before.
  header->setAvailability(42);
  EXPECT_EQ(header->availabilityImageView()->image().data(), ui::Image::named("availability_indicator_unknown.png").data());
}

class ContactHeaderController : public ui::testing::UiFixture {
 protected:
  // Builds a contact that holds one messenger identity. The identities are set after the details
  // because both live in the same dictionary, and this one is written without them.
  model::VLContactPtr contact(const std::string& rawID, const std::string& first, const std::string& last) {
    auto kim = model::VLIdentityKIM::identityWithIdentifier(rawID);
    auto c = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    c->setDetails(fnd::Dict{{model::vlci_firstName, first}, {model::vlci_lastName, last}});
    c->setIdentities({kim});  // kept in the details
    return c;
  }
  // Answers the controller's questions and counts some of them. A test may change the answers
  // after the controller exists, and the next question gets the new one. As a fixture member it
  // outlives the controllers local to a test body.
  testing::SeamLog log;
};

TEST_F(ContactHeaderController, FillsTheHeaderOnceForTheSameContact) {
  auto carol = contact("carol", "Carol", "Smith");
  // Status and availability are keyed by the contact object's address, so the controller must be
  // given this same object to find them.
  log.contactStatus[carol.get()] = VLStatusMessage::initWithText("Around today");
  log.contactAvailability[carol.get()] = 3;
  log.contactIcon = testing::picture(48, 48, 0xFF3366CCu);
  auto controller = VLContactHeaderViewController::create(log.seams());
  auto header = controller->headerView();
  EXPECT_EQ(header->frame(), ui::Rect(0, 20, 320, 90));
  ASSERT_NE(controller->contactImageView(), nullptr);
  EXPECT_EQ(controller->contactImageView()->frame(), ui::Rect(6, 10, 72, 72));

  controller->setCurrentContact(carol);
  EXPECT_EQ(header->nameText(), "Carol Smith");
  ASSERT_NE(header->statusMessage(), nullptr);
  EXPECT_EQ(header->statusMessage()->text(), "Around today");
  EXPECT_EQ(controller->contactImageView()->image().data(), log.contactIcon.data());
  EXPECT_EQ(header->availabilityImageView()->image().data(), ui::Image::named("availability_indicator_busy.png").data());
  // The text decides the bubble's height here, so the check is just for the lower limit of 90.
  EXPECT_GT(header->frame().height(), 90 - 1);
  // Both counters are read after the first call, so a second icon request or redraw for the same
  // contact shows up as a difference.
  const int asked = log.iconAsked;
  const uint64_t renders = controller->contactImageView()->renderCount();
  controller->setCurrentContact(carol);
  EXPECT_EQ(log.iconAsked, asked) << "the same contact twice changes nothing";
  EXPECT_EQ(controller->contactImageView()->renderCount(), renders);
  controller->setCurrentContact(nullptr);
  EXPECT_EQ(controller->currentContact(), nullptr);
  EXPECT_EQ(header->nameText(), "Carol Smith") << "none only forgets the contact";
}

// The two sources disagree: 1 is stored for the contact and 6 for the signed-in user. The
// invisible icon belongs to 6, so the test fails if the controller treats the user like another
// contact.
TEST_F(ContactHeaderController, TheSignedInUserShowsTheirOwnAvailability) {
  auto me = contact("bob", "Bob", "");
  log.me = me->identities().front();
  log.meContact = me;
  log.selfAvailability = 6;
  log.contactAvailability[me.get()] = 1;
  auto controller = VLContactHeaderViewController::create(log.seams());
  controller->setCurrentContact(me);
  EXPECT_EQ(controller->headerView()->availabilityImageView()->image().data(),
            ui::Image::named("availability_indicator_invisible.png").data());
}

TEST_F(ContactHeaderController, PictureNotificationsForItsAccountsOnly) {
  auto carol = contact("carol", "Carol", "");
  auto controller = VLContactHeaderViewController::create(log.seams());
  controller->setCurrentContact(carol);
  controller->setImageShowsEditable(true);
  EXPECT_TRUE(controller->contactImageView()->isEnabled());
  EXPECT_EQ(controller->contactImageView()->currentTitle(), "Edit");
  controller->setImageShowsEditable(false);
  EXPECT_FALSE(controller->contactImageView()->isEnabled());

  auto& center = fnd::NotificationCenter::defaultCenter();
  const ui::Image red = testing::picture(8, 8, 0xFFFF0000u);
  // Posts a picture notification for one messenger account. An empty image leaves the "image" key
  // out of the info, and the account travels separately as the last argument. That argument is
  // what the controller has to compare with the identities of its contact.
  auto post = [&](const char* name, const std::string& rawID, const ui::Image& image) {
    fnd::Dict info;
    if (image) info.set("image", fnd::Value(std::static_pointer_cast<fnd::Object>(std::make_shared<messaging::VLImageObject>(image))));
    center.post(name, nullptr, info, model::VLIdentityKIM::identityWithIdentifier(rawID));
  };
  auto well = controller->contactImageView();
  post(messaging::kVLDisplayImageDidChangeNotification, "dave", red);
  EXPECT_FALSE(well->image()) << "another identity's picture is left alone";
  post(messaging::kVLDisplayImageDidChangeNotification, "carol", red);
  EXPECT_EQ(well->image().data(), red.data());
  // In this notification a missing image means the account has no picture now, so red gives way to
  // the default one.
  post(messaging::kVLDisplayImageDidChangeNotification, "carol", {});
  EXPECT_EQ(well->image().data(), ui::Image::named("default_display_image.png").data());

  post(messaging::kVLBackendIMKorviDisplayImageUpdateNotification, "carol", {});
  EXPECT_EQ(well->image().data(), ui::Image::named("default_display_image.png").data())
      << "an update without a picture in the controller changes nothing";
  // This controller starts with a green icon, which is then swapped for red without telling it.
  // The update notification carries no picture, so red can appear only if the controller asks for
  // the icon again.
  log.contactIcon = testing::picture(8, 8, 0xFF00FF00u);
  controller = VLContactHeaderViewController::create(log.seams());
  controller->setCurrentContact(carol);
  log.contactIcon = red;
  post(messaging::kVLBackendIMKorviDisplayImageUpdateNotification, "carol", {});
  EXPECT_EQ(controller->contactImageView()->image().data(), red.data());
}

}  // namespace
}  // namespace contacts
