// Whole transfers through the web-service client polling the messenger
// double, the backend's file-transfer steps and the relay client against the
// file relay double: a document sent, a photo received, and downloads cut or
// stalled midway.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "file_relay_double/file_relay_double.h"
#include "fnd/clock.h"
#include "fnd/paths.h"
#include "messaging/vl_backend_conversions.h"
#include "messaging/vl_backend_file_transfers.h"
#include "support/service_fixture.h"
#include "ui/image.h"
#include "support/test_common.h"

namespace messaging_test {
namespace {

using messaging::testing::transferFiles;
using messaging::testing::korvi;

using model::VLInstantMessageDocumentPtr;


// Hands the file-transfer notifications to the backend's steps, as the
// backend does.
class Forwarder : public KMServiceDelegate {
 public:
  // Shares ownership of the steps, so they live at least as long as the forwarder.
  explicit Forwarder(std::shared_ptr<VLBackendFileTransfers> steps) : steps_(std::move(steps)) {}
  void messengerServiceDidReceiveFileTransferInviteFromIdentityToSessionIdFilesIsEcho(
      KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sid, const fnd::Value& files,
      bool echo) override {
    steps_->didReceiveInvite(from, to, sid, files, echo);
  }
  // Only an accept arrives through this callback, so the answer handed on is fixed.
  void messengerServiceDidReceiveFileTransferAcceptFromIdentityToSessionIdIsEcho(
      KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sid, bool echo) override {
    steps_->didReceiveAnswer(kVLFileTransferAccepted, from, to, sid, echo);
  }
  // The file name and type are dropped: the steps find the item by its session ID and need just
  // the token besides.
  void messengerServiceDidReceiveOutgoingFileTransferFromIdentityToSessionIdFileNameTypeToken(
      KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sid, const std::string&, long,
      const std::string& token) override {
    steps_->didReceiveOutgoingTransfer(from, to, sid, token);
  }
  // Unlike the outgoing case, the file name and relay address go along with the token; only the
  // type is left out.
  void messengerServiceDidReceiveIncomingFileTransferFromIdentityToSessionIdFileNameTypeRelayServerToken(
      KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sid,
      const std::string& fileName, long, const std::string& relay, const std::string& token) override {
    steps_->didReceiveIncomingTransfer(from, to, sid, fileName, relay, token);
  }
  void messengerServiceDidTimeoutOnFileTransferInit(KMService&, const std::string& sid) override {
    steps_->didTimeoutOnFileTransferInit(sid);
  }

 private:
  std::shared_ptr<VLBackendFileTransfers> steps_;
};

// Joins the real parts into one chain: the client polls the messenger double, the forwarder passes
// its notifications to the steps, and the steps drive the relay client against the relay double.
// The items map plays the conversation store, keyed by session ID, and the tests watch the status
// of the items in it.
class FileTransferFlow : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    startSession();
    // The messenger double and the client are given the same relay host, so a transfer ends at the
    // relay whose files the tests control and inspect.
    double_->setFileTransferKnobs({.relayHost = relay.host()});
    client_->setRelayServerIpAddress(relay.host());
    relayClient = KMFileTransferService::initWithCookies(fnd::Dict{});
    steps = std::make_shared<VLBackendFileTransfers>();
    VLFileTransferSeams seams;
    seams.fileTransferWithSessionID = [this](const std::string& sid) {
      // Uses find rather than operator[], so asking for an unknown session gives null and leaves
      // no empty entry behind.
      auto it = items.find(sid);
      return it == items.end() ? nullptr : it->second;
    };
    seams.addDocumentMessageForContactWithIdentity = [this](const VLInstantMessageDocumentPtr& item,
                                                            const model::VLIdentityPtr&) {
      // An invite received during a poll puts its item here, which is how offered() gets hold of
      // it.
      items[item->sessionID().value_or("")] = item;
    };
    steps->setSeams(seams);
    steps->setServices(client_, relayClient);
    relayClient->setDelegate(steps);
    // The fixture keeps its own references to the forwarder and the steps, so both delegates stay
    // alive for the whole test however the services hold them.
    forwarder = std::make_shared<Forwarder>(steps);
    client_->setDelegate(forwarder);
  }
  void TearDown() override {
    relayClient.reset();
    ServiceFixture::TearDown();
  }
  // One poll, its notifications handled.
  void poll() {
    client_->requestNotificationsWithMaxCount(100);
    // A failed ASSERT leaves only this helper, not the test that called it; the test is still
    // marked as failed.
    ASSERT_TRUE(waitForIdleQueue());
    // A run of zero length handles what the poll has queued on the main loop, without waiting for
    // anything later.
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }
  // Puts the bytes on the relay under "tokP", has bob offer them under the same token, and polls
  // so that the invite becomes an item. Returns null if no item came, which callers must check. It
  // uses EXPECT because ASSERT needs a function that returns void.
  VLInstantMessageDocumentPtr offered(const std::string& bytes, const char* name) {
    EXPECT_TRUE(relay.putFile("tokP", bytes));
    std::string sid = double_->offerFile("bob", name, static_cast<int64_t>(bytes.size()), "tokP");
    poll();
    return items.count(sid) ? items[sid] : nullptr;
  }

  // Declared first and therefore destroyed last, after the steps and the relay client that talk to
  // it.
  file_relay_double::FileRelayDouble relay;
  std::map<std::string, VLInstantMessageDocumentPtr> items;
  std::shared_ptr<KMFileTransferService> relayClient;
  std::shared_ptr<VLBackendFileTransfers> steps;
  std::shared_ptr<Forwarder> forwarder;
};

