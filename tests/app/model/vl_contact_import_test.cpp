// Contact imports: the mode each request gets, dropping a request while one
// of the same source waits or runs, the last-import bookkeeping, what each
// mode collects, the first import at start-up and the start-up sync, and the
// import thread meeting the main thread (reset, presence announcements).
#include <gtest/gtest.h>

#include "contacts_test_support.h"
#include "fnd/thread.h"
#include "import_test_support.h"
#include "model/vl_contact_import_operation.h"
#include "ui/application.h"

namespace model::testing {
namespace {

// Runs contact imports on the controller's queue from two sources, a synchronous book and an
// asynchronous messenger, and checks what they leave in the store, the preferences and the posted
// notifications. A request goes from inform() to the controller, which picks a mode from the
// last-import date and queues an operation. Closing a source's gate holds its import inside the
// source, so a test can look at the queue in between. Results are read after finishImports(),
// which waits for the queue and then lets the main thread catch up.
class ContactImportTest : public ContactsTest {
 protected:
  // The two sources and the import hooks are put in place before the controller is fetched, so it
  // has them from its first use in a test.
  void SetUp() override {
    ContactsTest::SetUp();
    book = std::make_shared<FakeSyncSource>("Book");
    messenger = std::make_shared<FakeAsyncSource>("Generic IM");
    VLContactController::setSeams({.dataSources = [this] {
      return std::vector<VLContactDataSourcePtr>{book, messenger};
    }});
    installContactImports();
    controller = VLContactController::sharedController();
  }
  // The gates open first: an import still held in a source would never end, and the wait for the
  // queue would hang. The controller is let go before the base class takes down what it works
  // with.
  void TearDown() override {
    book->gate.open();
    messenger->gate.open();
    if (controller && controller->importQueue()) controller->importQueue()->waitUntilAllDone();
    drainMain();
    controller.reset();
    ContactsTest::TearDown();
  }
  // Without a value a null is stored under the source's key, which stands for never imported.
  // Otherwise the date is counted back from the test's clock, so 10 means ten seconds before now.
  void setLastImport(const VLContactDataSource& source, std::optional<double> secondsAgo) {
    fnd::Value value;
    if (secondsAgo) value = fnd::Value(fnd::Date{fnd::Clock::secondsSince2001() - *secondsAgo});
    prefs()->setObjectForUserKey(value, lastImportKeyForTitle(source.title()));
  }
  static std::shared_ptr<base::VLAppPreferences> prefs() { return base::VLAppPreferences::sharedPreferences(); }
  void inform(VLContactDataSource& source) { controller->dataSourceInformOfIdentities(source, {}); }
  // The order matters: the imports can post to the main thread until they end, so draining first
  // could leave their last posts undone.
  void finishImports() {
    controller->importQueue()->waitUntilAllDone();
    drainMain();
  }
  // Gives class, source title and mode as one text, such as "VLContactImportOperation:Book:0". A
  // running import is listed as well as the waiting ones; operations of other kinds are passed
  // over.
  std::vector<std::string> queuedTitles() {
    std::vector<std::string> titles;
    for (const auto& op : controller->importQueue()->operations()) {
      if (auto import = std::dynamic_pointer_cast<VLContactImportOperation>(op)) {
        titles.push_back(std::string(import->className()) + ":" + (import->dataSource() ? import->dataSource()->title() : "-") +
                         ":" + std::to_string(import->mode()));
      }
    }
    return titles;
  }

