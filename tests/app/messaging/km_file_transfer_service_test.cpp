// The file relay client against the file relay double: the upload and
// download requests, the temporary file, progress, and every ending
// (completion, relay status, oversize, cut, stall time-out) with no partial
// file left behind.
#include "messaging/km_file_transfer_service.h"

#include <gtest/gtest.h>

#include <map>

#include <fstream>

#include "file_relay_double/file_relay_double.h"
#include "fnd/clock.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "support/test_common.h"

namespace messaging_test {
namespace {

using messaging::testing::transferFiles;
using messaging::testing::kNow;

using messaging::KMFileTransferService;
using messaging::KMIdentity;
using messaging::KMIdentityPtr;


// Records the relay client's callbacks.
struct Recorder : messaging::KMFileTransferServiceDelegate {
  // Holds the progress of all sessions mixed, since the callback's session id is not kept; it is
  // useful only where a test runs one transfer.
  std::vector<float> progress;
  std::vector<std::string> endings;  // "complete", "failed", "timeout", each with ":<sid>"
  // The path of the latest completion: a download's temporary file, or no value for an upload.
  // Tests with several transfers look in pathsBySession instead.
  std::optional<std::filesystem::path> path;
  std::map<std::string, std::optional<std::filesystem::path>> pathsBySession;
  fnd::ErrorPtr error;

  void fileTransferServiceUpdateTransferProgressSessionId(KMFileTransferService&, float p,
                                                          const std::string&) override {
    progress.push_back(p);
  }
  void fileTransferServiceTransferCompleteForSessionPath(KMFileTransferService&, const std::string& sid,
                                                         const std::optional<std::filesystem::path>& p) override {
    endings.push_back("complete:" + sid);
    path = p;
    pathsBySession[sid] = p;
  }
  void fileTransferServiceTransferFailedWithErrorSessionId(KMFileTransferService&, const fnd::ErrorPtr& e,
                                                           const std::string& sid) override {
    endings.push_back("failed:" + sid);
    error = e;
  }
  void fileTransferServiceTransferTimedOutForSession(KMFileTransferService&, const std::string& sid) override {
    endings.push_back("timeout:" + sid);
  }
};

// A file that can't be opened reads as empty, not as an error, so a missing download shows up as a
// content mismatch.
std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class KMFileTransferServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only this client's files: other tests keep theirs in the same folder.
    std::error_code ec;
    // The error code keeps a missing folder from throwing here: the iterator then starts at its
    // end and the loop does nothing.
    for (const auto& entry : std::filesystem::directory_iterator(fnd::Paths::tmp(), ec)) {
      if (entry.path().filename().string().rfind("FileTransfer-", 0) == 0) std::filesystem::remove(entry.path(), ec);
    }
    fnd::Dict cookies;
    cookies.set("K", "kv");
    cookies.set("T", "tv");
    client = KMFileTransferService::initWithCookies(cookies);
    client->setDelegate(recorder);
    ASSERT_GT(relay.port(), 0);
  }
  void TearDown() override { client.reset(); }

  // The receiver comes before the sender in the client's argument list, so ann receives and bob
  // sends. The extension of photo.JPG is what the temporary file keeps.
  void download(const std::string& token, int32_t size, const std::string& sid = "S1") {
    client->downloadFileFromRelayServerToFromTokenSessionIdNameExpectedSize(relay.host(), KMIdentity::initWithUid("ann"),
                                                                            KMIdentity::initWithUid("bob"), token, sid,
                                                                            "photo.JPG", size);
  }
  // Returns at the first ending of any session, or false after 10 s; tests that need several
  // endings count them with their own predicate.
  bool waitForEnding() {
    return fnd::RunLoop::main().runUntil([&] { return !recorder->endings.empty(); }, fnd::Ms(10000));
  }

  // The stall time-out follows this clock, which stands still until a test advances it, so 60 s
  // can pass without waiting and a slow machine can't cause a time-out by itself.
  fnd::ManualClock clock{1'000'000, kNow};
  file_relay_double::FileRelayDouble relay;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<KMFileTransferService> client;
  // 300 * 1024 + 3 = 307203 bytes, so a cut or stall at 100000 falls about a third of the way in.
  std::string bytes = std::string(300 * 1024, 'p') + "end";
};

