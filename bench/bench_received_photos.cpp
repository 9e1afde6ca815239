// The window's thread while 500 received camera photos are decoded, as a
// conversation of them decodes them: each photo's file handed to the picture
// decodes, fitted to 1024 x 1024, and kept on the main loop when it comes.
// A second thread taps the window every 20 ms; each tap's wait is counted
// less the time the machine's load kept the window's thread from a
// processor. Through the picture decoder, against the same photos made
// without it (pictures of the fitted size, made on the decode workers);
// and each with the window's thread decoding a small picture through the
// decoder at every tap, as the conversation's rows once did with their
// file icons and emoticons at every layout and every draw. On a loaded
// machine only that work makes the window wait: its round trip to a
// decoder process, which the load slows and which the window's own wait
// for a processor does not count, while the received photos keep the
// decoders busy (10 to 14 taps over 100 ms, the worst 260 to 780 ms, at
// load 24, against none without it). With the window's thread keeping a
// decoder of its own, at load 13 to 22 in an optimised build: 0 to 2 taps
// over 100 ms (the worst 70 to 255 ms), most of them the first, whose
// decode starts the window's decoder while the workers start theirs;
// through the decoder without the window's decodes, none (the worst 5 to
// 10 ms).
// Figures: taps waiting over 100 ms, the worst wait, and the wall time
// until the last photo came.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/thread.h"
#include "toolkit/picture_decodes.h"
#include "ui/image.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPhotos = 500;
constexpr auto kTapEvery = std::chrono::milliseconds(20);
constexpr auto kLate = std::chrono::milliseconds(100);

// A camera photo, 4032 x 3024 JPEG, in a file of its own.
const std::filesystem::path& cameraPhotoFile() {
  static const std::filesystem::path file = [] {
    constexpr int w = 4032, h = 3024;
    std::vector<uint32_t> px(static_cast<size_t>(w) * h);
    uint32_t noise = 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        noise = noise * 1664525u + 1013904223u;
        px[static_cast<size_t>(y) * w + x] = 0xff000000u | (uint32_t(x * 255 / w) << 16) |
                                             (uint32_t(y * 255 / h) << 8) | (noise >> 28);
      }
    const std::vector<uint8_t> jpeg = ui::Image::fromPixels(w, h, std::move(px)).encodeJPEG(0.8);
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("bench-received-photo-" + std::to_string(getpid()) + ".jpg");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    return path;
  }();
  return file;
}

// The nanoseconds a thread has waited for a processor so far.
int64_t waitedForProcessor(const std::string& schedstat) {
  std::ifstream in(schedstat);
  int64_t ran = 0, waited = 0;
  return (in >> ran >> waited) ? waited : 0;
}

// Taps the window's loop from a thread of its own; each tap's wait, less
// the window thread's wait for a processor meanwhile.
class Taps {
 public:
  explicit Taps(bool decodeOnTheWindow)
      : decodeOnTheWindow_(decodeOnTheWindow),
        window_("/proc/self/task/" + std::to_string(gettid()) + "/schedstat"), thread_([this] { run(); }) {}
  ~Taps() { stop(); }
  void stop() {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
      state_->changed.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }
  std::vector<Clock::duration> waits() const {
    std::lock_guard lock(state_->mutex);
    return state_->waits;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::vector<Clock::duration> waits;
  };