  std::shared_ptr<FakeSyncSource> book;
  std::shared_ptr<FakeAsyncSource> messenger;
  std::shared_ptr<VLContactController> controller;
};

// An asynchronous source gets mode 1 after any earlier import, even one a year old. For a
// synchronous one age counts: 4 hours still gives mode 1, 5 hours gives mode 0. With no earlier
// import both get mode 0.
TEST_F(ContactImportTest, ModeFollowsTheKindOfSourceAndTheLastImport) {
  const double hour = 3600;
  struct Case {
    bool asynchronous;
    std::optional<double> lastImportAgo;
    VLContactImportMode mode;
  };
  const std::vector<Case> cases = {
      {true, 365 * 24 * hour, 1}, {true, std::nullopt, 0},  {false, 3 * hour, 1},
      {false, 4 * hour, 1},       {false, 5 * hour, 0},     {false, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.asynchronous) + " " + std::to_string(c.lastImportAgo.value_or(-1)));
    // The cast gives both branches one type; the two fake classes have no conversion to each other
    // here.
    VLContactDataSource& source = c.asynchronous ? static_cast<VLContactDataSource&>(*messenger) : *book;
    setLastImport(source, c.lastImportAgo);
    EXPECT_EQ(importModeForSource(source), c.mode);
    // The queued operation carries it.
    controller->importQueue()->setSuspended(true);
    // The queue is suspended, so the operation stays there to be read. It is cancelled before the
    // queue goes on, and the queue is emptied before the next row, whose request could otherwise
    // be dropped as a repeat.
    inform(source);
    auto ops = controller->importQueue()->operations();
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(std::static_pointer_cast<VLContactImportOperation>(ops[0])->mode(), c.mode);
    ops[0]->cancel();
    controller->importQueue()->setSuspended(false);
    finishImports();
  }
  EXPECT_EQ(book->listings + messenger->listings, 0);  // cancelled before they started: nothing ran
}

TEST_F(ContactImportTest, ASecondRequestWhileOneWaitsOrRunsIsDropped) {
  book->setIdentities(3);
  messenger->setIdentities(2, "m");
  book->gate.close();
  inform(*book);
  // Without this wait the book's import might still be queued, and the next request would test the
  // waiting case instead of the running one.
  ASSERT_TRUE(book->entered.wait(1));  // the book's import runs, held in the source
  inform(*book);                        // dropped: it runs
  inform(*messenger);
  inform(*messenger);                   // dropped: it waits
  EXPECT_EQ(queuedTitles(), (std::vector<std::string>{"VLContactImportOperation:Book:0", "VLContactImportOperation:Generic IM:0"}));
  EXPECT_TRUE(controller->importOperationInProgress());
  book->gate.open();
  finishImports();
  EXPECT_FALSE(controller->importOperationInProgress());
  EXPECT_EQ(book->listings, 1);
  EXPECT_EQ(messenger->listings, 1);
  // Four requests were made, but only two imports started.
  EXPECT_EQ(notes->count(kVLContactImportOperationDidStart), 2);
  EXPECT_EQ(notes->offMainCount(kVLContactImportOperationDidStop), 2);

  inform(*messenger);  // after it finished: queued again, now in mode 1
  EXPECT_EQ(queuedTitles().size(), 1u);
  finishImports();
  EXPECT_EQ(messenger->listings, 2);
}

TEST_F(ContactImportTest, LastImportDateIsWrittenOnceAfterTheLastIdentity) {
  book->setIdentities(60);
  book->addIdentity("none-answered");  // a source answering none is skipped
  int seenWithDate = 0;
  book->onInformation = [&](const VLIdentityPtr&) {
    // Runs while the import asks for each identity. A date found here would have been written too
    // early: an import cut short would then count as done, and the next request would get mode 1
    // instead of a full import.
    if (!prefs()->objectForUserKey(lastImportKeyForTitle("Book")).isNull()) ++seenWithDate;
  };
  clock->advance(fnd::Ms(5000));
  inform(*book);
  finishImports();
  // All 61 identities are asked about, but the one without an answer isn't stored, which leaves
  // 60.
  EXPECT_EQ(book->informationAsked, 61);
  EXPECT_EQ(seenWithDate, 0);
  // The exact match works because the clock hasn't been advanced since the import ran.
  EXPECT_EQ(prefs()->objectForUserKey(lastImportKeyForTitle("Book")).asDate(), fnd::Date{fnd::Clock::secondsSince2001()});
  EXPECT_EQ(store->numberOfContactIdentities(), 60);
  EXPECT_FALSE(store->contactIdentityForIdentity(VLIdentityKIM::identityWithIdentifier("none-answered")));
  EXPECT_TRUE(store->contactIdentityForIdentity(VLIdentityKIM::identityWithIdentifier("p59")));
}

TEST_F(ContactImportTest, EachModeCollectsItsOwnIdentities) {
  book->setIdentities(5);
  inform(*book);
  finishImports();
  ASSERT_EQ(book->informationAsked, 5);

  // Mode 1: the identities new to the store, plus the changed ones.
  book->addIdentity("new1");
  book->addIdentity("new2");
  book->setUpdated({"p1"});
  // Three hours is recent enough for mode 1. After five the book would be imported in full again,
  // with all 7 identities asked about instead of 3.
  clock->advance(fnd::Ms(3 * 3600 * 1000));
  book->informationAsked = 0;
  inform(*book);
  finishImports();
  EXPECT_EQ(book->informationAsked, 3);
  // The 5 from the first import plus new1 and new2; p1 is updated in place.
  EXPECT_EQ(store->numberOfContactIdentities(), 7);

  // Mode 2 collects only the changed ones; an unknown mode nothing, and the
  // last import stays as it was.
  clock->advance(fnd::Ms(1000));
  struct Case {
    VLContactImportMode mode;
    bool dateMoves;
  };
  for (const Case& c : {Case{2, true}, Case{7, false}}) {
    SCOPED_TRACE(c.mode);
    // Puts the date back in each pass. Otherwise the mode 2 pass would leave it at the present
    // time, and a wrong write in the mode 7 pass would store the same value and go unnoticed.
    setLastImport(*book, 10);
    auto before = prefs()->objectForUserKey(lastImportKeyForTitle("Book"));
    book->informationAsked = 0;
    int listings = book->listings;
    // Built by hand because a request through inform() would have its mode chosen from the
    // last-import date.
    auto op = VLContactImportOperation::importOperationForDataSourceInMode(book, c.mode);
    controller->importQueue()->add(op);
    finishImports();
    EXPECT_EQ(book->listings, listings);
    EXPECT_EQ(book->informationAsked, 0);
    EXPECT_EQ(prefs()->objectForUserKey(lastImportKeyForTitle("Book")) != before, c.dateMoves);
  }
}

TEST_F(ContactImportTest, FullImportKeepsTheDeviceAwakeAndACancelledImportDoesNothing) {
  book->setIdentities(2);
  book->gate.close();
  inform(*book);
  ASSERT_TRUE(book->entered.wait(1));
  // The import is held in the source, so the main thread can run what was posted at its start
  // before the flag is read.
  drainMain();
  EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());
  controller->importQueue()->operations().front()->cancel();  // started: runs to its end
  book->gate.open();
  finishImports();
  EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
  EXPECT_EQ(store->numberOfContactIdentities(), 2);