TEST_F(KMFileTransferServiceTest, UploadPostsTheRawBytesWithTheCookiesOnly) {
  client->uploadFileDataToRelayServerToFromTokenSessionId(bytes, relay.host(), KMIdentity::initWithUid("bob smith"),
                                                          KMIdentity::initWithUid("ann lee"), "T0k+=", "S1");
  EXPECT_EQ(client->uploadsCount(), 1u);
  ASSERT_TRUE(waitForEnding());
  EXPECT_EQ(recorder->endings, std::vector<std::string>{"complete:S1"});
  EXPECT_FALSE(recorder->path.has_value());
  ASSERT_FALSE(recorder->progress.empty());
  EXPECT_FLOAT_EQ(recorder->progress.back(), 1.0f);
  EXPECT_EQ(client->uploadsCount(), 0u);
  EXPECT_EQ(client->timersCount(), 0u);

  auto seen = relay.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  // The token's + becomes %2B and its = becomes %3D; left bare, a + could be read as a space. The
  // spaces in the names become %20.
  EXPECT_EQ(seen.target, "/relay?token=T0k%2B%3D&sender=ann%20lee&recver=bob%20smith&.rand=1325376000l");
  EXPECT_EQ(seen.header("Cookie"), "K=kv; T=tv");
  EXPECT_FALSE(seen.hasHeader("Content-Type"));
  EXPECT_FALSE(seen.hasHeader("User-Agent"));
  // 307203 bytes arrive, the same number as were handed in, so no form wrapping is put around
  // them.
  EXPECT_EQ(seen.bodyBytes, static_cast<int64_t>(bytes.size()));
}

TEST_F(KMFileTransferServiceTest, UploadStreamsAFileFromDisk) {
  std::filesystem::path file = fnd::Paths::home() / "doc.pdf";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the client opens it.
  std::ofstream(file, std::ios::binary) << bytes;
  client->uploadFileAtPathToRelayServerToFromTokenSessionId(file, relay.host(), KMIdentity::initWithUid("bob"),
                                                            KMIdentity::initWithUid("ann"), "tok", "S1");
  ASSERT_TRUE(waitForEnding());
  EXPECT_EQ(recorder->endings, std::vector<std::string>{"complete:S1"});
  EXPECT_EQ(relay.fileContents("tok"), bytes);
}

TEST_F(KMFileTransferServiceTest, DownloadWritesATemporaryFileAndReportsProgress) {
  ASSERT_TRUE(relay.putFile("tok", bytes));
  download("tok", static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(client->downloadsCount(), 1u);
  ASSERT_TRUE(waitForEnding());
  EXPECT_EQ(recorder->endings, std::vector<std::string>{"complete:S1"});
  ASSERT_TRUE(recorder->path);
  EXPECT_EQ(recorder->path->parent_path(), fnd::Paths::tmp());
  EXPECT_EQ(recorder->path->extension(), ".JPG");
  EXPECT_EQ(readAll(*recorder->path), bytes);
  ASSERT_FALSE(recorder->progress.empty());
  EXPECT_TRUE(std::is_sorted(recorder->progress.begin(), recorder->progress.end()));
  EXPECT_FLOAT_EQ(recorder->progress.back(), 1.0f);
  EXPECT_EQ(client->downloadsCount(), 0u);
  auto seen = relay.requests().at(0);
  // Downloads ask for / where uploads post to /relay. The sender field names bob, whose file it
  // is, although ann makes the request.
  EXPECT_EQ(seen.target, "/?token=tok&sender=bob&recver=ann&.rand=1325376000l");
  EXPECT_EQ(seen.header("Cookie"), "K=kv; T=tv");
}

// A receiver may ask the relay for the file before its sender's upload has
// come: the relay holds the download until the upload is stored, and the
// receiver gets the whole file.
TEST_F(KMFileTransferServiceTest, ADownloadAskedBeforeItsUploadGetsTheFileOnceItCame) {
  relay.setKnobs({.awaitUploadMs = 20000});
  download("late", static_cast<int32_t>(bytes.size()));
  // The upload may start only once the relay has the download request; otherwise the file might
  // already be stored and nothing would have to wait.
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return relay.requestCount() == 1; }, fnd::Ms(10000)));
  client->uploadFileDataToRelayServerToFromTokenSessionId(bytes, relay.host(), KMIdentity::initWithUid("bob"),
                                                          KMIdentity::initWithUid("ann"), "late", "S2");
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return recorder->endings.size() == 2; }, fnd::Ms(20000)))
      << ::testing::PrintToString(recorder->endings);
  std::vector<std::string> endings = recorder->endings;
  // Either transfer may end first, so the order is taken out of the comparison.
  std::sort(endings.begin(), endings.end());
  EXPECT_EQ(endings, (std::vector<std::string>{"complete:S1", "complete:S2"}));
  // Indexing adds an empty entry for a session with no completion, so a missing S1 fails here
  // rather than being dereferenced below.
  ASSERT_TRUE(recorder->pathsBySession["S1"]);
  EXPECT_EQ(readAll(*recorder->pathsBySession["S1"]), bytes);
  EXPECT_EQ(relay.requests().at(0).method, "GET");
}

