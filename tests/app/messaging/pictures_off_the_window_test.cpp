// Pictures never hold the window: a conversation of camera photos opens, a
// received photo and a display image arrive, while a second thread taps the
// window every 50 ms. With a decoder that never answers, each tap is still
// taken within 100 ms and the items show their placeholders; released, the
// pictures appear.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "display_image_double/display_image_double.h"
#include "fnd/notification.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "messaging/km_file_transfer_service.h"
#include "messaging/vl_backend_conversions.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_backend_file_transfers.h"
#include "model/vl_data_cache_images.h"
#include "stalling_picture_decoder.h"
#include "support/chat_fixture.h"
#include "support/test_common.h"
#include "toolkit/picture_decodes.h"
#include "window_taps.h"

namespace messaging {
namespace {

using model::VLInstantMessageDocument;
using model::VLInstantMessagePhoto;
using testing::kim;

constexpr auto kTapEvery = fnd::Ms(50);
constexpr auto kTapTaken = fnd::Ms(100);
// A tap still waiting this long means the window waits for the decoder,
// which never answers until the tapping thread gives up and releases it.
constexpr auto kWindowBlocked = fnd::Ms(3000);
constexpr auto kDecodesDone = fnd::Ms(180000);

// A photo as a phone's camera takes it: 4032 x 3024, JPEG.
const std::string& cameraPhoto() {
  static const std::string bytes = [] {
    constexpr int w = 4032, h = 3024;
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        px[static_cast<size_t>(y) * w + x] = 0xff000000u | (uint32_t(x * 255 / w) << 16) | (uint32_t(y * 255 / h) << 8) |
                                             uint32_t((x ^ y) & 0xff);
    const std::vector<uint8_t> jpeg = ui::Image::fromPixels(w, h, std::move(px)).encodeJPEG(0.8);
    return std::string(jpeg.begin(), jpeg.end());
  }();
  return bytes;
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

class PicturesOffTheWindow : public testing::ChatControllerTest {
 protected:
  void TearDown() override {
    // Decodes still queued run out with the program's decoder; their
    // results reach no item of the next test.
    decoder.release();
    fnd::RunLoop::main().runUntil([] { return toolkit::PictureDecodes::pending() == 0; }, kDecodesDone);
    drain();
    testing::ChatControllerTest::TearDown();
  }

  static void expectTakenInTime(const testsupport::WindowTaps& tapping) {
    EXPECT_FALSE(tapping.blocked()) << "the window waited for the decoder";
    EXPECT_LE(tapping.slowest().count(), kTapTaken.count()) << "the slowest tap, in ms";
  }
  std::vector<std::shared_ptr<VLInstantMessagePhoto>> photosOf(const model::VLChatPtr& chat) {
    std::vector<std::shared_ptr<VLInstantMessagePhoto>> photos;
    for (const auto& message : chat->instantMessages())
      if (auto photo = std::dynamic_pointer_cast<VLInstantMessagePhoto>(message)) photos.push_back(photo);
    return photos;
  }

  // Keeps in `announced` the picture of each display image `images` says
  // has changed, while the handle lives.
  static fnd::ObserverHandle hearDisplayImages(const void* images, ui::Image& announced) {
    auto& center = fnd::NotificationCenter::defaultCenter();
    return fnd::ObserverHandle(center, center.addObserver(kVLDisplayImageDidChangeNotification, images,
                                                          [&announced](const fnd::Notification& note) {
                                                            if (auto o = note.userInfo.get("image").asObjectOf<VLImageObject>())
                                                              announced = o->image;
                                                          }));
  }

  fakes::StallingPictureDecoder decoder;
};

TEST_F(PicturesOffTheWindow, AConversationOfTwentyCameraPhotosOpensWhileTheDecoderStalls) {
  // Twenty photos bob sent in an earlier run, kept in their files.
  const std::filesystem::path folder = VLBackendFileTransfers::receivedFilesFolder();
  fnd::ManualClock clock;
  for (int i = 0; i < kVLChatArchiveLoadCount; ++i) {
    clock.advance(fnd::Ms(1000));
    const std::string name = "camera-" + std::to_string(i) + ".jpg";
    writeFile(folder / name, cameraPhoto());
    auto item = VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(
        name, static_cast<uint32_t>(cameraPhoto().size()), kim("bob"), kim("ann"), false);
    item->setSessionID(name);
    item->setStatus(VLInstantMessageDocument::kStatusOffered);
    controller->addDocumentMessageForContactWithIdentity(item, kim("bob"));
    item->setStatus(VLInstantMessageDocument::kStatusAccepted);
    item->setPath((folder / name).string());
    item->setStatus(VLInstantMessageDocument::kStatusComplete);
  }
  makeController();  // a restart: the photos are in the archive, not decoded
  model::VLChatPtr chat = controller->chatWithIdentity(kim("bob"));
  ASSERT_TRUE(chat);

  decoder.stall();
  {
    testsupport::WindowTaps tapping(kTapEvery, kWindowBlocked, [this] { decoder.release(); });
    controller->willLoadViewForChat(chat);  // the conversation opens
    tapping.serveUntil([] { return true; }, 20);
    expectTakenInTime(tapping);
    EXPECT_GE(tapping.taken(), 20u);
  }
  // Each photo is there with its placeholder; the decodes wait.
  const auto photos = photosOf(chat);
  ASSERT_EQ(photos.size(), static_cast<size_t>(kVLChatArchiveLoadCount));
  EXPECT_TRUE(decoder.waitUntilWaiting(toolkit::PictureDecodes::kWorkers, fnd::Ms(60000)))
      << "the decodes began and were stalled all along";
  for (const auto& photo : photos) EXPECT_FALSE(photo->image()) << photo->name();

  // Released, every photo gets its picture, fitted to 1024 x 1024.
  decoder.release();
  ASSERT_TRUE(fnd::RunLoop::main().runUntil(
      [&] { return std::all_of(photos.begin(), photos.end(), [](const auto& p) { return bool(p->image()); }); },
      kDecodesDone));
  for (const auto& photo : photos) {
    EXPECT_EQ(photo->image().pixelWidth(), 1024) << photo->name();
    EXPECT_EQ(photo->image().pixelHeight(), 768) << photo->name();
  }
  EXPECT_EQ(decoder.handed(), static_cast<size_t>(kVLChatArchiveLoadCount));
}

// Into an open conversation: bob's photo finishes downloading, and his
// display image arrives from the display-image service.
TEST_F(PicturesOffTheWindow, AReceivedPhotoAndADisplayImageArriveWhileTheDecoderStalls) {
  controller->addInstantMessageForContactWithIdentity(incoming("a photo for you", "bob"), kim("bob"));
  model::VLChatPtr chat = controller->chatWithIdentity(kim("bob"));
  ASSERT_TRUE(chat);
  controller->willLoadViewForChat(chat);

  // The photo, offered and under way; the relay client has downloaded it.
  auto photo = VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(
      "beach.jpg", static_cast<uint32_t>(cameraPhoto().size()), kim("bob"), kim("ann"), false);
  photo->setSessionID("S1");
  photo->setStatus(VLInstantMessageDocument::kStatusOffered);
  controller->addDocumentMessageForContactWithIdentity(photo, kim("bob"));
  photo->setStatus(VLInstantMessageDocument::kStatusInTransfer);
  const std::filesystem::path downloaded = fnd::Paths::tmp() / "S1-beach.jpg";
  writeFile(downloaded, cameraPhoto());
  auto transfers = std::make_shared<VLBackendFileTransfers>();
  VLFileTransferSeams transferSeams;
  transferSeams.fileTransferWithSessionID = [this](const std::string& id) {
    return controller->fileTransferWithSessionID(id);
  };
  transfers->setSeams(std::move(transferSeams));
  auto relay = KMFileTransferService::initWithCookies(fnd::Dict{});

  // bob's display image: a 2048 x 1536 photo on the display-image service.
  display_image_double::DisplayImageDouble server;
  {
    std::vector<uint32_t> px(2048 * 1536, 0xff336699u);
    const std::vector<uint8_t> jpeg = ui::Image::fromPixels(2048, 1536, std::move(px)).encodeJPEG(0.8);
    server.setPicture("korvi/bob", std::string(jpeg.begin(), jpeg.end()), "image/jpeg");
  }
  model::VLDataCacheImages::dispose();
  auto store = model::VLDataCacheImages::defaultCache();
  ASSERT_TRUE(store && store->hasDatabase());
  auto client = KMDisplayImageService::initWithCookies(fnd::Dict{});
  client->setServer(server.host());
  auto images = std::make_shared<VLBackendDisplayImages>(store, [] { return kim("ann"); });
  images->setService(client);
  client->setDelegate(images);
  ui::Image announced;
  const fnd::ObserverHandle heard = hearDisplayImages(images.get(), announced);

  decoder.stall();
  {
    testsupport::WindowTaps tapping(kTapEvery, kWindowBlocked, [this] { decoder.release(); });
    transfers->fileTransferServiceTransferCompleteForSessionPath(*relay, "S1", downloaded);
    EXPECT_FALSE(images->displayImageForIdentity(vlIdentityForKMIdentity(testing::korvi("bob"))))
        << "none stored yet: its download starts";
    // Both decodes under way and stalled while the window goes on.
    tapping.serveUntil([&] { return decoder.waiting() >= 2; }, 10);
    expectTakenInTime(tapping);
    EXPECT_EQ(decoder.waiting(), 2u) << "the photo's decode and the display image's";
  }
  // The photo is complete, kept, and shows its placeholder; no display image yet.
  EXPECT_EQ(photo->status(), VLInstantMessageDocument::kStatusComplete);
  ASSERT_TRUE(photo->path());
  EXPECT_EQ(std::filesystem::path(*photo->path()).parent_path(), VLBackendFileTransfers::receivedFilesFolder());
  EXPECT_FALSE(photo->image());
  EXPECT_FALSE(announced);

  decoder.release();
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return photo->image() && announced; }, kDecodesDone));
  EXPECT_EQ(photo->image().pixelWidth(), 1024);
  EXPECT_EQ(photo->image().pixelHeight(), 768);
  EXPECT_EQ(announced.pixelWidth(), kVLDisplayImageMaxSide);
  EXPECT_EQ(announced.pixelHeight(), 192);
  client->queue().waitUntilAllDone();
  images->queue().waitUntilAllDone();
  drain();
  images.reset();
  client.reset();
  store.reset();
  model::VLDataCacheImages::dispose();
}

