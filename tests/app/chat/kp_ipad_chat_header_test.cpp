// The tablet chat header: buttons enabled by the contact's identities and
// capabilities, the pictures' fallbacks, the message and SMS buttons, the
// name and status line, the status link, and the six notifications.
#include "chat/kp_ipad_chat_header_view_controller.h"

#include <gtest/gtest.h>

#include "messaging/vl_backend_display_images.h"
#include "model/vl_contact_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "ui/device.h"
#include "ui_fixture.h"

namespace chat {
namespace {

// Writes down each button callback as a word, in the order they arrive, so a test can compare the
// whole history and also see that nothing was called.
struct HeaderDelegate : KPiPadChatHeaderViewControllerDelegate {
  void chatHeaderVideoButtonPressed(ui::Button*) override { calls.push_back("video"); }
  // The spelling follows the delegate interface; with override, a different one would not compile.
  void chatHeaderVocieButtonPressed(ui::Button*) override { calls.push_back("voice"); }
  void chatHeaderContactDetailsButtonPressed(ui::Button*) override { calls.push_back("details"); }
  void chatHeaderMessageButtonPressed(ui::Button*) override { calls.push_back("message"); }
  void chatHeaderSmsButtonPressed(ui::Button*) override { calls.push_back("sms"); }
  void chatHeaderPictureButtonPressed(ui::Button*) override { calls.push_back("picture"); }
  std::vector<std::string> calls;
};

// The header gets its outside facts through seams that read this fixture's fields at the time of
// the call. A test therefore changes a field first and then gives the header a reason to look
// again: a new contact, a notification or a touch.
class ChatHeaderTest : public ui::testing::UiFixture {
 protected:
  // The identities have their initialisers in the class, so they exist before this body runs; the
  // contact must be made before the chat that points to it.
  ChatHeaderTest() {
    contact = contactOf({bob});
    rename(contact, "Bob Jones");
    chat = model::VLChat::chatAsIdentityToRemoteIdentity(me, contact);
  }
  // Changes the model only. The header goes on showing the old name until a change notification
  // for the contact is posted, which the notification test relies on.
  static void rename(const model::VLContactPtr& c, const std::string& name) {
    fnd::Dict details = c->details();
    details.set("vlci_displayName", fnd::Value(name));
    c->setDetails(std::move(details));
  }
  // Makes a new contact object at each call, so two contacts built from the same identity are
  // still different pointers.
  static model::VLContactPtr contactOf(std::vector<model::VLIdentityPtr> identities) {
    auto c = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    c->setIdentities(std::move(identities));
    return c;
  }
  // The lambdas hold this, so a header must not outlive the fixture; the tests keep theirs in
  // local variables.
  KPChatHeaderSeams seams() {
    KPChatHeaderSeams s;
    s.statusMessageForContact = [this](const model::VLContactPtr&) { return status; };
    s.statusMessageForIdentity = [this](const model::VLIdentityPtr&) { return identityStatus; };
    // The same answer for every identity: when the dot shows another picture, the header chose
    // that one by itself.
    s.availabilityIcon = [](const model::VLIdentityPtr&) { return std::string("availability_indicator_busy.png"); };
    s.iconForContact = [this](const model::VLContactPtr&) { return picture; };
    s.isIdentityInBuddyList = [this](const model::VLIdentityPtr&) { return inBuddyList; };
    // The identity is ignored; the interactions list alone decides, for whichever contact is
    // shown.
    s.supportsInteraction = [this](const model::VLIdentityPtr&, int interaction) {
      return std::find(interactions.begin(), interactions.end(), interaction) != interactions.end();
    };
    // Looks only among the identities of the current contact, by identifier. For bob it returns
    // that contact, for carol a null pointer, which is how a notification about a stranger can be
    // told apart.
    s.contactWithIdentity = [this](const model::VLIdentityPtr& identity) {
      for (const auto& i : contact->identities())
        if (i->identifier() == identity->identifier()) return contact;
      return model::VLContactPtr();
    };
    // Returns whatever contact holds at that moment, so a test can put a replacement there before
    // it posts a notification.
    s.coalescedContact = [this](const model::VLIdentityPtr&) { return contact; };
    s.openURL = [this](const std::string& url) { opened.push_back(url); };
    return s;
  }
  // The header has its contact, chat and delegate before it enters the window, where the driver's
  // taps can reach it. The delegate is a fixture member and so outlives the header.
  std::shared_ptr<KPiPadChatHeaderViewController> makeHeader() {
    auto header = KPiPadChatHeaderViewController::create(seams());
    header->view()->setFrame({0, 0, 768, 80});
    header->setContact(contact);
    header->setChat(chat);
    header->setDelegate(&delegate);
    window->addSubview(header->view());
    return header;
  }
  // One digit a button, in the order message, SMS, voice, video, picture: "10100" means that only
  // message and voice are enabled. The details button is not included.
  static std::string enabled(const KPiPadChatHeaderViewController& h) {
    std::string out;
    for (const auto* b : {&h.messageButton(), &h.smsButton(), &h.voiceButton(), &h.videoButton(), &h.pictureButton()})
      out += (*b)->isEnabled() ? '1' : '0';
    return out;
  }
  // Compares the encoded pictures, so it does not matter whether both sides share one image
  // object. A view without an image counts as not showing it.
  static bool shows(const ui::ImageView& view, const char* name) {
    return view.image() && view.image().encodePNG() == ui::Image::named(name).encodePNG();
  }

