/*
 * Builds and takes down the surroundings of a chat test. SetUp moves the home folder, disposes of
 * the contact cache and data manager so that the store opens under the new home, points the seams
 * at the fixture's own fields, and creates the controller last. Requests the controller makes
 * through the seams land in the backend record, while list changes and unread summaries are
 * appended to vectors a test can compare. TearDown lets go of the controller before the stores and
 * folder beneath it.
 */
#include "chat_fixture.h"

#include <atomic>

#include "base/core_data_manager.h"
#include "base/user_name_source.h"
#include "model/vl_contact_info.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_identity_contact.h"

namespace messaging::testing {

// A null identity becomes "(null)", so the result keeps the length and order of the input.
std::vector<std::string> rawIDs(const std::vector<model::VLIdentityPtr>& identities) {
  std::vector<std::string> out;
  for (const auto& identity : identities) out.push_back(identity ? identity->rawID() : "(null)");
  return out;
}

void ChatControllerTest::SetUp() {
  static std::atomic<int> counter{0};
  previousHome_ = fnd::Paths::home();
  // The counter gives each test in the process its own folder, chats-1, then chats-2. They lie
  // side by side, not nested, because TearDown restores the previous home before the next SetUp
  // reads it.
  fnd::Paths::setHome(previousHome_ / ("chats-" + std::to_string(++counter)));
  base::setUserNameSource([] { return std::optional<std::string>("ann"); });
  model::VLDataCacheContacts::dispose();
  base::VLCoreDataManager::sharedManager().dispose();
  setAlertPresenter(alerts);

  seams.archive = [] { return model::VLDataCacheContacts::defaultCache(); };
  seams.contactWithIdentity = [this](const model::VLIdentityPtr& identity) { return contact(identity); };
  seams.coalescedContactWithIdentity = seams.contactWithIdentity;
  // A telephone identity is answered with the local number; anything else, null included, with
  // ann.
  seams.meForIdentity = [](const model::VLIdentityPtr& identity) -> model::VLIdentityPtr {
    if (std::dynamic_pointer_cast<model::VLIdentityTelephone>(identity)) return mobile("+15550000");
    return kim("ann");
  };
  seams.messengerMe = [] { return kim("ann"); };
  seams.smsMe = [] { return mobile("+15550000"); };
  seams.userName = [] { return std::optional<std::string>("ann"); };
  seams.sendInstantMessage = [this](const model::VLInstantMessagePtr& m) { backend.sent.push_back(m); };
  seams.sendResponseForDocument = [this](bool accept, const model::VLInstantMessageDocumentPtr& d) {
    backend.responses.emplace_back(accept, d);
  };
  seams.ackConversation = [this](const std::vector<model::VLIdentityPtr>& who, const model::VLIdentityPtr& local) {
    backend.acks.emplace_back(rawIDs(who), local ? local->rawID() : "(null)");
  };
  seams.closeConversation = [this](const std::vector<model::VLIdentityPtr>& who, const model::VLIdentityPtr& local) {
    backend.closes.emplace_back(rawIDs(who), local ? local->rawID() : "(null)");
  };
  // Read through the fixture at each call, so a test can flip the flag midway.
  seams.isConnected = [this] { return connected; };
  seams.setPresenceWithMessage = [this](int32_t a, const std::string& m) { backend.presences.emplace_back(a, m); };
  seams.signIn = [this] { ++backend.signIns; };
  seams.isTablet = [this] { return tablet; };

  auto& center = fnd::NotificationCenter::defaultCenter();
  summaryObserver_ = fnd::ObserverHandle(
      center, center.addObserver(kVLChatUnreadMessageSummaryNotification, nullptr,
                                 [this](const fnd::Notification& n) { summaries.push_back(n.userInfo); }));
  contact(kim("ann"));
  // Every case here reads the archive back: a store that did not open, or one
  // of another test's home, would leave the archive silent and show up only as
  // wrong counts.
  const auto store = model::VLDataCacheContacts::defaultCache();
  // A failure here leaves SetUp with no controller made: the test body is skipped, but TearDown
  // still runs.
  ASSERT_TRUE(store->hasDatabase()) << store->databasePath();
  ASSERT_EQ(store->databasePath().parent_path().parent_path(), fnd::Paths::home()) << store->databasePath();
  makeController();
}

// Calling this again replaces the controller with one over the same archive; listEvents is not
// cleared.
void ChatControllerTest::makeController() {
  controller = VLChatController::create(seams);
  controller->addListObserver([this](const std::string& key, bool will) { listEvents.push_back(key + (will ? "+" : "-")); });
}

void ChatControllerTest::TearDown() {
  drain();
  summaryObserver_.reset();
  controller.reset();
  setAlertPresenter(nullptr);
  model::VLDataCacheContacts::dispose();
  base::VLCoreDataManager::sharedManager().dispose();
  base::setUserNameSource(nullptr);
  std::error_code ec;
  // Must come before the home is put back: the path is read from fnd::Paths, so the other order
  // would delete the previous home.
  std::filesystem::remove_all(fnd::Paths::home(), ec);
  fnd::Paths::setHome(previousHome_);
}

// On first use the identity goes ahead of the extras in one contact; if it already has a contact,
// that is returned and the extras are ignored.
model::VLContactPtr ChatControllerTest::contact(const model::VLIdentityPtr& identity,
                                                std::vector<model::VLIdentityPtr> extra) {
  if (!identity) return nullptr;
  auto& slot = contacts[identity->identifier()];
  if (!slot) {
    extra.insert(extra.begin(), identity);
    slot = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    slot->setDetails(fnd::Dict{{model::vlci_otherIdentites, model::valueWithIdentities(extra)}});
    // Every identity leads to the same contact, replacing any it had. Map references survive
    // insertion, so slot stays valid here.
    for (const auto& other : extra) contacts[other->identifier()] = slot;
    // The archive reads back only messages and chats of stored identities.
    model::VLDataCacheContacts::defaultCache()->addContactIdentityWithInformation(slot->identity(), slot->details());
  }
  return slot;
}

model::VLInstantMessagePtr ChatControllerTest::incoming(const char* text, const char* from,
                                                        std::optional<std::string> id) {
  return model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocalIsEchoMessageId(text, kim(from), kim("ann"),
                                                                                         false, false, std::move(id));
}

}  // namespace messaging::testing
