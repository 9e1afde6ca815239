// The messenger connectors: titles and the registry's places, the buddy list
// as a contact source (details, changed buddies, the whole-list swap), the
// avatar address, and the facade's hand-offs to the backend and its seams.
#include "messaging/vl_connector_im_korvi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/app_preferences.h"
#include "base/server_hosts.h"
#include "base/user_name_source.h"
#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "messaging/config.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "messenger_double/messenger_double.h"
#include "model/vl_connector_controller.h"
#include "model/vl_contact.h"
#include "model/vl_contact_info.h"
#include "model/vl_contact_self.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_email.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "model/vl_instant_message_document.h"
#include "support/test_common.h"

namespace messaging {
namespace {

using messaging::testing::kLimit;

using model::VLIdentityPtr;

// Records what the connector tells the contact controller.
class RecordingDelegate : public model::VLContactAsynchronousDataDelegate {
 public:
  // The hook runs last, after the count, the source and the identities are recorded, so a test
  // that sees the hook entered knows the record for that delivery is complete.
  void dataSourceInformOfIdentities(model::VLContactDataSource& source,
                                    const std::vector<VLIdentityPtr>& identities) override {
    ++informs;
    lastSource = &source;
    last = identities;
    if (whileInforming) whileInforming();
  }
  // Updates to a single identity's information are ignored; the tests below look at whole-list
  // deliveries.
  void dataSourceUpdateToContactInformationFromIdentity(model::VLContactDataSource&, const fnd::Dict&,
                                                        const VLIdentityPtr&) override {}
  // Atomic because a delivery runs on whichever thread hands the connector its list, and one test
  // does that from a second thread. The two fields after it are plain, so they should be read only
  // once the delivering thread has finished.
  std::atomic<int> informs{0};
  model::VLContactDataSource* lastSource = nullptr;
  std::vector<VLIdentityPtr> last;
  // Lets a test hold a delivery open from inside the callback. When it is empty the delivery
  // simply returns.
  std::function<void()> whileInforming;
};

// Callers build separate objects for the same buddy and rely on the connector comparing identities
// by value, without regard to case: a list stored under "bob" also answers for "BOB".
std::shared_ptr<model::VLIdentityKIM> kimBuddy(const std::string& id) {
  return model::VLIdentityKIM::identityWithIdentifier(id);
}

// An empty list of others and a missing date leave their keys out altogether instead of storing
// empty values. Carol's case and the "undated" case below depend on that difference. The label is
// set in every case, so the dictionary itself is not empty.
fnd::Dict detailsWith(std::vector<VLIdentityPtr> others, std::optional<double> modified = std::nullopt) {
  fnd::Dict details;
  if (!others.empty()) details.set(model::vlci_otherIdentites, model::valueWithIdentities(others));
  if (modified) details.set(model::vlci_lastModifiedDate, fnd::Date{*modified});
  fnd::Array labels{fnd::Value("Friends")};
  details.set(model::vlci_labels, labels);
  return details;
}

class ConnectorTest : public ::testing::Test {
 protected:
  // The resets come before the registration so that the registry and the shared instance start
  // fresh and agree on one connector. The shared pointer is fetched last, because the tests
  // compare it with what the registry holds.
  void SetUp() override {
    VLConnectorIMKorvi::resetForTesting();
    model::VLConnectorController::resetForTesting();
    fnd::Bundle::resetOverrides();
    registerMessengerConnectors();
    connector_ = VLConnectorIMKorvi::sharedKorviIMController();
  }
  // Delegates live on the stack of the test bodies and are already destroyed when this runs, so
  // the connector has to forget its raw pointer first. The fixture then drops its own reference
  // before the shared instance and the registry are reset, so it does not carry this test's
  // connector over into the next one.
  void TearDown() override {
    connector_->setAsynchronousDataDelegate(nullptr);
    connector_.reset();
    VLConnectorIMKorvi::resetForTesting();
    model::VLConnectorController::resetForTesting();
    fnd::Bundle::resetOverrides();
  }