// A photo whose item has gone, or that names another file by the time its
// picture is decoded, takes nothing: no use of a released item, no
// picture of another file.
TEST_F(PicturesOffTheWindow, APictureWhoseItemHasGoneOrMovedOnIsDropped) {
  const std::filesystem::path folder = VLBackendFileTransfers::receivedFilesFolder();
  writeFile(folder / "a.jpg", cameraPhoto());
  auto make = [](const char* name) {
    return VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(name, 10, kim("bob"), kim("ann"),
                                                                                  false);
  };
  auto gone = make("gone.jpg");
  auto moved = make("moved.jpg");
  auto kept = make("kept.jpg");
  for (const auto& photo : {gone, moved, kept}) photo->setPath((folder / "a.jpg").string());
  std::weak_ptr<VLInstantMessagePhoto> goneWeak = gone;

  decoder.stall();
  {
    testsupport::WindowTaps tapping(kTapEvery, kWindowBlocked, [this] { decoder.release(); });
    for (const auto& photo : {gone, moved, kept}) VLBackendFileTransfers::loadPhotoFromPath(photo, folder / "a.jpg");
    tapping.stop();
    ASSERT_FALSE(tapping.blocked()) << "the window waited for the decoder";
  }
  ASSERT_TRUE(decoder.waitUntilWaiting(toolkit::PictureDecodes::kWorkers, fnd::Ms(60000)));
  gone.reset();
  moved->setPath((folder / "b.jpg").string());
  decoder.release();
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return bool(kept->image()); }, kDecodesDone));
  fnd::RunLoop::main().runUntil([] { return toolkit::PictureDecodes::pending() == 0; }, kDecodesDone);
  drain();
  EXPECT_TRUE(goneWeak.expired());
  EXPECT_FALSE(moved->image());
  EXPECT_EQ(kept->image().pixelWidth(), 1024);
}