TEST_F(FileTransferFlow, ADocumentIsSent) {
  std::string bytes(200000, 'd');
  std::filesystem::path file = fnd::Paths::home() / "report.pdf";
  std::ofstream(file, std::ios::binary) << bytes;
  auto item = model::VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal(
      "report.pdf", static_cast<uint32_t>(bytes.size()), vlIdentityForKMIdentity(korvi("ann")),
      vlIdentityForKMIdentity(korvi("bob")), true);
  item->setPath(file.string());
  steps->sendFileTransferInvitation(item);
  ASSERT_TRUE(item->sessionID());
  // The session ID exists only once the invitation is sent, so the item can be filed no earlier.
  // It must be there before the next poll, whose notifications are matched to items by that ID.
  items[*item->sessionID()] = item;
  ASSERT_TRUE(waitForIdleQueue());
  EXPECT_EQ(item->status(), kVLFileTransferOffered);
  poll();  // bob accepts; we ask to send
  EXPECT_EQ(item->status(), kVLFileTransferAccepted);
  poll();  // the token arrives; the upload starts
  // The upload runs against the relay double on its own time, so the status is awaited rather than
  // checked at once.
  ASSERT_TRUE(waitFor([&] { return item->status() == kVLFileTransferComplete; }));
  EXPECT_EQ(relay.fileContents("tok-" + *item->sessionID()), bytes);
}

TEST_F(FileTransferFlow, APhotoIsReceived) {
  // A real PNG of 40 by 30, hence 1200 pixels, because the test goes on to decode the picture and
  // check its width.
  std::vector<uint8_t> png = ui::Image::fromPixels(40, 30, std::vector<uint32_t>(1200, 0xff00ff00u)).encodePNG();
  auto item = offered(std::string(png.begin(), png.end()), "holiday.png");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->status(), kVLFileTransferOffered);
  steps->sendResponseForDocument(true, item);
  ASSERT_TRUE(waitForIdleQueue());
  EXPECT_EQ(client_->fileTransferInitTimerCount(), 1u);  // the accept got an empty reply
  poll();  // the incoming transfer: receive and download
  ASSERT_TRUE(waitFor([&] { return item->status() == kVLFileTransferComplete; }));
  // The timer started by the accept is gone once the incoming transfer has arrived, so nothing is
  // left to time the finished item out.
  EXPECT_EQ(client_->fileTransferInitTimerCount(), 0u);
  // The item was created from the invite alone, so this cast also checks that an offer named like
  // a picture becomes a photo item.
  auto photo = std::dynamic_pointer_cast<model::VLInstantMessagePhoto>(item);
  ASSERT_TRUE(photo);
  // The image is set separately from the status and may come after Complete, so it needs a wait of
  // its own.
  ASSERT_TRUE(waitFor([&] { return static_cast<bool>(photo->image()); })) << "the picture follows";
  EXPECT_EQ(photo->image().pixelWidth(), 40);
}

TEST_F(FileTransferFlow, ACutOrStalledDownloadFailsOrTimesOutLeavingNoFile) {
  // Created before any transfer starts, so the time-out follows this clock and a minute can pass
  // at once.
  fnd::ManualClock clock;
  struct Case {
    const char* name;
    file_relay_double::Knobs knobs;
    int32_t status;
  };
  const Case cases[] = {
      {"cut", {.cutAfter = 50000}, kVLFileTransferFailed},
      {"stall", {.stallAfter = 50000}, kVLFileTransferTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counted afresh for each case, since the check is that the failed download adds no file, not
    // that there are none.
    const size_t before = transferFiles();  // completed downloads of other tests stay
    relay.setKnobs(c.knobs);
    auto item = offered(std::string(300000, 'x'), "notes.txt");
    ASSERT_TRUE(item);
    steps->sendResponseForDocument(true, item);
    ASSERT_TRUE(waitForIdleQueue());
    poll();
    if (c.status == kVLFileTransferTimedOut) {
      // Makes sure the download is under way before time jumps. The stall comes after 50000 of
      // 300000 bytes, a progress of about 0.17, so the 0.1 mark is reached before the data stops.
      ASSERT_TRUE(waitFor([&] { return item->progress() > 0.1f; }));
      clock.advance(fnd::Ms(60000));
    }
    ASSERT_TRUE(waitFor([&] { return item->status() == c.status; }));
    EXPECT_EQ(transferFiles(), before);
    // Lets go of the connection the relay is holding, so that it does not linger into the next
    // case or the teardown.
    relay.releaseStall();
  }
}

// An offer the service no longer holds (one kept from an earlier start):
// accepted, it gets the empty reply of any accept and nothing after it, so
// it times out instead of staying "Receiving".
TEST_F(FileTransferFlow, AnAcceptedOfferTheServiceNoLongerHoldsTimesOut) {
  fnd::ManualClock clock;
  auto item = model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(
      "photo.png", 1551, vlIdentityForKMIdentity(korvi("bob")), vlIdentityForKMIdentity(korvi("ann")), false);
  item->setSessionID("offer-of-an-earlier-start");
  item->setStatus(kVLFileTransferOffered);
  // Filed by hand: the steps can find the item, while the client has had no invite for this
  // session.
  items["offer-of-an-earlier-start"] = item;
  steps->sendResponseForDocument(true, item);
  ASSERT_TRUE(waitForIdleQueue());
  EXPECT_EQ(client_->fileTransferInitTimerCount(), 1u);
  poll();
  // The poll brought no incoming transfer, so the item is still just accepted and the timer from
  // the accept is the only thing that can end it.
  EXPECT_EQ(item->status(), kVLFileTransferAccepted) << "nothing came";
  clock.advance(fnd::Ms(60000));
  ASSERT_TRUE(waitFor([&] { return item->status() == kVLFileTransferTimedOut; }));
  EXPECT_EQ(item->text(), "photo.png timed out");
}

}  // namespace
}  // namespace messaging_test
