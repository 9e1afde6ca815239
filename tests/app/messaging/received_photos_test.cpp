// Received photos as the conversation gets them: a camera's photo upright
// as its EXIF orientation says; and decoded by a program short of memory,
// fifty photos, the larger of which cannot be read in or cannot take their
// pixels: each ends shown or refused (a refused photo's tap says it cannot
// be shown), and no descriptor is left open. A sender's photos that all
// run to their limits hold no one else's.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "fnd/clock.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "image_decoder.h"
#include "stalling_picture_decoder.h"
#include "messaging/vl_backend_conversions.h"
#include "messaging/vl_backend_file_transfers.h"
#include "support/failing_allocations.h"
#include "support/test_common.h"
#include "toolkit/picture_decodes.h"
#include "ui/image.h"

namespace messaging_test {
namespace {

using messaging::testing::FailingAllocations;
using messaging::testing::korvi;

constexpr auto kLimit = fnd::Ms(180000);
// What a decoding thread may still take at once.
constexpr size_t kMostAtOnce = size_t{1} << 20;

std::string jpegOf(int w, int h, bool noise) {
  std::mt19937 random(7);
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[static_cast<size_t>(y) * w + x] =
          0xff000000u | (noise ? random() & 0xffffffu : (uint32_t(x * 255 / w) << 16) | (uint32_t(y * 255 / h) << 8));
  const std::vector<uint8_t> jpeg = ui::Image::fromPixels(w, h, std::move(px)).encodeJPEG(0.95);
  return std::string(jpeg.begin(), jpeg.end());
}

// The process's open descriptors by what they name, and apart from them
// the decoders' picture files (each decoder holds one).
struct OpenDescriptors {
  std::map<std::string, int> named;
  int decoderFiles = 0;
};

OpenDescriptors openDescriptors() {
  OpenDescriptors open;
  DIR* fds = opendir("/proc/self/fd");
  if (!fds) return open;
  const int own = dirfd(fds);
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.' || std::stoi(entry->d_name) == own) continue;
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    const std::string name(target, static_cast<size_t>(n));
    if (name.starts_with("/memfd:picture")) ++open.decoderFiles;
    // A decoder's socket and pipe come and go with it.
    else if (!name.starts_with("socket:") && !name.starts_with("pipe:")) ++open.named[name];
  }
  closedir(fds);
  return open;
}

TEST(ReceivedPhotosShortOfMemory, EachIsShownOrRefusedAndNoDescriptorIsLeftOpen) {
  struct Kind {
    const char* name;
    std::string bytes;
    bool shown;
  };
  const Kind kinds[] = {
      // More bytes than the thread can take in.
      {"a large file", jpegOf(1600, 1200, true), false},
      // Few bytes, but pixels at 1024 x 683 more than the thread can take.
      {"a large picture", jpegOf(3000, 2000, false), false},
      {"a small photo", jpegOf(320, 240, false), true},
  };
  ASSERT_GT(kinds[0].bytes.size(), 2 * kMostAtOnce);
  ASSERT_LT(kinds[1].bytes.size(), kMostAtOnce / 2);
  const std::filesystem::path folder = fnd::Paths::tmp() / "received while short of memory";
  std::filesystem::create_directories(folder);
  const auto bob = messaging::vlIdentityForKMIdentity(korvi("bob"));
  const auto ann = messaging::vlIdentityForKMIdentity(korvi("ann"));
  struct Received {
    const Kind* kind;
    model::VLInstantMessagePhotoPtr photo;
    std::filesystem::path file;
  };
  std::vector<Received> photos;
  for (int i = 0; i < 50; ++i) {
    const Kind& kind = kinds[i % 3];
    const std::filesystem::path file = folder / ("photo " + std::to_string(i) + ".jpg");
    std::ofstream(file, std::ios::binary) << kind.bytes;
    photos.push_back({&kind,
                      model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(
                          file.filename().string(), static_cast<uint32_t>(kind.bytes.size()), bob, ann, false),
                      file});
  }
  // A first picture starts a decoder: the descriptors counted are those
  // the photos find.
  ASSERT_TRUE(toolkit::PictureDecodes::decodeHere(std::vector<uint8_t>(kinds[2].bytes.begin(), kinds[2].bytes.end()),
                                                  {64, 64, 0, {ui::ImageFormat::Jpeg}}));
  const OpenDescriptors before = openDescriptors();
  {
    const FailingAllocations shortOfMemory(kMostAtOnce);
    for (const Received& received : photos) {
      // Kept where it came, as a transfer that completed keeps it.
      received.photo->setPath(received.file.string());
      messaging::VLBackendFileTransfers::loadPhotoFromPath(received.photo, received.file);
    }
    const bool allEnded = fnd::RunLoop::main().runUntil(
        [&] {
          return std::none_of(photos.begin(), photos.end(), [](const Received& r) { return r.photo->isDecoding(); });
        },
        kLimit);
    EXPECT_TRUE(allEnded) << "a photo is still being decoded";
    EXPECT_GT(FailingAllocations::failed(), 0u);
  }
  for (const Received& received : photos) {
    SCOPED_TRACE(received.file.filename().string() + ", " + received.kind->name);
    EXPECT_FALSE(received.photo->isDecoding());
    EXPECT_EQ(static_cast<bool>(received.photo->image()), received.kind->shown);
    // What the conversation's tap tells apart: a refused photo says it
    // cannot be shown.
    EXPECT_EQ(received.photo->isPictureRefused(), !received.kind->shown);
  }
  fnd::RunLoop::main().runUntil([] { return toolkit::PictureDecodes::pending() == 0; }, kLimit);
  const OpenDescriptors after = openDescriptors();
  EXPECT_EQ(after.named, before.named);
  // No more decoders than are kept waiting (and the window's own).
  EXPECT_LE(after.decoderFiles, static_cast<int>(ui::detail::kMostWaitingDecoders) + 1);
  std::filesystem::remove_all(folder);
}

// A phone's portrait photo: stored on its side, 24 x 40 with a red top
// and a blue bottom, and its EXIF orientation 6 saying to turn it a quarter
// clockwise; received, it is 40 x 24, the stored top (red) turned to the
// right and the bottom (blue) to the left.
TEST(ReceivedPhotos, APortraitPhotoIsShownUprightAsItsCameraSays) {
  constexpr int w = 24, h = 40;
  std::vector<uint32_t> px(size_t{w} * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = y < h / 2 ? 0xffff0000u : 0xff0000ffu;
  std::vector<uint8_t> jpeg = ui::Image::fromPixels(w, h, std::move(px)).encodeJPEG(1.0);
  // APP1 "Exif", a little-endian TIFF block whose IFD0 holds Orientation 6.
  const std::vector<uint8_t> exif{0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0,
                                  1,    0,    0x12, 0x01, 3,   0,   1,   0,   0, 0, 6,   0,   0,  0, 0, 0, 0, 0};
  jpeg.insert(jpeg.begin() + 2, exif.begin(), exif.end());
  const std::filesystem::path file = fnd::Paths::tmp() / "portrait.jpg";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(jpeg.data()), std::streamsize(jpeg.size()));
  auto photo = model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(
      "portrait.jpg", static_cast<uint32_t>(jpeg.size()), messaging::vlIdentityForKMIdentity(korvi("bob")),
      messaging::vlIdentityForKMIdentity(korvi("ann")), false);
  photo->setPath(file.string());
  messaging::VLBackendFileTransfers::loadPhotoFromPath(photo, file);
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !photo->isDecoding(); }, kLimit));
  const ui::Image& shown = photo->image();
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown.pixelWidth(), h);
  EXPECT_EQ(shown.pixelHeight(), w);
  EXPECT_GT(shown.pixel(3 * h / 4, w / 2).r, 0.8);
  EXPECT_LT(shown.pixel(3 * h / 4, w / 2).b, 0.2);
  EXPECT_GT(shown.pixel(h / 4, w / 2).b, 0.8);
  EXPECT_LT(shown.pixel(h / 4, w / 2).r, 0.2);
  std::filesystem::remove(file);
}

