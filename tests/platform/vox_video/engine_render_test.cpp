// Renderers: the twelve callback formats (length and byte order), the
// frame-buffer view (also one freed by its owners while attached), and
// removal while a delivery is in progress.
#include <memory>
#include <thread>

#include "video_fixture.h"

using namespace video_test;
using vox::video::Picture;

namespace {

// A flat blue picture: Y 41, U 240, V 110 (studio range).
Picture bluePicture(int w, int h) {
  // One colour all over makes the expected bytes the same at every pixel, so the tests can look at
  // the first few alone, even after scaling.
  Picture p(w, h);
  std::fill_n(p.y(), w * h, uint8_t{41});
  std::fill_n(p.u(), p.strideUV() * Picture::chromaHeight(h), uint8_t{240});
  std::fill_n(p.v(), p.strideUV() * Picture::chromaHeight(h), uint8_t{110});
  return p;
}

// Keeps its own copy of the delivered bytes, so they can be compared once the renderer is
// detached. The members have no lock, and the format test reads them only after it has removed the
// renderer.
class RawRenderer : public VoxVideoRenderCallback {
 public:
  int SizeChanged(unsigned int w, unsigned int h, unsigned int) override {
    sizes.push_back({w, h});
    return 0;
  }
  int FrameDelivered(unsigned char* buffer, int length) override {
    // A renderer must learn the picture size before it can make sense of a buffer, so a frame that
    // comes first is noted here.
    if (sizes.empty()) sawFrameBeforeSize = true;
    bytes.assign(buffer, buffer + length);
    return 0;
  }
  std::vector<std::pair<unsigned, unsigned>> sizes;
  std::vector<uint8_t> bytes;
  bool sawFrameBeforeSize = false;
};

}  // namespace

TEST_F(VideoCallFixture, TwelveFormatsHaveTheirLengthsAndByteOrder) {
  const int w = 64;
  const int h = 48;
  struct Format {
    int format;
    // Doubled so that the 1.5 bytes per pixel of the 4:2:0 formats stay whole: at 64x48, 3 gives
    // 64 * 48 * 3 / 2 = 4608 bytes and RGB24's 6 gives 9216.
    int bytesPerPixelTimes2;
    // The order is that in memory: blue in ARGB32 is expected as B, G, R, A (255, 0, 0, 255), in
    // ABGR32 as A, B, G, R (255, 255, 0, 0). For the planar formats the leading bytes show luma
    // only, so the chroma order isn't checked here.
    std::vector<int> firstBytes;  // expected leading bytes (about), empty: not checked
  } formats[] = {
      {kVoxRenderI420, 3, {41, 41}},   {kVoxRenderYV12, 3, {41, 41}}, {kVoxRenderYUY2, 4, {41, 240, 41, 110}},
      {kVoxRenderUYVY, 4, {240, 41, 110, 41}}, {kVoxRenderNV12, 3, {41}}, {kVoxRenderNV21, 3, {41}},
      {kVoxRenderRGB24, 6, {0, 0, 255}},  {kVoxRenderRGB565, 4, {}},   {kVoxRenderARGB32, 8, {255, 0, 0, 255}},
      {kVoxRenderRGBA32, 8, {0, 0, 255, 255}}, {kVoxRenderABGR32, 8, {255, 255, 0, 0}}, {kVoxRenderBGR24, 6, {255, 0, 0}},
  };
  Picture blue = bluePicture(w, h);
  for (const Format& f : formats) {
    RawRenderer r;
    ASSERT_EQ(engine->VoxVideo_AddLocalRenderer(f.format, &r), 0);
    ASSERT_EQ(engine->VoxVideo_IncomingCapturedFrame(kVoxRenderI420, blue.data.data(), w, h, 0, 0), 0);
    // A null callback detaches the renderer. This has to happen before the end of the loop body,
    // where r is destroyed.
    ASSERT_EQ(engine->VoxVideo_AddLocalRenderer(f.format, nullptr), 0);
    // Exactly one size report is expected for one picture; a repeated one would make the vector
    // longer.
    EXPECT_EQ(r.sizes, (std::vector<std::pair<unsigned, unsigned>>{{w, h}})) << f.format;
    EXPECT_FALSE(r.sawFrameBeforeSize);
    EXPECT_EQ(static_cast<int>(r.bytes.size()), w * h * f.bytesPerPixelTimes2 / 2) << f.format;
    EXPECT_EQ(vox::RenderFrameLength(f.format, w, h), w * h * f.bytesPerPixelTimes2 / 2);
    // Values may be off by 3, which leaves room for rounding in the colour conversion.
    for (size_t i = 0; i < f.firstBytes.size() && i < r.bytes.size(); ++i)
      EXPECT_NEAR(r.bytes[i], f.firstBytes[i], 3) << "format " << f.format << " byte " << i;
  }
  RawRenderer r;
  EXPECT_EQ(engine->VoxVideo_AddLocalRenderer(13, &r), -1);
  EXPECT_EQ(engine->VoxVideo_AddLocalRenderer(0, &r), -1);
  // Two pixels share four bytes in YUY2, so width 3 takes the room of 4: 4 * 2 bytes * 2 rows =
  // 16, where 3 * 2 * 2 would be 12.
  EXPECT_EQ(vox::RenderFrameLength(kVoxRenderYUY2, 3, 2), 16);  // odd width: whole pairs
}

