// The contact store's hot paths: archiving an incoming message (duplicate
// test plus insert) into an empty archive and into one of 100,000 messages,
// which must cost the same; and the sectioned listing and the name-prefix
// search over 5,000 contacts, each against the bare SQLite query it wraps.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "fnd/paths.h"
#include "model/log.h"
#include "model/vl_contact_info.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_im_networks.h"
#include "ratio_reporter.h"
#include "base/user_name_source.h"

namespace {

using model::VLDataCacheContacts;

// One temporary home for the whole run; one store file per working set.
class BenchHome {
 public:
  // In memory-backed /dev/shm when there is one: the store's own cost is
  // measured, not the disk's flush times, which other work on the machine
  // makes vary by an order of magnitude.
  BenchHome() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "messenger-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data())) home_ = tmpl;
    fnd::Paths::setHome(home_);
    model::setLogSink([](int, std::string_view, std::string_view) {});
  }
  ~BenchHome() {
    VLDataCacheContacts::dispose();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  // A fresh store for the named working set (the store of user `name`).
  std::shared_ptr<VLDataCacheContacts> freshStore(const std::string& name) {
    VLDataCacheContacts::dispose();
    base::setUserNameSource([name] { return std::optional<std::string>(name); });
    std::error_code ec;
    std::filesystem::remove(fnd::Paths::documents() / ("korvi-" + name + ".db"), ec);
    return VLDataCacheContacts::defaultCache();
  }

 private:
  std::filesystem::path home_;
};

BenchHome& benchHome() {
  static BenchHome home;
  return home;
}

model::VLIdentityPtr kim(const std::string& id) { return model::VLIdentityKIM::identityWithIdentifier(id); }

model::VLInstantMessagePtr incoming(long n) {
  auto message = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocalIsEchoMessageId(
      "message number " + std::to_string(n), kim("buddy" + std::to_string(n % 100)), kim("me"), false, false,
      "srv-" + std::to_string(n));
  message->setDate(fnd::Date{4e8 + static_cast<double>(n)});
  return message;
}

// An archive of `size` messages spread over 100 chats, written in one transaction.
std::shared_ptr<VLDataCacheContacts> archiveOf(long size) {
  auto store = benchHome().freshStore("archive" + std::to_string(size));
  model::VLDataCache::Transaction transaction(*store);
  for (int chat = 0; chat < 100; ++chat) {
    store->archiveChatWithIDAsActiveWithParticipantsLocalIdentity("chat" + std::to_string(chat), true,
                                                                  {kim("buddy" + std::to_string(chat))}, kim("me"));
  }
  for (long n = 0; n < size; ++n) store->archiveInstantMessageForChatID(incoming(n), "chat" + std::to_string(n % 100));
  return store;
}

// What the chat controller does with each incoming message: the duplicate
// test by message id, then the archive insert under the chat's row.
void BM_IncomingMessage(benchmark::State& state) {
  auto store = archiveOf(state.range(0));
  long n = 1'000'000'000;
  for (auto _ : state) {
    auto message = incoming(n);
    if (!store->doesMessageExist(message)) store->archiveInstantMessageForChatID(message, "chat" + std::to_string(n % 100));
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}

// 5,000 contacts with first and last names over the alphabet and a few digits.
std::shared_ptr<VLDataCacheContacts> contactsOf(long size) {
  static std::map<long, std::shared_ptr<VLDataCacheContacts>> made;
  auto& store = made[size];
  if (store) return store;
  store = benchHome().freshStore("contacts" + std::to_string(size));
  std::mt19937 random(20120501);
  // One name in twenty starts with a digit, so the "#" section is not empty.
  auto name = [&] {
    std::string s(1, random() % 20 == 0 ? static_cast<char>('0' + random() % 10)
                                        : static_cast<char>('A' + random() % 26));
    for (int i = 0; i < 6; ++i) s += static_cast<char>('a' + random() % 26);
    return s;
  };
  model::VLDataCache::Transaction transaction(*store);
  for (long i = 0; i < size; ++i) {
    store->addContactIdentityWithInformation(
        model::VLIdentityContact::init(),
        fnd::Dict{{model::vlci_firstName, name()},
                  {model::vlci_lastName, name()},
                  {model::vlci_otherIdentites, model::valueWithIdentities({kim("user" + std::to_string(i))})}});
  }
  return store;
}

// The bare query: the rows of one statement on a connection of its own.
long bareRows(const std::filesystem::path& file, const char* sql, const char* parameter) {
  static std::map<std::string, sqlite3*> connections;
  sqlite3*& db = connections[file.string()];
  if (!db) sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (parameter) sqlite3_bind_text(stmt, 1, parameter, -1, SQLITE_STATIC);
  long rows = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
    ++rows;
  }
  sqlite3_finalize(stmt);
  return rows;
}

void BM_AllContactGroupIdentities(benchmark::State& state) {
  auto store = contactsOf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(store->allContactGroupIdentities());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same statement (sort preference 0) without the store around it.
void BM_BareSectionQuery(benchmark::State& state) {
  auto store = contactsOf(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(bareRows(store->databasePath(),
                                      "SELECT upper(substr(COALESCE(firstname, lastname, displayname), 1, 1)) as"
                                      " primaryAlpha, identifier FROM contacts ORDER BY primaryAlpha BETWEEN 'A' AND"
                                      " 'Z' DESC, primaryAlpha, COALESCE(firstname, lastname, displayname) COLLATE"
                                      " NOCASE, firstname, lastname",
                                      nullptr));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PrefixSearch(benchmark::State& state) {
  auto store = contactsOf(state.range(0));
  const char* prefixes[] = {"A", "Ke", "mo", "Zx", "b"};
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(store->identitiesForDisplayNameSearchStringLimit(prefixes[i++ % 5], 0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_BarePrefixQuery(benchmark::State& state) {
  auto store = contactsOf(state.range(0));
  const char* patterns[] = {"A%", "Ke%", "mo%", "Zx%", "b%"};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bareRows(store->databasePath(),
                                      "SELECT identifier FROM contacts WHERE displayname LIKE ?1 OR firstname LIKE ?1"
                                      " OR lastname LIKE ?1 ORDER BY COALESCE(displayname, firstname, lastname)"
                                      " COLLATE NOCASE",
                                      patterns[i++ % 5]));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_IncomingMessage)->Arg(0)->Arg(100000);
BENCHMARK(BM_AllContactGroupIdentities)->Arg(5000);
BENCHMARK(BM_BareSectionQuery)->Arg(5000);
BENCHMARK(BM_PrefixSearch)->Arg(5000);
BENCHMARK(BM_BarePrefixQuery)->Arg(5000);

}  // namespace

int main(int argc, char** argv) {
  benchHome();
  return bench::runWithRatios(argc, argv,
                              {{"BM_IncomingMessage/100000", "BM_IncomingMessage/0", 2},
                               {"BM_AllContactGroupIdentities/5000", "BM_BareSectionQuery/5000", 3},
                               {"BM_PrefixSearch/5000", "BM_BarePrefixQuery/5000", 3}});
}
