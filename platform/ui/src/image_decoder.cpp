#include "image_decoder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "image_header.h"
#include "messenger_build_paths.h"

extern char** environ;

namespace ui::detail {

namespace {

constexpr const char* kDecoderName = "messenger-picture-decoder";

std::atomic<uint64_t> gPicturesHanded{0};

bool writeAll(int fd, std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}

// Reads the decoder's answer as it comes: its size and the most memory it
// held (three 32-bit numbers), then exactly the pixels that size needs and
// no more than `mostPixels`.
class AnswerReader {
 public:
  explicit AnswerReader(int64_t mostPixels) : mostPixels_(mostPixels) {}

  // Takes what `fd` has; false when the answer cannot be right (too large,
  // longer than its size says).
  bool take(int fd, bool& ended) {
    uint8_t* into = nullptr;
    size_t room = 0;
    if (headerHave_ < sizeof header_) {
      into = reinterpret_cast<uint8_t*>(header_) + headerHave_;
      room = sizeof header_ - headerHave_;
    } else {
      into = reinterpret_cast<uint8_t*>(pixels_.argb.data()) + pixelsHave_;
      room = pixels_.argb.size() * 4 - pixelsHave_;
    }
    uint8_t spare;
    if (room == 0) {  // all there: only the end may follow
      into = &spare;
      room = 1;
    }
    const ssize_t n = read(fd, into, room);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) {
      ended = true;
      return true;
    }
    if (into == &spare) return false;
    if (headerHave_ < sizeof header_) {
      headerHave_ += static_cast<size_t>(n);
      if (headerHave_ < sizeof header_) return true;
      const int64_t w = header_[0], h = header_[1];
      if (w <= 0 || h <= 0 || w * h > mostPixels_) return false;
      pixels_.width = static_cast<int>(w);
      pixels_.height = static_cast<int>(h);
      pixels_.argb.resize(static_cast<size_t>(w * h));
      return true;
    }
    pixelsHave_ += static_cast<size_t>(n);
    return true;
  }

  // The decoder's own count of the most memory it held, in bytes (0 before
  // its answer came).
  uint64_t peakBytes() const { return headerHave_ < sizeof header_ ? 0 : uint64_t{header_[2]} * 1024; }

  std::optional<decoder::Pixels> answer() {
    if (headerHave_ < sizeof header_ || pixelsHave_ != pixels_.argb.size() * 4) return std::nullopt;
    return std::move(pixels_);
  }

