// Pictures from outside, each decoded as its path decodes it: a site icon
// (an icon file of one 32 x 32 bitmap, drawn at 32 x 32), a 1600 x 1200
// camera photo (JPEG, received and drawn within 1024 x 1024) and a 640 x
// 480 PNG (a display image, drawn within 256 x 256). Each through the
// program's path, in the decoder process under every limit of a picture
// from outside, against the same checks and decode in this process. Each
// side is timed on what the picture costs in processor time: this thread's
// and the decoder processes' together (a busy machine would time, on the
// wall clock, how soon it lets the decoder run).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "image_decoder.h"
#include "image_header.h"
#include "image_icon.h"
#include "image_whole.h"
#include "picture_decode.h"
#include "ratio_reporter.h"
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

int64_t threadNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

constexpr const char* kMeasure = "processor time, the decoder's included";

// Runs `decode` once an iteration, timed on this thread's and the decoders'
// processor time.
template <typename Decode>
void timed(benchmark::State& state, Decode decode) {
  for (auto _ : state) {
    const int64_t decodersBefore = decodersNs(), before = threadNs();
    const ui::Image image = decode();
    const int64_t after = threadNs(), decodersAfter = decodersNs();
    if (!image) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(image.pixelWidth());
    state.SetIterationTime(static_cast<double>(after - before + decodersAfter - decodersBefore) * 1e-9);
  }
  bench::timedOn(state, kMeasure);
  state.SetItemsProcessed(state.iterations());
}

// The program's path: Image::decodeToFit, its decode in the decoder process.
// The decoder is started again first, untimed, so that it runs on the
// cores this thread runs on (the pair's one core).
void throughTheProgram(benchmark::State& state, const Bytes& bytes, int side, int64_t maxSource) {
  ui::detail::endPictureDecoders();
  (void)ui::Image::decodeToFit(bytes, side, side, maxSource);
  timed(state, [&] { return ui::Image::decodeToFit(bytes, side, side, maxSource); });
}

// The same checks of the bytes and the same decode, in this process.
void inProcess(benchmark::State& state, const Bytes& bytes, int side, int64_t maxSource) {
  timed(state, [&] {
    ui::Image image;
    if (ui::detail::isIconFile(bytes)) {
      const auto entry = ui::detail::chooseIconEntry(bytes, side, side);
      if (entry && int64_t{entry->width} * entry->height <= maxSource) {
        const Bytes single = ui::detail::singleEntryIconFile(*entry);
        if (auto pixels = ui::decoder::decodePicture(single, "ico", side, side, maxSource))
          image = ui::Image::fromPixels(pixels->width, pixels->height, std::move(pixels->argb));
      }
    } else {
      const char* type = bytes[0] == 0x89 ? "png" : "jpeg";
      const auto claimed = ui::detail::readPictureDimensions(bytes, type);
      std::vector<uint8_t> trimmed;
      const auto whole = claimed && claimed->pixels() <= maxSource
                             ? ui::detail::pictureForLoader(bytes, type, trimmed)
                             : std::nullopt;
      if (whole) {
        if (auto pixels = ui::decoder::decodePicture(*whole, type, side, side, maxSource))
          image = ui::Image::fromPixels(pixels->width, pixels->height, std::move(pixels->argb));
      }
    }
    return image;
  });
}

void BM_SiteIconThroughTheProgram(benchmark::State& s) { throughTheProgram(s, iconBytes(), kIconSide, kIconMaxSource); }
void BM_SiteIconInProcess(benchmark::State& s) { inProcess(s, iconBytes(), kIconSide, kIconMaxSource); }
void BM_PhotoThroughTheProgram(benchmark::State& s) { throughTheProgram(s, photoBytes(), kPhotoSide, kPhotoMaxSource); }
void BM_PhotoInProcess(benchmark::State& s) { inProcess(s, photoBytes(), kPhotoSide, kPhotoMaxSource); }
void BM_PngThroughTheProgram(benchmark::State& s) { throughTheProgram(s, pngBytes(), kDisplaySide, kDisplayMaxSource); }
void BM_PngInProcess(benchmark::State& s) { inProcess(s, pngBytes(), kDisplaySide, kDisplayMaxSource); }

BENCHMARK(BM_SiteIconThroughTheProgram)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_SiteIconInProcess)->Unit(benchmark::kMicrosecond)->UseManualTime();
BENCHMARK(BM_PhotoThroughTheProgram)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PhotoInProcess)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PngThroughTheProgram)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PngInProcess)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  // Each picture through the decoder process within 1.3 times its decode
  // here. Each pair runs on one core, the decoder's process too: a picture
  // handed over and its answer handed back cost what they cost on one
  // core, not what a busy machine's other cores make of two processes
  // waking each other.
  return bench::runWithRatios(
      argc, argv,
      {{"BM_SiteIconThroughTheProgram/manual_time", "BM_SiteIconInProcess/manual_time", 1.3, true},
       {"BM_PhotoThroughTheProgram/manual_time", "BM_PhotoInProcess/manual_time", 1.3, true},
       {"BM_PngThroughTheProgram/manual_time", "BM_PngInProcess/manual_time", 1.3, true}});
}
