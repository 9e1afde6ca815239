// Messages: creation, the buzz test, copying (subclasses included), and the
// transfer item's status with its completion notification.
#include "model/vl_instant_message.h"

#include <gtest/gtest.h>

#include "fnd/clock.h"
#include "fnd/notification.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_instant_message_authorization.h"
#include "model/vl_instant_message_document.h"

namespace model {
namespace {

// Checks plain instant messages and the kinds built on them: authorization requests, photos and
// file transfers. The tests create messages between two identities made by this helper, then look
// at the defaults, at the recognition of a buzz, and at copies, which must keep both the fields
// and the dynamic class. The last test moves a file transfer through its statuses and counts the
// notifications that arrive through the shared notification centre.
VLIdentityPtr kimIdentity(const char* id) { return VLIdentityKIM::identityWithIdentifier(id); }

TEST(VLInstantMessage, OnlyTheExactTextDingIsABuzz) {
  struct Case {
    const char* text;
    bool buzz;
  };
  // Each refused text misses in one way only: a blank after, capitals, a blank before, or nothing
  // at all. So neither trimming nor ignoring case is allowed.
  const Case cases[] = {{"<ding>", true}, {"<ding> ", false}, {"<DING>", false}, {" <ding>", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(c.text, kimIdentity("a"), kimIdentity("b"), false)->isBuzz(),
              c.buzz);
  }
}

TEST(VLInstantMessage, NewMessagesAreDatedNowAndPlain) {
  // Keeps time from moving between the creation of the message and the reading of the clock below;
  // the exact comparison of the two depends on it.
  fnd::ManualClock clock;
  auto message = VLInstantMessage::initWithTextFromSenderToRecipientIsLocalIsEchoMessageId("hi", kimIdentity("bob"), kimIdentity("ann"),
                                                                                           false, true, "m-1");
  EXPECT_EQ(message->date().secondsSince2001, fnd::Clock::secondsSince2001());
  EXPECT_EQ(message->type(), kVLInstantMessageTypeNormal);
  EXPECT_TRUE(message->attributes().empty());
  EXPECT_FALSE(message->externalHash());
  EXPECT_TRUE(message->isEcho());
  EXPECT_EQ(message->messageId(), "m-1");
  // The shorter factory takes neither an echo flag nor an ID, so the message is no echo and its ID
  // is absent.
  auto plain = VLInstantMessage::initWithTextFromSenderToRecipientIsLocal("hi", kimIdentity("ann"), kimIdentity("bob"), true);
  EXPECT_FALSE(plain->isEcho());
  EXPECT_FALSE(plain->messageId());
  // The description shows the raw IDs of sender and recipient, and the local flag as 0 or 1.
  EXPECT_NE(plain->description().find("\"hi\" ann -> bob local=1"), std::string::npos);
}

TEST(VLInstantMessage, CopiesCarryEveryFieldAndTheClass) {
  auto message = VLInstantMessage::initWithTextFromSenderToRecipientIsLocal("hi", kimIdentity("bob"), kimIdentity("ann"), false);
  // These four setters move the fields away from what a new message holds, so a copy that merely
  // started afresh would be noticed.
  message->setAttributes({fnd::Dict{{VLIMAttributeTitle, "x"}}});
  message->setExternalHash("h");
  message->setType(kVLInstantMessageTypeSystem);
  message->setDate(fnd::Date{42});
  auto copy = message->copy();
  EXPECT_NE(copy.get(), message.get());
  EXPECT_EQ(copy->text(), "hi");
  // Compares pointers: the copy refers to the same identity object, so a change to the sender
  // shows in both messages.
  EXPECT_EQ(copy->sender(), message->sender());
  EXPECT_EQ(copy->attributes().size(), 1u);
  EXPECT_EQ(copy->externalHash(), "h");
  EXPECT_EQ(copy->type(), kVLInstantMessageTypeSystem);
  EXPECT_EQ(copy->date(), fnd::Date{42});

  auto request = VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName(
      "add me", kimIdentity("bob"), kimIdentity("ann"), "Bob", "Lee");
  request->setArchived(true);
  // copy() returns a base pointer. The cast gives null if the copy was made as a plain message and
  // lost its subclass.
  auto requestCopy = std::dynamic_pointer_cast<VLInstantMessageAuthorization>(request->copy());
  ASSERT_TRUE(requestCopy);
  EXPECT_FALSE(requestCopy->isLocal());
  EXPECT_EQ(requestCopy->firstName(), "Bob");
  EXPECT_TRUE(requestCopy->isArchived());

  auto photo = VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal("p.jpg", 10, kimIdentity("bob"),
                                                                                       kimIdentity("ann"), false);
  // Set after creation, so the copy can only get the image from the object itself and not from the
  // creation arguments.
  photo->setImage(ui::Image::fromPixels(1, 1, {0xff000000}));
  auto photoCopy = std::dynamic_pointer_cast<VLInstantMessagePhoto>(photo->copy());
  ASSERT_TRUE(photoCopy);
  EXPECT_FALSE(photoCopy->image().isNull());
  EXPECT_EQ(photoCopy->name(), "p.jpg");
}

TEST(VLInstantMessageDocument, FinalStatesAnnounceCompletion) {
  auto document = VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal("a.pdf", 2048, kimIdentity("bob"),
                                                                                             kimIdentity("ann"), false);
  EXPECT_EQ(document->name(), "a.pdf");
  EXPECT_EQ(document->text(), "Beginning File Transfer\u2026");  // the line of its state
  EXPECT_EQ(document->size(), 2048u);
  EXPECT_EQ(document->status(), VLInstantMessageDocument::kStatusNone);
  // The direction follows from the local flag: a transfer that is not local is a download, and the
  // local one below is not.
  EXPECT_TRUE(document->isDownload());
  EXPECT_FALSE(document->isEcho());
  EXPECT_FALSE(VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal("b", 1, kimIdentity("ann"),
                                                                                         kimIdentity("bob"), true)
                   ->isDownload());

  int posted = 0;
  auto& center = fnd::NotificationCenter::defaultCenter();
  // No sender is named, so the block itself checks that the notification carries this document. It
  // captures the counter and the document by reference, so the registration must not outlast this
  // test.
  fnd::ObserverHandle observer(center, center.addObserver(kVLInstantMessageDocumentProgressCompletionNotification,
                                                          nullptr, [&](const fnd::Notification& n) {
                                                            EXPECT_EQ(n.object.get(), document.get());
                                                            ++posted;
                                                          }));
  // Runs through eight statuses, of which only the final ones may post.
  for (int status = 0; status <= 7; ++status) {
    // Put back in every round, because setStatus() clears the attributes. Otherwise the check
    // below would prove something for the first status only.
    document->setAttributes({fnd::Dict{{VLIMAttributeTitle, "x"}}});
    document->setStatus(status);
    EXPECT_TRUE(document->attributes().empty());
    EXPECT_EQ(document->status(), status);
  }
  EXPECT_EQ(posted, 4);  // cancelled, declined, complete, failed
}

}  // namespace
}  // namespace model