 private:
  int64_t mostPixels_;
  uint32_t header_[3] = {0, 0, 0};
  size_t headerHave_ = 0;
  decoder::Pixels pixels_;
  size_t pixelsHave_ = 0;
};

// Waits for the process, killing it first when `killFirst` says so, and
// tells `use` its processor time and how it ended; true when it ended by
// itself with status 0. (Its largest resident memory as the system counts
// it would include this process's: the child shares this process's memory
// until it starts the decoder program.)
bool reap(pid_t pid, bool killFirst, DecoderUse* use) {
  if (killFirst) kill(pid, SIGKILL);
  int status = 0;
  rusage took{};
  while (wait4(pid, &status, 0, &took) < 0) {
    if (errno != EINTR) return false;
  }
  if (use) {
    use->cpuSeconds = static_cast<double>(took.ru_utime.tv_sec + took.ru_stime.tv_sec) +
                      static_cast<double>(took.ru_utime.tv_usec + took.ru_stime.tv_usec) * 1e-6;
    use->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }
  return !killFirst && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

DecodeLimits decodeLimits(int64_t pixels, uint64_t memoryBytes) {
  pixels = std::max<int64_t>(pixels, 0);
  DecodeLimits limits;
  limits.memoryBytes = memoryBytes;
  // Two seconds, and 300 ns a pixel: a progressive 16-megapixel photo of
  // noise decoded at its own size takes about 120 ns a pixel in an
  // optimised build; the rest is for a build without optimisation or under
  // a sanitizer.
  limits.cpuSeconds = static_cast<int>(std::ceil(2.0 + 300e-9 * static_cast<double>(pixels)));
  // Room for a loaded machine that runs the decoder at a fraction of a core.
  limits.wallSeconds = 2.0 * limits.cpuSeconds + 3.0;
  return limits;
}

const std::string& pictureDecoderPath() {
  static const std::string path = [] {
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
      const std::string beside = (self.parent_path() / kDecoderName).string();
      if (access(beside.c_str(), X_OK) == 0) return beside;
    }
    const std::string built = std::string(MESSENGER_BINARY_DIR) + "/platform/ui/" + kDecoderName;
    if (access(built.c_str(), X_OK) == 0) return built;
    std::fprintf(stderr, "%s not found: pictures from outside are not shown\n", kDecoderName);
    return std::string();
  }();
  return path;
}

std::optional<decoder::Pixels> decodeInOwnProcess(std::span<const uint8_t> bytes, std::string_view type,
                                                  int fitWidth, int fitHeight, int64_t maxPixels, DecoderUse* use) {
  gPicturesHanded.fetch_add(1, std::memory_order_relaxed);
  if (maxPixels <= 0) return std::nullopt;
  const auto claimed = readPictureDimensions(bytes, type);
  const int64_t pixels = claimed ? std::min(claimed->pixels(), maxPixels) : maxPixels;
  // The memory the header says the decode needs: more than any picture may
  // take, and it is refused here.
  const uint64_t memory = decoder::decodeMemory(bytes, type, fitWidth, fitHeight, maxPixels);
  if (memory > decoder::kMaxDecodeBytes) return std::nullopt;
  return decodeUnderLimits(bytes, type, fitWidth, fitHeight, maxPixels, decodeLimits(pixels, memory), use);
}

std::optional<decoder::Pixels> decodeUnderLimits(std::span<const uint8_t> bytes, std::string_view type,
                                                 int fitWidth, int fitHeight, int64_t maxPixels,
                                                 const DecodeLimits& limits, DecoderUse* use) {
  const std::string& program = pictureDecoderPath();
  if (program.empty() || maxPixels <= 0) return std::nullopt;
  // The most pixels an answer may hold: the size shown, within the cap.
  const int64_t mostPixels =
      fitWidth > 0 && fitHeight > 0 ? std::min(maxPixels, int64_t{fitWidth} * fitHeight) : maxPixels;

  // The picture waits in an unnamed file the decoder reads as its input, so
  // handing it over never blocks on the decoder nor dies of a closed pipe.
  const int input = memfd_create("picture", MFD_CLOEXEC);
  if (input < 0) return std::nullopt;
  if (!writeAll(input, bytes) || lseek(input, 0, SEEK_SET) != 0) {
    close(input);
    return std::nullopt;
  }
  int answer[2];
  if (pipe2(answer, O_CLOEXEC) != 0) {
    close(input);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, answer[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Signals as a new program expects them, whatever this thread blocks or
  // the program ignores (an ignored SIGXCPU would not end the decoder at
  // its processor time).
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGXCPU, SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGALRM, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> args = {program,
                                   std::string(type),
                                   std::to_string(std::max(fitWidth, 0)),
                                   std::to_string(std::max(fitHeight, 0)),
                                   std::to_string(maxPixels),
                                   std::to_string(limits.memoryBytes),
                                   std::to_string(limits.cpuSeconds)};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(input);
  close(answer[1]);
  if (spawned != 0) {
    close(answer[0]);
    return std::nullopt;
  }
  if (use) {
    use->started = true;
    use->limits = limits;
  }

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limits.wallSeconds));
  AnswerReader reader(mostPixels);
  bool ended = false, wrong = false;
  while (!ended && !wrong) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd waiting{answer[0], POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) wrong = !reader.take(answer[0], ended);
  }
  close(answer[0]);
  // Past the deadline, or an answer that cannot be right: killed. Either
  // way reaped here, so no process outlives the decode.
  if (use) use->peakBytes = reader.peakBytes();
  if (!reap(pid, !ended || wrong, use)) return std::nullopt;
  return reader.answer();
}

uint64_t picturesHandedToDecoder() { return gPicturesHanded.load(std::memory_order_relaxed); }

}  // namespace ui::detail
