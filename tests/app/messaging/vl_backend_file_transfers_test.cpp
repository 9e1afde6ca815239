// The backend's file-transfer steps with a stand-in chat controller, the
// messenger double as the web service and the file relay double: which offers
// are shown, answers and echoes, and the relay's results on the item.
#include "messaging/vl_backend_file_transfers.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "file_relay_double/file_relay_double.h"
#include "fnd/paths.h"
#include "messaging/vl_backend_conversions.h"
#include "source_tree.h"
#include "support/service_fixture.h"
#include "ui/image.h"
#include "support/test_common.h"
#include "toolkit/picture_decodes.h"

namespace messaging_test {
namespace {

using messaging::testing::korvi;

using model::VLInstantMessageDocument;
using model::VLInstantMessageDocumentPtr;
using model::VLInstantMessagePhoto;


// The chat controller stand-in: items by session id, and what was done.
struct ChatStandIn {
  // Keyed by session id; an item without one is filed under the empty string. Tests may also put
  // an item here directly, which leaves no "add" in calls.
  std::map<std::string, VLInstantMessageDocumentPtr> items;
  // The seam calls in the order they came. Tests compare the whole list, so a new entry logged
  // here changes what existing expectations see.
  std::vector<std::string> calls;

  // Each lambda holds a plain pointer to this object, so it has to stay where it is and outlive
  // the VLFileTransferSeams it returns. The fixture sees to that by declaring chat before
  // transfers, since members are destroyed in reverse order.
  VLFileTransferSeams seams() {
    VLFileTransferSeams s;
    // An unknown session id gives nullptr, which is how the code under test learns that there is
    // no item for a session. This lookup is not logged in calls.
    s.fileTransferWithSessionID = [this](const std::string& sid) {
      auto it = items.find(sid);
      return it == items.end() ? nullptr : it->second;
    };
    s.addDocumentMessageForContactWithIdentity = [this](const VLInstantMessageDocumentPtr& item,
                                                        const model::VLIdentityPtr&) {
      items[item->sessionID().value_or("")] = item;
      calls.push_back("add");
    };
    s.removeDocumentMessageForContactWithIdentity = [this](const VLInstantMessageDocumentPtr& item,
                                                           const model::VLIdentityPtr&) {
      items.erase(item->sessionID().value_or(""));
      calls.push_back("remove");
    };
    s.dismissQuestionForDocument = [this](const VLInstantMessageDocumentPtr&) { calls.push_back("dismiss"); };
    // The seconds are cut to a whole number, so a request for 30.0 is logged as "poll often 30"
    // and can be compared as text.
    s.pollOftenFor = [this](double seconds) { calls.push_back("poll often " + std::to_string(int(seconds))); };
    return s;
  }
};

class VLBackendFileTransfersTest : public ServiceFixture {
 protected:
  // The base class goes first because client_ and double_ come from it. The transfers object gets
  // its seams and both services before it becomes the relay client's delegate, so a callback can't
  // find it half wired.
  void SetUp() override {
    ServiceFixture::SetUp();
    // A session written by hand stands in for a login: "srv" points at the double, so the
    // relay-resource requests go there without a sign-in first.
    client_->setSessionInfo(fnd::Dict{{"srv", double_->host()}, {"sid", "S1"}, {"seq", 1}, {"crumb", "CR"}});
    client_->setRelayServerIpAddress(relay.host());
    relayClient = KMFileTransferService::initWithCookies(fnd::Dict{});
    transfers = std::make_shared<VLBackendFileTransfers>();
    transfers->setSeams(chat.seams());
    transfers->setServices(client_, relayClient);
    relayClient->setDelegate(transfers);
  }
  // The fixture's hold on the relay client is dropped first, while everything the base class set
  // up still exists.
  void TearDown() override {
    relayClient.reset();
    ServiceFixture::TearDown();
  }
  // The relay-resource requests the double saw, by their "action".
  std::vector<std::string> actions() const {
    // Reads the action straight from the request text. For {"action":"accept"} the key is found at
    // 1 and is 10 characters long, so the value starts at 11, its closing quote is at 17, and 17 -
    // 1 - 10 gives 6 characters. A relay request without an action is listed as "?", so it still
    // counts.
    std::vector<std::string> out;
    for (const auto& r : double_->requests()) {
      if (r.path != "/v1/filetransfer/relay") continue;
      size_t at = r.body.find("\"action\":\"");
      out.push_back(at == std::string::npos ? "?" : r.body.substr(at + 10, r.body.find('"', at + 10) - at - 10));
    }
    return out;
  }
  // Name and size are taken as fnd::Value rather than as a string and a number, so that a row can
  // offer a file with a size that is absent, negative or text.
  static fnd::Value files(std::vector<std::pair<fnd::Value, fnd::Value>> entries) {
    fnd::Array list;
    for (auto& [name, size] : entries) list.push_back(fnd::Dict{{"fileName", name}, {"fileSize", size}});
    return fnd::Value(list);
  }
  // Makes bob offer ann one file and returns the item that the add seam stored. It looks without
  // waiting, so it relies on the item being added before didReceiveInvite returns; a declined
  // offer gives nullptr.
  VLInstantMessageDocumentPtr incomingItem(const char* name, uint32_t size, const char* sid) {
    transfers->didReceiveInvite(korvi("bob"), korvi("ann"), sid, files({{name, int64_t{size}}}), false);
    return chat.items.count(sid) ? chat.items[sid] : nullptr;
  }

