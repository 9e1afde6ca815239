#include "image_decoder.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "decoder_protocol.h"
#include "fnd/run_loop.h"
#include "image_header.h"
#include "messenger_build_paths.h"

extern char** environ;

namespace ui::detail {

static_assert(decoder::kMostRequestBytes == Image::kMostPictureBytes, "the decoder takes every picture a file may hold");

namespace {

constexpr const char* kDecoderName = "messenger-picture-decoder";

using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> gPicturesHanded{0};
std::atomic<uint64_t> gPicturesUnderWay{0};
std::atomic<uint64_t> gDecodersStarted{0};
// How many times every decoder was ended at once (endPictureDecoders): a
// picture whose decoder was ended so is not tried again.
std::atomic<uint64_t> gEndings{0};

// One decoder process, the program's end of the socket its requests go
// on, the end of the pipe its answers come on, and the file in memory the
// two share: the picture's bytes go in, its pixels come out. Answers come
// on a pipe, whose reader is woken only by what is written to it (a
// socket's reader is woken as well whenever its other direction has room
// again) and which copies them more cheaply than a socket.
struct Decoder {
  pid_t pid = -1;
  int socket = -1;
  int answers = -1;
  int file = -1;
  // The processor time it had used before the picture it has now, as its
  // answers told it: what a picture that ends it took is counted from here.
  double cpuBefore = 0;
  // Whether it was taken waiting for a picture (rather than started for
  // this one): one found ended as the picture is handed over ended while it
  // waited, and the picture was never its.
  bool waited = false;
};

void closeFiles(const Decoder& decoder) {
  close(decoder.socket);
  close(decoder.answers);
  close(decoder.file);
}

// The decoders started and not yet reaped, and those of them waiting for a
// picture. A decoder is reaped only once it is off the first list, so a
// pid on it always names the decoder. Those ended and not yet reaped, and
// how many are being started (children of the program not yet on the
// first list), which a search for what decoders left behind passes over.
std::mutex gDecodersMutex;
std::vector<pid_t> gStarted;
std::vector<pid_t> gEnding;
int gStarting = 0;
std::condition_variable gNoneStarting;
std::vector<Decoder> gIdle;
// The window's thread keeps the decoder it last used for itself, and no
// other thread takes it. A decoder that decodes received photos one after
// another has used more than its share of the processor; on a busy machine,
// woken for the window's small picture, it waits behind the other work until
// that share is paid back, and the window waits with it. The window's own
// decoder has run only the window's pictures.
std::optional<Decoder> gWindowIdle;
// Whether a decoder for the window is being started ahead of its first
// picture (startWindowDecoderAhead); gWindowStarted tells when it is done.
bool gWindowStarting = false;
std::condition_variable gWindowStarted;

void forget(pid_t pid) {
  std::erase(gStarted, pid);
  gEnding.push_back(pid);
}

// The children of this process, from each of its threads' list (or, on a
// system without those lists, from every process's parent).
std::vector<pid_t> childrenOfThisProcess() {
  std::vector<pid_t> children;
  bool listed = false;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* task = readdir(tasks)) {
      if (task->d_name[0] == '.') continue;
      std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
      listed = listed || list.is_open();
      for (pid_t pid = 0; list >> pid;) children.push_back(pid);
    }
    closedir(tasks);
  }
  if (listed) return children;
  if (DIR* processes = opendir("/proc")) {
    const pid_t self = getpid();
    while (const dirent* process = readdir(processes)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(process->d_name));
      if (pid <= 0) continue;
      // After the command's name, in parentheses: the state, then the parent.
      std::ifstream stat(std::string("/proc/") + process->d_name + "/stat");
      const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
      const size_t named = text.rfind(')');
      if (named != std::string::npos && std::atoi(text.c_str() + std::min(named + 4, text.size())) == self)
        children.push_back(pid);
    }
    closedir(processes);
  }
  return children;
}