  auto op = VLContactImportOperation::importOperationForDataSourceInMode(book, 0);
  op->cancel();
  controller->importQueue()->add(op);
  finishImports();
  // Still the one listing of the first import: an operation cancelled before it is queued never
  // reaches the source.
  EXPECT_EQ(book->listings, 1);
  EXPECT_EQ(op->description().find("<VLContactImportOperation:0x"), 0u);
  EXPECT_NE(op->description().find(" Book>"), std::string::npos);
  // Equality goes by source and not by mode: 0 equals 2 here, and a start-up sync of the book
  // equals its import, while the messenger's import differs.
  EXPECT_TRUE(op->isEqual(*VLContactImportOperation::importOperationForDataSourceInMode(book, 2)));
  EXPECT_TRUE(op->isEqual(VLContactOperationStartupSync(book, 0)));
  EXPECT_FALSE(op->isEqual(*VLContactImportOperation::importOperationForDataSourceInMode(messenger, 0)));
}

TEST_F(ContactImportTest, FirstStartImportsSetsTheFlagAndLaterStartsOnlySync) {
  book->setIdentities(4);
  messenger->setIdentities(3, "m");
  controller->shouldStartInitialImport();
  auto initial = std::dynamic_pointer_cast<VLContactOperationInitialImport>(controller->initialMetaOperation());
  ASSERT_TRUE(initial);
  EXPECT_TRUE(initial->ready());  // ready once its imports are queued
  // Two sources exist, but only the synchronous book is imported at once, so there is one import
  // to wait for.
  EXPECT_EQ(initial->dependencies().size(), 1u);
  finishImports();
  EXPECT_EQ(book->listings, 1);
  EXPECT_EQ(messenger->listings, 0);  // asynchronous sources import when they inform
  EXPECT_TRUE(prefs()->boolForUserKey(kVLInitialImportStatusKey));
  EXPECT_EQ(notes->count(kVLContactInitialImportCompletedNotification), 1);
  // Looks into the database file itself, as the index doesn't show in what the store returns.
  RawDatabase db(store->databasePath());
  EXPECT_EQ(db.column("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name='identity_index'"),
            std::vector<std::string>{"1"});

  // The next start runs the start-up sync only.
  VLContactController::setInitialImportHandler(startInitialImport);
  // The flag is now set, so this launch must neither list the book again nor announce a second
  // first import; both counts stay at 1.
  fnd::NotificationCenter::defaultCenter().post(kVLApplicationDidFinishLaunching, nullptr);
  finishImports();
  EXPECT_EQ(notes->count(kVLContactStartupSyncCompletedNotification), 1);
  EXPECT_EQ(book->listings, 1);
  EXPECT_EQ(notes->count(kVLContactInitialImportCompletedNotification), 1);
}