// A burst of photos: every receiver asks before its sender's upload has come,
// more downloads waiting at once than a server has threads by default. The
// uploads are served beside them, and every download gets its own file.
TEST_F(KMFileTransferServiceTest, ABurstOfDownloadsAskedBeforeTheirUploadsGetsEveryFile) {
  constexpr int kPhotos = 40;
  relay.setKnobs({.awaitUploadMs = 20000});
  for (int i = 0; i < kPhotos; ++i) download("burst-" + std::to_string(i), 100, "D" + std::to_string(i));
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return relay.requestCount() == kPhotos; }, fnd::Ms(20000)));
  for (int i = 0; i < kPhotos; ++i) {
    // The letter shows whose bytes arrived: photo 1 is all B and photo 25 all Z, then photo 26
    // starts again at A.
    client->uploadFileDataToRelayServerToFromTokenSessionId(std::string(100, static_cast<char>('A' + i % 26)),
                                                            relay.host(), KMIdentity::initWithUid("bob"),
                                                            KMIdentity::initWithUid("ann"), "burst-" + std::to_string(i),
                                                            "U" + std::to_string(i));
  }
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return recorder->endings.size() == 2 * kPhotos; }, fnd::Ms(60000)))
      << ::testing::PrintToString(recorder->endings);
  for (int i = 0; i < kPhotos; ++i) {
    SCOPED_TRACE(i);
    const std::string sid = "D" + std::to_string(i);
    EXPECT_NE(std::find(recorder->endings.begin(), recorder->endings.end(), "complete:" + sid), recorder->endings.end());
    ASSERT_TRUE(recorder->pathsBySession[sid]);
    EXPECT_EQ(readAll(*recorder->pathsBySession[sid]), std::string(100, static_cast<char>('A' + i % 26)));
  }
}

// The relay holds at most 48 downloads waiting for their uploads: one more is
// refused at once (503), so that uploads always find a thread; the others get
// their files when the uploads come.
TEST_F(KMFileTransferServiceTest, OneDownloadMoreThanTheRelayLetsWaitIsRefusedAtOnce) {
  constexpr int kWaiting = 48;
  relay.setKnobs({.awaitUploadMs = 20000});
  // The bound is inclusive, so tokens 0 to 48 make 49 downloads, one above the limit.
  for (int i = 0; i <= kWaiting; ++i) download("wait-" + std::to_string(i), 3, "W" + std::to_string(i));
  ASSERT_TRUE(waitForEnding());
  // Exactly one ending shows that the other 48 are still waiting, neither refused nor served. The
  // test does not fix which one is refused, so only the W prefix is checked.
  ASSERT_EQ(recorder->endings.size(), 1u);
  EXPECT_EQ(recorder->endings[0].rfind("failed:W", 0), 0u) << recorder->endings[0];
  ASSERT_TRUE(recorder->error);
  EXPECT_NE(recorder->error->localizedDescription().find("503"), std::string::npos)
      << recorder->error->localizedDescription();
  // All 49 tokens get a file because the refused one isn't singled out. Its transfer has already
  // ended, so 48 completions join the one failure to make 49 endings.
  for (int i = 0; i <= kWaiting; ++i) ASSERT_TRUE(relay.putFile("wait-" + std::to_string(i), "abc"));
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return recorder->endings.size() == kWaiting + 1; }, fnd::Ms(20000)));
  EXPECT_EQ(std::count_if(recorder->endings.begin(), recorder->endings.end(),
                          [](const std::string& ending) { return ending.rfind("complete:", 0) == 0; }),
            kWaiting);
}

// The offered size is a hard limit, 0 too: an offer of nothing downloads
// nothing, whatever the relay sends.
TEST_F(KMFileTransferServiceTest, AnOfferOfNoBytesDownloadsNothing) {
  ASSERT_TRUE(relay.putFile("tok", bytes));
  // The relay does hold 307203 bytes for this token, so the failure comes from the offer of 0 and
  // not from a missing file. No progress may be reported either, since a fraction of 0 bytes has
  // no meaning.
  download("tok", 0);
  ASSERT_TRUE(waitForEnding());
  EXPECT_EQ(recorder->endings, std::vector<std::string>{"failed:S1"});
  EXPECT_TRUE(recorder->progress.empty());
  EXPECT_EQ(transferFiles(), 0u);
}

