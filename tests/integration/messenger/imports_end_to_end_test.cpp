// Imports end to end: the program with a device address book of 60 people
// and the messenger double's buddy list. The first start imports both and
// joins bob and carol with the people who share their mobile numbers; the
// book asked again 3 hours later brings a new person (mode 1), 5 hours later
// a changed one too (mode 0); the second start only syncs.
#include "ab/address_book.h"
#include "end_to_end_fixture.h"
#include "model/vl_connector_apple_ab.h"
#include "model/vl_contact_import_operation.h"
#include "model/vl_identity_address_book.h"

namespace {

using namespace messenger_e2e;
using model::VLContactController;

constexpr const char* kBobMobile = "4155550100";  // the demo buddy's "mobileno"
constexpr const char* kCarolMobile = "4155550199";

class ImportsEndToEnd : public MessengerEndToEnd {
 protected:
  void SetUp() override {
    MessengerEndToEnd::SetUp();
    // No greeting: a message from bob that comes before the book's first
    // import makes his contact on the spot, and that full import does not
    // look for overlaps, so whether he joined Robert or Bobby would depend on
    // which came first.
    messenger_double::DemoScript quiet;
    quiet.greeting.clear();
    messenger_->playDemo(quiet);
    // Carol's buddy entry carries her mobile number too.
    messenger_double::Buddy carol;
    carol.id = "carol";
    carol.groups = {"Friends"};
    carol.capabilities = {"buzz"};
    carol.addressbook = {{"firstname", "Carol"}, {"lastname", "Cole"}, {"mobileno", kCarolMobile}};
    messenger_->addBuddy(carol);
    addressBook_ = (fnd::Paths::home() / "AddressBook.json").string();
    book_ = std::make_unique<ab::AddressBook>(addressBook_);
    fillBook();
    auto& center = fnd::NotificationCenter::defaultCenter();
    // Posted on the import queue's thread by the starting operation itself.
    starts_ = fnd::ObserverHandle(center, center.addObserver(model::kVLContactImportOperationDidStart, nullptr,
                                                             [this](const fnd::Notification& n) {
                                                               auto* operation = static_cast<const model::VLContactImportOperation*>(n.sender);
                                                               if (!operation || !operation->dataSource()) return;
                                                               std::lock_guard lock(startsMutex_);
                                                               imports_.emplace_back(operation->dataSource()->title(),
                                                                                     operation->mode());
                                                             }));
  }
  void TearDown() override {
    starts_ = {};
    MessengerEndToEnd::TearDown();
  }

  static ab::Person person(const std::string& first, const std::string& last,
                           std::vector<std::pair<const char*, std::string>> phones = {}) {
    ab::Person p;
    p.firstName = first;
    p.lastName = last;
    for (const auto& [label, number] : phones) p.phones.add(label, number);
    return p;
  }
  void fillBook() {
    for (int i = 0; i < 56; ++i)
      book_->addPerson(person("Person" + std::to_string(i), "Filler", {{ab::kLabelHome, "555 03" + std::to_string(10 + i)}}));
    robertID_ = book_->addPerson(person("Robert", "Lee", {{ab::kLabelMobile, kBobMobile}}));
    bobbyID_ = book_->addPerson(person("Bobby", "Lee", {{ab::kLabelWork, "555 0999"}, {ab::kLabelMobile, kBobMobile}}));
    ab::Person carol = person("Carol", "Cole", {{ab::kLabelMobile, kCarolMobile}});
    carol.instantMessage.add(ab::kLabelHome, ab::InstantMessageAddress{ab::kServiceICQ, "777123"});
    carolID_ = book_->addPerson(carol);
    ab::Person pia = person("Pia", "Picture");
    pia.imageData = std::string("\x89PNG\r\n\x1a\n-tiny", 13);
    piaID_ = book_->addPerson(pia);
    ASSERT_TRUE(book_->save());
    ASSERT_EQ(book_->personCount(), 60);
  }