  model::VLIdentityPtr me = model::VLIdentityKIM::identityWithIdentifier("me");
  model::VLIdentityPtr bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  model::VLContactPtr contact;
  model::VLChatPtr chat;
  model::VLStatusMessagePtr status;
  model::VLStatusMessagePtr identityStatus;
  // Empty means that the contact has no picture, and the header then shows its default one.
  std::optional<fnd::Data> picture;
  bool inBuddyList = true;
  // All three at the start, so that with bob in the buddy list every button in enabled() is on.
  std::vector<int> interactions{model::kVLInteractionVoice, model::kVLInteractionFileTransfer,
                                model::kVLInteractionVideo};
  std::vector<std::string> opened;
  HeaderDelegate delegate;
};

TEST_F(ChatHeaderTest, ButtonsFollowTheIdentitiesTheBuddyListAndTheCapabilities) {
  auto header = makeHeader();
  EXPECT_EQ(enabled(*header), "11111");
  EXPECT_TRUE(shows(*header->opiImageView(), "availability_indicator_busy.png"));
  // Without a messenger identity: all five off, the unknown indicator.
  auto phoneOnly = contactOf({model::VLIdentityTelephone::identityWithIdentifier("+15550100")});
  header->setContact(phoneOnly);
  EXPECT_EQ(enabled(*header), "00000");
  EXPECT_TRUE(shows(*header->opiImageView(), KPiPadChatHeaderViewController::kUnknownAvailabilityImage));
  // Not in the buddy list, and only voice among the capabilities.
  inBuddyList = false;
  interactions = {model::kVLInteractionVoice};
  header->setContact(contactOf({bob}));
  // Message stays on because bob is a messenger identity, and voice because it is still listed.
  // SMS goes off with the buddy list, video and picture with their missing capabilities.
  EXPECT_EQ(enabled(*header), "10100");
}

TEST_F(ChatHeaderTest, PicturesFallBackAndTheBorderIsWhite) {
  auto header = makeHeader();
  EXPECT_TRUE(shows(*header->displayImageView(), KPiPadChatHeaderViewController::kDefaultDisplayImage));
  EXPECT_EQ(header->displayImageView()->layer().borderWidth, 2);
  EXPECT_EQ(header->displayImageView()->layer().borderColor, ui::Color::whiteColor());
  // A picture arrives for one of the contact's identities.
  picture = ui::testing::drawnPortrait(ui::Color::rgb(0, 0.5, 0)).encodePNG();
  // The picture is already there for the taking, so if the header listened to carol's notification
  // the default image would be gone in the next check.
  fnd::NotificationCenter::defaultCenter().post(messaging::kVLDisplayImageDidChangeNotification, nullptr, {},
                                                model::VLIdentityKIM::identityWithIdentifier("carol"));
  EXPECT_TRUE(shows(*header->displayImageView(), KPiPadChatHeaderViewController::kDefaultDisplayImage));
  fnd::NotificationCenter::defaultCenter().post(messaging::kVLBackendIMKorviDisplayImageUpdateNotification, nullptr, {},
                                                bob);
  // Bob's notification makes the header fetch the picture, which is recognised by its size of 40 x
  // 40.
  EXPECT_EQ(header->displayImageView()->image().size(), ui::Size(40, 40));
}

TEST_F(ChatHeaderTest, MessageAndSMSButtonsSelectOneNetworkAndStayLit) {
  auto header = makeHeader();
  // Network 0 selects the message button and network 1 the SMS button.
  header->setNetwork(0);
  EXPECT_TRUE(header->messageButton()->isSelected());
  EXPECT_FALSE(header->smsButton()->isSelected());
  // The selected one pressed again: nobody hears, and it stays lit.
  driver->tap(*header->messageButton());
  driver->runUntilIdle();
  EXPECT_TRUE(delegate.calls.empty());
  EXPECT_TRUE(header->messageButton()->isHighlighted());
  driver->tap(*header->smsButton());
  driver->runUntilIdle();
  EXPECT_EQ(delegate.calls, std::vector<std::string>{"sms"});
  EXPECT_TRUE(header->smsButton()->isSelected() && header->smsButton()->isHighlighted());
  EXPECT_FALSE(header->messageButton()->isSelected() || header->messageButton()->isHighlighted());
  header->setNetwork(1);
  EXPECT_TRUE(header->smsButton()->isSelected());
  // Message comes last and is heard this time, because setNetwork(1) has made SMS the selected
  // button; a press on the selected one would not reach the delegate.
  for (const auto* button : {&header->voiceButton(), &header->videoButton(), &header->pictureButton(),
                             &header->detailsButton(), &header->messageButton()}) {
    // The phone-sized window shows only the first buttons: press them as the control does.
    (*button)->sendActionsForControlEvents(ui::kTouchUpInside, nullptr);
  }
  // The leading "sms" is from the tap above. setNetwork(1) added no entry: choosing a network in
  // code does not call the delegate.
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"sms", "voice", "video", "picture", "details", "message"}));
}

