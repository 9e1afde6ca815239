#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "call_log_archive/call_log_archive.h"
#include "calls/kmedia_call_record_loader.h"
#include "calls/vl_call_history_controller.h"
#include "voice_account_double/voice_account_double.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"

namespace {

// The voice-account double's call-log route: ann and bob, chosen by the K
// cookie of each request.
struct ArchiveServer {
  ArchiveServer()
      : double_({voice_account_double::Account{"ann", "kv-ann"}, voice_account_double::Account{"bob", "kv-bob"}}),
        archive(double_.callLog()),
        port(double_.port()) {}
  // Must stay the first member: archive refers into it and port is read from it during
  // construction.
  voice_account_double::VoiceAccountDouble double_;
  doubles::CallLogArchive& archive;
  int port;
};

// Plays the media controller's part. Both outcomes clear the loading flag and raise answers, so a
// waiting load ends on failure as well as on success.
struct ArchiveController : calls::KMediaCallRecordLoaderDelegate {
  void recordLoaderWillBeginUpdatingCallRecordsWithMethod(calls::KMediaCallRecordLoader&, const std::string&) override {
    loading.set(true);
  }
  void recordLoaderDidUpdateCallRecords(calls::KMediaCallRecordLoader&,
                                        const std::vector<calls::KMediaCallRecordPtr>& r) override {
    loading.set(false);
    records.set(r);
    ++answers;
  }
  void recordLoaderDidFailUpdatingCallRecordsWithError(calls::KMediaCallRecordLoader&, const fnd::ErrorPtr& e) override {
    loading.set(false);
    ++answers;
    ++failures;
    lastError = e;
  }
  // The cookie is built from the current user at the moment the loader asks, so changing user
  // switches the account for the next load.
  fnd::Dict recordLoaderLoginCredentials() override { return fnd::Dict{{"kCookie", "kv-" + user}, {"tCookie", "tv"}}; }
  std::string user = "ann";

  fnd::Observable<std::vector<calls::KMediaCallRecordPtr>> records;
  fnd::Observable<bool> loading{false};
  int answers = 0;
  int failures = 0;
  fnd::ErrorPtr lastError;
};

class CallLogArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fnd::UserDefaults::standard().set("CallLogServer", fnd::Value("127.0.0.1:" + std::to_string(server.port)));
    // Creates the file, or empties one left over, before the archive starts to follow it.
    std::ofstream(logPath) << "";
    server.archive.followSipLog(logPath);
  }
  void TearDown() override {
    fnd::UserDefaults::standard().remove("CallLogServer");
    std::filesystem::remove(logPath);
  }
  // The temporary stream closes at the end of the statement, so the lines are in the file before
  // the archive is next asked.
  void log(const std::string& lines) { std::ofstream(logPath, std::ios::app) << lines; }
  void loadAs(const std::string& user) {
    controller.user = user;
    // Counters add up over a test, so the wait is for one more answer than before, not for a fixed
    // number.
    const int before = controller.answers;
    loader->loadCallRecordsWithLimit(20);
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return controller.answers > before; }, fnd::Ms(10000)));
  }

  // The process id keeps test processes running at the same time from sharing one log.
  std::filesystem::path logPath =
      std::filesystem::temp_directory_path() / ("calllog-" + std::to_string(::getpid()) + ".log");
  ArchiveServer server;
  ArchiveController controller;
  // Declared after controller because it is given the controller's address, and so it is destroyed
  // first.
  std::shared_ptr<calls::KMediaCallRecordLoader> loader = calls::KMediaCallRecordLoader::initWithMediaController(&controller);
};

