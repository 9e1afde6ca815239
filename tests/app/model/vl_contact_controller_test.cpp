#include "model/vl_contact_controller.h"

#include <gtest/gtest.h>

#include "contacts_test_support.h"
#include "fnd/thread.h"
#include "model/vl_group_smart_kmsgr.h"

namespace model::testing {
namespace {

// A contact source with knobs: its title, options and what it knows.
class StandInSource : public VLContactDataSource {
 public:
  explicit StandInSource(std::string title, unsigned options = 0) : title_(std::move(title)), options_(options) {}
  std::string title() const override { return title_; }
  unsigned importOptions() const override { return options_; }
  // Searches the pairs in order by identifier, and the first match wins. The identity must not be
  // null. The question is counted even when nothing is known.
  std::optional<fnd::Dict> contactInformationForIdentity(const VLIdentityPtr& identity) override {
    ++asked;
    for (const auto& [id, info] : known) {
      if (id == identity->identifier()) return info;
    }
    return std::nullopt;
  }
  void postProcessIdentityWithInformation(const VLIdentityPtr&, const fnd::Dict&) override { ++postProcessed; }
  std::vector<std::pair<std::string, fnd::Dict>> known;
  int asked = 0;
  int postProcessed = 0;

 private:
  std::string title_;
  unsigned options_;
};

using ContactControllerTest = ContactsTest;

TEST_F(ContactControllerTest, UnknownPhoneIsCreatedOnceAndNamedByItsNumber) {
  auto controller = VLContactController::sharedController();
  auto phone = VLIdentityTelephone::identityWithIdentifier("5551234");
  // The first lookup creates the contact. As nothing but the number is known, the number becomes
  // the display name.
  auto first = controller->contactWithIdentity(phone);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->displayName(), phone->rawID());
  auto second = controller->contactWithIdentity(phone);
  // The second lookup finds what the first one stored, so the store still holds one contact.
  EXPECT_EQ(second->identity()->identifier(), first->identity()->identifier());
  EXPECT_EQ(store->numberOfContactIdentities(), 1);
  // With creation not allowed an unknown buddy gives null. The two lines below get null although
  // creation is allowed, because there is no usable identifier to store.
  EXPECT_EQ(controller->contactWithIdentityCoalescedAllowCreate(buddy("nobody"), false, false), nullptr);
  EXPECT_EQ(controller->contactWithIdentity(nullptr), nullptr);
  EXPECT_EQ(controller->contactWithIdentity(VLIdentityKIM::identityWithIdentifier("")), nullptr);
}

TEST_F(ContactControllerTest, CoalescedLookupGivesAllIdentitiesSingleOnlyTheAskedOne) {
  auto controller = VLContactController::sharedController();
  auto contact = VLIdentityContact::init();
  auto kim = buddy("ann");
  auto phone = VLIdentityTelephone::identityWithIdentifier("5551234");
  auto mail = VLIdentityEmail::identityWithIdentifier("ann@example.com");
  store->addContactIdentityWithInformation(contact, fnd::Dict{{vlci_firstName, "Ann"}});
  for (const VLIdentityPtr& i : std::vector<VLIdentityPtr>{kim, phone, mail}) store->addIdentityForContactIdentity(i, contact);
  // The contact has three identities, but the plain lookup shows just the one that was asked for.
  // The coalesced lookup below gives all three.
  EXPECT_EQ(controller->contactWithIdentity(phone)->identities().size(), 1u);
  EXPECT_TRUE(controller->contactWithIdentity(phone)->identities()[0]->isEqual(*phone));
  EXPECT_EQ(controller->coalescedContactWithIdentity(phone)->identities().size(), 3u);
}

TEST_F(ContactControllerTest, SourcesComeFromTheRegistryInTheTruthSourcesOrder) {
  auto sms = VLConnectorClass{"SMS", "VLIdentityTelephone", [] { return std::make_shared<VLConnectorSMS>(); }};
  struct AB : VLConnector, StandInSource {
    AB() : StandInSource("iPhone Contacts") {}
    std::string classTitle() const override { return "iPhone Contacts"; }
  };
  VLConnectorController::setConnectorClassForSlot(VLConnectorController::Slot::AddressBook,
                                                  {"iPhone Contacts", "VLIdentityAppleAB", [] { return std::make_shared<AB>(); }});
  auto controller = VLContactController::sharedController();
  auto sources = controller->dataSources();
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0]->title(), "iPhone Contacts");
  EXPECT_EQ(sources[1]->title(), "SMS");
  // Listing the sources has also made the controller the delegate of the SMS source. That link is
  // what carries the call below back to the controller.
  auto smsSource = std::dynamic_pointer_cast<VLConnectorSMS>(sources[1]);
  EXPECT_EQ(smsSource->asynchronousDataDelegate(), controller.get());

  // The informed source reaches the import seam.
  int requests = 0;
  // Takes the place of the import itself, so the test sees the request and the source it names
  // without running anything.
  VLContactController::setImportRequestHandler([&](VLContactController&, VLContactDataSource& s) {
    EXPECT_EQ(s.title(), "SMS");
    ++requests;
  });
  smsSource->asynchronousDataDelegate()->dataSourceInformOfIdentities(*smsSource, {});
  EXPECT_EQ(requests, 1);

  // Launch and the account's first set-up both start the first import.
  int starts = 0;
  VLContactController::setInitialImportHandler([&](VLContactController&) { ++starts; });
  fnd::NotificationCenter::defaultCenter().post(kVLApplicationDidFinishLaunching);
  fnd::NotificationCenter::defaultCenter().post(kVLAccountSettingsInitialCreationComplete);
  EXPECT_EQ(starts, 2);
}