TEST_F(VideoCallFixture, FrameBufferViewGetsThePictureScaled) {
  vox::FrameBufferView view;
  // A size set before attaching is kept and the picture is scaled to it; a view left without one
  // takes the size of the picture, as the remote view test shows.
  view.width = 32;
  view.height = 24;
  ASSERT_EQ(engine->VoxVideo_AddLocalRenderer(&view), 0);
  Picture blue = bluePicture(64, 48);
  ASSERT_EQ(engine->VoxVideo_IncomingCapturedFrame(kVoxRenderI420, blue.data.data(), 64, 48, 0, 0), 0);
  ASSERT_EQ(engine->VoxVideo_IncomingCapturedFrame(kVoxRenderI420, blue.data.data(), 64, 48, 0, 0), 0);
  ASSERT_EQ(engine->VoxVideo_AddLocalRenderer(nullptr), 0);
  // The view is already detached here, so the version can't move on between the checks.
  std::lock_guard lock(view.mutex);
  EXPECT_EQ(view.version, 2u);
  // The buffer has the view's size, 32 * 24 * 4 = 3072 bytes, and not the 12288 of the 64x48
  // picture.
  ASSERT_EQ(view.argb.size(), 32u * 24u * 4u);
  EXPECT_NEAR(view.argb[0], 255, 3);  // B
  EXPECT_NEAR(view.argb[2], 0, 3);    // R
  EXPECT_EQ(view.argb[3], 255);       // A
}