TEST_F(CallLogArchiveTest, TheProxysCallLogBecomesEachSidesRecentsRows) {
  // Three calls bob made that ann missed, one she answered, one she made,
  // a phone call and a call still ringing (not listed yet).
  log(" 0(12) NOTICE: <script>: CALLLOG invite ts=100 callid=c1 caller=bob callee=ann video=0\n"
      " 0(12) NOTICE: <script>: CALLLOG failed ts=101 callid=c1 code=487\n"
      "CALLLOG invite ts=200 callid=c2 caller=bob callee=ann video=0\nCALLLOG failed ts=201 callid=c2 code=480\n"
      "CALLLOG invite ts=300 callid=c3 caller=bob callee=ann video=0\nCALLLOG failed ts=301 callid=c3 code=487\n"
      "CALLLOG invite ts=400 callid=c4 caller=bob callee=ann video=0\nCALLLOG answered ts=402 callid=c4\n"
      "CALLLOG bye ts=467 callid=c4\n"
      "CALLLOG invite ts=500 callid=c5 caller=ann callee=bob video=1\nCALLLOG answered ts=501 callid=c5\n"
      "CALLLOG bye ts=511 callid=c5\n"
      "CALLLOG invite ts=600 callid=c6 caller=ann callee=+14085551212 video=0\nCALLLOG answered ts=601 callid=c6\n"
      "CALLLOG bye ts=602 callid=c6\n"
      "unrelated line\nCALLLOG invite ts=700 callid=c7 caller=bob callee=ann video=0\n");
  // Ann is party to c1 through c6. Bob has c1 through c5, since c6 went to a phone number. The
  // ringing c7 counts for neither.
  ASSERT_EQ(server.archive.recordsOf("ann").size(), 6u);
  EXPECT_EQ(server.archive.recordsOf("ann").front().callType, "PC2PSTN");
  EXPECT_EQ(server.archive.recordsOf("bob").size(), 5u);

  calls::VLCallHistorySource source;
  source.callRecords = &controller.records;
  source.loadingCallRecords = &controller.loading;
  // 3 sets both feature bits; without bit 2 the video call c5 would be missing from the rows.
  source.deviceFeatures = [] { return 3; };
  auto history = calls::VLCallHistoryController::create(source);
  loadAs("ann");
  ASSERT_EQ(controller.failures, 0);
  const auto& rows = history->callRecords();
  // Newest first: the phone call, the video call, the answered call, the missed ones.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0]->callRecords.front()->callType(), calls::KMediaCallTypePC2PSTN);
  EXPECT_EQ(rows[1]->callRecords.front()->callType(), calls::KMediaCallTypePC2PCVideo);
  EXPECT_EQ(rows[2]->callRecordType, 0);
  // The length runs from the answer to the bye, 467 - 402 = 65; counted from the invite at 400 it
  // would be 67.
  EXPECT_DOUBLE_EQ(rows[2]->callRecords.front()->duration(), 65);
  EXPECT_EQ(rows[3]->callRecordType, 1);
  // Calls c1, c2 and c3 ended with code 487 or 480, and both codes make a missed call on ann's
  // side.
  EXPECT_EQ(rows[3]->callRecords.size(), 3u);
  EXPECT_EQ(rows[3]->remoteIdentity->rawID(), "bob");

  // The ringing call ends unanswered: the next load lists it.
  log("CALLLOG failed ts=705 callid=c7 code=487\n");
  loadAs("ann");
  // Call c7 began at 700, after the phone call at 600, so its row now comes first, with 3 + 1
  // calls.
  EXPECT_EQ(history->callRecords()[0]->callRecords.size(), 4u);  // the missed row moved ahead

  // A call answered and not yet ended (its BYE not logged yet) is listed on
  // both sides at once, and gets its length once the BYE is logged.
  log("CALLLOG invite ts=800 callid=c8 caller=bob callee=ann video=1\nCALLLOG answered ts=802 callid=c8\n");
  // One call yields a record for each side, told apart by the suffix on the call id.
  ASSERT_EQ(server.archive.recordsOf("ann").front().msgId, "c8-in");
  EXPECT_EQ(server.archive.recordsOf("bob").front().msgId, "c8-out");
  EXPECT_EQ(server.archive.recordsOf("ann").front().duration, 0);
  log("CALLLOG bye ts=832 callid=c8\n");
  // 832 - 802 = 30. The record listed earlier with length 0 is completed by the bye.
  EXPECT_EQ(server.archive.recordsOf("ann").front().duration, 30);
}

TEST_F(CallLogArchiveTest, KnobsScriptReissuesErrorsAndLimits) {
  // The times run from 1000 to 1029, so s29 is the newest and a limit of 20 leaves out s0 to s9.
  for (int i = 0; i < 30; ++i) server.archive.seed("ann", {"s" + std::to_string(i), "bob", "ann", 1000 + i, 5, "INCOMING", "PC2PC", false});
  server.archive.reissueSessionId("fresh");
  loadAs("ann");
  EXPECT_EQ(controller.failures, 0);
  EXPECT_EQ(controller.records.get().size(), 20u);  // the limit the client asked for
  EXPECT_EQ(controller.records.get().front()->recordID(), "s29");
  // The first request goes out with an empty session id, and the re-send carries the new one.
  EXPECT_EQ(server.archive.sessionIdsSeen(), (std::vector<std::string>{"", "fresh"}));

  // Now each reply hands out a new id, so the loader's single re-send meets another reissue and it
  // gives up.
  server.archive.reissueSessionId("again", /*always=*/true);
  loadAs("ann");
  EXPECT_EQ(controller.failures, 1);  // one re-send, then the load fails

  // Without this the next loads would fail through the reissue and never show the scripted errors.
  // The failure count goes on from 1.
  server.archive.stopReissuing();
  server.archive.failNext(503, "boom");
  loadAs("ann");
  EXPECT_EQ(controller.failures, 2);
  server.archive.nullErrorNext();
  loadAs("ann");
  EXPECT_EQ(controller.failures, 3);
}

TEST_F(CallLogArchiveTest, WithoutAKnownUsersCookiesTheServiceRefusesWithItsStatus) {
  // No account holds the cookie kv-nobody, so the refusal's status 401 becomes the error's code.
  loadAs("nobody");
  EXPECT_EQ(controller.failures, 1);
  EXPECT_EQ(controller.lastError->code(), 401);
}

}  // namespace
