// Pictures from outside, each decoded as its path decodes it: a site icon
// (an icon file of one 32 x 32 bitmap, drawn at 32 x 32), a 1600 x 1200
// camera photo (JPEG, received and drawn within 1024 x 1024) and a 640 x
// 480 PNG (a display image, drawn within 256 x 256). Each goes the way a
// received picture goes: handed to the picture decodes' work queue, decoded
// on its worker, and handed back to the main loop, where the picture is
// taken. One side decodes in the decoder process under every limit of a
// picture from outside (the program's own decoder), the other makes the
// same checks and decode on the worker. Each side is timed on the wall
// clock, what a person waits from the picture's arrival to its showing,
// with each pair on one core; the processor time it took, this process's
// and the decoders' together, is printed beside it (cpu_us).
//
// BM_CameraPhotosInTheDecoder counts the pages the decoder touches afresh
// (its minor page faults) for each camera photo after the first: a decoder
// that keeps its memory between pictures finds the next photo's in place.
// BM_PhotoAfterTenHostileGifs times the wait of a camera photo that
// arrives just after ten GIFs each of whose codes would hold a decoder
// for seconds; BM_PhotoAfterStalledPictures, of one that arrives just
// after pictures that each run to their limits, whatever their format.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fnd/run_loop.h"
#include "image_decoder.h"
#include "image_header.h"
#include "image_icon.h"
#include "image_whole.h"
#include "picture_decode.h"
#include "ratio_reporter.h"
#include "toolkit/picture_decodes.h"
#include "ui/image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Smooth colours with a little texture, as a camera or an icon has them.
std::vector<uint32_t> scene(int width, int height) {
  std::vector<uint32_t> argb(static_cast<size_t>(width) * height);
  uint32_t noise = 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int grain = static_cast<int>(noise >> 28);
      const auto r = static_cast<uint32_t>(std::min(255, 255 * x / width + grain));
      const auto g = static_cast<uint32_t>(std::min(255, 255 * y / height + grain));
      const auto b = static_cast<uint32_t>(128 + 100 * std::sin((x + y) / 40.0));
      argb[static_cast<size_t>(y) * width + x] = 0xFF000000u | r << 16 | g << 8 | b;
    }
  }
  return argb;
}

void put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}

// An icon file of one side x side bitmap entry, 32 bits a pixel, with its
// transparency mask.
Bytes siteIcon(int side) {
  const auto argb = scene(side, side);
  const uint32_t maskRow = static_cast<uint32_t>((side + 31) / 32 * 4);
  const uint32_t entryBytes = 40 + static_cast<uint32_t>(side * side * 4) + maskRow * static_cast<uint32_t>(side);
  Bytes b;
  put16(b, 0), put16(b, 1), put16(b, 1);
  b.push_back(static_cast<uint8_t>(side)), b.push_back(static_cast<uint8_t>(side)), b.push_back(0), b.push_back(0);
  put16(b, 1), put16(b, 32), put32(b, entryBytes), put32(b, 22);
  put32(b, 40), put32(b, static_cast<uint32_t>(side)), put32(b, static_cast<uint32_t>(2 * side));
  put16(b, 1), put16(b, 32), put32(b, 0), put32(b, static_cast<uint32_t>(side * side * 4));
  put32(b, 0), put32(b, 0), put32(b, 0), put32(b, 0);
  for (int y = side - 1; y >= 0; --y)
    for (int x = 0; x < side; ++x) put32(b, argb[static_cast<size_t>(y) * side + x]);
  b.insert(b.end(), static_cast<size_t>(maskRow) * side, 0);
  return b;
}

const Bytes& iconBytes() {
  static const Bytes bytes = siteIcon(32);
  return bytes;
}
const Bytes& photoBytes() {
  static const Bytes bytes = ui::Image::fromPixels(1600, 1200, scene(1600, 1200)).encodeJPEG(0.85);
  return bytes;
}
const Bytes& pngBytes() {
  static const Bytes bytes = ui::Image::fromPixels(640, 480, scene(640, 480)).encodePNG();
  return bytes;
}

constexpr int kIconSide = 32;
constexpr int64_t kIconMaxSource = int64_t{512} * 512;
constexpr int kPhotoSide = 1024;
constexpr int64_t kPhotoMaxSource = int64_t{16} << 20;
constexpr int kDisplaySide = 256;
constexpr int64_t kDisplayMaxSource = int64_t{2048} * 2048;

// Nanoseconds of processor time the decoder processes have used so far.
int64_t decodersNs() {
  int64_t total = 0;
  for (pid_t pid : ui::detail::pictureDecoderProcesses()) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "re");
    long long ns = 0;
    if (f && std::fscanf(f, "%lld", &ns) == 1) total += ns;
    if (f) std::fclose(f);
  }
  return total;
}