namespace {

// Holds its first delivery until released.
class HoldingRenderer : public VoxVideoRenderCallback {
 public:
  int SizeChanged(unsigned int, unsigned int, unsigned int) override { return 0; }
  int FrameDelivered(unsigned char*, int) override {
    std::unique_lock lock(mutex);
    ++calls;
    inside = true;
    cv.notify_all();
    // Waiting gives the mutex back, so the test can see inside and set released while the callback
    // is still blocked. Once released is set, later deliveries pass straight through.
    cv.wait(lock, [&] { return released; });
    inside = false;
    return 0;
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool inside = false;
  bool released = false;
  int calls = 0;
};

}  // namespace

TEST_F(VideoCallFixture, RendererRemovedWhileItsCallbackIsHeldWaitsAndHearsNothingAfter) {
  HoldingRenderer held;
  ASSERT_EQ(engine->VoxVideo_AddLocalRenderer(kVoxRenderI420, &held), 0);
  Picture blue = bluePicture(64, 48);
  // The callback blocks until it is released, so the picture is fed from a thread of its own and
  // the test thread stays free to release it.
  std::thread feeder([&] {
    engine->VoxVideo_IncomingCapturedFrame(kVoxRenderI420, blue.data.data(), 64, 48, 0, 0);
  });
  {
    std::unique_lock lock(held.mutex);
    // The removal may start only when the delivery is known to be inside the callback. Otherwise
    // it could win the race and return at once, and there would be nothing to wait for.
    held.cv.wait(lock, [&] { return held.inside; });
  }
  std::atomic<bool> removed{false};
  std::thread remover([&] {
    engine->VoxVideo_AddLocalRenderer(kVoxRenderI420, nullptr);
    // Set only after the removing call has returned, so a false value means it is still waiting or
    // hasn't begun.
    removed = true;
  });
  // Gives the remover time to reach the call. A slow thread start can't fail the check below,
  // since removed is still false then.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(removed);  // waits for the delivery in flight
  {
    // Changed under the mutex, so the change can't fall between the callback's test of released
    // and its going to sleep, where the wakeup would be lost.
    std::lock_guard lock(held.mutex);
    held.released = true;
  }
  held.cv.notify_all();
  remover.join();
  feeder.join();
  EXPECT_TRUE(removed);
  // A renderer still attached would count this picture too and bring calls to 2.
  engine->VoxVideo_IncomingCapturedFrame(kVoxRenderI420, blue.data.data(), 64, 48, 0, 0);
  std::lock_guard lock(held.mutex);
  EXPECT_EQ(held.calls, 1);
}

namespace {

// Paints the luma of every picture it sees dark, and counts them.
class DarkeningFilter : public VoxEffectFilter {
 public:
  int Transform(int length, unsigned char* frame) override {
    ++calls;
    lastLength = length;
    // Only the first 16 bytes change, the start of the first luma row; that is enough for the
    // test, which looks at byte 0 of the received picture.
    std::fill_n(frame, 16, uint8_t{16});
    return 0;
  }
  // Atomic because the test reads the count while pictures may be passing on another thread.
  std::atomic<int> calls{0};
  int lastLength = 0;
};

}  // namespace

TEST_F(VideoCallFixture, FiltersSeeCapturedAndDecodedPicturesAndReceiveCodecIsKnown) {
  DarkeningFilter capture;
  DarkeningFilter decoded;
  ASSERT_EQ(engine->VoxVideo_RegisterCaptureCallback(&capture), 0);
  ASSERT_EQ(engine->VoxVideo_RegisterRenderCallback(rx, &decoded), 0);
  VoxVideo_CodecInst none;
  EXPECT_EQ(engine->VoxVideo_GetReceiveCodec(rx, none), -1);  // nothing received yet
  // I420 carries samples uncompressed, so the filter's 16 can be looked for as an exact value at
  // the far end.
  startSending(codecNamed(engine, "I420", 320, 240));
  runInStep(200);
  ASSERT_EQ(engine->VoxVideo_RegisterCaptureCallback(nullptr), 0);
  ASSERT_EQ(engine->VoxVideo_RegisterRenderCallback(rx, nullptr), 0);
  // Read after the filter is removed, so any later call would show as a difference from this
  // number.
  const int seen = capture.calls;
  runInStep(100);
  EXPECT_GT(seen, 3);
  EXPECT_EQ(capture.calls, seen);  // nothing after removal
  // The capture filter sees the camera's 640x480 (460800 bytes), before the picture is scaled to
  // the 320x240 that is sent; the decoded filter sees the 115200 bytes of the sent size.
  EXPECT_EQ(capture.lastLength, 640 * 480 * 3 / 2);
  EXPECT_EQ(decoded.lastLength, 320 * 240 * 3 / 2);
  // Allows for one captured picture that hadn't come through the decoder when the filters were
  // taken off.
  EXPECT_GE(decoded.calls, seen - 1);
  {
    std::lock_guard lock(remote.mutex);
    ASSERT_FALSE(remote.pictures.empty());
    EXPECT_EQ(remote.pictures.front().data[0], 16);  // the capture filter's change was sent
  }
  VoxVideo_CodecInst got;
  ASSERT_EQ(engine->VoxVideo_GetReceiveCodec(rx, got), 0);
  EXPECT_STREQ(got.plName, "I420");
  EXPECT_EQ(got.plType, 99);
  EXPECT_EQ(got.width, 320);
}

TEST_F(VideoCallFixture, RemoteViewRendererGetsTheDecodedPicture) {
  vox::FrameBufferView view;
  ASSERT_EQ(engine->VoxVideo_AddRemoteRenderer(rx, &view), 0);
  startSending(codecNamed(engine, "LSVX", 320, 240));
  clock.advance(200);
  // The clock is moved by hand but pictures reach the view in their own time, so the test polls.
  // The lock is held only for each look, which lets a delivery in between.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(view.mutex);
    return view.version >= 5;
  }));
  ASSERT_EQ(engine->VoxVideo_AddRemoteRenderer(rx, static_cast<void*>(nullptr)), 0);
  std::lock_guard lock(view.mutex);
  EXPECT_EQ(view.width, 320);
  EXPECT_EQ(view.height, 240);
  EXPECT_EQ(view.argb.size(), 320u * 240u * 4u);
}