TEST_F(ContactControllerTest, CollectOptionsAndModes) {
  auto controller = VLContactController::sharedController();
  auto phone = VLIdentityTelephone::identityWithIdentifier("5550001");
  // The label matters: a mobile number joins contacts by itself, while the next test shows a home
  // number where the names decide. It is set before the number is stored.
  phone->setLabel("mobile");
  // A stored contact holding the mobile number.
  auto stored = VLIdentityContact::init();
  store->addContactIdentityWithInformation(stored, fnd::Dict{{vlci_firstName, "Ann"}, {vlci_displayName, "Ann"}});
  store->addIdentityForContactIdentity(phone, stored);

  // One collect per case. The options are bits handed over with the call, the mode is its fourth
  // argument, and changed is the number of change notifications expected.
  struct Case {
    const char* what;
    unsigned options;
    int mode;
    bool knowsOverlap;  // the source's information holds the stored mobile number
    bool joinsStored;
    bool created;
    int changed;
  };
  // Option 2 depends on the mode: in mode 0 the shared number is not looked for and the buddy gets
  // a contact of its own, while in mode 1 the buddy joins Ann's and one change is posted. Option 4
  // joins in the same way but stays silent.
  const std::vector<Case> cases = {
      {"mode 1 overlap joins and announces", 0, 1, true, true, true, 1},
      {"mode 0 never announces", 0, 0, true, true, true, 0},
      {"option 2 skips the overlap in mode 0", 2, 0, true, false, true, 0},
      {"option 2 still looks in mode 1", 2, 1, true, true, true, 1},
      {"option 4 never announces", 4, 1, true, true, true, 0},
      {"option 8 creates nothing", 8, 1, false, false, false, 0},
      {"no overlap: a contact of its own", 0, 1, false, false, true, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new buddy and a new last name for each case, "case1" with "L1" and so on. Repeating the
    // same data could leave the stored contact unchanged, and an unchanged contact announces
    // nothing.
    auto kim = buddy("case" + std::to_string(++n));
    // The post-processing bit is added to each case, so the source can count whether that step
    // ran.
    StandInSource source("Generic IM", c.options | kVLImportOptionPostProcess);
    fnd::Dict info{{vlci_firstName, "Ann"}, {vlci_lastName, std::string("L") + std::to_string(n)}};
    std::vector<VLIdentityPtr> others{kim};
    // This copy of the number carries no "mobile" label; the label that counts is the one on the
    // stored identity.
    if (c.knowsOverlap) others.push_back(VLIdentityTelephone::identityWithIdentifier("5550001"));
    info.set(vlci_otherIdentites, valueWithIdentities(others));
    source.known = {{kim->identifier(), info}};
    // Cleared after the set-up and before the collect, so the count belongs to this case.
    notes->clear();
    VLContactPtr result;
    controller->collectContactWithIdentity(kim, std::nullopt, &source, c.mode, &result, source.importOptions());
    // The owner shows the outcome: null when nothing was created, the stored contact when the
    // buddy joined it, and another contact otherwise.
    auto owner = store->contactIdentityForIdentity(kim);
    EXPECT_EQ(owner != nullptr, c.created) << c.what;
    EXPECT_EQ(owner && owner->isEqual(*stored), c.joinsStored) << c.what;
    EXPECT_EQ(notes->count(kVLContactDidChangeNotification), c.changed) << c.what;
    // The source's last step runs once for a contact that was made or joined, and not at all when
    // option 8 has stopped the collect.
    EXPECT_EQ(source.postProcessed, c.created ? 1 : 0) << c.what;
    EXPECT_EQ(result != nullptr, c.created) << c.what;
  }
}

TEST_F(ContactControllerTest, OverlapOnAPlainNumberNeedsTheTruthSourcesConsent) {
  auto controller = VLContactController::sharedController();
  auto home = VLIdentityTelephone::identityWithIdentifier("5550002");  // label "home"
  auto stored = VLIdentityContact::init();
  store->addContactIdentityWithInformation(stored, fnd::Dict{{vlci_firstName, "Ann"}});
  store->addIdentityForContactIdentity(home, stored);
  struct Case {
    const char* first;
    bool joins;
  };
  int n = 0;
  // Both buddies share the stored home number. "Bob" does not match the stored "Ann", so he gets a
  // contact of his own; "Ann" matches and joins. Bob goes first, which shows that his refusal
  // leaves the stored contact as it was for Ann.
  for (const Case& c : {Case{"Bob", false}, Case{"Ann", true}}) {
    auto kim = buddy("overlap" + std::to_string(++n));
    StandInSource source("Generic IM");
    fnd::Dict info{{vlci_firstName, c.first},
                   {vlci_otherIdentites, valueWithIdentities({kim, VLIdentityTelephone::identityWithIdentifier("5550002")})}};
    source.known = {{kim->identifier(), info}};
    controller->collectContactWithIdentity(kim, std::nullopt, &source, 1, nullptr, 0);
    auto owner = store->contactIdentityForIdentity(kim);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->isEqual(*stored), c.joins) << c.first;
  }
  // An unchanged result announces nothing.
  notes->clear();
  // "overlap2" is the buddy that joined Ann's contact in the loop above. Its owner already has
  // this first name, so neither collect has anything to change.
  auto kim = buddy("overlap2");
  StandInSource again("Generic IM");
  again.known = {{kim->identifier(), fnd::Dict{{vlci_firstName, "Ann"}}}};
  controller->collectContactWithIdentity(kim, std::nullopt, &again, 1, nullptr, 0);
  controller->collectContactWithIdentity(kim, std::nullopt, &again, 1, nullptr, 0);
  EXPECT_EQ(notes->count(kVLContactDidChangeNotification), 0);
}