// Ends what decoders started and left behind. A decoder starts in a
// session of its own, which nothing it starts can leave for the program's,
// and what it leaves comes to the program (a child subreaper) as the
// process that started it ends. So a child of the program in another
// session that is no decoder was left by one: the program starts no other
// process. Each is killed and reaped; what it started comes to the program
// as it ends, and is found in the next round. A process once killed starts
// no other, so the rounds end.
void endLeftovers() {
  // One search at a time: none waits for a process another reaped.
  static std::mutex searching;
  std::lock_guard search(searching);
  const pid_t session = getsid(0);
  for (;;) {
    std::vector<pid_t> left;
    {
      std::unique_lock lock(gDecodersMutex);
      gNoneStarting.wait(lock, [] { return gStarting == 0; });
      for (pid_t child : childrenOfThisProcess()) {
        if (getsid(child) == session || std::ranges::find(gStarted, child) != gStarted.end() ||
            std::ranges::find(gEnding, child) != gEnding.end())
          continue;
        if (kill(child, SIGKILL) == 0) left.push_back(child);
      }
    }
    if (left.empty()) return;
    for (pid_t pid : left) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

// Reaps the process; `use`, when given, learns the signal that ended it
// and, when the decoder told nothing of its last picture, the processor
// time that picture took as the system counted it.
int reap(pid_t pid, double cpuBefore = 0, DecoderUse* use = nullptr) {
  int status = 0;
  rusage took{};
  while (wait4(pid, &status, 0, &took) < 0) {
    if (errno != EINTR) return 0;
  }
  if (!use) return status;
  use->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  if (!use->answered) {
    const double total = static_cast<double>(took.ru_utime.tv_sec + took.ru_stime.tv_sec) +
                         static_cast<double>(took.ru_utime.tv_usec + took.ru_stime.tv_usec) * 1e-6;
    use->cpuSeconds = std::max(0.0, total - cpuBefore);
  }
  return status;
}

// Ends a decoder that is no use any more (it ended, answered wrongly or
// late, or refused its picture) and reaps it. One that already ended by
// itself keeps the signal it ended with; its wait status is returned.
int end(Decoder decoder, DecoderUse* use = nullptr) {
  {
    std::lock_guard lock(gDecodersMutex);
    forget(decoder.pid);
  }
  kill(decoder.pid, SIGKILL);
  // Its process group (the pid names it until the decoder is reaped): what
  // it started and kept in it.
  kill(-decoder.pid, SIGKILL);
  closeFiles(decoder);
  const int status = reap(decoder.pid, decoder.cpuBefore, use);
  {
    std::lock_guard lock(gDecodersMutex);
    std::erase(gEnding, decoder.pid);
  }
  endLeftovers();
  return status;
}

// Starts a decoder on a socket and a pipe of its own (standard input and
// output), with none of the program's other descriptors and the signals as
// a new program expects them, in a session of its own.
Decoder start(const std::string& program) {
  // What a decoder leaves behind comes to the program (endLeftovers), never
  // to the system's first process. Set at each start, as something else in
  // the program may have cleared it.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return {};
  int answers[2];
  if (pipe2(answers, O_CLOEXEC) != 0) {
    close(ends[0]);
    close(ends[1]);
    return {};
  }
  const int file = memfd_create("picture", MFD_CLOEXEC);
  // The program's end of the pipe never blocks a read.
  if (file < 0 || fcntl(answers[0], F_SETFL, O_NONBLOCK) != 0) {
    for (int fd : {ends[0], ends[1], answers[0], answers[1], file})
      if (fd >= 0) close(fd);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, answers[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, file, decoder::kPictureFile);
  posix_spawn_file_actions_addclosefrom_np(&actions, decoder::kPictureFile + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Whatever this thread blocks or the program ignores (an ignored SIGXCPU
  // would not end the decoder at its processor time).
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGXCPU, SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGALRM, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  std::string path = program;
  char* argv[] = {path.data(), nullptr};
  Decoder decoder;
  {
    std::lock_guard lock(gDecodersMutex);
    ++gStarting;
  }
  const int spawned = posix_spawn(&decoder.pid, program.c_str(), &actions, &attributes, argv, environ);
  {
    std::lock_guard lock(gDecodersMutex);
    --gStarting;
    if (spawned == 0) gStarted.push_back(decoder.pid);
  }
  gNoneStarting.notify_all();
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(ends[1]);
  close(answers[1]);
  if (spawned != 0) {
    close(ends[0]);
    close(answers[0]);
    close(file);
    return {};
  }
  decoder.socket = ends[0];
  decoder.answers = answers[0];
  decoder.file = file;
  gDecodersStarted.fetch_add(1, std::memory_order_relaxed);
  return decoder;
}

// A decoder waiting for a picture (for the window's thread its own first),
// else a new one; none when none starts. One that ended while it waited is
// found so as the picture is handed to it (decodeIn).
Decoder take(const std::string& program, bool window) {
  {
    std::lock_guard lock(gDecodersMutex);
    std::optional<Decoder> waiting;
    if (window && gWindowIdle) {
      waiting = std::exchange(gWindowIdle, std::nullopt);
    } else if (!gIdle.empty()) {
      waiting = gIdle.back();
      gIdle.pop_back();
    }
    if (waiting) {
      waiting->waited = true;
      return *waiting;
    }
  }
  return start(program);
}

// A decoder that has used half the processor time its hard limit leaves
// it is ended rather than kept: the next picture's limit fits a new one's.
// So is one past the kMostWaitingDecoders already waiting: decoders started
// for pictures decoded at once do not all hold their memory afterwards.
void keep(Decoder decoder, bool window) {
  {
    std::lock_guard lock(gDecodersMutex);
    if (decoder.cpuBefore <= decoder::kMostCpuSeconds / 2.0) {
      if (window && !gWindowIdle) {
        gWindowIdle = decoder;
        return;
      }
      if (gIdle.size() < kMostWaitingDecoders) {
        gIdle.push_back(decoder);
        return;
      }
    }
  }
  end(decoder);
}

// How a request went: whole, to a decoder that had ended before any of it
// went (its end of the socket closed), or not whole by the deadline.
enum class Sent { Whole, ToAnEndedDecoder, NotWhole };

// Sends the request, and the picture's bytes after it when they are few.
Sent sendRequest(int socket, const decoder::Request& request, std::span<const uint8_t> bytes,
                 Clock::time_point deadline) {
  iovec parts[2] = {{const_cast<decoder::Request*>(&request), sizeof request},
                    {const_cast<uint8_t*>(bytes.data()), bytes.size() <= decoder::kMostBytesAfterMessage ? bytes.size() : 0}};
  iovec* part = parts;
  const size_t whole = parts[0].iov_len + parts[1].iov_len;
  for (size_t left = whole; left > 0;) {
    msghdr message{};
    message.msg_iov = part;
    message.msg_iovlen = static_cast<size_t>(parts + 2 - part);
    const ssize_t n = sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd room{socket, POLLOUT, 0};
      if (wait <= 0 || (poll(&room, 1, static_cast<int>(std::min<int64_t>(wait, 1000))) < 0 && errno != EINTR))
        return Sent::NotWhole;
      continue;
    }
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET) && left == whole) return Sent::ToAnEndedDecoder;
    if (n <= 0) return Sent::NotWhole;
    left -= static_cast<size_t>(n);
    ui::decoder::skipWritten(part, static_cast<size_t>(n));
  }
  return Sent::Whole;
}

// Reads the decoder's answer as it comes: its Answer (the size of the
// pixels, within `mostPixels`, and what the picture cost the decoder), and
// after it, when they are few, the pixels themselves; more are in the
// picture's file.
class AnswerReader {
 public:
  explicit AnswerReader(int64_t mostPixels) : mostPixels_(mostPixels) {}

  // Takes what `answers` has; false when the answer cannot be right (a
  // side of 0 or past the largest a picture may have, more pixels than
  // asked for, longer than its size says) or the decoder ended before it
  // was whole (endedFirst). A refusal's costs are kept (costsCame).
  bool take(int answers) {
    iovec parts[2];
    size_t count = 1;
    if (have_ < sizeof answer_) {
      parts[0] = {reinterpret_cast<uint8_t*>(&answer_) + have_, sizeof answer_ - have_};
      // The pixels may follow at once: whatever of them came is kept aside.
      parts[1] = {small_, decoder::kMostBytesAfterMessage};
      count = 2;
    } else {
      parts[0] = {small_ + pixelsHave_, pixelBytes() - pixelsHave_};
    }
    const ssize_t n = readv(answers, parts, static_cast<int>(count));
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) {
      endedFirst_ = true;
      return false;
    }
    size_t got = static_cast<size_t>(n);
    if (have_ < sizeof answer_) {
      const size_t header = std::min(got, sizeof answer_ - have_);
      have_ += header;
      got -= header;
      if (have_ < sizeof answer_) return true;
      // Each side alone first: their product is worked out only once
      // neither can take it past what an int64_t holds.
      if (answer_.width == 0 || answer_.height == 0 || answer_.width > uint32_t{decoder::kMaxSide} ||
          answer_.height > uint32_t{decoder::kMaxSide} || int64_t{answer_.width} * answer_.height > mostPixels_) {
        return false;
      }
      if (!afterTheAnswer() && got > 0) return false;
    }
    pixelsHave_ += got;
    return pixelsHave_ <= (afterTheAnswer() ? pixelBytes() : 0);
  }

  bool whole() const { return have_ == sizeof answer_ && pixelsHave_ == (afterTheAnswer() ? pixelBytes() : 0); }
  // Whether the decoder's end of the pipe closed before its answer was
  // whole: it ended, by itself or from outside.
  bool endedFirst() const { return endedFirst_; }
  int width() const { return static_cast<int>(answer_.width); }
  int height() const { return static_cast<int>(answer_.height); }
  size_t pixelBytes() const { return size_t{answer_.width} * answer_.height * 4; }
  // Whether the answer's costs came (with its pixels' size, or a refusal).
  bool costsCame() const { return have_ == sizeof answer_; }
  uint64_t peakBytes() const { return costsCame() ? uint64_t{answer_.peakKib} * 1024 : 0; }
  double cpuSeconds() const { return costsCame() ? static_cast<double>(answer_.cpuMicroseconds) * 1e-6 : 0; }
  // Whether the pixels came on the pipe, after the answer (rather than in
  // the picture's file).
  bool afterTheAnswer() const { return pixelBytes() <= decoder::kMostBytesAfterMessage; }
  const uint8_t* smallPixels() const { return small_; }

 private:
  // Pixels that come after the answer are read into a buffer each thread
  // keeps for its pictures: one decode at a time, and no allocation of its
  // size for each picture.
  static uint8_t* threadsBuffer() {
    thread_local const std::unique_ptr<uint8_t[]> buffer(new uint8_t[decoder::kMostBytesAfterMessage]);
    return buffer.get();
  }

  int64_t mostPixels_;
  decoder::Answer answer_;
  size_t have_ = 0;
  uint8_t* small_ = threadsBuffer();
  size_t pixelsHave_ = 0;
  bool endedFirst_ = false;
};

// The pixels a picture's decode draws, of the `claimed` its header gives:
// a GIF draws its first frame, and only clears the rest of its screen (a
// sixteenth of a pixel's cost).
int64_t drawnPixels(std::span<const uint8_t> bytes, std::string_view type, int64_t claimed) {
  if (type != "gif") return claimed;
  const auto at = gifFirstFrameAt(bytes);
  if (!at || *at + 10 > bytes.size()) return claimed;
  return int64_t{littleEndianAt(bytes, *at + 5, 2)} * littleEndianAt(bytes, *at + 7, 2) + claimed / 16;
}

// Counts a picture under way in a decoder while it lives.
struct UnderWay {
  UnderWay() { gPicturesUnderWay.fetch_add(1, std::memory_order_relaxed); }
  ~UnderWay() { gPicturesUnderWay.fetch_sub(1, std::memory_order_relaxed); }
};

// How one decoder's go at a picture ended.
enum class Ending { Decoded, Refused, KilledFromOutside, Spent, EndedWhileWaiting };

// How a decoder that ended by itself before its answer was whole ended,
// from its wait status: killed from outside (by a signal no limit of its
// own sends), spent, or at its own limits (SIGXCPU, out of memory) or by
// its own fault.
Ending endingOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status) == decoder::kExitSpent ? Ending::Spent : Ending::Refused;
  if (!WIFSIGNALED(status)) return Ending::Refused;
  switch (WTERMSIG(status)) {
    case SIGKILL:
    case SIGTERM:
    case SIGINT:
    case SIGHUP:
    case SIGQUIT:
      return Ending::KilledFromOutside;
    default:
      return Ending::Refused;
  }
}