  std::shared_ptr<VLConnectorIMKorvi> connector_;
};

// The order of the registry is part of what is checked: the messenger comes first and MSN second.
// The backend tests further down fetch the MSN connector by index 1 and would pick the wrong one
// if the order changed.
TEST_F(ConnectorTest, TitlesIdentityClassesAndTheRegistrysPlaces) {
  auto registry = model::VLConnectorController::sharedController();
  auto all = registry->allConnectors();
  ASSERT_EQ(all.size(), 3u);  // messenger, MSN, SMS (no address book in this binary)
  EXPECT_EQ(all[0], connector_) << "the registry's messenger connector is the shared one";
  auto msn = std::dynamic_pointer_cast<VLConnectorIMMSN>(all[1]);
  ASSERT_NE(msn, nullptr);

  EXPECT_EQ(connector_->classTitle(), "Korvi! Instant Zevavorad");
  EXPECT_EQ(connector_->connectorTitle(), "Generic IM");
  EXPECT_EQ(connector_->title(), "Generic IM");
  EXPECT_EQ(connector_->identityClass(), "VLIdentityKIM");
  EXPECT_EQ(msn->classTitle(), "MSN Instant Zevavorad");
  EXPECT_EQ(msn->title(), "Generic IM");
  EXPECT_EQ(msn->identityClass(), "VLIdentityMSN");
  // The base class can be used on its own. It has no class title, but the two subclasses share its
  // "Generic IM" title, which is why only the class title tells the connectors apart.
  VLConnectorIM generic;
  EXPECT_EQ(generic.classTitle(), "");
  EXPECT_EQ(generic.title(), "Generic IM");
  EXPECT_EQ(generic.identityClass(), "VLIdentityIM");
  // The casts give the braced list a single element type; three different pointer types could not
  // be deduced to one.
  for (model::VLConnector* c :
       {static_cast<model::VLConnector*>(connector_.get()), static_cast<model::VLConnector*>(msn.get()),
        static_cast<model::VLConnector*>(&generic)}) {
    EXPECT_EQ(c->capabilities(), std::vector<std::string>{model::kVLCapabilitySendInstantMessage});
  }

  // An identity is routed by its kind, so the two lookups give different connectors. The
  // capability lookup below is less specific: the messenger and MSN connectors both offer sending
  // messages, and the answer is the one registered first.
  EXPECT_EQ(registry->connectorForIdentity(kimBuddy("bob")), connector_);
  EXPECT_EQ(registry->connectorForIdentity(model::VLIdentityMSN::identityWithIdentifier("m@x.com")), msn);
  EXPECT_EQ(registry->connectorWithTitle("Korvi! Instant Zevavorad"), connector_);
  EXPECT_EQ(registry->connectorForCapability(model::kVLCapabilitySendInstantMessage), connector_);
}

TEST_F(ConnectorTest, DetailsOfABuddyGatherItsIdentitiesNamesAndPrimary) {
  auto bob = kimBuddy("bob");
  bob->setFirstName("Bob");
  bob->setLastName("Lee");
  auto mobile = model::VLIdentityTelephone::identityWithIdentifier("4155550100");
  auto work = model::VLIdentityTelephone::identityWithIdentifier("4155550199");
  // Bob arrives with two telephone identities and carol with none. Neither dictionary holds names
  // or the buddy itself, so whatever the checks find of those was added by the connector from the
  // identity.
  connector_->informOfIdentitiesAndDetails({{bob, detailsWith({mobile, work})}, {kimBuddy("carol"), detailsWith({})}});

  // Asked with an equal identity (another object): the stored one answers.
  auto info = connector_->contactInformationForIdentity(kimBuddy("BOB"));
  ASSERT_TRUE(info.has_value());
  auto identities = model::identitiesInValue(info->get(model::vlci_otherIdentites));
  // Three is bob himself plus the mobile and the work number. The buddy is put in front of the
  // identities from its details, and the same object is given as the primary one.
  ASSERT_EQ(identities.size(), 3u);
  EXPECT_EQ(identities[0], bob);
  EXPECT_EQ(info->get(model::vlci_primaryID).asObject(), bob);
  EXPECT_EQ(model::stringInInfo(*info, model::vlci_firstName), "Bob");
  EXPECT_EQ(model::stringInInfo(*info, model::vlci_lastName), "Lee");
  // Asking for one key has to agree with the whole map for the same buddy.
  EXPECT_EQ(connector_->contactInformationValueForKeyForIdentity(model::vlci_firstName, bob).toString(), "Bob");

  auto carol = connector_->contactInformationForIdentity(kimBuddy("carol"));
  ASSERT_TRUE(carol.has_value());
  EXPECT_EQ(model::identitiesInValue(carol->get(model::vlci_otherIdentites)).size(), 1u);
  // A buddy without a first name leaves the key out, so a reader can tell "no name" from an empty
  // one.
  EXPECT_FALSE(carol->contains(model::vlci_firstName));

  // An unknown buddy and a null identity are treated alike: no map at all, and no crash on null.
  // The query for a single value reports the same absence as a null value.
  EXPECT_EQ(connector_->contactInformationForIdentity(kimBuddy("zed")), std::nullopt);
  EXPECT_EQ(connector_->contactInformationForIdentity(nullptr), std::nullopt);
  EXPECT_TRUE(connector_->contactInformationValueForKeyForIdentity(model::vlci_firstName, kimBuddy("zed")).isNull());
  // The failed lookups for "zed" must not have added an entry, so the count is still bob and
  // carol.
  EXPECT_EQ(connector_->numberOfUniqueIdentities(), 2);
}

// The comparison is strict, so a caller that passes the date of the newest change it has seen does
// not get that same buddy again.
TEST_F(ConnectorTest, ChangedBuddiesAreThoseModifiedStrictlyAfterTheDate) {
  connector_->informOfIdentitiesAndDetails({{kimBuddy("old"), detailsWith({}, 100)},
                                            {kimBuddy("same"), detailsWith({}, 200)},
                                            {kimBuddy("new"), detailsWith({}, 300.5)},
                                            {kimBuddy("undated"), detailsWith({})}});
  struct Case {
    std::optional<double> since;
    std::vector<std::string> expected;
  };
  // With 200 as the limit, 100 and 200 fail the strict comparison and 300.5 passes, leaving "new".
  // With 99.5 all three dated buddies pass, and with 300.5 none does. "undated" is missing from
  // every row, even the one without a limit, because a buddy without a date has nothing to
  // compare.
  const Case cases[] = {
      {200, {"new"}},                         // equal to "same": left out
      {99.5, {"old", "same", "new"}},         //
      {300.5, {}},                            //
      {std::nullopt, {"old", "same", "new"}}  // no date: every dated buddy
  };
  for (const Case& c : cases) {
    std::optional<fnd::Date> since;
    if (c.since) since = fnd::Date{*c.since};
    std::vector<std::string> got;
    for (const VLIdentityPtr& identity : connector_->updatedIdentitiesSinceDate(since))
      got.push_back(identity->rawID());
    // Whole vectors are compared, so the order matters too: changed buddies come back in the order
    // in which the list was given.
    EXPECT_EQ(got, c.expected) << (c.since ? std::to_string(*c.since) : "none");
  }
}

// Details of the wrong type must cost only the odd value, not the buddy that carries it or the
// rest of the list.
TEST_F(ConnectorTest, OddDetailsAreSkipped) {
  fnd::Dict odd;
  // Both keys hold strings where identities and a date are expected. The first leaves the buddy
  // alone in its identity list, so the size checked below is 1; the second makes it count as
  // undated.
  odd.set(model::vlci_otherIdentites, "not a set");
  odd.set(model::vlci_lastModifiedDate, "yesterday");
  fnd::Dict mixed;
  // The number is dropped from the array and the identity next to it is kept. With the buddy
  // itself in front that makes two identities for "mixed".
  mixed.set(model::vlci_otherIdentites, fnd::Array{fnd::Value(42), fnd::Value(kimBuddy("alias"))});
  connector_->informOfIdentitiesAndDetails({{kimBuddy("odd"), odd}, {kimBuddy("mixed"), mixed}});
  auto info = connector_->contactInformationForIdentity(kimBuddy("odd"));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(model::identitiesInValue(info->get(model::vlci_otherIdentites)).size(), 1u);
  EXPECT_EQ(
      model::identitiesInValue(connector_->contactInformationForIdentity(kimBuddy("mixed"))->get(model::vlci_otherIdentites))
          .size(),
      2u);
  // Neither buddy has a usable date, "odd" because its date is a string and "mixed" because it has
  // none, so even a query without a limit returns nothing.
  EXPECT_TRUE(connector_->updatedIdentitiesSinceDate(std::nullopt).empty());
}

TEST_F(ConnectorTest, IconAddressOnlyForMessengerIdentities) {
  // The service address serves as its own key in the "URLs" table. Without an override the lookup
  // gives the key back, so this first check sees the built-in address and the following ones see
  // the overridden address.
  EXPECT_EQ(connector_->urlForIconOfIdentity(nullptr, kimBuddy("bob")), std::string(kVLAvatarServiceURL) + "?yids=bob");
  fnd::Bundle::setLocalized("URLs", kVLAvatarServiceURL, "http://127.0.0.1:9/avatar");
  EXPECT_EQ(connector_->urlForIconOfIdentity(nullptr, kimBuddy("bob")), "http://127.0.0.1:9/avatar?yids=bob");
  // Characters that would change the address are encoded; "@" stays.
  EXPECT_EQ(connector_->urlForIconOfIdentity(nullptr, kimBuddy("a&b c#d")), "http://127.0.0.1:9/avatar?yids=a%26b%20c%23d");
  EXPECT_EQ(connector_->urlForIconOfIdentity(nullptr, kimBuddy("bob@mail.example")),
            "http://127.0.0.1:9/avatar?yids=bob@mail.example");
  // Identities of other kinds, and no identity at all, give no address instead of one with an
  // empty or foreign user ID.
  EXPECT_EQ(connector_->urlForIconOfIdentity(nullptr, model::VLIdentityMSN::identityWithIdentifier("m@x.com")),
            std::nullopt);
  EXPECT_EQ(connector_->urlForIconOfIdentity(nullptr, model::VLIdentityTelephone::identityWithIdentifier("4155550100")),
            std::nullopt);
  EXPECT_EQ(connector_->urlForIconOfIdentity(nullptr, nullptr), std::nullopt);
}

TEST_F(ConnectorTest, GenericAndMsnSourcesOfferNoBuddies) {
  VLConnectorIM generic;
  auto msnIdentity = model::VLIdentityMSN::identityWithIdentifier("m@x.com");
  // For an MSN identity the display name is simply its identifier. The email identity below gets a
  // null value from the same call, so the answer depends on the kind of identity and not only on
  // the key.
  EXPECT_EQ(generic.contactInformationValueForKeyForIdentity(model::vlci_displayName, msnIdentity).toString(),
            "m@x.com");
  EXPECT_TRUE(generic
                  .contactInformationValueForKeyForIdentity(model::vlci_displayName,
                                                            model::VLIdentityEmail::identityWithIdentifier("a@b.c"))
                  .isNull());
  EXPECT_TRUE(generic.contactInformationValueForKeyForIdentity(model::vlci_firstName, msnIdentity).isNull());
  // Only the display name answers, which the information map does not hold.
  EXPECT_EQ(generic.contactInformationForIdentity(msnIdentity), std::nullopt);
  EXPECT_EQ(generic.updatedIdentitiesSinceDate(std::nullopt).size(), 0u);

  auto msn = VLConnectorIMKorvi::create<VLConnectorIMMSN>();
  // The MSN connector is handed a valid buddy, yet each query after it behaves as if the list were
  // empty. This pins that it overrides the list behaviour of its base class and does not merely
  // lack data.
  msn->informOfIdentitiesAndDetails({{kimBuddy("bob"), detailsWith({})}});
  EXPECT_TRUE(msn->allUniqueIdentities().empty());
  EXPECT_EQ(msn->numberOfUniqueIdentities(), 0);
  EXPECT_EQ(msn->numberOfGroups(), 0);
  EXPECT_EQ(msn->updatedContactInformationForIdentitySinceDate(kimBuddy("bob"), std::nullopt), std::nullopt);
  EXPECT_NE(VLConnectorIMKorvi::sharedKorviIMController(), msn) << "a later subclass instance is not the shared one";
}

TEST_F(ConnectorTest, TheListIsReplacedWholeAndTheDelegateHearsOfIt) {
  RecordingDelegate delegate;
  connector_->setAsynchronousDataDelegate(&delegate);
  // Of these four entries two survive: "BOB" equals "bob" and the null identity is dropped, which
  // leaves bob and carol.
  connector_->informOfIdentitiesAndDetails({{kimBuddy("bob"), detailsWith({})},
                                            {kimBuddy("BOB"), detailsWith({})},
                                            {nullptr, detailsWith({})},
                                            {kimBuddy("carol"), detailsWith({})}});
  // The whole batch gives one call, not one for each buddy. The check needs no waiting because the
  // delegate is told on the calling thread, before the hand-over returns.
  EXPECT_EQ(delegate.informs, 1);
  EXPECT_EQ(delegate.lastSource, connector_.get());
  ASSERT_EQ(delegate.last.size(), 2u) << "duplicates and missing identities are dropped";
  EXPECT_EQ(connector_->allUniqueIdentities().size(), 2u);

  connector_->informOfIdentitiesAndDetails({{kimBuddy("dave"), detailsWith({})}});
  EXPECT_EQ(connector_->numberOfUniqueIdentities(), 1);
  EXPECT_EQ(connector_->contactInformationForIdentity(kimBuddy("bob")), std::nullopt) << "the old list is gone whole";

  // An empty list empties the source.
  connector_->informOfIdentitiesAndDetails({});
  EXPECT_EQ(connector_->numberOfUniqueIdentities(), 0);
}

// The writer keeps swapping two full lists while this thread reads. Every entry of a generation
// carries the same label, so one differing label within a list would show that the reader saw a
// swap half done.
TEST_F(ConnectorTest, ReadersSeeTheOldOrTheNewListNeverAMixture) {
  // Two generations of the same identities, told apart by their labels.
  auto generation = [](const std::string& label) {
    model::VLPresenceBatch batch;
    for (int i = 0; i < 200; ++i) {
      fnd::Dict details;
      details.set(model::vlci_labels, fnd::Array{fnd::Value(label)});
      batch.emplace_back(kimBuddy("buddy" + std::to_string(i)), details);
    }
    return batch;
  };
  const model::VLPresenceBatch a = generation("A"), b = generation("B");
  // A list has to be in place before the writer starts, because the reading loop takes the front
  // entry without asking whether there is one.
  connector_->informOfIdentitiesAndDetails(a);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    // Even rounds install b and odd rounds a. Since a is already in place, each round really
    // changes the contents.
    for (int i = 0; i < 200; ++i) connector_->informOfIdentitiesAndDetails(i % 2 ? a : b);
    stop = true;
  });
  int mixtures = 0, reads = 0;
  while (!stop) {
    // The list is fetched once for each round, and all comparisons use that one snapshot. Fetching
    // it again inside the loop could return the other generation and count a mixture that never
    // existed.
    auto list = connector_->contactList();
    std::string first = list->entries.front().second.get(model::vlci_labels)[0].toString();
    for (const auto& [identity, details] : list->entries) {
      if (details.get(model::vlci_labels)[0].toString() != first) ++mixtures;
    }
    ++reads;
  }
  writer.join();
  EXPECT_EQ(mixtures, 0) << "over " << reads << " reads";
}

