// The first import of a large device address book: N people (two telephone
// numbers and one instant-message address each) read from the book's file
// through the connector and collected into contacts by an import operation,
// against writing the same contacts and identities straight through the
// store's insert operations in the same transactions; and the per-person
// cost of an import of 10,000 people against one of 1,000.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ab/address_book.h"
#include "base/app_preferences.h"
#include "base/user_name_source.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "model/log.h"
#include "model/vl_connector_apple_ab.h"
#include "model/vl_contact_controller.h"
#include "model/vl_contact_import_operation.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_identity_address_book.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "ratio_reporter.h"

namespace {

using namespace model;

// Builds deterministic address books and empty stores under one scratch folder, so that an import
// through the connector and plain store inserts work on the same people. Both benchmarks take a
// fresh store per iteration with the clock stopped, then time only the writing. The controller,
// the cache, the seams and the user name are process-wide state, so the benchmarks rely on
// freshStore() clearing the previous run's before they install their own. main creates the one
// instance first and tears it down after the last run.
class BenchHome {
 public:
  // Prefers the memory-backed /dev/shm, which keeps disk speed out of the timings. mkdtemp
  // rewrites the X's in place, so tmpl holds the real folder name afterwards. The empty log sinks
  // keep log output out of the measured time.
  BenchHome() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                               : std::filesystem::temp_directory_path();
    std::string tmpl = (base / "messenger-bench-imports-XXXXXX").string();
    if (mkdtemp(tmpl.data())) home_ = tmpl;
    fnd::Paths::setHome(home_);
    setLogSink([](int, std::string_view, std::string_view) {});
    ab::setLogSink([](std::string_view) {});
  }
  // Drops the controller, the seams and the cache before deleting the folder their files live in.
  void tearDown() {
    VLContactController::disposeForTesting();
    VLContactController::setSeams({});
    VLConnectorAppleAB::setSeams({});
    VLDataCacheContacts::dispose();
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  // The old controller and cache go first, then the user name changes and that user's database
  // file is deleted, and only then is the cache asked for again. A file that does not exist yet is
  // no error here.
  std::shared_ptr<VLDataCacheContacts> freshStore(const std::string& name) {
    VLContactController::disposeForTesting();
    VLDataCacheContacts::dispose();
    base::setUserNameSource([name] { return std::optional<std::string>(name); });
    std::error_code ec;
    std::filesystem::remove(fnd::Paths::documents() / ("korvi-" + name + ".db"), ec);
    return VLDataCacheContacts::defaultCache();
  }
  // A book of n people, written once.
  std::filesystem::path book(long n) {
    auto path = home_ / ("book-" + std::to_string(n) + ".json");
    if (std::filesystem::exists(path)) return path;
    ab::AddressBook book(path);
    for (long i = 0; i < n; ++i) book.addPerson(person(i));
    book.save();
    return path;
  }
  // Depends on i alone, so both benchmarks get identical people. Person 1000 is First23 Last1000
  // (1000 % 977 = 23) with numbers ending in 1001000 and the address user1000. First names repeat,
  // but last names, numbers and addresses do not.
  static ab::Person person(long i) {
    ab::Person p;
    p.firstName = "First" + std::to_string(i % 977);
    p.lastName = "Last" + std::to_string(i);
    p.phones.add(ab::kLabelMobile, "+1 555 " + std::to_string(1000000 + i));
    p.phones.add(ab::kLabelHome, "+1 556 " + std::to_string(1000000 + i));
    p.instantMessage.add(ab::kLabelHome, ab::InstantMessageAddress{ab::kServiceKorvi, "user" + std::to_string(i)});
    return p;
  }

 private:
  std::filesystem::path home_;
};

BenchHome& benchHome() {
  static BenchHome home;
  return home;
}

void BM_FirstImport(benchmark::State& state) {
  const long n = state.range(0);
  auto path = benchHome().book(n);
  VLConnectorAppleAB::setSeams({[path] { return ab::AddressBook::openAt(path); }, {}, {}, {}});
  base::VLAppPreferences::sharedPreferences()->setConnectorAppleABActive(true);
  for (auto _ : state) {
    state.PauseTiming();
    auto store = benchHome().freshStore("import" + std::to_string(n));
    auto connector = std::make_shared<VLConnectorAppleAB>();
    // Must come after freshStore(), which disposes the previous controller, and before
    // sharedController() is called.
    VLContactController::setSeams({.dataSources = [connector] { return std::vector<VLContactDataSourcePtr>{connector}; }});
    auto controller = VLContactController::sharedController();
    auto operation = VLContactImportOperation::importOperationForDataSourceInMode(connector, 0);
    state.ResumeTiming();
    operation->main();
    state.PauseTiming();
    // Checked off the clock: every person has distinct identities, so n people must give exactly n
    // contacts.
    if (store->numberOfContactIdentities() != n) state.SkipWithError("contacts missing");
    VLContactController::setSeams({});
    state.ResumeTiming();
  }
  // Counting people as items gives a per-person rate, which makes runs of different sizes
  // comparable.
  state.SetItemsProcessed(state.iterations() * n);
}

// The same contacts and identities, written with the store's inserts.
void BM_StoreInserts(benchmark::State& state) {
  const long n = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    auto store = benchHome().freshStore("inserts" + std::to_string(n));
    store->buildIndexes();
    state.ResumeTiming();
    // One transaction per batch, closed at the end of each pass. With 10 people and batches of 4
    // the ranges would be 0-3, 4-7 and 8-9.
    for (long start = 0; start < n; start += long(kVLImportBatchSize)) {
      VLDataCache::Transaction transaction(*store);
      for (long i = start; i < std::min(n, start + long(kVLImportBatchSize)); ++i) {
        ab::Person p = BenchHome::person(i);
        // Identifiers start at 1, so person 0 is stored under "1".
        auto reference = VLIdentityAppleAB::identityWithIdentifier(std::to_string(i + 1));
        std::vector<VLIdentityPtr> others;
        for (const auto& entry : p.phones.entries()) others.push_back(VLIdentityTelephone::identityWithIdentifier(entry.value));
        others.push_back(VLIdentityKIM::identityWithIdentifier(p.instantMessage.valueAtIndex(0).username));
        fnd::Dict info{{vlci_primaryID, fnd::Value(reference)},
                       {vlci_firstName, fnd::Value(p.firstName)},
                       {vlci_lastName, fnd::Value(p.lastName)},
                       {vlci_otherIdentites, valueWithIdentities(others)}};
        auto contact = VLIdentityContact::init();
        store->addContactIdentityWithInformation(contact, info);
        store->addIdentityForContactIdentity(reference, contact);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
}

// The fixed iteration count becomes part of the reported name, which the ratio table in main must
// match exactly.
BENCHMARK(BM_FirstImport)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StoreInserts)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  benchHome();
  int rc = bench::runWithRatios(argc, argv,
                                {{"BM_FirstImport/10000/iterations:2", "BM_StoreInserts/10000/iterations:2", 2.5},
                                 {"BM_FirstImport/10000/iterations:2", "BM_FirstImport/1000/iterations:2", 1.5}});
  benchHome().tearDown();
  return rc;
}
