// The Calls tab tests' fixture: a phone window driven in virtual time, the
// remote feature bits, a voice account, the call manager's entry points
// recorded, the call records the shared history follows, key tones into
// memory, and an address book in a temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ab/address_book.h"
#include "calls/kmedia_account.h"
#include "calls/kmedia_call_record.h"
#include "calls/vl_call_history_controller.h"
#include "calls/vl_calls_tab_seams.h"
#include "fnd/observable.h"
#include "fnd/user_defaults.h"
#include "ui/alert_view.h"
#include "ui_fixture.h"

namespace calls_test {

// The shared history is given the addresses of records and loading, and the seams that of
// features, so changing these members is how a test feeds the screens. Nothing built from them may
// outlive the fixture.
class CallsTabFixture : public ui::testing::UiFixture {
 protected:
  CallsTabFixture() {
    fnd::UserDefaults::standard().set("AudioQueueOutputDevice", fnd::Value(std::string("memory:calls-tab")));
    const char* lang = std::getenv("LANG");
    // Copied into a string at once, because the setenv below may invalidate the pointer getenv
    // returned. An unset LANG is kept as empty and is unset again at the end.
    savedLang_ = lang ? lang : "";
    setenv("LANG", "en_US.UTF-8", 1);
    calls::VLCallHistorySource source;
    source.callRecords = &records;
    source.loadingCallRecords = &loading;
    source.deviceFeatures = [this] { return deviceFeatures; };
    source.contactForIdentity = [](const model::VLIdentityPtr&) { return model::VLContactPtr(); };
    calls::VLCallHistoryController::setSharedSource(source);
    // The process id and a running counter keep books apart between parallel runs and between
    // tests: process 4321 uses calls-tab-book-4321-1.json, then calls-tab-book-4321-2.json.
    bookPath_ = std::filesystem::temp_directory_path() /
                ("calls-tab-book-" + std::to_string(::getpid()) + "-" + std::to_string(++bookCounter()) + ".json");
  }
  // Takes down the alerts and screens first, then the shared history, and then replaces its
  // source. The members are destroyed only after this body, so records and loading are still valid
  // while their users go away.
  ~CallsTabFixture() override {
    ui::AlertView::dismissAllForTesting();
    window->setRootViewController(nullptr);
    calls::VLCallHistoryController::dispose();
    calls::VLCallHistoryController::setSharedSource({});
    fnd::UserDefaults::standard().remove("AudioQueueOutputDevice");
    if (savedLang_.empty())
      unsetenv("LANG");
    else
      setenv("LANG", savedLang_.c_str(), 1);
    std::error_code ec;
    // The error_code form does not throw, so a test that wrote no book passes through quietly.
    std::filesystem::remove(bookPath_, ec);
  }

  calls::VLCallsTabSeams seams() {
    calls::VLCallsTabSeams s;
    s.features = &features;
    // Read on each request, so a test can set or replace the account after handing out the seams.
    s.account = [this] { return account; };
    s.makePstnCallFor = [this](const std::string& number) { placed.push_back("pstn " + number); };
    s.makeVoiceCallForUsingIdentity = [this](const std::string& remote, const std::optional<std::string>& local) {
      // A missing local identity is logged as a question mark, as in "voice bob from ?".
      placed.push_back("voice " + remote + " from " + local.value_or("?"));
    };
    s.makeVideoCallForUsingIdentity = [this](const std::string& remote, const std::optional<std::string>& local) {
      placed.push_back("video " + remote + " from " + local.value_or("?"));
    };
    s.displayImageForIdentity = [this](const model::VLIdentityPtr& identity) {
      // Logged before the lookup, so identities without a picture are recorded too. Those get an
      // empty image.
      backendAsked.push_back(identity->rawID());
      auto it = pictures.find(identity->rawID());
      return it == pictures.end() ? ui::Image() : it->second;
    };
    s.displayImageFromMemory = [](const model::VLIdentityPtr&) { return model::VLDataCacheImages::Lookup{}; };
    // Opens the path that writeBook() saves to, so a test calls writeBook() before the screen
    // opens its book.
    s.openAddressBook = [this] { return ab::AddressBook::openAt(bookPath_); };
    return s;
  }

  // A book with the people given as (first name, numbers), saved.
  void writeBook(const std::vector<std::pair<std::string, std::vector<std::string>>>& people) {
    auto book = ab::AddressBook::openAt(bookPath_);
    for (const auto& [name, numbers] : people) {
      ab::Person person;
      person.firstName = name;
      for (const auto& number : numbers) person.phones.add("_$!<Mobile>!$_", number);
      book->addPerson(person);
    }
    ASSERT_TRUE(book->save());
  }

  // A funded account: read, "$", the balance given.
  std::shared_ptr<calls::KMediaAccount> fundedAccount(float balance) {
    auto a = calls::KMediaAccount::create();
    a->setCurrencySymbol("$");
    a->setBalance(balance);
    a->setState(1);
    return a;
  }

  // Three missed calls from bob and one to him, a phone call and a video
  // call from carol: a red row, a black row, a phone row and a video row.
  void seedRecentsRows() {
    records.set({
        callRecord("1", "bob", "ann", "MISSED", "PC2PC", "", "1700000100"),
        callRecord("2", "bob", "ann", "MISSED", "PC2PC", "", "1700000200"),
        callRecord("3", "bob", "ann", "MISSED", "PC2PC", "", "1700000300"),
        callRecord("4", "ann", "bob", "OUTGOING", "PC2PC", "", "1700003600"),
        callRecord("5", "ann", "+14085551212", "OUTGOING", "PC2PSTN", "", "1700007200"),
        callRecord("6", "carol", "ann", "INCOMING", "PC2PC", "AV", "1700090000"),
    });
  }

  // The defaults describe a PC2PC call without media. Every value is passed as text, the time
  // included.
  static calls::KMediaCallRecordPtr callRecord(const char* id, const char* from, const char* to, const char* type,
                                               const char* call = "PC2PC", const char* media = "",
                                               const char* when = "1700000000") {
    return calls::KMediaCallRecord::initWithIDAndKMSGFieldsFromDictionary(
        id, {{"4", from}, {"5", to}, {"16003", type}, {"16004", call}, {"16005", media}, {"15", when}});
  }

  // Starts with no feature bit set; a test turns on those it needs.
  fnd::Observable<uint32_t> features{0};
  // Null until a test assigns one, for example from fundedAccount().
  std::shared_ptr<calls::KMediaAccount> account;
  std::vector<std::string> placed;
  std::vector<std::string> backendAsked;
  std::map<std::string, ui::Image> pictures;
  fnd::Observable<std::vector<calls::KMediaCallRecordPtr>> records;
  fnd::Observable<bool> loading{false};
  int deviceFeatures = 1 | 2;

 private:
  // The counter lives inside the function so that the header needs no separate definition for it.
  // It is raised before use, so numbering begins at 1.
  static int& bookCounter() {
    static int counter = 0;
    return counter;
  }
  std::string savedLang_;
  std::filesystem::path bookPath_;
};

}  // namespace calls_test