// Hands the picture to `decoder` and reads its answer into `answer`, under
// the limits' deadline. Whatever the decoder answers is checked before it
// is used; a decoder that did not answer rightly is ended and reaped here,
// one that did is kept for the next picture (the window's, for `window`).
Ending decodeIn(Decoder decoder, const decoder::Request& request, std::span<const uint8_t> bytes, int64_t mostPixels,
                const DecodeLimits& limits, bool window, DecoderUse* use, decoder::Pixels& answer) {
  if (use) *use = DecoderUse{};
  // A large picture waits in the decoder's file, which it reads and writes
  // the pixels into: nothing waits on a socket's room for long.
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(limits.wallSeconds));
  if (bytes.size() > decoder::kMostBytesAfterMessage && !decoder::writeAt(decoder.file, bytes)) {
    end(decoder);
    return Ending::Refused;
  }
  const Sent sent = sendRequest(decoder.socket, request, bytes, deadline);
  if (sent == Sent::ToAnEndedDecoder && decoder.waited) {
    end(decoder);
    return Ending::EndedWhileWaiting;
  }
  bool right = sent == Sent::Whole;
  // A request that found the socket closed before the deadline: the
  // decoder had ended.
  bool endedFirst = !right && Clock::now() < deadline;
  AnswerReader reader(mostPixels);
  std::optional<UnderWay> underWay;
  if (right) underWay.emplace();
  if (right && use) {
    use->started = true;
    use->limits = limits;
  }
  while (right && !reader.whole()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      right = false;
      break;
    }
    pollfd waiting{decoder.answers, POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(std::min<int64_t>(left, 1000)));
    if (ready < 0 && errno != EINTR) right = false;
    if (ready > 0) right = reader.take(decoder.answers);
  }
  endedFirst = endedFirst || reader.endedFirst();
  if (right) {
    // The sides were checked: the pixels are no more than were asked for.
    answer.width = reader.width();
    answer.height = reader.height();
    // No memory for the pixels: a refusal, the decoder ended below like
    // any other whose answer was not taken.
    try {
      answer.argb.assign(static_cast<size_t>(answer.width) * static_cast<size_t>(answer.height), 0);
    } catch (const std::bad_alloc&) {
      right = false;
    }
  }
  if (right) {
    const std::span into(reinterpret_cast<uint8_t*>(answer.argb.data()), answer.argb.size() * 4);
    if (reader.afterTheAnswer()) {
      std::memcpy(into.data(), reader.smallPixels(), into.size());
    } else {
      // A file shorter than the answer's pixels is a wrong answer.
      right = decoder::readAt(decoder.file, into);
    }
  }
  // What the picture cost the decoder, as its answer (a refusal's too)
  // told it.
  if (reader.costsCame()) {
    decoder.cpuBefore += reader.cpuSeconds();
    if (use) {
      use->answered = true;
      use->peakBytes = reader.peakBytes();
      use->cpuSeconds = reader.cpuSeconds();
    }
  }
  // The pages of a file larger than a decoder keeps are given back.
  if (right && std::max(bytes.size(), answer.argb.size() * 4) > decoder::kMostKeptBytes)
    right = ftruncate(decoder.file, 0) == 0;
  if (right) {
    keep(decoder, window);
    return Ending::Decoded;
  }
  // Past the deadline, an answer that cannot be right, a refusal or a
  // decoder that ended: that decoder is ended and reaped here.
  answer = {};
  const int status = end(decoder, use);
  return endedFirst && !reader.costsCame() ? endingOf(status) : Ending::Refused;
}

}  // namespace