namespace {

// A view owned the way a call screen owns it: by a shared pointer that goes
// with the screen, while the renderer stays attached. Counts its pictures
// outside the view, since the view itself is gone at the end.
struct SharedViewCase {
  // Becomes the last part of the test's name.
  const char* name;
  // Picks the path under test: true for received pictures, false for captured ones.
  bool remote;
};

}  // namespace

class ViewFreedWhileAttached : public VideoCallFixture, public ::testing::WithParamInterface<SharedViewCase> {
 protected:
  int receivedFrames() {
    VoxVideo_FrameStatistics s;
    engine->VoxVideo_GetFrameStatistics(rx, s);
    return static_cast<int>(s.receivedKeyFrames + s.receivedDeltaFrames);
  }
  // One more picture through the renderer under test: a captured one for
  // the local renderer, a sent, received and decoded one for the remote.
  void nextPicture() {
    if (!GetParam().remote) {
      Picture blue = bluePicture(64, 48);
      // ASSERT_EQ leaves only this helper when it fails, not the test that called it, and it needs
      // a function returning void.
      ASSERT_EQ(engine->VoxVideo_IncomingCapturedFrame(kVoxRenderI420, blue.data.data(), 64, 48, 0, 0), 0);
      return;
    }
    // The clock is stepped until the count of sent frames grows, since one step needn't produce a
    // frame.
    const int sent = sentFrames();
    ASSERT_TRUE(waitFor([&] {
      clock.advance(fakes::MediaClock::kStepMs);
      return sentFrames() > sent;
    }));
    // Returns only when the receiver has caught up and has no work pending. Without this wait, the
    // later check that nothing was delivered could pass merely because the picture was still on
    // its way.
    ASSERT_TRUE(waitFor([&] {
      return receivedFrames() >= sentFrames() && vox::video_knobs::PendingReceiveWork() == 0;
    }));
  }
};

TEST_P(ViewFreedWhileAttached, GetsNoPictureAfterItsOwnersLetItGo) {
  // The counter is shared with the view's callback by value, so it outlives the view and can still
  // be read after it is gone.
  auto delivered = std::make_shared<std::atomic<int>>(0);
  auto view = std::make_shared<vox::FrameBufferView>();
  view->frameDelivered = [delivered] { delivered->fetch_add(1); };
  std::weak_ptr<vox::FrameBufferView> watch = view;
  if (GetParam().remote) {
    ASSERT_EQ(engine->VoxVideo_AddRemoteRenderer(rx, view.get()), 0);
    startSending(codecNamed(engine, "I420", 320, 240));
  } else {
    ASSERT_EQ(engine->VoxVideo_AddLocalRenderer(view.get()), 0);
  }
  ASSERT_TRUE(waitFor([&] {
    nextPicture();
    return delivered->load() > 0;
  }));
  {
    // The guard sits in its own block so that it is gone before view.reset(); otherwise it would
    // unlock a mutex already destroyed.
    std::lock_guard lock(view->mutex);
    EXPECT_GT(view->version, 0u);
  }
  // The screen goes without removing its renderer first.
  view.reset();
  // Shows that the test held the last strong reference: had anything else kept one, the view would
  // still live and the rest would prove nothing.
  EXPECT_TRUE(watch.expired());
  const int before = delivered->load();
  // Three more pictures go all the way through the same path, so a renderer still reached would
  // raise the count.
  for (int i = 0; i < 3; ++i) nextPicture();
  EXPECT_EQ(delivered->load(), before);
  // Removal afterwards is still accepted.
  if (GetParam().remote) {
    EXPECT_EQ(engine->VoxVideo_AddRemoteRenderer(rx, static_cast<void*>(nullptr)), 0);
  } else {
    EXPECT_EQ(engine->VoxVideo_AddLocalRenderer(nullptr), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Renderers, ViewFreedWhileAttached,
                         ::testing::Values(SharedViewCase{"Local", false}, SharedViewCase{"Remote", true}),
                         [](const auto& p) { return std::string(p.param.name); });
