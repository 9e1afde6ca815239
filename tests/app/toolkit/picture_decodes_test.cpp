// Decodes away from the window's thread: the picture decoder called from
// several workers at once, results delivered on the main loop only to an
// owner that still lives, and what is never decoded.
#include "toolkit/picture_decodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>

#include "fnd/clock.h"
#include "fnd/loop_wait.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "stalling_picture_decoder.h"

namespace toolkit {
namespace {

constexpr auto kLimit = fnd::Ms(60000);

std::vector<uint8_t> gradientPng(int w, int h) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = 0xff000000u | uint32_t(x * 7 % 256) << 8 | uint32_t(y % 256);
  return ui::Image::fromPixels(w, h, std::move(px)).encodePNG();
}

bool samePixels(const ui::Image& a, const ui::Image& b) {
  if (!a || !b || a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight()) return false;
  for (int y = 0; y < a.pixelHeight(); y += 7)
    for (int x = 0; x < a.pixelWidth(); x += 5)
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}

class PictureDecodesTest : public ::testing::Test {
 protected:
  void TearDown() override {
    decoder.release();
    fnd::RunLoop::main().runUntil([] { return PictureDecodes::pending() == 0; }, kLimit);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }
  const PictureFit fit{100, 100, int64_t{4096} * 4096, {ui::ImageFormat::Png}};
  fakes::StallingPictureDecoder decoder;
};

// The decoder is safe to call from worker threads, several at once: each
// gives the picture a decode on the main thread gives.
TEST_F(PictureDecodesTest, DecodesOnSeveralWorkersAtOnceGiveTheMainThreadsPicture) {
  const std::vector<uint8_t> png = gradientPng(640, 480);
  const ui::Image expected = PictureDecodes::decodeHere(png, fit);
  ASSERT_EQ(expected.pixelWidth(), 100);
  ASSERT_EQ(expected.pixelHeight(), 75);
  std::vector<ui::Image> onWorkers(6);
  {
    std::vector<std::thread> workers;
    for (auto& picture : onWorkers) workers.emplace_back([&] { picture = PictureDecodes::decodeHere(png, fit); });
    for (auto& worker : workers) worker.join();
  }
  for (const ui::Image& picture : onWorkers) EXPECT_TRUE(samePixels(picture, expected));
  // And through the queue, delivered on the main loop.
  std::vector<ui::Image> delivered;
  auto owner = std::make_shared<int>(0);
  for (int i = 0; i < 4; ++i)
    PictureDecodes::decode(png, fit, owner, [&](const ui::Image& picture) {
      EXPECT_TRUE(fnd::RunLoop::isMainThread());
      delivered.push_back(picture);
    });
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return delivered.size() == 4; }, kLimit));
  for (const ui::Image& picture : delivered) EXPECT_TRUE(samePixels(picture, expected));
}

// An owner gone before its decode's turn costs no decode; one gone while
// its picture was decoded gets no call; a missing file or a refused picture
// is delivered as none.
TEST_F(PictureDecodesTest, AResultWhoseOwnerHasGoneIsDroppedAndRefusalsAreNone) {
  const std::vector<uint8_t> png = gradientPng(64, 64);
  decoder.stall();
  std::vector<std::string> calls;
  auto note = [&](const char* name) { return [&calls, name](const ui::Image& p) { calls.push_back(std::string(name) + (p ? ":picture" : ":none")); }; };
  auto during = std::make_shared<int>(0);
  auto before = std::make_shared<int>(0);
  auto kept = std::make_shared<int>(0);
  for (int i = 0; i < PictureDecodes::kWorkers; ++i) PictureDecodes::decode(png, fit, during, note("during"));
  ASSERT_TRUE(decoder.waitUntilWaiting(PictureDecodes::kWorkers, kLimit));
  PictureDecodes::decode(png, fit, before, note("before"));
  PictureDecodes::decode(png, fit, kept, note("kept"));
  PictureDecodes::decodeFile(fnd::Paths::tmp() / "no-such-picture.png", fit, kept, note("missing"));
  const std::vector<uint8_t> notPng(100, 'x');
  PictureDecodes::decode(notPng, fit, kept, note("refused"));
  during.reset();
  before.reset();
  decoder.release();
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return calls.size() == 3; }, kLimit));
  fnd::RunLoop::main().runUntil([] { return PictureDecodes::pending() == 0; }, kLimit);
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  std::sort(calls.begin(), calls.end());  // two workers: in either order
  EXPECT_EQ(calls, (std::vector<std::string>{"kept:picture", "missing:none", "refused:none"}));
  // The two stalled, the kept one and the refused one; never the one whose
  // owner went first, nor the missing file (nothing to decode).
  EXPECT_EQ(decoder.handed(), static_cast<size_t>(PictureDecodes::kWorkers) + 2);
}