DecodeLimits decodeLimits(int64_t pixels, uint64_t memoryBytes, uint64_t bytes) {
  pixels = std::max<int64_t>(pixels, 0);
  DecodeLimits limits;
  limits.memoryBytes = memoryBytes;
  // Two seconds, 300 ns a pixel drawn and 20 ns a byte carried: a
  // progressive 16-megapixel photo of noise decoded at its own size takes
  // about 120 ns a pixel in an optimised build; the rest is for a build
  // without optimisation or under a sanitizer. No picture takes more than
  // a decoder's hard limit holds.
  const double seconds = 2.0 + 300e-9 * static_cast<double>(pixels) + 20e-9 * static_cast<double>(bytes);
  limits.cpuSeconds = static_cast<int>(std::min<double>(std::ceil(seconds), decoder::kMostCpuSeconds));
  // Room for a loaded machine that runs the decoder at a fraction of a core.
  limits.wallSeconds = 2.0 * limits.cpuSeconds + 3.0;
  return limits;
}

const std::string& pictureDecoderPath() {
  static const std::string path = [] {
    if (const char* given = std::getenv("MESSENGER_PICTURE_DECODER"); given && *given) {
      if (access(given, X_OK) == 0) return std::string(given);
      std::fprintf(stderr, "%s (MESSENGER_PICTURE_DECODER) cannot be run: pictures from outside are not shown\n", given);
      return std::string();
    }
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
      const std::string beside = (self.parent_path() / kDecoderName).string();
      if (access(beside.c_str(), X_OK) == 0) return beside;
    }
    // A program run from this build's folder (the tests, `make run`) finds
    // the decoder where the build put it; one installed or copied elsewhere
    // never reaches into a build folder.
    const std::filesystem::path build = MESSENGER_BINARY_DIR;
    const bool inBuild = !error && std::mismatch(build.begin(), build.end(), self.begin(), self.end()).first == build.end();
    const std::string built = (build / "platform" / "ui" / kDecoderName).string();
    if (inBuild && access(built.c_str(), X_OK) == 0) return built;
    std::fprintf(stderr, "%s not found beside %s: pictures from outside are not shown\n", kDecoderName,
                 self.string().c_str());
    return std::string();
  }();
  return path;
}