TEST_F(ChatHeaderTest, TheNameAndStatusLine) {
  struct Case {
    std::string name, status, shown;
  };
  // An empty name gives the placeholder, and an empty status drops the " : " as well.
  for (const Case& c : {Case{"Bob Jones", "", "Bob Jones"}, Case{"Bob Jones", "at work", "Bob Jones : at work"},
                        Case{"", "", "<Unknown Name>"}, Case{"", "away", "<Unknown Name> : away"}}) {
    auto view = KPNameStatusView::create({0, 0, 300, 22});
    view->setContactName(c.name);
    view->setContactStatus(c.status);
    EXPECT_EQ(view->attributedText().string(), c.shown);
    const auto& runs = view->attributedText().runs();
    EXPECT_EQ(runs.front().font, *ui::Font::named("Helvetica-Bold", 14));
    // Without a status the text is a single run in the name's bold font, so there is no second
    // font to check.
    if (runs.size() > 1) {
      EXPECT_EQ(runs.back().font, *ui::Font::named("Helvetica Neue", 13.5));
    }
  }
  // Any bytes, any length: one line no wider than the view.
  std::string bytes;
  // 131 is odd, so the steps 0, 131, 6, 137 and so on pass through all 256 byte values before they
  // repeat. The text thus has zero bytes and sequences that are not valid UTF-8.
  for (int i = 0; i < 3000; ++i) bytes.push_back(static_cast<char>((i * 131) % 256));
  auto view = KPNameStatusView::create({0, 0, 300, 22});
  view->setContactName(bytes);
  view->setContactStatus(bytes);
  EXPECT_LE(view->textBox().width(), 300);
  EXPECT_LT(view->textBox().height(), 30);
  window->addSubview(view);
  driver->runUntilIdle();
  // Drawn into a file to send the same bytes through the drawing code too; the picture is not
  // compared with a reference.
  EXPECT_TRUE(driver->snapshot(ui::testing::outputPath("name_status_bytes.png")));
}