// A delegate is held by raw pointer, so its owner may destroy it only once no delivery can still
// be using it. Clearing the delegate therefore has to block until a running delivery has returned.
TEST_F(ConnectorTest, RemovingTheDelegateWaitsForADeliveryInProgress) {
  RecordingDelegate delegate;
  // The first flag tells the main thread that the delivery has entered the delegate; the second
  // lets the delivery go on. Both are shared between two threads and so are atomic.
  std::atomic<bool> inside{false}, release{false};
  delegate.whileInforming = [&] {
    inside = true;
    while (!release) std::this_thread::yield();
  };
  connector_->setAsynchronousDataDelegate(&delegate);
  std::thread conversion([connector = connector_] {
    // The conversion thread holds the connector it tells.
    connector->informOfIdentitiesAndDetails({{kimBuddy("bob"), detailsWith({})}});
  });
  while (!inside) std::this_thread::yield();
  // The hook is still spinning, so the 20 milliseconds must run out and the answer must be false.
  EXPECT_FALSE(connector_->waitUntilNoDelivery(std::chrono::milliseconds(20)));
  // The release has to come before the delegate is cleared. The other way round, the clearing
  // would wait for the delivery while the delivery waited for the release, and neither would end.
  release = true;
  connector_->setAsynchronousDataDelegate(nullptr);
  // No waiting time is needed here: the call before it returned only after the delivery had ended.
  EXPECT_TRUE(connector_->waitUntilNoDelivery(std::chrono::milliseconds(0)));
  // The join comes before the hook is emptied, because the other thread may still be leaving that
  // function object.
  conversion.join();
  delegate.whileInforming = nullptr;
  connector_->informOfIdentitiesAndDetails({{kimBuddy("carol"), detailsWith({})}});
  EXPECT_EQ(delegate.informs, 1) << "a removed delegate hears nothing more";
}

