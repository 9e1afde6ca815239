// Chat items: the transfer line of each state, the item's description, the
// add-request record across a restart and the request's name text.
#include "model/vl_instant_message_document.h"

#include <gtest/gtest.h>

#include <regex>

#include "base/core_data_manager.h"
#include "base/mistrel_model.h"
#include "base/user_name_source.h"
#include "fnd/paths.h"
#include "model/kp_add_request.h"
#include "model/vl_chat.h"
#include "model/vl_contact.h"
#include "model/vl_identity_im_networks.h"

namespace model {
namespace {

// Checks the text that chat items and add requests show, and the add-request records kept on disk.
// The first three tests build items in memory from messenger identities and compare strings. The
// last one works on the shared core data manager: it writes through the request class, disposes
// the manager to drop what is held in memory, and reads back through a manager that must open the
// file again.
VLIdentityPtr kimIdentity(const char* id) { return VLIdentityKIM::identityWithIdentifier(id); }

TEST(ChatItems, TransferLineFollowsStatusDirectionAndEcho) {
  struct Case {
    int32_t status;
    bool local;
    bool echo;
    const char* want;
  };
  // Status 1 alone has three texts: a remote item reads "Receiving", the same item with echo reads
  // "Accepted", and a local one reads "Sending" even with echo set. At status 4 the echoed remote
  // item is back to "Receiving". Both -1 and the unlisted 42 fall to the "Beginning" line, so an
  // unknown status still yields a text.
  const Case cases[] = {
      {-1, true, false, "Beginning File Transfer\u2026"},
      {0, false, false, "Receiving a.pdf"},
      {1, false, false, "Receiving a.pdf"},
      {1, false, true, "Accepted a.pdf"},
      {4, false, true, "Receiving a.pdf"},
      {1, true, true, "Sending a.pdf"},
      {0, true, false, "Sending a.pdf"},
      {2, true, false, "Cancelled a.pdf"},
      {3, false, false, "Declined a.pdf"},
      {5, false, false, "Received a.pdf"},
      {5, true, false, "Sent a.pdf"},
      {6, true, false, "a.pdf timed out"},
      {7, false, false, "a.pdf failed"},
      {42, false, false, "Beginning File Transfer\u2026"},
  };
  for (const Case& c : cases) {
    auto item = VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal("a.pdf", 10, kimIdentity("bob"),
                                                                                           kimIdentity("ann"), c.local);
    item->setEcho(c.echo);
    item->setStatus(c.status);
    EXPECT_EQ(item->text(), c.want) << c.status << " local " << c.local << " echo " << c.echo;
  }
  auto photo = VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal("Image.jpg", 9, kimIdentity("ann"),
                                                                                       kimIdentity("bob"), true);
  photo->setStatus(5);
  EXPECT_EQ(photo->text(), "Sent Image.jpg");
  // "Sent" needs both status 5 and the local flag, so this also shows that a copy carries the
  // name, the status and the direction.
  EXPECT_EQ(photo->copy()->text(), "Sent Image.jpg");
}

TEST(ChatItems, DescriptionNamesFileIdentitiesStatusAndSession) {
  auto item = VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal("a \"b\".txt", 1, kimIdentity("bob"),
                                                                                         kimIdentity("ann"), false);
  item->setSessionID("s-1");
  item->setStatus(4);
  // The inner quotes of the name are expected as they are, not escaped. The address differs
  // between runs, so the pattern takes any hexadecimal number there.
  EXPECT_TRUE(std::regex_match(item->description(),
                               std::regex("<VLInstantMessageDocument:0x[0-9a-f]+ filename: \"a \"b\".txt\", sender: bob, "
                                          "recipient:ann, status:4, sessionID:s-1>")))
      << item->description();
  // With null identities and no session, the description prints "(null)" in their places instead
  // of failing, and a status that was never set reads -1.
  auto bare = VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal("p", 0, nullptr, nullptr, true);
  EXPECT_NE(bare->description().find("<VLInstantMessagePhoto:"), std::string::npos);
  EXPECT_NE(bare->description().find("sender: (null), recipient:(null), status:-1, sessionID:(null)>"),
            std::string::npos);
}

TEST(ChatItems, RequestNameText) {
  struct Case {
    const char* first;
    const char* last;
    const char* want;
  };
  // The id goes in parentheses only when there is a name before it; with both names empty it
  // stands bare. A single name must not bring a stray space: "" and "Jones" give "Jones (bob)".
  const Case cases[] = {
      {"", "", "bob"}, {"Bob", "", "Bob (bob)"}, {"", "Jones", "Jones (bob)"}, {"Bob", "Jones", "Bob Jones (bob)"}};
  for (const Case& c : cases) {
    auto request = VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName(
        "hi", kimIdentity("bob"), kimIdentity("ann"), c.first, c.last);
    EXPECT_EQ(KPAddRequestUtilities::constructNameTextFromAddBuddyRequest(*request), c.want);
  }
}

class AddRequestRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The manager lets go of its store before the file is deleted. Records left by an earlier run
    // would otherwise add to the counts the test expects.
    base::VLCoreDataManager::sharedManager().dispose();
    std::filesystem::remove(fnd::Paths::documents() / "alice_mistrel.sqlite");
    base::setUserNameSource([] { return std::optional<std::string>("alice"); });
  }
  void TearDown() override {
    base::VLCoreDataManager::sharedManager().dispose();
    base::setUserNameSource(nullptr);
  }
  // No result counts as 0 here, the same as an empty store; a test that must tell the two apart
  // looks at allAddRequests() itself.
  static size_t records() {
    auto all = base::VLCoreDataManager::sharedManager().allAddRequests();
    return all ? all->size() : 0;
  }
};

TEST_F(AddRequestRecordTest, RecordsSurviveARestartUntilRemoved) {
  KPAddRequest::addRequestFromIdentityToIdentityMessageTimestampFirstNameLastName("bob-id", "ann-id", "add me",
                                                                                  fnd::Date{1000}, "Bob", "");
  KPAddRequest::addRequestFromIdentityToIdentityMessageTimestampFirstNameLastName("cy-id", "ann-id", "",
                                                                                  fnd::Date{2000}, "", "");
  base::VLCoreDataManager::sharedManager().dispose();  // a restart
  auto all = base::VLCoreDataManager::sharedManager().allAddRequests();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  bool sawBob = false;
  // Nothing is assumed about the order of the records, so bob's is searched for. Without sawBob
  // the checks inside the loop could be skipped unnoticed.
  for (const auto& record : *all) {
    if (record->value(base::mistrel::kRemoteIdentity) != objstore::AttributeValue(std::string("bob-id"))) continue;
    sawBob = true;
    EXPECT_EQ(record->value(base::mistrel::kMessage), objstore::AttributeValue(std::string("add me")));
    EXPECT_EQ(record->value(base::mistrel::kTimestamp), objstore::AttributeValue(1000.0));
  }
  EXPECT_TRUE(sawBob);
  KPAddRequest::removeAddRequestFromIdentityToIdentity("bob-id", "ann-id");
  // No record was ever stored for this pair, so the call must leave the store as it is: 2 records
  // less bob's gives 1.
  KPAddRequest::removeAddRequestFromIdentityToIdentity("bob-id", "other");
  // Disposing again makes the count come from the file, which shows that the removal was saved and
  // not only made in memory.
  base::VLCoreDataManager::sharedManager().dispose();
  EXPECT_EQ(records(), 1u);
}

}  // namespace
}  // namespace model
