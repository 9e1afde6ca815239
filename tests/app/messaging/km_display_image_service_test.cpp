// The display-image client against the display-image double: URL forms and
// size texts, retries, errors, withheld replies (placeholders, non-images),
// the queue queries and priorities, and the logged upload.
#include "messaging/km_display_image_service.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/session_logger.h"
#include "display_image_double/display_image_double.h"
#include "fnd/bundle.h"
#include "messaging/config.h"
#include "support/service_fixture.h"
#include "support/test_common.h"

namespace messaging_test {
namespace {

using messaging::testing::korvi;

using display_image_double::DisplayImageDouble;

// One downloaded or uploaded result, as the worker thread reported it.
struct Result {
  std::string kind;
  // Empty both on an error and on a withheld reply, so a test must look at error as well to tell
  // the two apart.
  std::optional<std::string> data;
  std::string uid;
  int size = 0;
  fnd::ErrorPtr error;
};

// Gathers the four delegate callbacks into one list in order of arrival. Callbacks come on worker
// threads while the tests read on the main thread, so every access to results_ takes mutex_.
class ResultLog : public KMDisplayImageServiceDelegate {
 public:
  void displayImageServiceDownloadedAvatarImageDataForIdentitySizeError(KMDisplayImageService&,
                                                                        const std::optional<std::string>& data,
                                                                        const KMIdentityPtr& identity, int size,
                                                                        const fnd::ErrorPtr& error) override {
    add({"avatar", data, identity->uid(), size, error});
  }
  void displayImageServiceDownloadedCustomImageDataForIdentityError(KMDisplayImageService&,
                                                                    const std::optional<std::string>& data,
                                                                    const KMIdentityPtr& identity,
                                                                    const fnd::ErrorPtr& error) override {
    add({"custom", data, identity->uid(), 0, error});
  }
  void displayImageServiceDownloadedDisplayImageDataForIdentityError(KMDisplayImageService&,
                                                                     const std::optional<std::string>& data,
                                                                     const KMIdentityPtr& identity,
                                                                     const fnd::ErrorPtr& error) override {
    add({"display", data, identity->uid(), 0, error});
  }
  void displayImageServiceUploadedCustomImageDataForIdentityError(KMDisplayImageService&, const std::string& data,
                                                                  const KMIdentityPtr& identity,
                                                                  const fnd::ErrorPtr& error) override {
    add({"upload", data, identity->uid(), 0, error});
  }
  // Serves the main loop until n results came (10 s at most).
  std::vector<Result> waitFor(size_t n) {
    // The predicate locks for itself because workers may be adding while it runs. The outcome of
    // runUntil is dropped: after a time-out the caller gets fewer than n results, which is why the
    // tests check the size before indexing.
    fnd::RunLoop::main().runUntil(
        [&] {
          std::lock_guard lock(mutex_);
          return results_.size() >= n;
        },
        fnd::Ms(10000));
    std::lock_guard lock(mutex_);
    return results_;
  }
  // waitFor counts everything since the last clear, so a loop that expects one result per turn has
  // to clear first or it would be handed the previous turn's result at once.
  void clear() {
    std::lock_guard lock(mutex_);
    results_.clear();
  }

 private:
  void add(Result r) {
    {
      // The inner block drops the lock before the wake-up, so the main thread can take the mutex
      // in waitFor's predicate straight away.
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(r));
    }
    fnd::RunLoop::main().wakeUp();
  }
  std::mutex mutex_;
  std::vector<Result> results_;
};


class KMDisplayImageServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setConfig(Config());
    fnd::Bundle::resetOverrides();
    fnd::Dict cookies;
    cookies.set("K", "kv");
    cookies.set("T", "tv");
    client = KMDisplayImageService::initWithCookies(cookies);
    client->setServer(server.host());
    client->setDelegate(log);
    picture = DisplayImageDouble::placeholder(0);
    // XOR with a nonzero value changes the byte whatever it held, so the copy differs from the
    // placeholder in exactly one byte; the index needs a picture of at least 41 bytes.
    picture[40] ^= 0x55;  // a real picture for the client: not a known placeholder
    server.setPicture("korvi/bob", picture);
  }
  void TearDown() override { client.reset(); }

  DisplayImageDouble server;
  std::shared_ptr<ResultLog> log = std::make_shared<ResultLog>();
  std::shared_ptr<KMDisplayImageService> client;
  std::string picture;
};