// The connector does not open windows or transfer files itself; it hands both on through
// replaceable functions. Recording them as strings checks who is asked, with which arguments and
// in which order.
TEST_F(ConnectorTest, TheMessageCapabilityOpensTheConversationAsMe) {
  std::vector<std::string> calls;
  VLConnectorIMKorviSeams seams;
  seams.openChat = [&](const VLIdentityPtr& me, const std::vector<VLIdentityPtr>& with) {
    // A missing own identity is written as "-", so a forgotten setMe shows up in the comparison
    // instead of crashing. An empty partner list makes at() throw, which also fails the test.
    calls.push_back("chat " + (me ? me->rawID() : std::string("-")) + " with " + with.at(0)->rawID());
  };
  seams.sendResponseForDocument = [&](bool accept, const model::VLInstantMessageDocumentPtr& document) {
    calls.push_back(std::string(accept ? "accept " : "decline ") + document->name());
  };
  // The seams belong to the class and not to one connector. These closures refer to local
  // variables, so nothing may call them after this test body ends.
  VLConnectorIMKorvi::setSeams(seams);
  connector_->setMe(kimBuddy("ann"));
  // Of these three calls only the first reaches the chat seam. The telephone capability is not one
  // this connector handles, and a message to nobody is dropped.
  connector_->performCapabilityWithIdentity(model::kVLCapabilitySendInstantMessage, kimBuddy("bob"));
  connector_->performCapabilityWithIdentity(model::kVLCapabilityCallTelephone, kimBuddy("bob"));
  connector_->performCapabilityWithIdentity(model::kVLCapabilitySendInstantMessage, nullptr);
  // A file answer goes on to the transfer side; without a document nothing does.
  connector_->sendResponseForDocument(true, nullptr);
  connector_->sendResponseForDocument(
      false, model::VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal(
                 "notes.txt", 12, kimBuddy("bob"), kimBuddy("ann"), false));
  // Five requests were made and two come out, so the comparison also proves that the other three
  // were silent.
  EXPECT_EQ(calls, (std::vector<std::string>{"chat ann with bob", "decline notes.txt"}));
}