TEST_F(ContactControllerTest, BadInformationValuesAreSkipped) {
  auto controller = VLContactController::sharedController();
  auto kim = buddy("bad");
  // The name is a number, the set of identities is a string and the labels are a number. Each
  // value is of the wrong type, yet the buddy itself is still stored.
  fnd::Dict info{{vlci_firstName, 7}, {vlci_otherIdentites, "not a set"}, {vlci_labels, 3}};
  controller->collectContactWithIdentity(kim, info, nullptr, 1, nullptr, 0);
  EXPECT_TRUE(store->contactIdentityForIdentity(kim));
  // A null identity and an empty one check nothing afterwards; it is enough that both calls
  // return.
  controller->collectContactWithIdentity(nullptr, info, nullptr, 1, nullptr, 0);
  controller->collectContactWithIdentity(buddy(""), info, nullptr, 1, nullptr, 0);
}

TEST_F(ContactControllerTest, MergeKeepsFavouritesAndPostsBothContacts) {
  auto controller = VLContactController::sharedController();
  auto keptId = VLIdentityContact::init(), otherId = VLIdentityContact::init();
  auto ann = buddy("ann");
  auto mail = VLIdentityEmail::identityWithIdentifier("ann@example.com");
  store->addContactIdentityWithInformation(keptId, fnd::Dict{{vlci_firstName, "Ann"}, {vlci_CorpTitle, "Boss"}});
  store->addIdentityForContactIdentity(ann, keptId);
  store->addContactIdentityWithInformation(otherId, fnd::Dict{{vlci_firstName, "Annie"}, {vlci_lastName, "Lee"}});
  // The favourite flag is set on the identity, and updateIdentity then writes it to the store. The
  // merge has to carry it over to the other contact.
  mail->setIsFavorite(true);
  store->addIdentityForContactIdentity(mail, otherId);
  store->updateIdentity(mail);
  // Both contacts are fetched before the merge, because afterwards the second one can no longer be
  // looked up by its own identity.
  auto kept = controller->coalescedContactWithIdentity(ann);
  auto other = controller->coalescedContactWithIdentity(mail);
  ASSERT_TRUE(kept && other);

  // Merging a contact with itself changes nothing.
  controller->mergedContactWithOtherContact(kept, kept, {});
  EXPECT_TRUE(store->contactIdentityForIdentity(ann));
  EXPECT_EQ(notes->count(kVLContactsWereMergedNotification), 0);

  // The choices name, for a key, the contact whose value is taken. The last name comes from the
  // other contact; the null for the first name leaves the kept one's. The result is "Ann Lee", not
  // "Annie Lee".
  auto merged = controller->mergedContactWithOtherContact(kept, other, {{vlci_lastName, other}, {vlci_firstName, nullptr}});
  EXPECT_EQ(merged->firstName(), "Ann");
  EXPECT_EQ(merged->lastName(), "Lee");
  // The address now belongs to the kept contact and the other contact's information is gone. One
  // favourite remains, neither lost nor doubled.
  EXPECT_TRUE(store->contactIdentityForIdentity(mail)->isEqual(*keptId));
  EXPECT_FALSE(store->cachedContactInformationForContactIdentity(otherId));
  EXPECT_EQ(store->favorites().size(), 1u);
  auto note = notes->last(kVLContactsWereMergedNotification);
  // The notification carries the very contact objects passed to the merge, so observers that hold
  // them can recognise them.
  EXPECT_EQ(note.userInfo.get("mergedContact").asObject(), kept);
  EXPECT_EQ(note.userInfo.get("deletedContact").asObject(), other);
  EXPECT_EQ(note.object, kept);
}