TEST_F(KMDisplayImageServiceTest, UrlFormsAndSizeTexts) {
  const char* texts[] = {"full", "128", "96", "64", "medium", "small"};
  // Sizes count from 1 and the array from 0, so size 4 is compared with texts[3], "64". Numbers
  // just outside the range, 0 and 7, give an empty text.
  for (int size = 1; size <= 6; ++size) EXPECT_EQ(displayImageSizeText(size), texts[size - 1]);
  EXPECT_EQ(displayImageSizeText(0), "");
  EXPECT_EQ(displayImageSizeText(7), "");

  struct Case {
    std::function<void()> call;
    std::string target;
  };
  // The same space is written as + in the display form and as %20 in the avatar form. Size 4
  // becomes size=64 and size 5 size=medium, the display form adds noimg=1, and the custom form has
  // no query at all.
  const Case cases[] = {
      {[&] { client->downloadDisplayImageForIdentitySizePriority(korvi("bob smith"), 4, 0); },
       "/v1/displayImage/korvi/bob+smith?size=64&noimg=1"},
      {[&] { client->downloadAvatarImageForIdentitySizePriority(korvi("bob smith"), 5, 0); },
       "/v1/displayImage/avatar/korvi/bob%20smith?size=medium"},
      {[&] { client->downloadCustomImageForIdentityPriority(korvi("bob"), 0); }, "/v1/displayImage/custom/korvi/bob"},
  };
  client->setUserAgent("Agent/1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    server.clearRequests();
    log->clear();
    c.call();
    ASSERT_EQ(log->waitFor(1).size(), 1u);
    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.header("Cookie"), "K=kv; T=tv");
    EXPECT_EQ(seen.header("User-Agent"), "Agent/1");
  }
}

TEST_F(KMDisplayImageServiceTest, RepliesAndWhatTheDelegateGets) {
  struct Case {
    const char* name;
    display_image_double::Knobs knobs;
    std::string kind;
    // When bytes and error are both false the reply is withheld: the delegate is still called, but
    // with neither.
    bool bytes;
    bool error;
    size_t tries;
  };
  // Three requests are the limit: with unavailableTimes 2 the third request brings the picture,
  // with 3 the client gives up with an error. A cut body is retried in the same way, while 404, a
  // wrong content type and a placeholder end after one request.
  const Case cases[] = {
      {"picture", {}, "display", true, false, 1},
      {"404", {.status = 404}, "display", false, true, 1},
      {"text/html", {.contentType = "text/html"}, "display", false, false, 1},
      {"placeholder as display image", {.placeholder = true}, "display", false, false, 1},
      {"placeholder as avatar", {.placeholder = true}, "avatar", false, false, 1},
      {"503 then 200", {.unavailableTimes = 2}, "display", true, false, 3},
      {"503 three times", {.unavailableTimes = 3}, "display", false, true, 3},
      {"cut mid-body", {.cut = true}, "display", false, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    server.setKnobs(c.knobs);
    log->clear();
    if (c.kind == "display") client->downloadDisplayImageForIdentitySizePriority(korvi("bob"), 4, 0);
    if (c.kind == "avatar") client->downloadAvatarImageForIdentitySizePriority(korvi("bob"), 4, 0);
    auto results = log->waitFor(1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, c.kind);
    EXPECT_EQ(results[0].data.has_value(), c.bytes);
    if (c.bytes) {
      EXPECT_EQ(*results[0].data, picture);
    }
    EXPECT_EQ(results[0].error != nullptr, c.error);
    EXPECT_EQ(server.requestCount(), c.tries);
    if (std::string(c.name) == "404") {
      EXPECT_EQ(results[0].error->domain(), kKMDisplayImageServiceErrorDomain);
      EXPECT_EQ(results[0].error->code(), -1);
    }
  }
}

// The custom download withholds the missing-custom picture but passes on bytes that an avatar or
// display download would withhold as a placeholder.
TEST_F(KMDisplayImageServiceTest, MissingCustomPictureIsWithheldButAPlaceholderAvatarIsACustomPicture) {
  server.setPicture("korvi/carol", DisplayImageDouble::placeholder(2));
  client->downloadCustomImageForIdentityPriority(korvi("dave"), 0);   // none: the missing-custom picture
  // Waiting here before the second download is queued fixes the order, so results[0] is dave's and
  // results[1] carol's even with several workers. The log is not cleared, so the next wait asks
  // for 2 in total.
  auto results = log->waitFor(1);
  client->downloadCustomImageForIdentityPriority(korvi("carol"), 0);  // a placeholder avatar's bytes
  results = log->waitFor(2);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].data);
  EXPECT_FALSE(results[0].error);
  ASSERT_TRUE(results[1].data);
  EXPECT_TRUE(KMDisplayImageService::isAvatarPlaceholder(*results[1].data));
}