// Stands in for the credential manager and the contact controller when the
// own contact is built.
class SelfProvider : public model::VLContactSelf::Provider {
 public:
  std::string currentUserName() override { return "ann"; }
  model::VLContactPtr contactWithIdentity(const VLIdentityPtr& identity) override {
    // The contact gets a placeholder identity first and is then given the requested one as its
    // only identity.
    auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    contact->setIdentities({identity});
    return contact;
  }
};

// startLoading and the sign-outs against the backend and the messenger double.
class ConnectorBackendTest : public ConnectorTest {
 protected:
  // The base set-up registers the connectors first. The user name source has to be in place before
  // the cookies are stored, because saved sign-in data is kept under a key for the current user.
  // The messenger double must be running before its address is entered in the "URLs" table.
  void SetUp() override {
    ConnectorTest::SetUp();
    model::VLContactSelf::setProvider(selfProvider_);
    setConfig(Config());
    fnd::UserDefaults::standard().resetPersistentDomain();
    base::VLAppPreferences::dispose();
    base::setUserNameSource([] { return std::optional<std::string>("ann"); });
    double_ = std::make_unique<messenger_double::MessengerDouble>();
    fnd::Bundle::setLocalized("URLs", base::hosts::kMessengerServer, double_->host());
    storeCookies();
  }
  void storeCookies() {
    fnd::Dict cookies;
    cookies.set("K", "kv");
    cookies.set("T", "tv");
    prefs().setKtCookies(cookies);
    // Twenty days ahead, 20 * 86,400 = 1,728,000 seconds, so the stored cookies count as current
    // and the backend can sign in without a password login.
    prefs().setKtCookiesExpirationDate(fnd::Date{fnd::Clock::secondsSince2001() + 20 * 86'400.0});
    prefs().setMpopResourceId(11);
  }
  // Work still in flight may hold the backend after it is disposed of, so a weak pointer watches
  // for its real end while the main loop runs. Only then is the messenger double destroyed, since
  // the backend talks to it. The user name source and the preferences are cleared after both are
  // gone.
  void TearDown() override {
    auto backend = VLBackendIMKorvi::sharedBackend();
    VLBackendIMKorvi::dispose();
    std::weak_ptr<VLBackendIMKorvi> gone = backend;
    backend.reset();
    fnd::RunLoop::main().runUntil([&] { return gone.expired(); }, kLimit);
    double_.reset();
    VLCredentialManagerKorvi::dispose();
    base::VLAppPreferences::dispose();
    base::setUserNameSource({});
    fnd::UserDefaults::standard().resetPersistentDomain();
    model::VLContactSelf::dispose();
    model::VLContactSelf::setProvider({});
    ConnectorTest::TearDown();
  }
  base::VLAppPreferences& prefs() { return *base::VLAppPreferences::sharedPreferences(); }
  // Runs the main loop instead of sleeping, because results delivered on that loop could not
  // arrive while the test blocked it.
  bool waitFor(const std::function<bool()>& done) { return fnd::RunLoop::main().runUntil(done, kLimit); }
  // Picks the sign-out requests from everything the double has recorded, oldest first. The record
  // is not cleared between sign-outs, so a second one shows up as size 2 and index 1.
  std::vector<std::string> logoffBodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : double_->requests())
      if (request.method == "DELETE" && request.decodedPath() == "/v1/session") bodies.push_back(request.body);
    return bodies;
  }