namespace {

std::mutex gStandInMutex;
std::string gStandIn;

std::string programInUse() {
  {
    std::lock_guard lock(gStandInMutex);
    if (!gStandIn.empty()) return gStandIn;
  }
  return pictureDecoderPath();
}

}  // namespace

void usePictureDecoderProgram(std::string program) {
  {
    std::lock_guard lock(gStandInMutex);
    gStandIn = std::move(program);
  }
  endPictureDecoders();
}

std::optional<decoder::Pixels> decodeInOwnProcess(std::span<const uint8_t> bytes, std::string_view type,
                                                  int fitWidth, int fitHeight, int64_t maxPixels, DecoderUse* use) {
  gPicturesHanded.fetch_add(1, std::memory_order_relaxed);
  if (maxPixels <= 0) return std::nullopt;
  const auto claimed = readPictureDimensions(bytes, type);
  const int64_t pixels = std::min(claimed ? drawnPixels(bytes, type, claimed->pixels()) : maxPixels, maxPixels);
  // The memory the header says the decode needs: more than any picture may
  // take, and it is refused here.
  const uint64_t memory = decoder::decodeMemory(bytes, type, fitWidth, fitHeight, maxPixels);
  if (memory > decoder::kMaxDecodeBytes) return std::nullopt;
  return decodeUnderLimits(bytes, type, fitWidth, fitHeight, maxPixels, decodeLimits(pixels, memory, bytes.size()), use);
}