// A decode that fails in any way, memory it could not take included, hands
// back a refusal, from bytes and from a file alike.
TEST_F(PictureDecodesTest, ADecodeThatFailsHandsBackARefusal) {
  const std::vector<uint8_t> png = gradientPng(64, 64);
  const std::filesystem::path file = fnd::Paths::tmp() / "failing-decode.png";
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  struct Failure {
    const char* name;
    std::function<void()> fail;
  };
  const Failure failures[] = {
      {"no memory", [] { throw std::bad_alloc(); }},
      {"another exception", [] { throw std::runtime_error("broken"); }},
      {"not an exception", [] { throw 7; }},
  };
  const PictureDecoderSeams working = PictureDecodes::sharedSeams();
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    PictureDecoderSeams failing;
    failing.decode = [&failure](std::span<const uint8_t>, const PictureFit&) -> ui::Image {
      failure.fail();
      return {};
    };
    PictureDecodes::setSharedSeams(failing);
    std::vector<std::string> calls;
    auto owner = std::make_shared<int>(0);
    PictureDecodes::decode(png, fit, owner, [&](const ui::Image& p) { calls.push_back(p ? "bytes:picture" : "bytes:none"); });
    PictureDecodes::decodeFile(file, fit, owner, [&](const ui::Image& p) { calls.push_back(p ? "file:picture" : "file:none"); });
    EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return calls.size() == 2; }, kLimit)) << "a decode handed nothing back";
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"bytes:none", "file:none"}));
    fnd::RunLoop::main().runUntil([] { return PictureDecodes::pending() == 0; }, kLimit);
  }
  PictureDecodes::setSharedSeams(working);
  std::filesystem::remove(file);
}

// Pictures that run to their limits (here, a decoder that stalls until it
// is released, and only on `stalled`) beside ordinary ones, on the
// program's clock standing still until a test moves it.
class PicturesAtTheirLimitsTest : public PictureDecodesTest {
 protected:
  void SetUp() override { decoder.stallOnly(stalled); }
  fnd::ManualClock clock;
  const std::vector<uint8_t> stalled = gradientPng(64, 64);
  const std::vector<uint8_t> ordinary = gradientPng(640, 480);
  const ui::Image expected = PictureDecodes::decodeHere(ordinary, fit);
  const std::shared_ptr<int> owner = std::make_shared<int>(0);
  size_t stalledEnded = 0;
};

// Pictures that run to their limits move aside share by share: several of them and then an
// ordinary picture, which is decoded and handed back while every stalled
// one still waits. Once every place aside is taken, a stalled decode keeps
// its place: no more run at once than the places and the places aside.
TEST_F(PicturesAtTheirLimitsTest, AnOrdinaryPictureIsHandedBackBeforePicturesThatRunToTheirLimits) {
  std::optional<ui::Image> shown;
  const auto workers = static_cast<size_t>(PictureDecodes::kWorkers);
  const size_t kStalled = workers + PictureDecodes::kMostAside - 1;
  for (size_t i = 0; i < kStalled; ++i)
    PictureDecodes::decode(stalled, fit, owner, [&](const ui::Image&) { ++stalledEnded; });
  ASSERT_TRUE(decoder.waitUntilWaiting(workers, kLimit));
  PictureDecodes::decode(ordinary, fit, owner, [&](const ui::Image& picture) { shown = picture; });
  for (size_t started = workers; started < kStalled;) {
    clock.advance(PictureDecodes::kShare);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    started = std::min(started + workers, kStalled);
    ASSERT_TRUE(decoder.waitUntilWaiting(started, kLimit));
  }
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return shown.has_value(); }, kLimit));
  EXPECT_TRUE(samePixels(*shown, expected));
  EXPECT_EQ(stalledEnded, 0u);
  EXPECT_EQ(decoder.waiting(), kStalled);

  // Every place aside is taken: the next stalled picture takes the free
  // place, and past their share both in place keep theirs.
  for (int i = 0; i < 2; ++i) PictureDecodes::decode(stalled, fit, owner, [&](const ui::Image&) { ++stalledEnded; });
  ASSERT_TRUE(decoder.waitUntilWaiting(kStalled + 1, kLimit));
  clock.advance(PictureDecodes::kShare);
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  // The ordinary picture twice (here and through the queue), every stalled
  // one but the last.
  EXPECT_EQ(decoder.handed(), kStalled + 3) << "a stalled picture started beyond the places aside";
  EXPECT_EQ(PictureDecodes::pending(), kStalled + 2);

  decoder.release();
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return stalledEnded == kStalled + 2; }, kLimit));
}