  std::unique_ptr<messenger_double::MessengerDouble> double_;
  std::shared_ptr<SelfProvider> selfProvider_ = std::make_shared<SelfProvider>();
};

TEST_F(ConnectorBackendTest, StartLoadingWithoutAUserNameDoesNotSignIn) {
  VLCredentialManagerKorvi::defaultManager()->setUserName("");
  // Fetched before loading starts so that the pointer can be compared afterwards: a loading that
  // does not sign in must leave the cached own contact alone.
  model::VLContactPtr self = model::VLContactSelf::currentUser();
  ASSERT_NE(self, nullptr);
  auto msn =
      std::dynamic_pointer_cast<VLConnectorIMMSN>(model::VLConnectorController::sharedController()->allConnectors()[1]);
  model::VLConnectorController::sharedController()->startLoading();
  EXPECT_EQ(VLBackendIMKorvi::sharedBackend()->connectionState(), VLBackendIMKorvi::Disconnected);
  EXPECT_FALSE(connector_->isConnected());
  EXPECT_EQ(msn->me(), nullptr);
  // Checking the state alone would also pass if an attempt had been made and failed. No recorded
  // request shows that none was made.
  EXPECT_EQ(double_->requestCount(), 0u);
  EXPECT_EQ(model::VLContactSelf::currentUser(), self) << "the cached own contact is kept";
}

