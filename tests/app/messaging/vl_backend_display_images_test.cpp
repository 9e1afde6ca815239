// The backend's pictures on the manual clock, with the display-image double
// and a store of its own: when a download starts, what a download stores and
// announces, resets, and releasing everything while downloads run.
#include "messaging/vl_backend_display_images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>

#include "display_image_double/display_image_double.h"
#include "fnd/clock.h"
#include "fnd/notification.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "messaging/config.h"
#include "messaging/vl_backend_conversions.h"
#include "source_tree.h"
#include "support/test_common.h"

namespace messaging_test {
namespace {

using messaging::testing::korvi;

using namespace messaging;
using display_image_double::DisplayImageDouble;

constexpr double kHour = 3600;


// Every notification of the four names posted by `from` (once set), with
// whether it carried a picture: a picture another test's objects announce
// late is not this test's.
struct Announcements {
  std::vector<std::string> seen;  // "<name>:<uid>:image" or ":none"
  const void* from = nullptr;
  std::atomic<bool> offMain{false};
  std::vector<fnd::NotificationCenter::Token> tokens;
  Announcements() {
    auto& center = fnd::NotificationCenter::defaultCenter();
    for (const char* name : {kVLDisplayImageDidChangeNotification, kVLBackendIMKorviAvatarImageNotification,
                             kVLBackendIMKorviCustomImageNotification, kVLBackendIMKorviDisplayImageUpdateNotification}) {
      tokens.push_back(center.addObserver(name, nullptr, [this](const fnd::Notification& n) {
        if (from && n.sender != from) return;
        if (!fnd::RunLoop::isMainThread()) offMain = true;
        auto identity = std::dynamic_pointer_cast<model::VLIdentity>(n.object);
        bool image = n.userInfo.get("image").asObjectOf<VLImageObject>() != nullptr;
        seen.push_back(n.name + ":" + (identity ? kmIdentityForVLIdentity(identity)->uid() : "?") +
                       (image ? ":image" : ":none"));
      }));
    }
  }
  ~Announcements() {
    for (auto token : tokens) fnd::NotificationCenter::defaultCenter().removeObserver(token);
  }
};

class VLBackendDisplayImagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setConfig(Config());
    model::VLDataCacheImages::dispose();
    // Only the image store's file: the session log shares the folder.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(fnd::Paths::caches(), ec)) {
      if (entry.path().filename().string().rfind("korvi_images", 0) == 0) std::filesystem::remove(entry.path(), ec);
    }
    store = model::VLDataCacheImages::defaultCache();
    ASSERT_TRUE(store && store->hasDatabase());
    fnd::Dict cookies;
    client = KMDisplayImageService::initWithCookies(cookies);
    client->setServer(server.host());
    images = std::make_shared<VLBackendDisplayImages>(store, [] { return vlIdentityForKMIdentity(korvi("ann")); });
    heard.from = images.get();
    images->setService(client);
    client->setDelegate(images);
    std::vector<uint8_t> png = ui::Image::fromPixels(8, 8, std::vector<uint32_t>(64, 0xff2080c0u)).encodePNG();
    std::string picture(png.begin(), png.end());
    for (const char* user : {"korvi/bob", "korvi/carol"}) server.setPicture(user, picture);
    server.setPicture("korvi/ann", picture);
  }
  void TearDown() override {
    // Downloads a test left running finish here, so their announcements
    // never reach the next test's listener.
    if (client) {
      client->queue().setSuspended(false);
      client->queue().waitUntilAllDone();
    }
    if (images) images->queue().waitUntilAllDone();
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    images.reset();
    client.reset();
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    store.reset();
    model::VLDataCacheImages::dispose();
  }
  // Serves the main loop until n announcements came and the client is idle.
  bool settle(size_t n) {
    bool ok = fnd::RunLoop::main().runUntil([&] { return heard.seen.size() >= n; }, fnd::Ms(10000));
    client->queue().waitUntilAllDone();
    images->queue().waitUntilAllDone();
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    return ok;
  }
  model::VLIdentityPtr vl(const char* uid) { return vlIdentityForKMIdentity(korvi(uid)); }

  fnd::ManualClock clock{1'000'000, 1'700'000'000.0};
  DisplayImageDouble server;
  std::shared_ptr<model::VLDataCacheImages> store;
  std::shared_ptr<KMDisplayImageService> client;
  std::shared_ptr<VLBackendDisplayImages> images;
  Announcements heard;
};