TEST_F(ContactControllerTest, BuddyRequestAnswers) {
  auto controller = VLContactController::sharedController();
  auto group = VLGroupController::korviMessengerGroup();
  // Gives a buddy a stored contact and stored group names, the state that an answer with status 2
  // takes apart.
  auto withContact = [&](const std::string& id, std::vector<std::string> groups) {
    auto b = buddy(id, 1);
    controller->contactWithIdentity(b);
    store->setMessengerGroupNamesForIdentity(groups, b);
    return b;
  };
  // Status 2, "Friends" only: groups gone, availability 0, deleted posted.
  auto only = withContact("only", {"Friends"});
  controller->handleAddBuddyRequest(only, buddy("me"), {}, 2, false);
  EXPECT_TRUE(store->messengerGroupNamesForIdentity(only).empty());
  EXPECT_EQ(group->availabilityForIdentity(only), 0);
  EXPECT_EQ(notes->count(kVLContactWasDeletedNotification), 1);
  // Work and "Friends": only Work is kept.
  auto work = withContact("work", {"Friends", "Work"});
  controller->handleAddBuddyRequest(work, buddy("me"), {}, 2, false);
  EXPECT_EQ(group->visibleSectionNames(), (std::vector<std::string>{"Work"})) << "only Work is stored";
  // Status 1 for Ann without contact, existing groups Zeta and Alpha: into Alpha.
  group->setMessengerGroupNamesForIdentity(std::vector<std::string>{"Zeta"}, buddy("z"));
  group->setMessengerGroupNamesForIdentity(std::vector<std::string>{"Alpha"}, buddy("a"));
  auto ann = buddy("annreq", 1, "Ann");
  controller->handleAddBuddyRequest(ann, buddy("me"), {}, 1, false);
  EXPECT_EQ(notes->count(kVLContactWasCreatedNotification), 1);
  EXPECT_EQ(controller->contactWithIdentity(ann)->displayName(), "Ann");
  // The messenger group delays its writes, so they are flushed before the group names are read
  // from the store.
  group->flushWritesNow();
  EXPECT_EQ(store->messengerGroupNamesForIdentity(ann), (std::set<std::string>{"Alpha"}));
  // Other statuses for unknown identities do nothing.
  controller->handleAddBuddyRequest(buddy("stranger"), buddy("me"), {}, 2, false);
  // The refused stranger had no contact, and the refusal must not create one.
  EXPECT_FALSE(store->contactIdentityForIdentity(buddy("stranger")));
}