TEST_F(ChatHeaderTest, ATouchOnTheTextOpensTheStatusLinkOnlyWhenThereIsOne) {
  auto header = makeHeader();
  status = model::VLStatusMessage::initWithTextAndURL("lunch", model::Url::parse("http://example.com/menu"));
  identityStatus = status;
  header->setContact(contactOf({bob}));
  // Makes the fixture's contact the one the header shows, so the seams that look up a contact
  // return that same object.
  contact = header->contact();
  // The text box is in the name view's coordinates while touchedAt takes the header view's, hence
  // the conversion.
  const ui::Rect box =
      header->view()->convertRectFrom(header->nameStatusView()->textBox(), header->nameStatusView().get());
  // Two points inside the left edge of the text, at half its height; the next touch is 20 points
  // past its right edge and must open nothing.
  header->touchedAt({box.x() + 2, box.midY()});
  EXPECT_EQ(opened, std::vector<std::string>{"http://example.com/menu"});
  header->touchedAt({box.maxX() + 20, box.midY()});
  EXPECT_EQ(opened.size(), 1u);
  // The header is not told of this change, and identityStatus still has the link. That nothing
  // opens shows that the contact's message is read at the touch itself.
  status = model::VLStatusMessage::initWithText("no link here");
  header->touchedAt({box.x() + 2, box.midY()});
  EXPECT_EQ(opened.size(), 1u);
}

TEST_F(ChatHeaderTest, PresenceAvailabilityAndContactNotifications) {
  auto header = makeHeader();
  auto& center = fnd::NotificationCenter::defaultCenter();
  // Set after the header was made, so the text can appear only once a notification causes it to be
  // read.
  identityStatus = model::VLStatusMessage::initWithText("in a meeting");
  // Presence without user information leaves the status alone (it only
  // reads the picture and the dot again); another identity's is ignored.
  center.post(model::kVLContactPresenceValuesChangedNotification, nullptr);
  center.post(model::kVLContactPresenceValuesChangedNotification, nullptr,
              fnd::Dict{{"kim:carol", fnd::Value(1)}});
  EXPECT_EQ(header->nameStatusView()->contactStatus(), "");
  // Bob's identifier beside carol's is enough; the other keys do not matter.
  center.post(model::kVLContactPresenceValuesChangedNotification, nullptr,
              fnd::Dict{{"kim:carol", fnd::Value(1)}, {bob->identifier(), fnd::Value(1)}});
  EXPECT_EQ(header->nameStatusView()->contactStatus(), "in a meeting");
  // Availability refreshes the capability buttons too.
  interactions.clear();
  identityStatus = model::VLStatusMessage::initWithText("gone");
  center.post(model::kVLIdentityAvailabilityDidChange, nullptr, {}, bob);
  EXPECT_EQ(header->nameStatusView()->contactStatus(), "gone");
  // Message and SMS do not depend on the interactions list; voice, video and picture do, and go
  // off with it.
  EXPECT_EQ(enabled(*header), "11000");
  // The conversation's contact renamed, and deleted.
  rename(contact, "Robert");
  center.post(model::kVLContactDidChangeNotification, nullptr, {},
              contactOf({model::VLIdentityKIM::identityWithIdentifier("carol")}));
  // The model already says "Robert", but the notification was about carol's contact, so the header
  // did not read the name again.
  EXPECT_EQ(header->nameStatusView()->contactName(), "Bob Jones");
  center.post(model::kVLContactDidChangeNotification, nullptr, {}, contact);
  EXPECT_EQ(header->nameStatusView()->contactName(), "Robert");
  auto replaced = contact;
  // The replacement is in place before the post, so the seams already return it when the header
  // looks for a contact. It holds the same identity in a new object, so the pointer comparison
  // below tells old from new.
  contact = contactOf({bob});
  center.post(model::kVLContactWasDeletedNotification, nullptr, {}, contact);
  EXPECT_EQ(header->contact(), contact);
  (void)replaced;
}

}  // namespace
}  // namespace chat