  void run() {
    std::shared_ptr<State> state = state_;
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
      const Clock::time_point sent = Clock::now();
      const int64_t before = waitedForProcessor(window_);
      const size_t count = state->waits.size();
      lock.unlock();
      fnd::MainThread::post([state, sent, before, decode = decodeOnTheWindow_] {
        if (decode) {
          static const std::vector<uint8_t> smallPicture =
              ui::Image::fromPixels(96, 96, std::vector<uint32_t>(96 * 96, 0xff445566u)).encodePNG();
          benchmark::DoNotOptimize(ui::Image::decode(smallPicture));
        }
        const auto queued =
            std::chrono::nanoseconds(std::max<int64_t>(0, waitedForProcessor("/proc/thread-self/schedstat") - before));
        std::lock_guard taking(state->mutex);
        state->waits.push_back(Clock::now() - sent - queued);
        state->changed.notify_all();
      });
      lock.lock();
      state->changed.wait(lock, [&] { return state->waits.size() > count || state->stopping; });
      state->changed.wait_until(lock, sent + kTapEvery, [&] { return state->stopping; });
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  const bool decodeOnTheWindow_;
  const std::string window_;
  std::thread thread_;
};

void receivePhotos(benchmark::State& state, bool throughDecoder, bool decodeOnTheWindow) {
  const std::filesystem::path& file = cameraPhotoFile();
  const toolkit::PictureDecoderSeams program = toolkit::PictureDecodes::sharedSeams();
  if (!throughDecoder) {
    toolkit::PictureDecoderSeams made;
    made.decode = [](std::span<const uint8_t> bytes, const toolkit::PictureFit& fit) {
      if (bytes.empty()) return ui::Image();
      return ui::Image::fromPixels(fit.width, fit.height * 3 / 4,
                                   std::vector<uint32_t>(static_cast<size_t>(fit.width) * fit.height * 3 / 4,
                                                         0xff336699u));
    };
    toolkit::PictureDecodes::setSharedSeams(made);
  }
  const toolkit::PictureFit fit{1024, 1024, 64LL * 1024 * 1024, ui::ImageFormats::all(), ui::Image::kMostPictureBytes};
  size_t over = 0, taps = 0;
  Clock::duration worst{}, last{};
  for (auto _ : state) {
    auto owner = std::make_shared<int>(0);
    std::vector<ui::Image> kept;
    kept.reserve(kPhotos);
    int answered = 0;
    const Clock::time_point start = Clock::now();
    {
      Taps tapping(decodeOnTheWindow);
      for (int i = 0; i < kPhotos; ++i) {
        toolkit::PictureDecodes::decodeFile(file, fit, owner, [&kept, &answered](const ui::Image& picture) {
          ++answered;
          if (picture) kept.push_back(picture);
        });
      }
      fnd::RunLoop::main().runUntil([&] { return answered == kPhotos; }, fnd::Ms(1800000));
      last = Clock::now() - start;
      tapping.stop();
      for (const auto wait : tapping.waits()) {
        over += wait > kLate;
        worst = std::max(worst, wait);
      }
      taps += tapping.waits().size();
    }
    if (kept.size() != static_cast<size_t>(kPhotos)) state.SkipWithError("a photo was not shown");
  }
  toolkit::PictureDecodes::setSharedSeams(program);
  state.counters["waits_over_100ms"] = static_cast<double>(over);
  state.counters["worst_wait_ms"] = std::chrono::duration<double, std::milli>(worst).count();
  state.counters["taps"] = static_cast<double>(taps);
  state.counters["last_photo_s"] = std::chrono::duration<double>(last).count();
}

void BM_ReceivedPhotosThroughTheDecoder(benchmark::State& state) { receivePhotos(state, true, false); }
void BM_ReceivedPhotosThroughTheDecoderWhileTheWindowDecodes(benchmark::State& state) {
  receivePhotos(state, true, true);
}
void BM_ReceivedPhotosMadeWithoutTheDecoderWhileTheWindowDecodes(benchmark::State& state) {
  receivePhotos(state, false, true);
}

BENCHMARK(BM_ReceivedPhotosThroughTheDecoder)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_ReceivedPhotosThroughTheDecoderWhileTheWindowDecodes)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_ReceivedPhotosMadeWithoutTheDecoderWhileTheWindowDecodes)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  // As the program does at launch: the window's decoder started off the
  // window's thread.
  ui::Image::startDecoderForWindow();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove(cameraPhotoFile(), ec);
  return 0;
}