TEST_F(ContactControllerTest, DisplayStringsAndInteractions) {
  // Values outside the known range, here 9 and -1, read as "Offline", and so does 5. Only 7 in
  // this list has an empty text.
  const std::vector<std::pair<int32_t, std::string>> strings = {
      {0, "Offline"}, {1, "Available"}, {2, "Idle"}, {3, "Busy"}, {4, "SMS"}, {5, "Offline"}, {6, "Invisible"}, {7, ""}, {9, "Offline"}, {-1, "Offline"}};
  for (const auto& [value, text] : strings) EXPECT_EQ(VLContactController::availabilityDisplayStringForAvailability(value), text) << value;

  auto controller = VLContactController::sharedController();
  struct Case {
    int device;
    int64_t bits;
    int interaction;
    bool supported;
  };
  // Interaction 1 needs the device's low bit and the buddy's bit 0x10000: device 3 passes, device
  // 2 does not. Interaction 2 needs the buddy's bit 0x8000, so 0x10 fails, whatever the device.
  // Interaction 3 needs device bit 2. The value -1 sets all bits, yet the unknown interaction 9 is
  // still refused.
  const std::vector<Case> cases = {
      {0, -1, 0, true},        {0, -1, 2, true},       {0, -1, 3, false}, {2, -1, 3, true},
      {3, 0x10000, 1, true},   {2, 0x10000, 1, false}, {3, 0x8000, 2, true}, {3, 0x10, 2, false},
      {3, -1, 9, false},
  };
  auto kim = buddy("caps");
  for (const Case& c : cases) {
    VLContactController::Seams seams;
    seams.deviceFeatures = [d = c.device] { return d; };
    VLContactController::setSeams(seams);
    // The buddy's bits are set on the messenger group, where the controller looks them up, and not
    // on the identity passed in the question.
    VLGroupController::korviMessengerGroup()->setClientCapabilityForIdentity(c.bits, kim);
    EXPECT_EQ(controller->identitySupportsInteraction(kim, c.interaction), c.supported) << c.device << " " << c.bits << " " << c.interaction;
  }
  auto aim = VLIdentityIM::identityWithIdentifierAndNetworkSpecifier("x", "aim");
  // An AIM identity supports interaction 0 and not 1, without capability bits being set for it. A
  // telephone number does not support even interaction 0.
  EXPECT_TRUE(controller->identitySupportsInteraction(aim, 0));
  EXPECT_FALSE(controller->identitySupportsInteraction(aim, 1));
  EXPECT_FALSE(controller->identitySupportsInteraction(VLIdentityTelephone::identityWithIdentifier("555"), 0));
  // Not connected: the icon of availability 0; no picture without the backend.
  VLContactController::Seams seams;
  seams.iconNameForAvailability = [](int32_t a) { return "icon" + std::to_string(a); };
  VLContactController::setSeams(seams);
  // The group says 1, but as long as the messenger is not connected the controller shows the icon
  // for 0. The connection added below makes the same stored value count.
  VLGroupController::korviMessengerGroup()->setAvailabilityStatusForIdentity(1, nullptr, buddy("caps", 1));
  EXPECT_EQ(controller->availabilityIconForIdentity(kim), "icon0");
  seams.isMessengerConnected = [] { return true; };
  VLContactController::setSeams(seams);
  EXPECT_EQ(controller->availabilityIconForIdentity(kim), "icon1");
  EXPECT_FALSE(controller->iconForContact(controller->contactWithIdentity(kim)));
}

TEST_F(ContactControllerTest, ResetPostsAndDisposesTheStore) {
  auto controller = VLContactController::sharedController();
  auto before = VLDataCacheContacts::defaultCache();
  VLContactController::reset();
  EXPECT_EQ(notes->count(kVLContactControllerResetNotification), 1);
  // The store is exchanged for a new one, so a pointer kept from before the reset no longer leads
  // to the current contacts. The controller fetched earlier stays usable and has an import queue.
  EXPECT_NE(VLDataCacheContacts::defaultCache(), before);
  EXPECT_TRUE(controller->importQueue());
}