TEST_F(ConnectorBackendTest, StartLoadingSignsInAndTheSignOutsCarryTheirTypes) {
  VLCredentialManagerKorvi::defaultManager()->setUserName("ann");
  model::VLContactPtr self = model::VLContactSelf::currentUser();
  auto msn =
      std::dynamic_pointer_cast<VLConnectorIMMSN>(model::VLConnectorController::sharedController()->allConnectors()[1]);
  model::VLConnectorController::sharedController()->startLoading();
  EXPECT_NE(model::VLContactSelf::currentUser(), self) << "a sign-in builds the own contact anew";
  // The MSN connector acts under the messenger account: its own identity is of the messenger class
  // and carries the signed-in name.
  ASSERT_NE(msn->me(), nullptr);
  EXPECT_EQ(msn->me()->rawID(), "ann");
  EXPECT_EQ(std::string(msn->me()->className()), "VLIdentityKIM");
  ASSERT_TRUE(waitFor([&] { return connector_->isConnected(); }));
  EXPECT_EQ(connector_->numberOfEndpoints(), 1);

  connector_->signoutFromCurrentEndpointSync(false);
  // The connector counts as disconnected as soon as the call returns, while the request reaches
  // the double later; that is why the request is waited for and the state is not.
  EXPECT_FALSE(connector_->isConnected());
  ASSERT_TRUE(waitFor([&] { return logoffBodies().size() == 1; }));
  EXPECT_EQ(logoffBodies()[0], R"({"logoffType":0})");

  storeCookies();  // the sign-out forgot them
  connector_->startLoading();
  ASSERT_TRUE(waitFor([&] { return connector_->isConnected(); }));
  connector_->signoutFromAllEndpointsSync(false);
  ASSERT_TRUE(waitFor([&] { return logoffBodies().size() == 2; }));
  // The two sign-outs differ only in the type they send: 0 for this endpoint and 2 for all of
  // them.
  EXPECT_EQ(logoffBodies()[1], R"({"logoffType":2})");
}