  static model::VLIdentityPtr entry(ab::RecordID id) {
    return model::VLIdentityAppleAB::identityWithIdentifier(std::to_string(id));
  }
  static model::VLIdentityPtr buddy(const std::string& id) { return model::VLIdentityKIM::identityWithIdentifier(id); }
  static model::VLIdentityContactPtr contactOf(const model::VLIdentityPtr& identity) {
    return model::VLDataCacheContacts::defaultCache()->contactIdentityForIdentity(identity);
  }
  static bool sameContact(const model::VLIdentityPtr& a, const model::VLIdentityPtr& b) {
    auto x = contactOf(a), y = contactOf(b);
    return x && y && x->identifier() == y->identifier();
  }
  static std::string lastNameOf(ab::RecordID id) {
    auto contact = contactOf(entry(id));
    if (!contact) return "<none>";
    auto info = model::VLDataCacheContacts::defaultCache()->cachedContactInformationForContactIdentity(contact, true);
    return info ? info->get(model::vlci_lastName).toString() : "<none>";
  }
  static std::shared_ptr<model::VLConnectorAppleAB> addressBookSource() {
    for (const auto& source : VLContactController::sharedController()->dataSources())
      if (auto book = std::dynamic_pointer_cast<model::VLConnectorAppleAB>(source)) return book;
    return nullptr;
  }
  // The book's import asked again, as a change of the book does, and waited for.
  void askBookImportAgain() {
    auto book = addressBookSource();
    ASSERT_TRUE(book);
    const size_t before = importsOf(model::VLConnectorAppleAB::kTitle).size();
    VLContactController::sharedController()->dataSourceInformOfIdentities(*book, {});
    ASSERT_TRUE(waitFor([&] { return importsOf(model::VLConnectorAppleAB::kTitle).size() > before && queueIdle(); }));
  }
  static bool queueIdle() {
    auto* queue = VLContactController::sharedController()->importQueue();
    return !queue || queue->operations().empty();
  }
  std::vector<model::VLContactImportMode> importsOf(const std::string& title) {
    std::lock_guard lock(startsMutex_);
    std::vector<model::VLContactImportMode> modes;
    for (const auto& [source, mode] : imports_)
      if (source == title) modes.push_back(mode);
    return modes;
  }
  bool saidStartingWith(const std::string& prefix) {
    std::lock_guard lock(linesMutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }

  std::unique_ptr<ab::AddressBook> book_;
  ab::RecordID robertID_ = 0, bobbyID_ = 0, carolID_ = 0, piaID_ = 0;
  fnd::ObserverHandle starts_;
  std::mutex startsMutex_;
  std::vector<std::pair<std::string, model::VLContactImportMode>> imports_;
};

TEST_F(ImportsEndToEnd, FirstStartMergesByMobileThenModesByAgeThenOnlySync) {
  // First start: the book's full import, the buddy list, and the two joined
  // by the shared mobile numbers.
  run();
  ASSERT_TRUE(waitFor([&] { return said("address book imported"); })) << transcript();
  // The buddy list (bob's presence from the first poll may already show in it).
  ASSERT_TRUE(waitFor([&] { return saidStartingWith("  bob in Friends: "); })) << transcript();
  ASSERT_TRUE(waitFor([&] {
    return queueIdle() && (sameContact(buddy("bob"), entry(robertID_)) || sameContact(buddy("bob"), entry(bobbyID_))) &&
           sameContact(buddy("carol"), entry(carolID_));
  })) << transcript() << "\nqueue idle " << queueIdle() << " bob " << (contactOf(buddy("bob")) ? contactOf(buddy("bob"))->identifier() : "-")
      << " robert " << (contactOf(entry(robertID_)) ? contactOf(entry(robertID_))->identifier() : "-")
      << " bobby " << (contactOf(entry(bobbyID_)) ? contactOf(entry(bobbyID_))->identifier() : "-")
      << " carol " << (contactOf(buddy("carol")) ? contactOf(buddy("carol"))->identifier() : "-")
      << " carolAB " << (contactOf(entry(carolID_)) ? contactOf(entry(carolID_))->identifier() : "-");
  EXPECT_EQ(importsOf(model::VLConnectorAppleAB::kTitle), std::vector<model::VLContactImportMode>{0});
  EXPECT_TRUE(base::VLAppPreferences::sharedPreferences()->boolForUserKey(model::kVLInitialImportStatusKey));
  for (int i : {0, 17, 55}) EXPECT_TRUE(contactOf(entry(robertID_ - 56 + i))) << "filler " << i;
  EXPECT_FALSE(sameContact(buddy("dave"), entry(robertID_)));
  // The terminal shows bob with the person holding his number (carol's
  // line may come first).
  auto bobsLine = [&]() -> std::optional<std::string> {
    std::lock_guard lock(linesMutex_);
    auto line = std::find_if(lines_.begin(), lines_.end(), [](const std::string& l) {
      return l.rfind("contact: ", 0) == 0 && l.find(" (bob") != std::string::npos;
    });
    return line == lines_.end() ? std::nullopt : std::optional<std::string>(*line);
  };
  ASSERT_TRUE(waitFor([&] { return bobsLine().has_value(); })) << transcript();
  EXPECT_NE(bobsLine()->find("Lee"), std::string::npos) << *bobsLine();
  // Carol's ICQ entry is a messenger identity of her contact; Pia's picture
  // is at hand.
  auto carolIdentities = model::VLDataCacheContacts::defaultCache()->identitiesForContactIdentity(contactOf(entry(carolID_)));
  EXPECT_TRUE(std::any_of(carolIdentities.begin(), carolIdentities.end(), [](const model::VLIdentityPtr& i) {
    return i->identifier() == model::VLIdentityAIM::identityWithIdentifier("777123")->identifier();
  }));
  fnd::Data picture;
  auto book = addressBookSource();
  ASSERT_TRUE(book);
  EXPECT_TRUE(book->urlForIconOfIdentity(&picture, entry(piaID_)));
  EXPECT_EQ(picture.size(), 13u);

  // 3 hours later the book's import is mode 1: the new person comes in.
  advance(fnd::Ms(3LL * 3600 * 1000));
  EXPECT_EQ(model::importModeForSource(*book), 1);
  ab::RecordID nina = book_->addPerson(person("Nina", "New", {{ab::kLabelMobile, "555 0777"}}));
  ASSERT_TRUE(book_->save());
  askBookImportAgain();
  EXPECT_EQ(importsOf(model::VLConnectorAppleAB::kTitle).back(), 1);
  EXPECT_TRUE(contactOf(entry(nina)));

  // 5 hours after that it is mode 0: a changed person changes too.
  advance(fnd::Ms(5LL * 3600 * 1000));
  EXPECT_EQ(model::importModeForSource(*book), 0);
  auto pia = *book_->personWithRecordID(piaID_);
  pia.lastName = "Painter";
  ASSERT_TRUE(book_->updatePerson(pia));
  ab::RecordID otto = book_->addPerson(person("Otto", "Other"));
  ASSERT_TRUE(book_->save());
  askBookImportAgain();
  EXPECT_EQ(importsOf(model::VLConnectorAppleAB::kTitle).back(), 0);
  EXPECT_TRUE(contactOf(entry(otto)));
  EXPECT_EQ(lastNameOf(piaID_), "Painter");
  book.reset();

  // The second start on the same home: the start-up sync only.
  endRun();
  {
    std::lock_guard lock(startsMutex_);
    imports_.clear();
  }
  run();
  ASSERT_TRUE(waitFor([&] { return said("address book synced"); })) << transcript();
  ASSERT_TRUE(waitFor([&] { return queueIdle(); }));
  EXPECT_FALSE(said("address book imported"));
  EXPECT_TRUE(importsOf(model::VLConnectorAppleAB::kTitle).empty());
  EXPECT_TRUE(sameContact(buddy("carol"), entry(carolID_)));
}

}  // namespace
