// The buddy list and contact merging at scale.
// (1) A 5,000-buddy list in 20 groups through the contact controller's
//     presence processing into the buddy-list group, to the end of its write
//     pass, against the store's bulk presence write of the same rows in one
//     transaction.
// (2) 5,000 buddies collected into contacts (half share a mobile number with
//     the stored contacts), against bare SQLite inserts of the resulting rows
//     in one transaction; and the per-buddy cost with 500 against 5,000
//     stored contacts.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/user_name_source.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "model/log.h"
#include "model/vl_contact_controller.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_group_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "ratio_reporter.h"

namespace {

using namespace model;

class BenchHome {
 public:
  BenchHome() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "messenger-bench-contacts-XXXXXX").string();
    if (mkdtemp(tmpl.data())) home_ = tmpl;
    fnd::Paths::setHome(home_);
    setLogSink([](int, std::string_view, std::string_view) {});
  }
  // Called from main: the shared stores are gone once static destruction
  // starts.
  void tearDown() {
    VLContactController::disposeForTesting();
    VLContactController::setSeams({});
    VLDataCacheContacts::dispose();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  std::shared_ptr<VLDataCacheContacts> freshStore(const std::string& name) {
    VLContactController::disposeForTesting();
    VLDataCacheContacts::dispose();
    base::setUserNameSource([name] { return std::optional<std::string>(name); });
    std::error_code ec;
    std::filesystem::remove(fnd::Paths::documents() / ("korvi-" + name + ".db"), ec);
    return VLDataCacheContacts::defaultCache();
  }
  const std::filesystem::path& home() const { return home_; }

 private:
  std::filesystem::path home_;
};

BenchHome& benchHome() {
  static BenchHome home;
  return home;
}

std::shared_ptr<VLIdentityKIM> buddy(long i) {
  auto b = VLIdentityKIM::identityWithIdentifier("buddy" + std::to_string(i));
  b->setAvailability(i % 4 ? 1 : 5);
  b->setFirstName("First" + std::to_string(i % 977));
  b->setLastName("Last" + std::to_string(i));
  b->setStatus(VLStatusMessage::initWithText("status " + std::to_string(i)));
  return b;
}

VLPresenceBatch buddyList(long n) {
  VLPresenceBatch batch;
  batch.reserve(static_cast<size_t>(n));
  for (long i = 0; i < n; ++i) {
    batch.emplace_back(buddy(i), fnd::Dict{{vlci_labels, fnd::Array{"Group" + std::to_string(i % 20)}},
                                           {vlci_clientCapabilities, 0x8000}});
  }
  return batch;
}

// Every benchmark runs its body once untimed before measuring: a first run
// pays one-time costs (the heap growing to its working size, thousands of
// first-touch page faults, and the capability records created once per
// process) that would otherwise fall on whichever benchmark happens to run
// first, not on the work compared.

// (1) Presence processing and the write pass.
// One list through a fresh store and group; false when rows are missing.
bool buddyListPass(benchmark::State* state, long n) {
  if (state) state->PauseTiming();
  auto store = benchHome().freshStore("pass");
  auto group = VLGroupSmartKMsgr::create("Korvi! Zevavorad");
  VLContactController::Seams seams;
  seams.messengerCache = [group] { return group; };
  VLContactController::setSeams(seams);
  auto controller = VLContactController::sharedController();
  VLPresenceBatch batch = buddyList(n);
  if (state) state->ResumeTiming();
  controller->processPresenceAndGroupsForIdentitiesAsync(batch);
  group->flushWritesNow();
  fnd::RunLoop::main().runFor(fnd::Ms(0));  // the capability writes handed to the main thread
  if (state) state->PauseTiming();
  bool complete = store->numberOfBuddies() == n;
  VLContactController::setSeams({});
  if (state) state->ResumeTiming();
  return complete;
}