namespace {

// The request for a picture, and the most pixels its answer may hold;
// none for a picture no decoder is asked to decode.
std::optional<std::pair<decoder::Request, int64_t>> requestFor(std::span<const uint8_t> bytes, std::string_view type,
                                                               int fitWidth, int fitHeight, int64_t maxPixels,
                                                               const DecodeLimits& limits) {
  decoder::Request request;
  if (maxPixels <= 0 || type.size() >= sizeof request.type || bytes.size() > decoder::kMostRequestBytes)
    return std::nullopt;
  // The most pixels an answer may hold: the size shown, within the cap and
  // within what a decode may take in memory.
  const int64_t mostPixels =
      std::min(fitWidth > 0 && fitHeight > 0 ? std::min(maxPixels, int64_t{fitWidth} * fitHeight) : maxPixels,
               static_cast<int64_t>(decoder::kMaxDecodeBytes / 4));
  std::memcpy(request.type, type.data(), type.size());
  request.fitWidth = std::max(fitWidth, 0);
  request.fitHeight = std::max(fitHeight, 0);
  request.cpuSeconds = static_cast<uint32_t>(limits.cpuSeconds);
  request.maxPixels = maxPixels;
  request.memoryBytes = limits.memoryBytes;
  request.byteCount = bytes.size();
  return std::pair{request, mostPixels};
}

// The smallest picture (a PNG of one transparent pixel): the first a
// decoder started ahead decodes, so that it has loaded what it runs and
// answered once before the window's first picture comes.
constexpr uint8_t kOnePixelPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x60, 0x60, 0xf8, 0x0f, 0x00, 0x01, 0x04, 0x01, 0x00,
    0x5f, 0xe5, 0xc3, 0x4b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// On a thread of its own: a new decoder started and, once it has decoded
// the smallest picture, kept for the window's thread (or, when the window
// has one already, among those waiting).
void startForTheWindow() {
  const std::string program = programInUse();
  const Decoder decoder = program.empty() ? Decoder{} : start(program);
  if (decoder.pid >= 0) {
    const std::span<const uint8_t> png(kOnePixelPng);
    const uint64_t memory = decoder::decodeMemory(png, "png", 1, 1, 1);
    const DecodeLimits limits = decodeLimits(1, memory, png.size());
    decoder::Pixels answer;
    if (const auto request = requestFor(png, "png", 1, 1, 1, limits))
      decodeIn(decoder, request->first, png, request->second, limits, true, nullptr, answer);
    else
      end(decoder);
  }
  {
    std::lock_guard lock(gDecodersMutex);
    gWindowStarting = false;
  }
  gWindowStarted.notify_all();
}

}  // namespace

