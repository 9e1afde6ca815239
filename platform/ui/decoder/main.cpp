// The picture decoder: decodes pictures from outside in a process of its
// own, each under limits on its memory and processor time, so that no
// shape of picture costs the program more than its budget. The library
// starts it once and keeps it for the pictures that follow (see
// image_decoder.cpp); it is started again when it has ended. It starts no
// process: the system refuses it any (no_new_processes.h).
//
//   messenger-picture-decoder
//
// Standard input is a socket the program's requests come on, standard
// output a pipe the answers go on; descriptor 3 a file in memory they
// share. Each picture comes as a Request
// (decoder_protocol.h), its bytes in the file; the decoder writes the
// premultiplied ARGB32 pixels, in native byte order, over them and answers
// with an Answer: the width and height, or a width and height of 0 for a
// picture that did not decode, after which the decoder ends, and what the
// picture cost it: the most memory it held and the processor time it used
// while decoding that picture. A decode past its limits dies (out of
// memory, or SIGXCPU past its processor time) and the library starts
// another decoder for the next picture. Its hard limits, set as it starts,
// hold the most any one picture may take; one whose processor time under
// them is spent ends before its next picture (kExitSpent), which the
// library hands to a new decoder. Its heap keeps what a picture freed for
// the next, up to kMostKeptBytes. The decoder keeps
// no descriptor of the program's (the library closes them as it starts
// it) and ends as soon as the program's end of the socket closes, whether
// the program ended or crashed, in the middle of a decode included.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "decoder_protocol.h"
#include "no_new_processes.h"
#include "picture_decode.h"

namespace {

// The bytes the process's address space takes now, from its statm file,
// kept open.
uint64_t addressSpaceBytes() {
  static const int statm = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  char text[64] = {};
  if (statm < 0 || pread(statm, text, sizeof text - 1, 0) <= 0) return 0;
  return std::strtoull(text, nullptr, 10) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The address space as a picture starts: read afresh when the heap's end
// moved since the last reading or a format's loader was loaded (`loaded`),
// else the last reading. Every block comes from the heap (see main), so
// nothing else a decode runs maps memory it keeps, and a picture that
// fails ends the decoder with whatever it mapped. A stack that grew since
// the reading only lowers the next picture's limit.
uint64_t addressSpaceAtStart(bool loaded) {
  static const void* readAtHeapEnd = nullptr;
  static uint64_t bytes = 0;
  const void* heapEnd = sbrk(0);
  if (loaded || bytes == 0 || heapEnd != readAtHeapEnd) {
    bytes = addressSpaceBytes();
    readAtHeapEnd = heapEnd;
  }
  return bytes;
}

// Processor seconds the process has used so far.
double cpuSecondsUsed() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Processor seconds used as the last answer was made; none before the
// first.
double gCpuAtLastAnswer = -1;

// The most processor time the decoder runs between making one answer and
// reading the next request: the answer's write, and the read.
constexpr double kBetweenPicturesSeconds = 0.01;

// Room in the address space for the format loaders' modules, loaded as
// their first pictures come.
constexpr uint64_t kLoadersBytes = uint64_t{64} << 20;

// The hard limits, set as the decoder starts and never raised: the most
// processor time any one picture may take, and the most memory, beyond
// what the decoder holds once started and what it may keep between
// pictures. Nothing the decoder runs later can lift a picture's limit past
// them.
rlim_t gHardCpu = 0, gHardAs = 0;

// The address space as the decoder started, and what its heap held then
// from the system, free blocks included.
uint64_t gStartedAs = 0;
uint64_t gHeapAtStart = 0;

// The most the heap's free blocks can come to with `addressSpace` taken
// now: no more than the heap held as the decoder started and what the
// address space grew by since. It costs nothing, where counting the free
// blocks themselves (mallinfo2) walks every one of them.
uint64_t mostKeptBytes(uint64_t addressSpace) {
  return gHeapAtStart + (addressSpace > gStartedAs ? addressSpace - gStartedAs : 0);
}

// Sets the soft limit of `resource`, within its hard limit `hard`.
void limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit value{std::min(soft, hard), hard};
  if (setrlimit(resource, &value) != 0) {
    std::perror("setrlimit");
    _exit(3);
  }
}

// Lowers the hard limit of `resource` to `most` (one already lower, the
// program's own, stays) with the soft limit at it; the hard limit set.
rlim_t lowerHardLimit(int resource, rlim_t most) {
  rlimit now{};
  if (getrlimit(resource, &now) != 0) _exit(3);
  const rlim_t hard = std::min(now.rlim_max, most);
  limit(resource, hard, hard);
  return hard;
}

// The most resident memory this process has held since the last reset
// (resetPeak), in KiB (VmHWM), from its status file, kept open. Read
// without the heap, which the memory limit may have run dry.
uint32_t peakKib() {
  static const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  char status[8192];
  const ssize_t n = fd < 0 ? -1 : pread(fd, status, sizeof status - 1, 0);
  if (n <= 0) return 0;
  status[n] = 0;
  const char* line = std::strstr(status, "VmHWM:");
  const unsigned long long kib = line ? std::strtoull(line + 6, nullptr, 10) : 0;
  return static_cast<uint32_t>(std::min<unsigned long long>(kib, UINT32_MAX));
}

// Starts the count of the most resident memory afresh from what the
// process holds now, so that each picture's peak is its own; through its
// clear_refs file, kept open.
void resetPeak() {
  static const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) (void)!write(fd, "5", 1);
}