// One sender's pictures that all run to their limits hold no other
// sender's: ten of them and then a photo from someone else, which starts
// at the first share, ahead of the sender's waiting ones. The sender never
// holds every place: once its pictures fill all it may, a third sender's
// photo starts at once, the clock standing still, every stalled one still
// waiting.
TEST_F(PicturesAtTheirLimitsTest, ASendersPicturesAtTheirLimitsHoldNoOtherSendersPhoto) {
  constexpr size_t kStalled = 10;
  const auto workers = static_cast<size_t>(PictureDecodes::kWorkers);
  const auto most = static_cast<size_t>(PictureDecodes::kMostPerSource);
  for (size_t i = 0; i < kStalled; ++i)
    PictureDecodes::decode(stalled, fit, owner, [&](const ui::Image&) { ++stalledEnded; }, "hostile");
  ASSERT_TRUE(decoder.waitUntilWaiting(workers, kLimit));
  std::optional<ui::Image> shown;
  PictureDecodes::decode(ordinary, fit, owner, [&](const ui::Image& picture) { shown = picture; }, "friend");
  clock.advance(PictureDecodes::kShare);
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return shown.has_value(); }, kLimit))
      << "the photo waited behind the sender's stalled pictures";
  EXPECT_TRUE(samePixels(*shown, expected));
  EXPECT_EQ(stalledEnded, 0u);

  // The sender's pictures move aside share by share up to its most; past
  // their share, the last ones keep their places.
  ASSERT_TRUE(decoder.waitUntilWaiting(2 * workers, kLimit));
  clock.advance(PictureDecodes::kShare);
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  ASSERT_TRUE(decoder.waitUntilWaiting(most, kLimit));
  clock.advance(PictureDecodes::kShare);
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  shown.reset();
  PictureDecodes::decode(ordinary, fit, owner, [&](const ui::Image& picture) { shown = picture; }, "another friend");
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return shown.has_value(); }, kLimit))
      << "the sender's stalled pictures held every place";
  EXPECT_TRUE(samePixels(*shown, expected));
  EXPECT_EQ(stalledEnded, 0u);
  EXPECT_EQ(decoder.waiting(), most) << "the sender ran more than its most at once";
  // The rest of the sender's wait their turn.
  EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return PictureDecodes::pending() == kStalled; }, kLimit))
      << PictureDecodes::pending() << " pending";

  decoder.release();
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return stalledEnded == kStalled; }, kLimit));
}

// A picture decoded within its share wakes the main loop only to be handed
// back there: no timer of its own is set for its share. Pictures one after
// another wake it once each, and once for the timer that serves their
// shares.
TEST_F(PictureDecodesTest, APictureDecodedWithinItsShareWakesTheMainLoopOnlyToBeHandedBack) {
  fnd::ManualClock clock;
  const std::vector<uint8_t> png = gradientPng(16, 16);
  auto owner = std::make_shared<int>(0);
  // Held by the observer too: a wake announced as it is removed may still
  // call it.
  const auto wakes = std::make_shared<std::atomic<int>>(0);
  fnd::setWakeObserver(fnd::RunLoop::main(), [wakes] { ++*wakes; });
  constexpr int kPictures = 8;
  int shown = 0;
  for (int i = 0; i < kPictures; ++i) {
    PictureDecodes::decode(png, fit, owner, [&](const ui::Image& picture) { shown += picture ? 1 : 0; });
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return shown == i + 1; }, kLimit));
  }
  fnd::setWakeObserver(fnd::RunLoop::main(), {});
  EXPECT_LE(wakes->load(), kPictures + 1) << "the main loop woken for each picture's share";
}

}  // namespace
}  // namespace toolkit