void BM_BuddyListPass(benchmark::State& state) {
  const long n = state.range(0);
  buddyListPass(nullptr, n);  // untimed, as every benchmark here
  for (auto _ : state) {
    if (!buddyListPass(&state, n)) state.SkipWithError("rows missing");
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// A group manager that answers from the identities themselves.
class PlainManager : public VLDataCacheMessenger {
 public:
  bool hasPendingWrites() const override { return true; }
  VLStatusMessagePtr statusMessageForIdentity(const VLIdentityPtr& i) override {
    return std::static_pointer_cast<VLIdentityIM>(i)->status();
  }
  int32_t availabilityForIdentity(const VLIdentityPtr& i) override {
    return std::static_pointer_cast<VLIdentityIM>(i)->availability();
  }
};

void bulkPresenceWrite(benchmark::State* state, const std::vector<VLIdentityIMPtr>& list) {
  if (state) state->PauseTiming();
  PlainManager manager;
  auto store = benchHome().freshStore("bulk");
  if (state) state->ResumeTiming();
  store->setAvailabilityAndStatusMessageForOpiListGroupManagerProcessingLimit(list, manager, list.size());
}

void BM_BulkPresenceWrite(benchmark::State& state) {
  const long n = state.range(0);
  std::vector<VLIdentityIMPtr> list;
  for (long i = 0; i < n; ++i) list.push_back(buddy(i));
  bulkPresenceWrite(nullptr, list);  // untimed, as every benchmark here
  for (auto _ : state) bulkPresenceWrite(&state, list);
  state.SetItemsProcessed(state.iterations() * n);
}

// (2) Merging buddies into stored contacts through the collect step.
std::string mobileNumber(long i) { return "555" + std::to_string(1000000 + i); }

class BuddySource : public VLContactDataSource {
 public:
  std::string title() const override { return "Generic IM"; }
  std::optional<fnd::Dict> contactInformationForIdentity(const VLIdentityPtr& identity) override {
    long i = std::stol(identity->rawID().substr(5));
    std::vector<VLIdentityPtr> others{identity};
    if (i % 2 == 0) {
      auto mobile = VLIdentityTelephone::identityWithIdentifier(mobileNumber(i));
      mobile->setLabel(kVLIdentityLabelMobile);
      others.push_back(mobile);
    }
    return fnd::Dict{{vlci_firstName, "First" + std::to_string(i)},
                     {vlci_lastName, "Last" + std::to_string(i)},
                     {vlci_otherIdentites, valueWithIdentities(others)}};
  }
};

std::shared_ptr<VLDataCacheContacts> storeWithContacts(long stored) {
  auto store = benchHome().freshStore("merge" + std::to_string(stored));
  VLDataCache::Transaction transaction(*store);
  for (long i = 0; i < stored; ++i) {
    auto contact = VLIdentityContact::init();
    store->addContactIdentityWithInformation(contact, fnd::Dict{{vlci_firstName, "First" + std::to_string(i)}});
    auto mobile = VLIdentityTelephone::identityWithIdentifier(mobileNumber(i));
    mobile->setLabel(kVLIdentityLabelMobile);
    store->addIdentityForContactIdentity(mobile, contact);
  }
  return store;
}

void mergeBuddies(benchmark::State* state, long n, long stored) {
  if (state) state->PauseTiming();
  BuddySource source;
  auto store = storeWithContacts(stored);
  store->buildIndexes();
  auto controller = VLContactController::sharedController();
  std::vector<VLIdentityPtr> buddies;
  for (long i = 0; i < n; ++i) buddies.push_back(VLIdentityKIM::identityWithIdentifier("buddy" + std::to_string(i)));
  if (state) state->ResumeTiming();
  {
    VLDataCache::Transaction transaction(*store);  // as one import would run
    for (const VLIdentityPtr& b : buddies) controller->collectContactWithIdentity(b, std::nullopt, &source, 1, nullptr, 0);
  }
}

// Args: buddies, stored contacts.
void BM_MergeBuddies(benchmark::State& state) {
  const long n = state.range(0), stored = state.range(1);
  mergeBuddies(nullptr, n, stored);  // untimed, as every benchmark here
  for (auto _ : state) mergeBuddies(&state, n, stored);
  state.SetItemsProcessed(state.iterations() * n);
}

// The rows the merge leaves behind, written with bare statements.
void bareMergeInserts(benchmark::State* state, long n) {
  if (state) state->PauseTiming();
  std::filesystem::path file = benchHome().home() / "bare.db";
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "CREATE TABLE contacts(id TEXT, firstname TEXT, lastname TEXT);"
               "CREATE TABLE identities(contact TEXT, identifier TEXT, label TEXT);",
               nullptr, nullptr, nullptr);
  if (state) state->ResumeTiming();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* contact = nullptr;
  sqlite3_stmt* identity = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO contacts VALUES(?,?,?)", -1, &contact, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO identities VALUES(?,?,?)", -1, &identity, nullptr);
  for (long i = 0; i < n; ++i) {
    std::string id = "VLContact:" + std::to_string(i), first = "First" + std::to_string(i),
                last = "Last" + std::to_string(i), kim = "kmsgr:buddy" + std::to_string(i) + " ;korvi";
    sqlite3_bind_text(contact, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(contact, 2, first.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(contact, 3, last.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(contact);
    sqlite3_reset(contact);
    sqlite3_bind_text(identity, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(identity, 2, kim.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(identity, 3, "home", -1, SQLITE_STATIC);
    sqlite3_step(identity);
    sqlite3_reset(identity);
  }
  sqlite3_finalize(contact);
  sqlite3_finalize(identity);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  if (state) state->PauseTiming();
  sqlite3_close(db);
  if (state) state->ResumeTiming();
}

void BM_BareMergeInserts(benchmark::State& state) {
  const long n = state.range(0);
  bareMergeInserts(nullptr, n);  // untimed, as every benchmark here
  for (auto _ : state) bareMergeInserts(&state, n);
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(BM_BuddyListPass)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BulkPresenceWrite)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MergeBuddies)->Args({5000, 5000})->Args({5000, 500})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BareMergeInserts)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  benchHome();
  int rc = bench::runWithRatios(argc, argv,
                              {{"BM_BuddyListPass/5000/iterations:3", "BM_BulkPresenceWrite/5000/iterations:3", 3},
                               {"BM_MergeBuddies/5000/5000/iterations:2", "BM_BareMergeInserts/5000/iterations:3", 20},
                               {"BM_MergeBuddies/5000/5000/iterations:2", "BM_MergeBuddies/5000/500/iterations:2", 1.5}});
  benchHome().tearDown();
  return rc;
}