// The reset waits for the running import (turning the loop), drops the
// queued ones with their queue, and leaves a fresh queue that runs the
// imports asked afterwards.
TEST_F(ContactControllerTest, MessengerResetTurnsTheLoopWhileAnImportRunsAndLeavesAFreshQueue) {
  auto controller = VLContactController::sharedController();
  std::atomic<bool> release{false};
  const auto before = controller->sharedImportQueue();
  // Stands in for a long import. The two notifications mark its start and stop for the controller,
  // and it spins until the main loop lets it go.
  controller->importQueue()->add([&] {
    fnd::NotificationCenter::defaultCenter().post(kVLContactImportOperationDidStart);
    while (!release) std::this_thread::yield();
    fnd::NotificationCenter::defaultCenter().post(kVLContactImportOperationDidStop);
  });
  while (!controller->importOperationInProgress()) std::this_thread::yield();
  int turns = 0;
  // Queued before the reset, so it can run only if the reset turns the loop while it waits. A
  // reset that just blocked would leave the import spinning, and the test would hang here.
  fnd::RunLoop::main().perform([&] { ++turns; release = true; });
  fnd::NotificationCenter::defaultCenter().post(kVLAppWillResetAllData);
  EXPECT_EQ(turns, 1) << "the loop ran while waiting";
  EXPECT_FALSE(controller->importOperationInProgress());
  ASSERT_NE(controller->importQueue(), nullptr);
  // A new queue object, not the old one emptied: whoever kept the old queue does not reach the new
  // imports.
  EXPECT_NE(controller->sharedImportQueue(), before);
  std::atomic<bool> ran{false};
  controller->importQueue()->add([&] { ran = true; });
  controller->importQueue()->waitUntilAllDone();
  EXPECT_TRUE(ran);
}

// A buddy-list group stand-in that records what a batch asks of it.
class RecordingGroup : public VLDataCacheMessenger {
 public:
  bool hasPendingWrites() const override { return false; }
  VLStatusMessagePtr statusMessageForIdentity(const VLIdentityPtr&) override { return nullptr; }
  int32_t availabilityForIdentity(const VLIdentityPtr&) override { return 0; }
  // Switching notifications off and on goes into the same log as the data calls, so a test can see
  // that the one encloses the other.
  void setShouldNotify(bool notify) override { calls.push_back(notify ? "notify" : "quiet"); }
  void willRefreshBuddyList() override { calls.push_back("will"); }
  void didRefreshBuddyList() override { calls.push_back("did"); }
  void setAvailabilityStatusForIdentity(int32_t, const VLStatusMessagePtr&, const VLIdentityPtr& i) override {
    calls.push_back("presence " + i->rawID());
  }
  // Logs the number of names, not the names, and adds " sort" when sorting was asked for: "groups
  // b2 1 sort" is one name with sorting.
  void setMessengerGroupNamesForIdentityDoSort(const std::vector<std::string>& names, const VLIdentityPtr& i, bool sort) override {
    calls.push_back("groups " + i->rawID() + " " + std::to_string(names.size()) + (sort ? " sort" : ""));
  }
  void setClientCapabilityForIdentity(int64_t bits, const VLIdentityPtr& i) override {
    calls.push_back("caps " + i->rawID() + " " + std::to_string(bits));
  }
  std::vector<std::string> calls;
};

class PresenceBatchTest : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    recorder = std::make_shared<RecordingGroup>();
    VLContactController::Seams seams;
    // The seam is in place before the shared controller is asked for. The function holds its own
    // reference to the recorder.
    seams.messengerCache = [r = recorder] { return r; };
    VLContactController::setSeams(seams);
    controller = VLContactController::sharedController();
  }
  // Builds buddies b0, b1 and so on, with one group label each if wanted. With lastLabelled false
  // the last one goes without: for n = 3, b0 and b1 have a label and b2 has an empty value.
  static VLPresenceBatch batchOf(int n, bool labels, bool lastLabelled = true) {
    VLPresenceBatch batch;
    for (int i = 0; i < n; ++i) {
      fnd::Dict value;
      if (labels && (lastLabelled || i + 1 < n)) value.set(vlci_labels, fnd::Array{"G"});
      batch.emplace_back(buddy("b" + std::to_string(i)), value);
    }
    return batch;
  }
  // A fresh controller whose messenger group is `group`.
  static std::shared_ptr<VLContactController> controllerOver(std::shared_ptr<RecordingGroup> group) {
    // The old shared controller goes first, so that the next request builds a new one with the
    // seam set here.
    VLContactController::disposeForTesting();
    VLContactController::Seams seams;
    seams.messengerCache = [group] { return group; };
    VLContactController::setSeams(seams);
    return VLContactController::sharedController();
  }
  std::shared_ptr<RecordingGroup> recorder;
  std::shared_ptr<VLContactController> controller;
};