// bob's display image is in the image store only (the memory layer was let
// go), carol's in memory too. While bob's is read back and decoded on a
// worker, by a decoder that never answers, the window answers carol's from
// memory at once; released, bob's is announced.
TEST_F(PicturesOffTheWindow, AStoredDisplayImageIsDecodedOnAWorkerWhileTheWindowAnswersFromMemory) {
  model::VLDataCacheImages::dispose();
  auto store = model::VLDataCacheImages::defaultCache();
  ASSERT_TRUE(store && store->hasDatabase());
  auto images = std::make_shared<VLBackendDisplayImages>(store, [] { return kim("ann"); });
  const auto bob = vlIdentityForKMIdentity(testing::korvi("bob"));
  const auto carol = vlIdentityForKMIdentity(testing::korvi("carol"));
  const ui::Image picture = ui::Image::fromPixels(64, 48, std::vector<uint32_t>(64 * 48, 0xff336699u));
  store->addDisplayImageForIdentityType(picture, *bob);
  store->addDisplayImageForIdentityType(picture, *carol);
  store->applicationDidReceiveMemoryWarning();
  ASSERT_TRUE(images->displayImageForIdentity(carol)) << "read back into memory";
  ui::Image announced;
  const fnd::ObserverHandle heard = hearDisplayImages(images.get(), announced);

  decoder.stall();
  {
    testsupport::WindowTaps tapping(kTapEvery, kWindowBlocked, [this] { decoder.release(); });
    EXPECT_FALSE(images->fastDisplayImageForIdentity(bob)) << "not in memory: read on a worker";
    fnd::RunLoop::main().runUntil([&] { return decoder.waiting() >= 1 || tapping.blocked(); }, fnd::Ms(60000));
    EXPECT_TRUE(images->displayImageForIdentity(carol));
    tapping.serveUntil([] { return true; }, 5);
    expectTakenInTime(tapping);
  }
  EXPECT_FALSE(announced);
  decoder.release();
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return bool(announced); }, kDecodesDone));
  EXPECT_EQ(announced.pixelWidth(), 64);
  images->queue().waitUntilAllDone();
  drain();
  images.reset();
  store.reset();
  model::VLDataCacheImages::dispose();
}

}  // namespace
}  // namespace messaging