void startWindowDecoderAhead() {
  {
    std::lock_guard lock(gDecodersMutex);
    if (gWindowIdle || gWindowStarting) return;
    gWindowStarting = true;
  }
  try {
    std::thread(startForTheWindow).detach();
  } catch (const std::system_error&) {
    // No thread now: the window's first picture starts its decoder.
    std::lock_guard lock(gDecodersMutex);
    gWindowStarting = false;
  }
}

bool waitForWindowDecoder(std::chrono::milliseconds most) {
  std::unique_lock lock(gDecodersMutex);
  gWindowStarted.wait_for(lock, most, [] { return !gWindowStarting; });
  return gWindowIdle.has_value();
}

std::optional<decoder::Pixels> decodeUnderLimits(std::span<const uint8_t> bytes, std::string_view type,
                                                 int fitWidth, int fitHeight, int64_t maxPixels,
                                                 const DecodeLimits& limits, DecoderUse* use) {
  const std::string program = programInUse();
  const auto asked = program.empty() ? std::nullopt : requestFor(bytes, type, fitWidth, fitHeight, maxPixels, limits);
  if (!asked) return std::nullopt;
  auto [request, mostPixels] = *asked;
  // The decode's peak memory is measured only for a caller that takes it.
  request.tellPeak = use ? 1 : 0;
  const bool window = fnd::RunLoop::isMainThread();

  // A decoder killed from outside as it decoded (as the system does when
  // memory runs short) costs the picture nothing: it is tried once more in
  // a new decoder. One spent (its processor time for its life used) hands
  // it on too. One that ended at its own limits, refused the picture or
  // answered wrongly refuses the picture.
  const uint64_t endings = gEndings.load();
  decoder::Pixels answer;
  int killedFromOutside = 0;
  for (int attempt = 0; attempt < 4;) {
    const Decoder decoder = take(program, window);
    if (decoder.pid < 0) return std::nullopt;
    const Ending ending = decodeIn(decoder, request, bytes, mostPixels, limits, window, use, answer);
    // A waiting decoder found ended never had the picture: the next one
    // takes it as the first did (there are only so many waiting).
    if (ending == Ending::EndedWhileWaiting) continue;
    ++attempt;
    if (ending == Ending::Decoded) return answer;
    if (ending == Ending::Refused || gEndings.load() != endings) break;
    if (ending == Ending::KilledFromOutside && ++killedFromOutside > 1) break;
  }
  return std::nullopt;
}

uint64_t picturesHandedToDecoder() { return gPicturesHanded.load(std::memory_order_relaxed); }

uint64_t pictureDecodersStarted() { return gDecodersStarted.load(std::memory_order_relaxed); }

uint64_t picturesUnderWayInDecoders() { return gPicturesUnderWay.load(std::memory_order_relaxed); }

std::vector<pid_t> pictureDecoderProcesses() {
  std::lock_guard lock(gDecodersMutex);
  return gStarted;
}

void endPictureDecoders() {
  gEndings.fetch_add(1);
  {
    std::lock_guard lock(gDecodersMutex);
    // Those under way fail and are reaped by the threads that wait for them.
    for (pid_t pid : gStarted) {
      kill(pid, SIGKILL);
      kill(-pid, SIGKILL);
    }
    if (gWindowIdle) gIdle.push_back(*std::exchange(gWindowIdle, std::nullopt));
    for (const Decoder& decoder : gIdle) {
      forget(decoder.pid);
      closeFiles(decoder);
      reap(decoder.pid);
      std::erase(gEnding, decoder.pid);
    }
    gIdle.clear();
  }
  endLeftovers();
}

}  // namespace ui::detail