  file_relay_double::FileRelayDouble relay;
  ChatStandIn chat;
  std::shared_ptr<KMFileTransferService> relayClient;
  std::shared_ptr<VLBackendFileTransfers> transfers;
};

TEST_F(VLBackendFileTransfersTest, OffersShownOrDeclinedAtOnce) {
  struct Row {
    const char* name;
    fnd::Value files;
    bool echo;
    const char* shown;  // "document", "photo", or "" for declined ("-" for ignored)
  };
  // The upper limit is inclusive: 50 * 1024 * 1024 = 52428800 is shown and 52428801 is declined.
  // The upper-case endings check that case does not matter, and .mov that a film is shown as a
  // document, not as a photo.
  const Row rows[] = {
      {".PDF", files({{"Report.PDF", int64_t{1000}}}), false, "document"},
      {".JPG", files({{"beach.JPG", int64_t{1000}}}), false, "photo"},
      {".mov", files({{"clip.mov", int64_t{1000}}}), false, "document"},
      {"exactly 50 MiB", files({{"big.pdf", int64_t{52428800}}}), false, "document"},
      {".exe", files({{"setup.exe", int64_t{1000}}}), false, ""},
      {"two files", files({{"a.pdf", int64_t{1}}, {"b.pdf", int64_t{1}}}), false, ""},
      {"50 MiB and a byte", files({{"big.pdf", int64_t{52428801}}}), false, ""},
      {"size missing", files({{"a.pdf", fnd::Value()}}), false, ""},
      {"negative size", files({{"a.pdf", int64_t{-1}}}), false, ""},
      {"size as text", files({{"a.pdf", "1000"}}), false, ""},
      {"no files", fnd::Value(fnd::Array{}), false, ""},
      {"echo", files({{"a.pdf", int64_t{1}}}), true, "-"},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Requests and items are cleared for each row because actions() and the empty-items check look
    // at everything gathered so far.
    double_->clearRequests();
    chat.items.clear();
    std::string sid = "F" + std::to_string(++n);
    double_->script("POST", "/v1/filetransfer/relay", messenger_double::Reply{200, "{}", "application/json"});
    transfers->didReceiveInvite(korvi("bob"), korvi("ann"), sid, row.files, row.echo);
    // The queue has to be idle before the requests are read: a decline needs time to arrive, and
    // an empty list proves nothing while a request could still be on its way.
    ASSERT_TRUE(waitForIdleQueue());
    std::string shown = row.shown;
    if (shown == "document" || shown == "photo") {
      ASSERT_EQ(chat.items.count(sid), 1u);
      auto item = chat.items[sid];
      // Items are held as document pointers, and a photo is a document too, so only the cast tells
      // the two apart.
      EXPECT_EQ(std::dynamic_pointer_cast<VLInstantMessagePhoto>(item) != nullptr, shown == "photo");
      EXPECT_EQ(item->status(), kVLFileTransferOffered);
      EXPECT_EQ(item->text().rfind("Receiving ", 0), 0u) << item->text();
      EXPECT_TRUE(actions().empty());
    } else {
      EXPECT_TRUE(chat.items.empty());
      // Declined and ignored differ only here. Neither shows an item, but a declined offer sends
      // exactly one "decline", while the echo of an own offer must not be answered.
      EXPECT_EQ(actions(), shown.empty() ? std::vector<std::string>{"decline"} : std::vector<std::string>{});
    }
  }
}

TEST_F(VLBackendFileTransfersTest, AnswersBothWaysAndEchoes) {
  auto item = incomingItem("a.pdf", 10, "F1");
  ASSERT_TRUE(item);
  // An accept waits for the relay's token, which comes in a notification:
  // polls come often for a while; a decline waits for nothing.
  transfers->sendResponseForDocument(true, item);
  // Both statuses are read before the queue is waited for, so they have to be set by the call
  // itself and not by the service's reply.
  EXPECT_EQ(item->status(), kVLFileTransferAccepted);
  transfers->sendResponseForDocument(false, item);
  EXPECT_EQ(item->status(), kVLFileTransferDeclined);
  ASSERT_TRUE(waitForIdleQueue());
  EXPECT_EQ(actions(), (std::vector<std::string>{"accept", "decline"}));
  // The whole list is compared: "add" is from the invitation, the one poll request from the
  // accept, and the decline adds nothing.
  EXPECT_EQ(chat.calls, (std::vector<std::string>{"add", "poll often 30"}));

  // The user's other endpoint accepted: the item leaves, its question goes.
  chat.calls.clear();
  // The echo flag is true and the answer comes from ann, the user's own side; the session id is
  // what leads to the item.
  transfers->didReceiveAnswer(kVLFileTransferAccepted, korvi("ann"), korvi("bob"), "F1", true);
  EXPECT_EQ(chat.calls, (std::vector<std::string>{"remove", "dismiss"}));
  EXPECT_TRUE(item->isEcho());

  // The peer accepted our file: the service is asked to send it.
  auto outgoing = VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal(
      "doc.pdf", 5, vlIdentityForKMIdentity(korvi("ann")), vlIdentityForKMIdentity(korvi("bob")), true);
  outgoing->setSessionID("F2");
  // The item is stored directly, so that an answer for F2 finds it without an invitation having
  // been sent.
  chat.items["F2"] = outgoing;
  transfers->didReceiveAnswer(kVLFileTransferAccepted, korvi("bob"), korvi("ann"), "F2", false);
  // No item has this session id, so the answer must be dropped. The action count below would be 4
  // instead of 3 if it led to a second "send".
  transfers->didReceiveAnswer(kVLFileTransferAccepted, korvi("bob"), korvi("ann"), "unknown", false);
  ASSERT_TRUE(waitForIdleQueue());
  EXPECT_EQ(outgoing->status(), kVLFileTransferAccepted);
  EXPECT_EQ(actions().back(), "send");
  EXPECT_EQ(actions().size(), 3u);
  EXPECT_EQ(chat.calls.back(), "poll often 30") << "the send waits for its token";

  // An own offer waits for the other side's answer.
  chat.calls.clear();
  transfers->sendFileTransferInvitation(outgoing);
  EXPECT_EQ(chat.calls, (std::vector<std::string>{"poll often 60"}));
}

TEST_F(VLBackendFileTransfersTest, ReceivedPhotoIsScaledToFitAndNonImagesCompleteWithout) {
  // A picture of one colour is enough, since only sizes are checked. Its width comes down from
  // 2000 to 1024, a factor of 0.512, and the height follows from 1000 to 512. The 8 x 6 pictures
  // below already fit and must not be enlarged.
  std::vector<uint32_t> px(2000 * 1000, 0xff3366ccu);
  std::vector<uint8_t> png = ui::Image::fromPixels(2000, 1000, px).encodePNG();
  // Opened as binary so that no byte is translated. A file that can't be opened gives an empty
  // string, not an error here.
  auto dataFile = [](const char* name) {
    std::ifstream in(testsupport::sourcePath(std::string("tests/platform/ui/data/") + name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct Row {
    const char* name;
    std::string bytes;
    int width;  // 0: no image
    int height;
  };
  // BMP and TIFF files are offered as photos too; an icon file is no photo.
  const Row rows[] = {
      {"2000 x 1000 photo", std::string(png.begin(), png.end()), 1024, 512},
      {"8 x 6 BMP", dataFile("two_colors.bmp"), 8, 6},
      {"8 x 6 TIFF", dataFile("two_colors.tif"), 8, 6},
      {"icon file", dataFile("site_icon.ico"), 0, 0},
      {"not an image", std::string(5000, 'z'), 0, 0},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string sid = "P" + std::to_string(++n);
    // Every row is offered as "pic.png", so each becomes a photo item whatever its bytes are; the
    // content is judged only after the download.
    auto item = std::dynamic_pointer_cast<VLInstantMessagePhoto>(
        incomingItem("pic.png", static_cast<uint32_t>(row.bytes.size()), sid.c_str()));
    ASSERT_TRUE(item);
    // The relay has to hold the file under its token before the incoming transfer is announced,
    // because that announcement starts the download.
    ASSERT_TRUE(relay.putFile("tok" + sid, row.bytes));
    transfers->didReceiveIncomingTransfer(korvi("bob"), korvi("ann"), sid, "pic.png", relay.host(), "tok" + sid);
    // Complete describes the transfer, not the picture: rows that are no image have to reach it as
    // well, and get a path.
    ASSERT_TRUE(waitFor([&] { return item->status() == kVLFileTransferComplete; }));
    ASSERT_TRUE(item->path());
    // The picture follows, decoded away from the window's thread, or the
    // item learns that its file was refused.
    ASSERT_TRUE(waitFor([&] { return !item->isDecoding(); }));
    EXPECT_EQ(item->image().pixelWidth(), row.width);
    EXPECT_EQ(item->image().pixelHeight(), row.height);
    // A width of 0 marks the rows without an image, and just those must be flagged as refused. A
    // photo that was merely scaled down must not be.
    EXPECT_EQ(item->isPictureRefused(), row.width == 0);
    EXPECT_FLOAT_EQ(item->progress(), 1.0f);
  }
}

// The incoming transfer of one accepted offer leaves the other offer's
// initialisation timer running.
TEST_F(VLBackendFileTransfersTest, AnIncomingTransferClearsOnlyItsOwnSessionsTimer) {
  auto first = incomingItem("a.txt", 3, "S1");
  auto second = incomingItem("b.txt", 3, "S2");
  ASSERT_TRUE(first && second);
  // The last argument scripts the reply twice, one for each accept.
  double_->script("POST", "/v1/filetransfer/relay", messenger_double::Reply{200, "", "text/plain"}, 2);
  transfers->sendResponseForDocument(true, first);
  transfers->sendResponseForDocument(true, second);
  ASSERT_TRUE(waitForIdleQueue());
  ASSERT_EQ(client_->fileTransferInitTimerCount(), 2u);
  ASSERT_TRUE(relay.putFile("tokS1", "abc"));
  transfers->didReceiveIncomingTransfer(korvi("bob"), korvi("ann"), "S1", "a.txt", relay.host(), "tokS1");
  // Read straight after the call, with no wait: the timer ends when the transfer is announced, not
  // when its download is done.
  EXPECT_EQ(client_->fileTransferInitTimerCount(), 1u);
  // An error ends the wait as much as a transfer does, so the timer of S2 goes too and the count
  // falls from 1 to 0.
  transfers->didReceiveIncomingTransferError("S2");
  EXPECT_EQ(client_->fileTransferInitTimerCount(), 0u);
  ASSERT_TRUE(waitFor([&] { return first->status() == kVLFileTransferComplete; }));
}

TEST_F(VLBackendFileTransfersTest, FailuresAndTimeOutsSetTheirStatus) {
  auto item = incomingItem("a.pdf", 10, "F1");
  ASSERT_TRUE(item);
  transfers->didTimeoutOnFileTransferInit("F1");
  EXPECT_EQ(item->status(), kVLFileTransferTimedOut);
  // A time-out is not final: a failure reported later replaces it. Only a completed transfer keeps
  // its status, as the last test here checks.
  transfers->didFail("F1");
  EXPECT_EQ(item->status(), kVLFileTransferFailed);
  item->setStatus(kVLFileTransferAccepted);
  item->setEcho(true);  // answered elsewhere: no download here
  transfers->didReceiveIncomingTransfer(korvi("bob"), korvi("ann"), "F1", "a.pdf", relay.host(), "t");
  ASSERT_TRUE(waitForIdleQueue());
  // No request at all may have reached the relay, and the status set by hand above has to survive
  // the announcement.
  EXPECT_EQ(relay.requestCount(), 0u);
  EXPECT_EQ(item->status(), kVLFileTransferAccepted);
}

// A transfer whose file came stays received: a failure reported after it (a
// late failed reply to one of its requests, the relay client's, the
// service's), or its time-out, does not mark it failed.
TEST_F(VLBackendFileTransfersTest, AFileThatCameIsNeverMarkedFailedAfterwards) {
  // Each entry is one route by which a failure can be reported. The lambdas capture by reference
  // and read relayClient and transfers when called, which is fine as the table does not outlive
  // the test.
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> lateReports = {
      {"a failed request", [&](const std::string& sid) { transfers->didFail(sid); }},
      {"an incoming transfer error", [&](const std::string& sid) { transfers->didReceiveIncomingTransferError(sid); }},
      {"the start's time-out", [&](const std::string& sid) { transfers->didTimeoutOnFileTransferInit(sid); }},
      {"the relay's failure",
       [&](const std::string& sid) {
         transfers->fileTransferServiceTransferFailedWithErrorSessionId(*relayClient, nullptr, sid);
       }},
      {"the relay's time-out",
       [&](const std::string& sid) { transfers->fileTransferServiceTransferTimedOutForSession(*relayClient, sid); }},
  };
  int n = 0;
  for (const auto& [what, report] : lateReports) {
    SCOPED_TRACE(what);
    // Each report gets a session and a finished download of its own, L0 to L4, so one report can't
    // hide the effect of another.
    const std::string sid = "L" + std::to_string(n++);
    auto item = incomingItem("a.txt", 3, sid.c_str());
    ASSERT_TRUE(item);
    ASSERT_TRUE(relay.putFile("tok" + sid, "abc"));
    transfers->didReceiveIncomingTransfer(korvi("bob"), korvi("ann"), sid, "a.txt", relay.host(), "tok" + sid);
    // The report may only come once the item is complete; before that, a failure would rightly
    // change the status.
    ASSERT_TRUE(waitFor([&] { return item->status() == kVLFileTransferComplete; }));
    report(sid);
    EXPECT_EQ(item->status(), kVLFileTransferComplete);
  }
}

}  // namespace
}  // namespace messaging_test