TEST_F(KMDisplayImageServiceTest, PlaceholderHashesMatchTheServersPictures) {
  // Placeholders 0 to 4 are avatar pictures and 5 is the missing-custom one. The client's hashes
  // have to agree with these bytes, or the withheld-reply cases would see pictures delivered.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(KMDisplayImageService::isAvatarPlaceholder(DisplayImageDouble::placeholder(i)));
  EXPECT_EQ(displayImageHash(DisplayImageDouble::placeholder(5)), kMissingCustomImageHash);
  EXPECT_FALSE(KMDisplayImageService::isAvatarPlaceholder(picture));
}

TEST_F(KMDisplayImageServiceTest, QueueQueriesAndPriorities) {
  client->queue().setSuspended(true);
  const char* others[] = {"u1", "u2", "u3", "u4", "u5", "u6", "u7", "u8"};
  for (const char* uid : others) client->downloadDisplayImageForIdentitySizePriority(korvi(uid), 4, 0);
  client->downloadDisplayImageForIdentitySizePriority(korvi("bob"), 2, 0);
  client->downloadAvatarImageForIdentitySizePriority(korvi("carol"), 4, 0);
  client->downloadAvatarImageForIdentitySizePriority(korvi("ann"), 4, 4);
  EXPECT_TRUE(client->isDownloadingDisplayImageForIdentity(korvi("bob")));  // any size
  EXPECT_FALSE(client->isDownloadingDisplayImageForIdentity(korvi("carol")));
  // The avatar query matches identity and size together: carol is queued at 4, so 3 is a miss. Bob
  // has a display download only, so the avatar and custom queries do not find him.
  EXPECT_TRUE(client->isDownloadingAvatarImageForIdentitySize(korvi("carol"), 4));
  EXPECT_FALSE(client->isDownloadingAvatarImageForIdentitySize(korvi("carol"), 3));
  EXPECT_FALSE(client->isDownloadingAvatarImageForIdentitySize(korvi("bob"), 2));
  EXPECT_FALSE(client->isDownloadingCustomImageForIdentity(korvi("bob")));
  // Priority 4 starts with the first workers, ahead of the waiting priority 0.
  // The double holds every request, so the requests it records while the
  // workers wait there are exactly the operations the queue started first,
  // whichever worker's request happened to arrive first.
  const size_t workers = static_cast<size_t>(client->queue().maxConcurrent());
  // With fewer workers than the eight fillers, a first-come queue would start only those, so
  // finding ann among the started requests can only come from her priority.
  ASSERT_LT(workers, std::size(others));
  // The hold has to be on before the queue resumes; otherwise a quick reply would free a worker,
  // which would start one more operation and blur the set.
  server.holdRequests(true);
  client->queue().setSuspended(false);
  ASSERT_TRUE(server.waitForRequestCount(workers, std::chrono::seconds(10)));
  auto started = server.requests();
  server.holdRequests(false);
  ASSERT_EQ(started.size(), workers);
  EXPECT_TRUE(std::any_of(started.begin(), started.end(),
                          [](const auto& r) { return r.path == "/v1/displayImage/avatar/korvi/ann"; }));
  auto results = log->waitFor(11);
  ASSERT_EQ(results.size(), 11u);
  // A logged result does not by itself show that its operation has left the queue, so the last
  // query waits for the queue to drain.
  client->queue().waitUntilAllDone();
  EXPECT_FALSE(client->isDownloadingDisplayImageForIdentity(korvi("bob")));
}