bool writeAll(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = write(STDOUT_FILENO, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The decoder ends with its program: once the program's end of the socket
// closes, this thread ends the process, whatever the decode it is in.
void endWithTheProgram() {
  std::thread([] {
    pollfd program{STDIN_FILENO, POLLRDHUP, 0};
    while (poll(&program, 1, -1) < 0 && errno == EINTR) {
    }
    _exit(ui::decoder::kExitProgramGone);
  }).detach();
}

// What came on the socket with the last request: the request, and the
// first of a small picture's bytes after it.
struct Inbox {
  ui::decoder::Request request;
  uint8_t bytes[ui::decoder::kMostBytesAfterMessage];
  size_t bytesHave = 0;
};

// Decodes one picture under its own limits and answers it; false when the
// decoder should end (the picture did not decode, or the answer could not
// be written). The picture's bytes are read from `file`, and its pixels
// written there.
bool decodeOne(const Inbox& inbox, int file, std::set<std::string>& warmed) {
  const ui::decoder::Request& request = inbox.request;
  // The limits in force, each set again only when its value changes.
  static rlim_t cpuLimit = 0, asLimit = 0;
  const std::string type(request.type, strnlen(request.type, sizeof request.type));
  // The format's loader module is loaded before the memory is limited, so
  // the limit counts the decode alone (JPEG is read through libjpeg, which
  // the program links).
  bool loaded = false;
  if (type != "jpeg" && !warmed.contains(type)) {
    loaded = true;
    limit(RLIMIT_AS, gHardAs, gHardAs);  // the last picture's limit lifted
    asLimit = 0;
    GdkPixbufLoader* warm = gdk_pixbuf_loader_new_with_type(type.c_str(), nullptr);
    if (!warm) return false;
    GError* err = nullptr;
    gdk_pixbuf_loader_close(warm, &err);
    g_clear_error(&err);
    g_object_unref(warm);
    warmed.insert(type);
  }
  // Processor time from here: SIGXCPU ends the process at the soft limit,
  // between cpuSeconds and one second more than that from now. A decoder
  // whose hard limit leaves less than that ends before it reads the
  // picture, and the program hands it to a new one.
  // Pictures that follow each other within a second share the limit's
  // value, set once. What the picture costs is counted from here too: from
  // the reading taken as the last answer was made, when no loader was
  // loaded since. What ran between the two (the answer's write and the wait
  // for this request, far less than kBetweenPicturesSeconds) counts as this
  // picture's.
  const bool sinceLastAnswer = gCpuAtLastAnswer >= 0 && !loaded;
  const double cpuAtStart = sinceLastAnswer ? gCpuAtLastAnswer : cpuSecondsUsed();
  const double cpuNow = sinceLastAnswer ? cpuAtStart + kBetweenPicturesSeconds : cpuAtStart;
  if (const rlim_t soft = static_cast<rlim_t>(std::ceil(cpuNow)) + request.cpuSeconds; soft != cpuLimit) {
    // At the hard limit the system kills the process outright, which the
    // program would take for a kill from outside: the soft one stays below.
    if (soft >= gHardCpu) _exit(ui::decoder::kExitSpent);
    limit(RLIMIT_CPU, soft, gHardCpu);
    cpuLimit = soft;
  }
  // The heap's free blocks are kept for the next picture, within what a
  // decoder may keep and so that this picture's memory and what is kept
  // stay within the most a decode may take; past either, they are given
  // back first. They are counted only when the most they can come to is
  // past either.
  const auto pastWhatIsKept = [&](uint64_t kept) {
    return kept > ui::decoder::kMostKeptBytes || kept + request.memoryBytes > ui::decoder::kMaxDecodeBytes;
  };
  uint64_t addressSpace = addressSpaceAtStart(loaded);
  if (pastWhatIsKept(mostKeptBytes(addressSpace)) && pastWhatIsKept(mallinfo2().fordblks)) {
    malloc_trim(0);
    addressSpace = addressSpaceAtStart(false);
  }
  // The address space from here: the bytes read in and the decode. The
  // limit stays until the next picture sets its own, first thing.
  if (const rlim_t soft = std::min<rlim_t>(addressSpace + request.memoryBytes, gHardAs); soft != asLimit) {
    limit(RLIMIT_AS, soft, gHardAs);
    asLimit = soft;
  }
  // Its memory's peak is counted from here, when asked for.
  if (request.tellPeak) resetPeak();
  // The picture's bytes: those that came with the request, the rest read
  // after them, or the file's.
  std::span<const uint8_t> bytes(inbox.bytes, inbox.bytesHave);
  std::vector<uint8_t> read;
  if (request.byteCount <= ui::decoder::kMostBytesAfterMessage) {
    if (inbox.bytesHave > request.byteCount) return false;
    if (inbox.bytesHave < request.byteCount) {
      read.assign(inbox.bytes, inbox.bytes + inbox.bytesHave);
      read.resize(request.byteCount);
      const size_t rest = read.size() - inbox.bytesHave;
      if (recv(STDIN_FILENO, read.data() + inbox.bytesHave, rest, MSG_WAITALL) != static_cast<ssize_t>(rest))
        return false;
      bytes = read;
    }
  } else {
    read.resize(request.byteCount);
    if (inbox.bytesHave > 0 || !ui::decoder::readAt(file, read)) return false;
    bytes = read;
  }
  const auto pixels =
      ui::decoder::decodePicture(bytes, type, request.fitWidth, request.fitHeight, request.maxPixels);
  ui::decoder::Answer answer;
  answer.peakKib = request.tellPeak ? peakKib() : 0;
  gCpuAtLastAnswer = cpuSecondsUsed();
  answer.cpuMicroseconds = static_cast<uint64_t>(std::max(0.0, gCpuAtLastAnswer - cpuAtStart) * 1e6);
  if (!pixels) {
    writeAll(&answer, sizeof answer);
    return false;
  }
  answer.width = static_cast<uint32_t>(pixels->width);
  answer.height = static_cast<uint32_t>(pixels->height);
  const size_t length = pixels->argb.size() * 4;
  if (length > ui::decoder::kMostBytesAfterMessage) {
    return ui::decoder::writeAt(file, {reinterpret_cast<const uint8_t*>(pixels->argb.data()), length}) &&
           writeAll(&answer, sizeof answer);
  }
  iovec parts[2] = {{&answer, sizeof answer}, {const_cast<uint32_t*>(pixels->argb.data()), length}};
  size_t left = sizeof answer + length;
  for (iovec* part = parts; left > 0;) {
    const ssize_t n = writev(STDOUT_FILENO, part, static_cast<int>(parts + 2 - part));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    left -= static_cast<size_t>(n);
    ui::decoder::skipWritten(part, static_cast<size_t>(n));
  }
  return true;
}

// The next request, taken with what of its bytes came with it; false when
// the program is done with the decoder.
bool nextRequest(Inbox& inbox) {
  auto* into = reinterpret_cast<uint8_t*>(&inbox.request);
  size_t have = 0;
  while (have < sizeof inbox.request) {
    const ssize_t n = recv(STDIN_FILENO, into + have, sizeof inbox - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  inbox.bytesHave = have - sizeof inbox.request;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s (pictures on standard input, answers on standard output)\n", argv[0]);
    return 2;
  }
  // No core file.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // Background work: its answer wakes the program's thread without the
  // decoder giving up the processor before it is back waiting for the next
  // picture, and a request does not take the processor from the thread
  // that sent it.
  const sched_param none{};
  (void)sched_setscheduler(0, SCHED_BATCH, &none);
  endWithTheProgram();
  // Every block comes from the heap, and the heap keeps what a picture
  // freed for the next one (up to kMostKeptBytes, see decodeOne): a
  // picture like the last finds its memory in place rather than mapping
  // and touching fresh pages.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(ui::decoder::kMostKeptBytes));
  // The files of its own memory it reads, opened once.
  resetPeak();
  (void)peakKib();
  // The hard limits, once, before any picture: what is started counts
  // from here.
  const double cpuAtStart = cpuSecondsUsed();
  const uint64_t startedAs = addressSpaceBytes();
  gStartedAs = startedAs;
  gHeapAtStart = mallinfo2().arena;
  // A second for what loading a format's loader takes, and one for the
  // soft limit's own second below the hard one.
  gHardCpu = lowerHardLimit(RLIMIT_CPU, static_cast<rlim_t>(std::ceil(cpuAtStart)) + ui::decoder::kMostCpuSeconds + 2);
  gHardAs = lowerHardLimit(RLIMIT_AS, startedAs + ui::decoder::kMaxDecodeBytes + ui::decoder::kMostKeptBytes + kLoadersBytes);
  // Before any picture: whatever a picture's bytes make of the decode
  // cannot start a process, which would run on under limits of its own and
  // outlive the decoder. Threads of its own stay allowed.
  if (!ui::decoder::forbidNewProcesses()) {
    std::perror("seccomp");
    _exit(3);
  }
  // From here on the process ends through _exit: nothing it holds needs
  // tidying.
  std::set<std::string> warmed;
  static Inbox inbox;
  for (;;) {
    if (!nextRequest(inbox)) _exit(0);  // the program is done with it
    const ui::decoder::Request& request = inbox.request;
    if (request.magic != ui::decoder::kRequestMagic || request.maxPixels <= 0 || request.memoryBytes == 0 ||
        request.cpuSeconds == 0 || request.byteCount > ui::decoder::kMostRequestBytes) {
      _exit(2);
    }
    if (!decodeOne(inbox, ui::decoder::kPictureFile, warmed)) _exit(1);
  }
}