TEST_F(PresenceBatchTest, SevenAnnounceEightSuppress) {
  // The call ending in Async works through the batch on the calling thread, so the log can be read
  // as soon as it returns.
  controller->processPresenceAndGroupsForIdentitiesAsync(batchOf(7, false));
  EXPECT_EQ(std::count(recorder->calls.begin(), recorder->calls.end(), "quiet"), 0);
  recorder->calls.clear();
  // Eight buddies are the first size that silences the group. "quiet" as the first entry and
  // "notify" as the last show that the whole batch lies between them.
  controller->processPresenceAndGroupsForIdentitiesAsync(batchOf(8, false));
  EXPECT_EQ(recorder->calls.front(), "quiet");
  EXPECT_EQ(recorder->calls.back(), "notify");
  EXPECT_EQ(std::count(recorder->calls.begin(), recorder->calls.end(), "will"), 0) << "no labels, no refresh";
}

TEST_F(PresenceBatchTest, LabelsOpenTheRefreshAndTheLastBuddySorts) {
  controller->processPresenceAndGroupsForIdentitiesAsync(batchOf(3, true));
  // The refresh encloses the batch, and each buddy's presence comes before its groups. Sorting is
  // asked for once, with the last buddy, and not after each of the three.
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"will", "presence b0", "groups b0 1", "presence b1", "groups b1 1",
                                                       "presence b2", "groups b2 1 sort", "did"}));
  recorder->calls.clear();
  // The sort hangs on the last entry of the batch. Here b2 has no labels, so no groups call is
  // made for it and none of the others carries the flag.
  controller->processPresenceAndGroupsForIdentitiesAsync(batchOf(3, true, false));
  EXPECT_EQ(std::count_if(recorder->calls.begin(), recorder->calls.end(),
                          [](const std::string& c) { return c.ends_with("sort"); }), 0);
}

TEST_F(PresenceBatchTest, BadEntriesAreSkipped) {
  VLPresenceBatch batch;
  batch.emplace_back(VLIdentityTelephone::identityWithIdentifier("555"), fnd::Dict{{vlci_labels, fnd::Array{"G"}}});
  batch.emplace_back(nullptr, fnd::Dict{});
  batch.emplace_back(buddy("ok"), fnd::Dict{{vlci_labels, "not a list"}, {vlci_clientCapabilities, "x"}});
  batch.emplace_back(buddy("caps"), fnd::Dict{{vlci_clientCapabilities, 0x8000}, {vlci_labels, fnd::Array{1, "G"}}});
  controller->processPresenceAndGroupsForIdentitiesAsync(batch);
  // The telephone number and the null identity leave no trace. The buddy "ok" keeps its presence
  // though both values have the wrong type. For "caps", 0x8000 is logged as 32768, the number 1
  // among the labels is dropped, and one name remains.
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"will", "presence ok", "caps caps 32768", "presence caps",
                                                       "groups caps 1 sort", "did"}));
}