TEST_F(VLBackendDisplayImagesTest, DownloadsOnceThenAnswersFromTheStore) {
  EXPECT_FALSE(images->displayImageForIdentity(vl("bob")));
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(heard.seen, std::vector<std::string>{"VLDisplayImageDidChangeNotification:bob:image"});
  EXPECT_FALSE(heard.offMain);
  EXPECT_TRUE(images->displayImageForIdentity(vl("bob")));
  store->applicationDidReceiveMemoryWarning();  // as after a restart: from disk
  EXPECT_TRUE(images->displayImageForIdentity(vl("bob")));
  EXPECT_TRUE(images->fastDisplayImageForIdentity(vl("bob")));
  images->queue().waitUntilAllDone();
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(VLBackendDisplayImagesTest, AKnownAbsenceIsAskedAgainOnlyAfter14Days) {
  server.setKnobs({.status = 404});
  images->displayImageForIdentity(vl("bob"));
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(heard.seen, std::vector<std::string>{"VLDisplayImageDidChangeNotification:bob:none"});
  store->applicationDidReceiveMemoryWarning();
  clock.advance(fnd::Ms(static_cast<int64_t>(13 * 24 * kHour * 1000)));
  images->displayImageForIdentity(vl("bob"));
  client->queue().waitUntilAllDone();
  EXPECT_EQ(server.requestCount(), 1u);
  store->applicationDidReceiveMemoryWarning();
  clock.advance(fnd::Ms(static_cast<int64_t>(2 * 24 * kHour * 1000)));
  images->displayImageForIdentity(vl("bob"));
  ASSERT_TRUE(settle(2));
  EXPECT_EQ(server.requestCount(), 2u);
}

// Pictures a server may send that cost far more than their size justifies
// or never arrived whole (the picture fuzz target's seeds): each is stored
// and announced as no picture, so the placeholder shows; an ordinary one
// sent after them shows.
TEST_F(VLBackendDisplayImagesTest, CostlyAndCutShortPicturesAreStoredAsNone) {
  const char* files[] = {"png_text_chunks.png", "jpeg_many_scans.jpg", "bmp_wild_colour_count.bmp",
                         "bmp_missing_pixels.bmp", "png_empty_image_data.png"};
  std::vector<std::string> expected;
  for (const char* file : files) {
    std::ifstream in(testsupport::sourcePath(std::string("fuzz/seeds/image/") + file), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << file;
    const std::string uid = std::string("sender_of_") + file;
    server.setPicture("korvi/" + uid, bytes);
    images->displayImageForIdentity(vl(uid.c_str()));
    expected.push_back("VLDisplayImageDidChangeNotification:" + uid + ":none");
    ASSERT_TRUE(settle(expected.size())) << file;
  }
  images->displayImageForIdentity(vl("bob"));
  expected.push_back("VLDisplayImageDidChangeNotification:bob:image");
  ASSERT_TRUE(settle(expected.size()));
  EXPECT_EQ(heard.seen, expected);
}

// The service's pictures are web pictures: a JPEG or a GIF shows; a BMP, a
// TIFF or an icon file is stored and announced as no picture.
TEST_F(VLBackendDisplayImagesTest, OnlyWebPictureFormatsShow) {
  const struct {
    const char* file;
    bool shown;
  } rows[] = {{"two_colors.jpg", true}, {"two_colors.gif", true}, {"two_colors.bmp", false},
              {"two_colors.tif", false}, {"site_icon.ico", false}};
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    std::ifstream in(testsupport::sourcePath(std::string("tests/platform/ui/data/") + row.file), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty()) << row.file;
    const std::string uid = std::string("sender_of_") + row.file;
    server.setPicture("korvi/" + uid, bytes);
    images->displayImageForIdentity(vl(uid.c_str()));
    expected.push_back("VLDisplayImageDidChangeNotification:" + uid + (row.shown ? ":image" : ":none"));
    ASSERT_TRUE(settle(expected.size())) << row.file;
  }
  EXPECT_EQ(heard.seen, expected);
}

TEST_F(VLBackendDisplayImagesTest, OwnAvatarExpiresAfterTwoDays) {
  EXPECT_FALSE(images->myAvatarImage());
  ASSERT_TRUE(settle(1));
  EXPECT_EQ(heard.seen, std::vector<std::string>{"VLBackendIMKorviAvatarImageNotification:ann:image"});
  EXPECT_EQ(server.requests().at(0).path, "/v1/displayImage/avatar/korvi/ann");
  store->applicationDidReceiveMemoryWarning();
  clock.advance(fnd::Ms(static_cast<int64_t>(47 * kHour * 1000)));
  EXPECT_TRUE(images->myAvatarImage());
  client->queue().waitUntilAllDone();
  EXPECT_EQ(server.requestCount(), 1u);
  store->applicationDidReceiveMemoryWarning();
  clock.advance(fnd::Ms(static_cast<int64_t>(2 * kHour * 1000)));
  EXPECT_TRUE(images->myAvatarImage());  // the expired one meanwhile
  ASSERT_TRUE(settle(2));
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(VLBackendDisplayImagesTest, ResetsDropPicturesButSkipRunningDownloads) {
  images->displayImageForIdentity(vl("bob"));
  images->displayImageForIdentity(vl("carol"));
  ASSERT_TRUE(settle(2));
  heard.seen.clear();
  client->queue().setSuspended(true);
  client->downloadDisplayImageForIdentitySizePriority(korvi("carol"), 4, 0);  // carol is being downloaded
  images->resetDisplayImageForIdentities({korvi("bob"), korvi("carol")});
  images->queue().waitUntilAllDone();
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(heard.seen, std::vector<std::string>{"VLBackendIMKorviDisplayImageUpdateNotification:bob:none"});
  EXPECT_FALSE(store->displayImageForIdentityTypeExpiration(*vl("bob")).isCached);
  EXPECT_TRUE(store->displayImageForIdentityTypeExpiration(*vl("carol")).isCached);
  client->queue().setSuspended(false);

  // At login the own custom and avatar pictures go; the previous one stays.
  ui::Image picture = store->displayImageForIdentityTypeExpiration(*vl("carol")).image;
  for (const char* type : {"avatar", "custom", "previous"}) store->addDisplayImageForIdentityType(picture, *vl("ann"), type);
  images->resetSelfDisplayImages();
  images->queue().waitUntilAllDone();
  EXPECT_FALSE(store->displayImageForIdentityTypeExpiration(*vl("ann"), "avatar").isCached);
  EXPECT_FALSE(store->displayImageForIdentityTypeExpiration(*vl("ann"), "custom").isCached);
  EXPECT_TRUE(images->myPreviousImage());
}

// The own picture chosen is said to have reached the service, on the main
// thread, once its upload was answered, and only when it was taken.
TEST_F(VLBackendDisplayImagesTest, AnOwnPictureIsSaidUploadedOnlyOnceTheServiceTookIt) {
  struct Case {
    int status;
    std::vector<std::string> said;
  };
  const Case cases[] = {{200, {"uploaded on the main thread"}}, {500, {}}};
  for (const Case& c : cases) {
    std::vector<std::string> said;
    images->setOwnPictureUploaded(
        [&said] { said.push_back(fnd::RunLoop::isMainThread() ? "uploaded on the main thread" : "uploaded elsewhere"); });
    display_image_double::Knobs knobs;
    knobs.status = c.status;
    server.setKnobs(knobs);
    const ui::Image picture = ui::Image::fromPixels(8, 8, std::vector<uint32_t>(64, 0xffc08020u));
    images->setMyCustomImage(picture, "crumb");
    EXPECT_TRUE(said.empty()) << "said before the upload was answered";
    client->queue().waitUntilAllDone();
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    EXPECT_EQ(said, c.said) << "the service answered " << c.status;
  }
}

TEST_F(VLBackendDisplayImagesTest, ReleasingEverythingWhileDownloadsWaitForTheMainThreadNeverDeadlocks) {
  for (const char* uid : {"bob", "carol", "u1", "u2", "u3", "u4", "u5", "u6"}) images->displayImageForIdentity(vl(uid));
  // Workers now wait to announce on the main thread, which releases them all.
  images.reset();
  client.reset();
  // What the downloads still hand the main thread is served here, not in the
  // next test: every request reached the server, then the loop runs dry.
  fnd::RunLoop::main().runUntil([&] { return server.requestCount() >= 8; }, fnd::Ms(5000));
  fnd::RunLoop::main().runFor(fnd::Ms(200));
  SUCCEED();
}

}  // namespace
}  // namespace messaging_test