TEST_F(KMFileTransferServiceTest, BadRepliesFailAndLeaveNoFile) {
  struct Case {
    const char* name;
    file_relay_double::Knobs knobs;
    const char* token;
    // Tells the kinds of failure apart: the service's own domain covers bad statuses and too many
    // bytes, the URL domain a broken connection.
    const char* domain;
  };
  const Case cases[] = {
      {"relay error status", {.status = 500}, "tok", messaging::kKMFileTransferServiceErrorDomain},
      {"unknown token (404)", {}, "nothing", messaging::kKMFileTransferServiceErrorDomain},
      {"bytes beyond the offered size", {.extraBytes = 10}, "tok", messaging::kKMFileTransferServiceErrorDomain},
      {"connection cut mid-body", {.cutAfter = 100000}, "tok", fnd::kURLErrorDomain},
  };
  ASSERT_TRUE(relay.putFile("tok", bytes));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, waitForEnding would return at once on the previous case's ending.
    recorder->endings.clear();
    relay.setKnobs(c.knobs);
    download(c.token, static_cast<int32_t>(bytes.size()));
    ASSERT_TRUE(waitForEnding());
    EXPECT_EQ(recorder->endings, std::vector<std::string>{"failed:S1"});
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->domain(), c.domain);
    // Checked after every case, together with both counters: a failed transfer has to give up its
    // partial file, its entry and its timer.
    EXPECT_EQ(transferFiles(), 0u);
    EXPECT_EQ(client->downloadsCount(), 0u);
    EXPECT_EQ(client->timersCount(), 0u);
  }
}

TEST_F(KMFileTransferServiceTest, StalledDownloadTimesOut60sAfterTheLastProgress) {
  ASSERT_TRUE(relay.putFile("tok", bytes));
  relay.setKnobs({.stallAfter = 100000});
  download("tok", static_cast<int32_t>(bytes.size()));
  // 100000 / 307203 is about 0.3255, and the 1e-6 allows for float rounding. Waiting for all the
  // bytes that will come matters because later progress would restart the 60 s.
  ASSERT_TRUE(fnd::RunLoop::main().runUntil(
      [&] { return !recorder->progress.empty() && recorder->progress.back() >= 100000.0f / bytes.size() - 1e-6f; },
      fnd::Ms(10000)));
  // 59 s is one second short of the limit, so the turn of the loop that follows must record
  // nothing; the next advance lands on exactly 60 s.
  clock.advance(fnd::Ms(59000));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_TRUE(recorder->endings.empty());
  clock.advance(fnd::Ms(1000));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(recorder->endings, std::vector<std::string>{"timeout:S1"});
  EXPECT_EQ(client->downloadsCount(), 0u);
  EXPECT_EQ(client->timersCount(), 0u);
  EXPECT_EQ(transferFiles(), 0u);
}

TEST_F(KMFileTransferServiceTest, CancelAllTellsNothingAndCleansUp) {
  ASSERT_TRUE(relay.putFile("tok", bytes));
  // The download stalls after 1000 bytes and can't finish, so it is still under way when
  // everything is cancelled.
  relay.setKnobs({.stallAfter = 1000});
  download("tok", static_cast<int32_t>(bytes.size()), "S1");
  client->uploadFileDataToRelayServerToFromTokenSessionId(bytes, relay.host(), KMIdentity::initWithUid("bob"),
                                                          KMIdentity::initWithUid("ann"), "up", "S2");
  client->cancelAllTransfers();
  EXPECT_EQ(client->uploadsCount() + client->downloadsCount(), 0u);
  // 120 s is twice the stall limit, so a timer left behind by the cancel would fire and record an
  // ending below.
  clock.advance(fnd::Ms(120000));
  fnd::RunLoop::main().runFor(fnd::Ms(50));
  EXPECT_TRUE(recorder->endings.empty());
  EXPECT_EQ(transferFiles(), 0u);
}

TEST(KMFileTransferServiceNames, TemporaryFileKeepsOnlyTheExtensionsAlphanumerics) {
  struct Case {
    const char* name;
    const char* suffix;
  };
  // Only the part after the last slash counts, so "a.b/c" has no extension and leaves a bare dot.
  // Within the extension other characters are dropped: "t x-t" gives ".txt". Case is kept, as in
  // ".PDF".
  const Case cases[] = {
      {"photo.jpg", ".jpg"},       {"Report.PDF", ".PDF"}, {"noext", "."},
      {"../../etc/x.sh", ".sh"},   {"a.b/c", "."},         {"evil.j$p/g", "."},
      {"evil.t x-t", ".txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::path path = KMFileTransferService::temporaryFilePathForName(c.name);
    EXPECT_EQ(path.parent_path(), fnd::Paths::tmp());
    std::string file = path.filename().string();
    EXPECT_EQ(file.rfind("FileTransfer-", 0), 0u) << file;
    EXPECT_EQ(file.substr(file.size() - std::string(c.suffix).size()), c.suffix) << file;
    // For "photo.jpg" this is 13 + 36 + 4 = 53 characters, which leaves no room for the rest of
    // the offered name.
    EXPECT_EQ(file.size(), std::string("FileTransfer-").size() + 36 + std::string(c.suffix).size()) << file;
    // The call creates the file and does not just name it, so the test has to remove it.
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
    std::filesystem::remove(path);
  }
}

}  // namespace
}  // namespace messaging_test