TEST_F(PresenceBatchTest, NotificationAlwaysOnMainEvenForAnEmptyBatch) {
  // There is nothing to apply, but the notification still goes out, so a caller may wait for it
  // whatever the size of the batch.
  controller->processPresenceAndGroupsForIdentitiesAsync({});
  EXPECT_EQ(notes->count(kVLContactPresenceValuesChangedNotification), 1);

  // From main: returns at once, runs on its own thread, posts on main.
  std::mutex gate;
  // Held by the main thread, so the worker stops in willRefreshBuddyList and the batch cannot
  // finish early. The batch needs labels for this, since without them no refresh is opened.
  std::unique_lock held(gate);
  struct Blocking : RecordingGroup {
    std::mutex* gate = nullptr;
    void willRefreshBuddyList() override { std::lock_guard wait(*gate); }
  };
  auto blocking = std::make_shared<Blocking>();
  blocking->gate = &gate;
  auto fresh = controllerOver(blocking);
  fresh->processPresenceAndGroupsForIdentities(batchOf(2, true));
  EXPECT_EQ(fresh->processedBatches(), 0u) << "returned before the batch ran";
  // Must come before the loop below is turned; otherwise the worker would still wait for the lock
  // and the wait would run into its five seconds.
  held.unlock();
  // Two is the total: one notification from the empty batch above and one from this batch, which
  // arrives when the main loop runs.
  fnd::RunLoop::main().runUntil([&] { return notes->count(kVLContactPresenceValuesChangedNotification) == 2; }, fnd::Ms(5000));
  EXPECT_EQ(notes->count(kVLContactPresenceValuesChangedNotification), 2);
  EXPECT_EQ(notes->offMainCount(kVLContactPresenceValuesChangedNotification), 0);
  EXPECT_EQ(notes->last(kVLContactPresenceValuesChangedNotification).userInfo.size(), 2u);
}

// A group that announces each presence as the messenger group does.
struct AnnouncingGroup : RecordingGroup {
  // Records the call first and then announces, so the log keeps the order of application even when
  // an announcement is held back.
  void setAvailabilityStatusForIdentity(int32_t a, const VLStatusMessagePtr& s, const VLIdentityPtr& i) override {
    RecordingGroup::setAvailabilityStatusForIdentity(a, s, i);
    VLGroupSmartKMsgr::announceOrHold([] { fnd::NotificationCenter::defaultCenter().post(kVLIdentityAvailabilityDidChange); });
  }
};

TEST_F(PresenceBatchTest, TheGroupsAnnouncementsOfABatchAppliedOffTheMainThreadReachObserversOnIt) {
  // The observers are screens: a batch applied on its own thread (as the
  // contact list and presence updates are) must not run them there.
  auto announcing = std::make_shared<AnnouncingGroup>();
  auto fresh = controllerOver(announcing);
  fresh->processPresenceAndGroupsForIdentities(batchOf(2, false));
  // Two buddies make two announcements. They reach the observers while the main loop is turned
  // here, after the worker has applied the presences.
  fnd::RunLoop::main().runUntil([&] { return notes->count(kVLIdentityAvailabilityDidChange) == 2; }, fnd::Ms(5000));
  EXPECT_EQ(notes->count(kVLIdentityAvailabilityDidChange), 2);
  EXPECT_EQ(notes->offMainCount(kVLIdentityAvailabilityDidChange), 0);
}

TEST_F(PresenceBatchTest, AnObserverOfTheGroupsAnnouncementMayApplyTheNextBatch) {
  auto announcing = std::make_shared<AnnouncingGroup>();
  auto fresh = controllerOver(announcing);
  // The observer answers the first announcement with a batch of its own,
  // which takes the batch lock again.
  bool answered = false;
  auto& center = fnd::NotificationCenter::defaultCenter();
  // The handle ties the observer to this test's scope, since the function refers to local
  // variables.
  fnd::ObserverHandle observer(center, center.addObserver(kVLIdentityAvailabilityDidChange, nullptr,
                                                          [&](const fnd::Notification&) {
                                                            if (answered) return;
                                                            // Set before the new batch is applied, because that
                                                            // batch announces as well and would otherwise call
                                                            // this observer into another round without end.
                                                            answered = true;
                                                            fresh->processPresenceAndGroupsForIdentitiesAsync(batchOf(1, false));
                                                          }));
  fresh->processPresenceAndGroupsForIdentitiesAsync(batchOf(2, false));
  EXPECT_TRUE(answered);
  EXPECT_EQ(fresh->processedBatches(), 2u);
  // The announcements are held until the whole batch is applied: the observer's b0 comes after b1.
  // Sent at once, it would stand between b0 and b1. Held this way, the observer can take the batch
  // lock again without blocking itself.
  EXPECT_EQ(announcing->calls, (std::vector<std::string>{"presence b0", "presence b1", "presence b0"}));
}

}  // namespace
}  // namespace model::testing