TEST_F(KMDisplayImageServiceTest, UploadIsLoggedWithTheCrumbMasked) {
  client->setCrumb("SECRET/crumb");
  client->uploadCustomImageDataContentTypeForIdentityPriority("\x89PNG-bytes", "image/png", korvi("ann"), 0);
  auto results = log->waitFor(1);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].kind, "upload");
  EXPECT_FALSE(results[0].error);
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/v1/displayImage/custom/korvi/ann?c=SECRET%2Fcrumb");
  EXPECT_EQ(seen.header("Content-Type"), "image/png");
  EXPECT_EQ(seen.body, "\x89PNG-bytes");
  std::string text = readFile(base::KMSessionLogger::sharedLogger()->sessionLogFileName().string());
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
  EXPECT_NE(text.find("==> (KMDisplayImageService) url: http://" + server.host() +
                      "/v1/displayImage/custom/korvi/ann?c=***\n"),
            std::string::npos);
  // Ten bytes in groups of four, the last group short: 89504e47 is 0x89 and "PNG", 2d627974 is
  // "-byt", 6573 is "es".
  EXPECT_NE(text.find("==> (KMDisplayImageService) data: <89504e47 2d627974 6573>\n"), std::string::npos);
  EXPECT_NE(text.find("<== (KMDisplayImageService) error: (null)\n"), std::string::npos);
}

// The picture a user uploads is kept in the double's folder: a double
// started again on it serves that picture, over one it was given at its
// start, and a user with none kept keeps the one given.
TEST_F(KMDisplayImageServiceTest, AnUploadedPictureOutlivesTheDoubleInItsFolder) {
  // The process id keeps runs side by side apart; a folder left by an earlier process with the
  // same id is removed before use.
  const std::filesystem::path folder = fnd::Paths::tmp() / ("display-images-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  const std::string uploaded = "\x89PNG-ann's own";
  {
    DisplayImageDouble first;
    ASSERT_TRUE(first.keepPicturesIn(folder));
    client->setServer(first.host());
    client->uploadCustomImageDataContentTypeForIdentityPriority(uploaded, "image/png", korvi("ann"), 0);
    auto results = log->waitFor(1);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0].error);
  }
  DisplayImageDouble again;
  // Set before keepPicturesIn so that the two sources compete: ann's kept upload has to win, and
  // bob, with nothing kept, has to keep the picture given here.
  again.setPicture("korvi/ann", "given at the start");
  again.setPicture("korvi/bob", picture);
  ASSERT_TRUE(again.keepPicturesIn(folder));
  // Plain HTTP instead of the client shows the reply's Content-Type, which the delegate callbacks
  // do not carry.
  httplib::Client http("127.0.0.1", again.port());
  for (const char* path : {"/v1/displayImage/korvi/ann", "/v1/displayImage/custom/korvi/ann"}) {
    auto reply = http.Get(path);
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->body, uploaded) << path;
    EXPECT_EQ(reply->get_header_value("Content-Type"), "image/png") << path;
  }
  auto bob = http.Get("/v1/displayImage/korvi/bob");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->body, picture);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace messaging_test