int64_t processNs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

int64_t wallNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The pages a process has touched afresh so far (its minor page faults).
uint64_t freshPages(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
  if (!f) return 0;
  char text[1024] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = 0;
  // After the name in parentheses: state, ppid, pgrp, session, tty,
  // tpgid, flags, then minflt.
  const char* after = std::strrchr(text, ')');
  unsigned long long minflt = 0;
  if (!after || std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %*u %llu", &minflt) != 1) return 0;
  return minflt;
}

// The same checks of the bytes and the same decode, in this process.
ui::Image decodedHere(std::span<const uint8_t> bytes, const toolkit::PictureFit& fit) {
  const int side = fit.width;
  const int64_t maxSource = fit.maxSourcePixels;
  if (ui::detail::isIconFile(bytes)) {
    const auto entry = ui::detail::chooseIconEntry(bytes, side, side);
    if (!entry || int64_t{entry->width} * entry->height > maxSource) return {};
    const Bytes single = ui::detail::singleEntryIconFile(*entry);
    auto pixels = ui::decoder::decodePicture(single, "ico", side, side, maxSource);
    return pixels ? ui::Image::fromPixels(pixels->width, pixels->height, std::move(pixels->argb)) : ui::Image();
  }
  const char* type = bytes[0] == 0x89 ? "png" : "jpeg";
  const auto claimed = ui::detail::readPictureDimensions(bytes, type);
  std::vector<uint8_t> trimmed;
  const auto whole =
      claimed && claimed->pixels() <= maxSource ? ui::detail::pictureForLoader(bytes, type, trimmed) : std::nullopt;
  if (!whole) return {};
  auto pixels = ui::decoder::decodePicture(*whole, type, side, side, maxSource);
  return pixels ? ui::Image::fromPixels(pixels->width, pixels->height, std::move(pixels->argb)) : ui::Image();
}

toolkit::PictureDecoderSeams inThisProcess() {
  toolkit::PictureDecoderSeams seams;
  seams.decode = decodedHere;
  return seams;
}

// One picture the way a received one goes: its bytes handed to the work
// queue, the picture taken on the main loop. Null when it was refused or
// did not come.
ui::Image arrive(Bytes bytes, const toolkit::PictureFit& fit, const std::shared_ptr<int>& owner,
                 std::string sender = {}) {
  ui::Image taken;
  bool came = false;
  toolkit::PictureDecodes::decode(
      std::move(bytes), fit, owner,
      [&](const ui::Image& picture) {
        taken = picture;
        came = true;
      },
      std::move(sender));
  fnd::RunLoop::main().runUntil([&] { return came; }, std::chrono::seconds(30));
  return taken;
}

constexpr const char* kMeasure = "the wall clock, from arrival to the picture on the main loop";

// Each picture through the queue and back with `seams` as the decoder,
// timed on the wall clock; its processor time (cpu_us) beside it. Decoders
// are started again first, untimed, so that they run on the pair's core.
void arrivals(benchmark::State& state, const Bytes& bytes, int side, int64_t maxSource,
              const toolkit::PictureDecoderSeams& seams) {
  ui::detail::endPictureDecoders();
  toolkit::PictureDecodes::setSharedSeams(seams);
  const toolkit::PictureFit fit{side, side, maxSource};
  const auto owner = std::make_shared<int>(0);
  if (!arrive(bytes, fit, owner)) state.SkipWithError("not decoded");
  int64_t cpuNs = 0;
  for (auto _ : state) {
    Bytes copy = bytes;
    // The processor time is read outside the wall clock's span, and this
    // process's inside the decoders': reading theirs from their files is
    // the benchmark's own work.
    const int64_t decodersBefore = decodersNs();
    const int64_t cpuBefore = processNs();
    const int64_t wallBefore = wallNs();
    const ui::Image image = arrive(std::move(copy), fit, owner);
    const int64_t wallAfter = wallNs();
    const int64_t cpuAfter = processNs();
    const int64_t decodersAfter = decodersNs();
    if (!image) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(image.pixelWidth());
    state.SetIterationTime(static_cast<double>(wallAfter - wallBefore) * 1e-9);
    cpuNs += cpuAfter - cpuBefore + decodersAfter - decodersBefore;
  }
  toolkit::PictureDecodes::setSharedSeams(toolkit::PictureDecoderSeams::defaults());
  bench::timedOn(state, kMeasure);
  state.SetItemsProcessed(state.iterations());
  state.counters["cpu_us"] = static_cast<double>(cpuNs) * 1e-3 / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

void throughTheProgram(benchmark::State& state, const Bytes& bytes, int side, int64_t maxSource) {
  arrivals(state, bytes, side, maxSource, toolkit::PictureDecoderSeams::defaults());
}

void inProcess(benchmark::State& state, const Bytes& bytes, int side, int64_t maxSource) {
  arrivals(state, bytes, side, maxSource, inThisProcess());
}

void BM_SiteIconThroughTheProgram(benchmark::State& s) { throughTheProgram(s, iconBytes(), kIconSide, kIconMaxSource); }
void BM_SiteIconInProcess(benchmark::State& s) { inProcess(s, iconBytes(), kIconSide, kIconMaxSource); }
void BM_PhotoThroughTheProgram(benchmark::State& s) { throughTheProgram(s, photoBytes(), kPhotoSide, kPhotoMaxSource); }
void BM_PhotoInProcess(benchmark::State& s) { inProcess(s, photoBytes(), kPhotoSide, kPhotoMaxSource); }
void BM_PngThroughTheProgram(benchmark::State& s) { throughTheProgram(s, pngBytes(), kDisplaySide, kDisplayMaxSource); }
void BM_PngInProcess(benchmark::State& s) { inProcess(s, pngBytes(), kDisplaySide, kDisplayMaxSource); }

// Camera photos one after another through one decoder: the pages it
// touches afresh for each after the first (fresh_pages).
void BM_CameraPhotosInTheDecoder(benchmark::State& state) {
  ui::detail::endPictureDecoders();
  if (!ui::Image::decodeToFit(photoBytes(), kPhotoSide, kPhotoSide, kPhotoMaxSource)) state.SkipWithError("not decoded");
  const auto decoders = ui::detail::pictureDecoderProcesses();
  if (decoders.size() != 1) state.SkipWithError("no one decoder");
  uint64_t fresh = 0;
  for (auto _ : state) {
    const uint64_t before = freshPages(decoders[0]);
    const ui::Image image = ui::Image::decodeToFit(photoBytes(), kPhotoSide, kPhotoSide, kPhotoMaxSource);
    fresh += freshPages(decoders[0]) - before;
    if (!image) state.SkipWithError("not decoded");
  }
  if (ui::detail::pictureDecoderProcesses() != decoders) state.SkipWithError("the decoder was replaced");
  state.counters["fresh_pages"] = static_cast<double>(fresh) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// A GIF whose one 1 x 1 frame under a 4096 x 4096 screen carries 12
// million clear codes, which draw nothing.
Bytes gifOfIdleCodes() {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', 0x00, 0x10, 0x00, 0x10, 0x81, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0};
  b.insert(b.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2});
  // Codes of three bits: a clear code, the pixel, 12 million clear codes
  // and the end code, eight codes to three bytes.
  Bytes codes;
  uint32_t bits = 0;
  int held = 0;
  auto put = [&](uint32_t code) {
    bits |= code << held;
    held += 3;
    for (; held >= 8; held -= 8, bits >>= 8) codes.push_back(static_cast<uint8_t>(bits));
  };
  put(4);
  put(0);
  for (int i = 0; i < 12'000'000; ++i) put(4);
  put(5);
  if (held > 0) codes.push_back(static_cast<uint8_t>(bits));
  for (size_t at = 0; at < codes.size(); at += 255) {
    const size_t n = std::min<size_t>(255, codes.size() - at);
    b.push_back(static_cast<uint8_t>(n));
    b.insert(b.end(), codes.begin() + static_cast<std::ptrdiff_t>(at), codes.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  b.insert(b.end(), {0, 0x3B});
  return b;
}

// Ten such GIFs arrive from one sender, then a camera photo from another: the milliseconds from the
// photo's arrival to its showing on the main loop (photo_ms), the GIFs
// refused meanwhile.
void BM_PhotoAfterTenHostileGifs(benchmark::State& state) {
  static const Bytes gif = gifOfIdleCodes();
  toolkit::PictureDecodes::setSharedSeams(toolkit::PictureDecoderSeams::defaults());
  const toolkit::PictureFit fit{kPhotoSide, kPhotoSide, kPhotoMaxSource};
  const auto owner = std::make_shared<int>(0);
  double photoMs = 0;
  int gifsShown = 0, gifsAnswered = 0, rounds = 0;
  for (auto _ : state) {
    ++rounds;
    for (int i = 0; i < 10; ++i) {
      toolkit::PictureDecodes::decode(
          gif, fit, owner,
          [&](const ui::Image& picture) {
            gifsShown += picture ? 1 : 0;
            ++gifsAnswered;
          },
          "hostile");
    }
    const int64_t arrived = wallNs();
    if (!arrive(photoBytes(), fit, owner, "friend")) state.SkipWithError("the photo not decoded");
    photoMs = std::max(photoMs, static_cast<double>(wallNs() - arrived) * 1e-6);
    fnd::RunLoop::main().runUntil([&] { return gifsAnswered == 10 * rounds; }, std::chrono::seconds(120));
  }
  if (gifsShown > 0) state.SkipWithError("a hostile GIF shown");
  state.counters["photo_ms"] = photoMs;
}

// Ten pictures from one sender that each run to their limits (a stand-in
// decoder holds each until the round ends), then a camera photo from
// another: the milliseconds from the
// photo's arrival to its showing on the main loop (photo_ms).
void BM_PhotoAfterStalledPictures(benchmark::State& state) {
  struct Stall {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
  };
  static const Bytes stalled = {'s', 't', 'a', 'l', 'l'};
  const auto stall = std::make_shared<Stall>();
  toolkit::PictureDecoderSeams seams;
  seams.decode = [stall, real = toolkit::PictureDecoderSeams::defaults().decode](std::span<const uint8_t> bytes,
                                                                                 const toolkit::PictureFit& fit) {
    if (!std::ranges::equal(bytes, stalled)) return real(bytes, fit);
    std::unique_lock lock(stall->mutex);
    stall->changed.wait(lock, [&] { return !stall->held; });
    return ui::Image();
  };
  toolkit::PictureDecodes::setSharedSeams(seams);
  const toolkit::PictureFit fit{kPhotoSide, kPhotoSide, kPhotoMaxSource};
  const auto owner = std::make_shared<int>(0);
  constexpr int kStalled = 10;
  double photoMs = 0;
  int ended = 0, rounds = 0;
  for (auto _ : state) {
    ++rounds;
    {
      std::lock_guard lock(stall->mutex);
      stall->held = true;
    }
    for (int i = 0; i < kStalled; ++i)
      toolkit::PictureDecodes::decode(stalled, fit, owner, [&](const ui::Image&) { ++ended; }, "hostile");
    const int64_t arrived = wallNs();
    if (!arrive(photoBytes(), fit, owner, "friend")) state.SkipWithError("the photo not decoded");
    photoMs = std::max(photoMs, static_cast<double>(wallNs() - arrived) * 1e-6);
    if (ended != kStalled * (rounds - 1)) state.SkipWithError("a stalled picture ended before the photo");
    {
      std::lock_guard lock(stall->mutex);
      stall->held = false;
    }
    stall->changed.notify_all();
    fnd::RunLoop::main().runUntil([&] { return ended == kStalled * rounds; }, std::chrono::seconds(120));
  }
  toolkit::PictureDecodes::setSharedSeams(toolkit::PictureDecoderSeams::defaults());
  state.counters["photo_ms"] = photoMs;
}

BENCHMARK(BM_SiteIconThroughTheProgram)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_SiteIconInProcess)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_PhotoThroughTheProgram)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PhotoInProcess)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PngThroughTheProgram)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PngInProcess)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_CameraPhotosInTheDecoder)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_PhotoAfterTenHostileGifs)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PhotoAfterStalledPictures)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  // Each picture through the decoder process within 1.3 times its decode
  // here, from arrival to the main loop. Each pair runs on one core, the
  // decoder's process and the queue's worker too: a picture handed over
  // and its answer handed back cost what they cost on one core, not what a
  // busy machine's other cores make of processes and threads waking each
  // other. After the first camera photo, the decoder touches next to no
  // page afresh for the next.
  return bench::runWithRatios(
      argc, argv,
      {{"BM_SiteIconThroughTheProgram/manual_time", "BM_SiteIconInProcess/manual_time", 1.3, true},
       {"BM_PhotoThroughTheProgram/manual_time", "BM_PhotoInProcess/manual_time", 1.3, true},
       {"BM_PngThroughTheProgram/manual_time", "BM_PngInProcess/manual_time", 1.3, true}},
      {{"the decoder's fresh pages for each camera photo after the first", "BM_CameraPhotosInTheDecoder/iterations:20",
        "fresh_pages", 1, "pages", 64},
       {"a camera photo's wait behind ten GIFs of 12 million idle codes", "BM_PhotoAfterTenHostileGifs/iterations:3",
        "photo_ms", 1, "ms", 3000},
       {"a camera photo's wait behind pictures that run to their limits", "BM_PhotoAfterStalledPictures/iterations:3",
        "photo_ms", 1, "ms", 3000}});
}