// Ten photos from one sender whose decodes all run to their limits (a
// decoder that stalls on them), then one from someone else: that one is
// shown within a share of the program's clock, every stalled one still
// being decoded.
TEST(ReceivedPhotos, ASendersPhotosAtTheirLimitsHoldNoOneElsesPhoto) {
  fnd::ManualClock clock;
  fakes::StallingPictureDecoder decoder;
  const std::string stalled = jpegOf(64, 48, false), ordinary = jpegOf(320, 240, false);
  decoder.stallOnly(std::vector<uint8_t>(stalled.begin(), stalled.end()));
  const std::filesystem::path folder = fnd::Paths::tmp() / "received from two senders";
  std::filesystem::create_directories(folder);
  const auto ann = messaging::vlIdentityForKMIdentity(korvi("ann"));
  auto receive = [&](const std::string& bytes, const char* sender, int i) {
    const std::filesystem::path file = folder / (std::string(sender) + std::to_string(i) + ".jpg");
    std::ofstream(file, std::ios::binary) << bytes;
    auto photo = model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(
        file.filename().string(), static_cast<uint32_t>(bytes.size()),
        messaging::vlIdentityForKMIdentity(korvi(sender)), ann, false);
    photo->setPath(file.string());
    messaging::VLBackendFileTransfers::loadPhotoFromPath(photo, file);
    return photo;
  };
  std::vector<model::VLInstantMessagePhotoPtr> bobs;
  for (int i = 0; i < 10; ++i) bobs.push_back(receive(stalled, "bob", i));
  ASSERT_TRUE(decoder.waitUntilWaiting(toolkit::PictureDecodes::kWorkers, kLimit));
  const auto carols = receive(ordinary, "carol", 0);
  clock.advance(toolkit::PictureDecodes::kShare);
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !carols->isDecoding(); }, kLimit))
      << "carol's photo waited behind bob's";
  EXPECT_TRUE(carols->image());
  EXPECT_TRUE(std::all_of(bobs.begin(), bobs.end(), [](const auto& photo) { return photo->isDecoding(); }));
  decoder.release();
  EXPECT_TRUE(fnd::RunLoop::main().runUntil([] { return toolkit::PictureDecodes::pending() == 0; }, kLimit));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace messaging_test
