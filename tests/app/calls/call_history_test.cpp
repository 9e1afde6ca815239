/*
 * Feeds hand-made call records through an observable list into the history controller and checks
 * the grouped rows that come out. A shared fixture owns the record list, the loading flag and the
 * delegate, so a test drives the controller by setting an observable and then reads the rows the
 * delegate was given. New rows arrive within the set call itself, while the loading notice needs a
 * turn of the run loop. Later tests pass such rows to a table cell to check its text, colours and
 * layout, and wire a history to a media controller's own source.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "calls/vl_call_history_controller.h"
#include "fnd/run_loop.h"
#include "model/vl_identity_telephone.h"
#include "ui/text_measurer.h"

namespace {

using calls::KMediaCallRecord;
using calls::KMediaCallRecordPtr;
using calls::VLCallHistoryController;
using calls::VLCallHistoryRecordPtr;

// Builds a record from the numbered string fields the call log uses: 4 is the caller, 5 the
// recipient, 15 the time in seconds, and 16003 to 16005 the direction, call type and media. The
// defaults give a PC2PC call without video at time 0.
KMediaCallRecordPtr historyRecord(const char* id, const char* from, const char* to, const char* type,
                                  const char* call = "PC2PC", const char* media = "", const char* when = "0") {
  return KMediaCallRecord::initWithIDAndKMSGFieldsFromDictionary(
      id, {{"4", from}, {"5", to}, {"16003", type}, {"16004", call}, {"16005", media}, {"15", when}});
}

struct HistoryDelegate : calls::VLCallHistoryControllerDelegate {
  void didBeginLoadingCallRecords() override { ++loadingStarts; }
  void callHistoryControllerDidUpdate(VLCallHistoryController&, const std::vector<VLCallHistoryRecordPtr>& r) override {
    // Copies the list, so a test can go on using these rows after the controller regroups or is
    // released.
    rows = r;
    ++updates;
  }
  int loadingStarts = 0;
  int updates = 0;
  std::vector<VLCallHistoryRecordPtr> rows;
};

class CallHistoryTest : public ::testing::Test {
 protected:
  std::shared_ptr<VLCallHistoryController> makeController() {
    calls::VLCallHistorySource source;
    // The source holds plain pointers to the fixture's observables, so those must outlive the
    // controller. Tests keep the controller in a local, which goes first.
    source.callRecords = &records;
    source.loadingCallRecords = &loading;
    source.deviceFeatures = [this] { return features; };
    source.contactForIdentity = [this](const model::VLIdentityPtr&) {
      // Counts the lookups and finds no contact, so rows fall back on the bare identity.
      ++contactLookups;
      return model::VLContactPtr();
    };
    auto controller = VLCallHistoryController::create(source);
    // The delegate is attached after creation, so the grouping done while creating is not reported
    // to it and updates starts at 0.
    controller->setDelegate(&delegate);
    return controller;
  }

  fnd::Observable<std::vector<KMediaCallRecordPtr>> records;
  fnd::Observable<bool> loading{false};
  // Bit 2 is what lets video calls into the list: with 1 alone they are hidden.
  int features = 1 | 2;
  int contactLookups = 0;
  HistoryDelegate delegate;
};

TEST_F(CallHistoryTest, GroupsByPartyCallTypeAndMissedInTheOrderMet) {
  auto controller = makeController();
  // Records 1, 3 and 5 form the missed row, 2 and 4 the answered one, 6 the phone row and 7 the
  // missed video row; 8 is dropped. That makes four rows, each placed where its first record was
  // met.
  records.set({
      historyRecord("1", "bob", "ann", "MISSED", "PC2PC", "", "100"),
      historyRecord("2", "bob", "ann", "INCOMING", "PC2PC", "", "110"),
      historyRecord("3", "bob", "ann", "MISSED", "PC2PC", "", "300"),
      historyRecord("4", "ann/1", "bob/3", "OUTGOING", "PC2PC", "", "120"),  // shares the answered row
      historyRecord("5", "bob", "ann", "MISSED", "PC2PC", "", "200"),
      historyRecord("6", "ann", "+14085551212", "OUTGOING", "PC2PSTN"),
      historyRecord("7", "bob", "ann", "MISSED", "PC2PC", "AV"),  // a missed video call: its own row
      historyRecord("8", "bob", "ann", "SOMETHING"),              // no direction: not shown
  });
  ASSERT_EQ(delegate.rows.size(), 4u);
  const auto& missed = delegate.rows[0];
  EXPECT_EQ(missed->callRecordType, 1);
  EXPECT_EQ(missed->callRecords.size(), 3u);
  EXPECT_EQ(missed->remoteIdentity->rawID(), "bob");
  EXPECT_EQ(missed->localIdentity->rawID(), "ann");
  // The missed calls come at 100, 300 and 200, so taking either the first or the last record's
  // date would fail here. The subtracted number is the seconds between the starts of 1970 and
  // 2001.
  EXPECT_DOUBLE_EQ(missed->latestRecordDate.secondsSince2001, 300 - 978307200.0);
  EXPECT_EQ(delegate.rows[1]->callRecordType, 0);
  EXPECT_EQ(delegate.rows[1]->callRecords.size(), 2u) << "the parties' resources do not part a row";
  // Record 4 is outgoing, so its other party is the recipient, bob/3, which has to be cut to bob
  // to match the caller of record 2.
  EXPECT_EQ(delegate.rows[1]->remoteIdentity->rawID(), "bob");
  EXPECT_TRUE(std::dynamic_pointer_cast<model::VLIdentityTelephone>(delegate.rows[2]->remoteIdentity));
  EXPECT_EQ(delegate.rows[3]->callRecords.front()->callType(), calls::KMediaCallTypePC2PCVideo);
  // One lookup per row, not per record: eight records went in and four rows came out.
  EXPECT_EQ(contactLookups, 4);
  EXPECT_EQ(controller->callRecords().size(), 4u);
}

TEST_F(CallHistoryTest, ACallToTheUsersNumberFromAMessengerUserIsAPhoneRowOfThatUser) {
  auto controller = makeController();
  // The call is incoming, so the other party is the caller ann, although the recipient is a phone
  // number. The second record has the same caller but another call type and therefore gets its own
  // row.
  records.set({historyRecord("1", "ann/1", "+14155550100", "INCOMING", "PC2PSTN", "", "100"),
               historyRecord("2", "ann/1", "bob", "INCOMING", "PC2PC", "", "90")});
  ASSERT_EQ(delegate.rows.size(), 2u) << "the phone call is not dropped";
  EXPECT_EQ(delegate.rows[0]->callRecords.front()->callType(), calls::KMediaCallTypePC2PSTN);
  EXPECT_EQ(delegate.rows[0]->remoteIdentity->rawID(), "ann");
  EXPECT_FALSE(std::dynamic_pointer_cast<model::VLIdentityTelephone>(delegate.rows[0]->remoteIdentity));
}

TEST_F(CallHistoryTest, HidesVideoCallsWithoutTheVideoFeature) {
  features = 1;
  auto controller = makeController();
  records.set({historyRecord("1", "bob", "ann", "MISSED", "PC2PC", "AV"),
               historyRecord("2", "bob", "ann", "INCOMING", "PC2PC")});
  ASSERT_EQ(delegate.rows.size(), 1u);
  EXPECT_EQ(delegate.rows[0]->callRecords.front()->callType(), calls::KMediaCallTypePC2PC);
}

TEST_F(CallHistoryTest, FollowsTheListUntilReleasedAndTellsWhenLoadingBegins) {
  records.set({historyRecord("1", "bob", "ann", "INCOMING")});
  auto controller = makeController();
  EXPECT_EQ(controller->callRecords().size(), 1u);  // grouped at creation
  // This is the first change after the delegate was attached, hence a count of 1 below. An empty
  // list is reported like any other.
  records.set({});
  EXPECT_TRUE(delegate.rows.empty());
  EXPECT_EQ(delegate.updates, 1);

  loading.set(true);
  EXPECT_EQ(delegate.loadingStarts, 0);  // told on a later turn
  // A run of zero milliseconds is enough to deliver the queued notice.
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(delegate.loadingStarts, 1);
  loading.set(false);

  // This drops the test's only reference. The record set next must reach no observer, so the count
  // stays at 1.
  controller.reset();
  records.set({historyRecord("2", "bob", "ann", "INCOMING")});
  EXPECT_EQ(delegate.updates, 1);
}

}  // namespace

#include "calls/vl_call_history_table_view_cell.h"

namespace {

TEST_F(CallHistoryTest, CellsNameTheRowColourMissedCallsAndShowTheCallType) {
  auto controller = makeController();
  records.set({historyRecord("1", "bob", "ann", "MISSED"), historyRecord("2", "bob", "ann", "MISSED"),
               historyRecord("3", "bob", "ann", "MISSED"), historyRecord("4", "bob", "ann", "INCOMING"),
               historyRecord("5", "ann", "+14085551212", "OUTGOING", "PC2PSTN")});
  ASSERT_EQ(delegate.rows.size(), 3u);
  auto cell = calls::VLCallHistoryTableViewCell::create();
  // One cell is given three rows in turn, as a table reuses cells, so setRecord must also undo
  // what the row before left: the count in brackets and the red colour.
  cell->setRecord(delegate.rows[0]);
  EXPECT_EQ(cell->identityLabel()->text(), "bob (3)");
  EXPECT_EQ(cell->identityLabel()->textColor(), ui::Color::red());
  cell->setRecord(delegate.rows[1]);
  EXPECT_EQ(cell->identityLabel()->text(), "bob");
  EXPECT_EQ(cell->identityLabel()->textColor(), ui::Color::black());
  cell->setRecord(delegate.rows[2]);
  EXPECT_EQ(cell->identityLabel()->text(), "+1 (408) 555-1212");  // the number as a telephone identity shows it
  EXPECT_EQ(cell->identityLabel()->frame(), ui::Rect(56, 2, 228, 22));
  // The image starts at 158, which is the time label's left edge 56 plus its width 94 plus a gap
  // of 8.
  EXPECT_EQ(cell->callTypeImage()->frame(), ui::Rect(158, 24, 21, 21));

  // The longest short date and time fits the 94-point time label whole.
  records.set({historyRecord("6", "bob", "ann", "INCOMING", "PC2PC", "", "1700000000")});
  ASSERT_EQ(delegate.rows.size(), 1u);
  cell->setRecord(delegate.rows[0]);
  const ui::Label& time = *cell->timeLabel();
  EXPECT_EQ(time.frame(), ui::Rect(56, 24, 94, 22));
  const ui::Font drawn = time.fontForWidth(time.bounds().width());
  // Shrinking is demanded only if the text is too wide at the label's own font. The two checks
  // after it hold either way: the drawn font is not below the minimum and its text fits.
  if (ui::TextMeasurer::shared().width(time.text(), time.font()) > time.bounds().width()) {
    EXPECT_LT(drawn.pointSize(), 11) << time.text();
  }
  EXPECT_GE(drawn.pointSize(), calls::kTimeLabelMinimumFontSize);
  EXPECT_LE(ui::TextMeasurer::shared().width(time.text(), drawn), time.bounds().width());
}

}  // namespace

#include "calls/kmedia_account.h"
#include "calls/kmedia_controller.h"

namespace {

TEST(KMediaControllerParts, TheVoiceAccountAndTheCallLogLoaderFillTheSlotsAndRecentsFollowTheRecords) {
  auto controller = calls::KMediaController::createWithVoiceAccountAndCallLog();
  EXPECT_TRUE(std::dynamic_pointer_cast<calls::KMediaAccount>(controller->userAccount()));
  EXPECT_TRUE(std::dynamic_pointer_cast<calls::KMediaCallRecordLoader>(controller->callRecordLoader()));
  auto source = controller->callHistorySource();
  // The history must also group without a contact lookup, so the function is left empty.
  source.contactForIdentity = nullptr;
  auto history = VLCallHistoryController::create(source);
  // This loader has no controller and serves as the sender argument of the callback, so records
  // arrive without a request being made.
  auto loader = calls::KMediaCallRecordLoader::initWithMediaController(nullptr);
  controller->recordLoaderDidUpdateCallRecords(
      *loader, std::vector<KMediaCallRecordPtr>{historyRecord("1", "bob", "ann", "INCOMING")});
  EXPECT_EQ(history->callRecords().size(), 1u);
  controller->clearCallRecords();
  EXPECT_TRUE(history->callRecords().empty());
}

}  // namespace