TEST_F(ConnectorBackendTest, AccountOperationsReachTheServiceWithTheSignedInUserAsDefaultSender) {
  VLConnectorIMKorviSeams seams;
  // No sender is passed to addBuddy below, so the account from this seam has to appear as "addAs"
  // in the request.
  seams.currentUserKIMAccount = [] { return kimBuddy("ann"); };
  VLConnectorIMKorvi::setSeams(seams);
  VLCredentialManagerKorvi::defaultManager()->setUserName("ann");
  connector_->startLoading();
  ASSERT_TRUE(waitFor([&] { return connector_->isConnected(); }));
  // Returns a copy of the first matching request, or nothing while it has not arrived, so the same
  // helper serves both for polling and for reading the body.
  auto find = [&](const std::string& method,
                  const std::string& path) -> std::optional<messenger_double::RecordedRequest> {
    for (const auto& request : double_->requests())
      if (request.method == method && request.decodedPath() == path) return request;
    return std::nullopt;
  };
  connector_->addBuddy(kimBuddy("zoe"), nullptr, "Friends", "hi", std::nullopt);
  ASSERT_TRUE(waitFor([&] { return find("PUT", "/v1/group/Friends/contact/korvi/zoe").has_value(); }));
  EXPECT_NE(find("PUT", "/v1/group/Friends/contact/korvi/zoe")->body.find(R"("addAs":"ann")"), std::string::npos);
  connector_->removeBuddyFromGroup(kimBuddy("zoe"), "Friends");
  ASSERT_TRUE(waitFor([&] { return find("DELETE", "/v1/group/Friends/contact/korvi/zoe").has_value(); }));
  connector_->setPresenceWithMessage(3, "busy");
  // Looks at the state the double ended up with instead of one particular request, so the check
  // does not depend on how the presence is sent.
  ASSERT_TRUE(waitFor([&] { return double_->ownPresence()["presenceMessage"] == "busy"; }));
}

}  // namespace
}  // namespace messaging