TEST_F(ContactImportTest, TheFirstImportWaitsForItsReadiness) {
  auto initial = std::make_shared<VLContactOperationInitialImport>();
  controller->importQueue()->add(initial);
  controller->importQueue()->add([] {});  // the queue runs on past it
  // One operation left means the empty block has run and only the unready import remains. The time
  // limit turns a stuck queue into a failed check instead of a hang.
  EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return controller->importQueue()->pending() == 1; }, fnd::Ms(5000)));
  EXPECT_FALSE(initial->isExecuting() || initial->isFinished());
  // The checks above don't end the test when they fail, so this line is still reached; TearDown()
  // waits for the whole queue and needs the operation to finish.
  initial->setReady(true);
  finishImports();
  EXPECT_TRUE(initial->isFinished());
  EXPECT_EQ(notes->count(kVLContactInitialImportCompletedNotification), 1);
}

// The book has a last import of a minute ago in the first pass, yet it is listed because the store
// is empty. In the second pass the store holds its 4 identities and the book is left alone.
TEST_F(ContactImportTest, StartUpImportsASourceAgainOnlyForAnEmptyStore) {
  book->setIdentities(4);
  setLastImport(*book, 60);
  struct Case {
    bool storeEmpty;
    int listings;
  };
  // The first pass fills the store, so the second finds it non-empty.
  for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
    SCOPED_TRACE(c.storeEmpty);
    ASSERT_EQ(store->numberOfUniqueIdentities() == 0, c.storeEmpty);
    // The first pass sets this flag, and with it set the second pass would skip the initial import
    // and test nothing.
    prefs()->setBoolForUserKey(false, kVLInitialImportStatusKey);
    int before = book->listings;
    controller->shouldStartInitialImport();
    finishImports();
    EXPECT_EQ(book->listings - before, c.listings);
    EXPECT_TRUE(prefs()->boolForUserKey(kVLInitialImportStatusKey));
  }
}

TEST_F(ContactImportTest, ResetDuringAnImportAndThePresenceWaitBothComplete) {
  book->setIdentities(3);
  book->gate.close();
  inform(*book);
  inform(*messenger);
  ASSERT_TRUE(book->entered.wait(1));
  // The reset cancels the waiting import and waits for the running one,
  // turning the main loop while it does; the import ends on its own.
  auto opener = fnd::Thread::start("opener", [this] {
    while (!controller->importOperationInProgress()) std::this_thread::yield();
    // Has to come from a second thread: the main one is inside messengerWillReset(), waiting for
    // the very import this gate holds.
    book->gate.open();
  });
  controller->messengerWillReset();
  opener->join();
  EXPECT_FALSE(controller->importOperationInProgress());
  EXPECT_NE(controller->importQueue(), nullptr) << "a fresh queue for the imports asked after the reset";
  // The messenger's import was still waiting behind the book's when the reset cancelled it, so its
  // source was never asked.
  EXPECT_EQ(messenger->listings, 0);
  controller->shouldStartInitialImport();
  // Called straight after a first import was asked for, with no wait in between; a queue must
  // still be there afterwards for the operation below.
  controller->resetInstance();
  ASSERT_TRUE(controller->importQueue());

  // The presence-events operation posts on the main thread and waits for it.
  auto op = std::make_shared<VLContactOperationInstantMessageProcessEvents>(controller);
  op->setUserInfoDictionary({{buddy("bob", 1), fnd::Dict{}}});
  EXPECT_EQ(op->userInfoDictionary().size(), 1u);
  controller->importQueue()->add(op);
  // The operation waits for the main thread while the main thread waits here. This ends only
  // because the wait lets main-thread work run.
  controller->importQueue()->waitUntilAllDone();
  EXPECT_TRUE(op->isFinished());
  EXPECT_EQ(notes->count(kVLContactPresenceValuesChangedNotification), 1);
  EXPECT_EQ(notes->offMainCount(kVLContactPresenceValuesChangedNotification), 0);
}

}  // namespace
}  // namespace model::testing
