// The picture decoder: decodes pictures from outside in a process of its
// own, each under limits on its memory and processor time, so that no
// shape of picture costs the program more than its budget. The library
// starts it once and keeps it for the pictures that follow (see
// image_decoder.cpp); it is started again when it has ended.
//
//   messenger-picture-decoder
//
// Standard input and output are one socket to the program; descriptor 3 a
// file in memory they share. Each picture comes as a Request
// (decoder_protocol.h), its bytes in the file; the decoder writes the
// premultiplied ARGB32 pixels, in native byte order, over them and answers
// with an Answer: the width and height, or a width and height of 0 for a
// picture that did not decode, after which the decoder ends, and what the
// picture cost it: the most memory it held and the processor time it used
// while decoding that picture. A decode past its limits dies (out of memory, or SIGXCPU past its processor time) and the
// library starts another decoder for the next picture. The decoder keeps
// no descriptor of the program's (the library closes them as it starts
// it) and ends as soon as the program's end of the socket closes, whether
// the program ended or crashed, in the middle of a decode included.
#include <fcntl.h>
#include <poll.h>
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
#include <string>
#include <thread>
#include <vector>

#include "decoder_protocol.h"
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

// The hard limits of the limited resources, as the decoder started with.
rlim_t hardLimit(int resource) {
  rlimit value{};
  if (getrlimit(resource, &value) != 0) _exit(3);
  return value.rlim_max;
}
const rlim_t kHardCpu = hardLimit(RLIMIT_CPU);
const rlim_t kHardAs = hardLimit(RLIMIT_AS);

// Sets the soft limit of `resource`, within its hard limit `hard`.
void limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit value{hard == RLIM_INFINITY ? soft : std::min(soft, hard), hard};
  if (setrlimit(resource, &value) != 0) {
    std::perror("setrlimit");
    _exit(3);
  }
}

// The most resident memory this process has held since the last reset
// (resetPeak), in KiB (VmHWM). Read without the heap, which the memory
// limit may have run dry.
uint32_t peakKib() {
  char status[8192];
  const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  const ssize_t n = read(fd, status, sizeof status - 1);
  close(fd);
  if (n <= 0) return 0;
  status[n] = 0;
  const char* line = std::strstr(status, "VmHWM:");
  const unsigned long long kib = line ? std::strtoull(line + 6, nullptr, 10) : 0;
  return static_cast<uint32_t>(std::min<unsigned long long>(kib, UINT32_MAX));
}

// Starts the count of the most resident memory afresh from what the
// process holds now, so that each picture's peak is its own.
void resetPeak() {
  const int fd = open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!write(fd, "5", 1);
  close(fd);
}

// Processor seconds the process has used so far.
double cpuSecondsUsed() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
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
  uint8_t bytes[ui::decoder::kMostBytesOnTheSocket];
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
  if (type != "jpeg" && !warmed.contains(type)) {
    limit(RLIMIT_AS, kHardAs, kHardAs);  // the last picture's limit lifted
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
  // between cpuSeconds and one second more than that from now.
  // Pictures that follow each other within a second share the limit's
  // value, set once.
  if (const rlim_t soft = static_cast<rlim_t>(std::ceil(cpuSecondsUsed())) + request.cpuSeconds; soft != cpuLimit) {
    limit(RLIMIT_CPU, soft, kHardCpu);
    cpuLimit = soft;
  }
  // The address space from here: the bytes read in and the decode. The
  // limit stays until the next picture sets its own, first thing.
  if (const rlim_t soft = addressSpaceBytes() + request.memoryBytes; soft != asLimit) {
    limit(RLIMIT_AS, soft, kHardAs);
    asLimit = soft;
  }
  // What this picture costs is counted from here: its memory's peak and
  // its processor time.
  resetPeak();
  const double cpuAtStart = cpuSecondsUsed();
  std::vector<uint8_t> bytes;
  if (request.byteCount <= ui::decoder::kMostBytesOnTheSocket) {
    if (inbox.bytesHave > request.byteCount) return false;
    bytes.assign(inbox.bytes, inbox.bytes + inbox.bytesHave);
    bytes.resize(request.byteCount);
    const size_t rest = bytes.size() - inbox.bytesHave;
    if (rest > 0 && recv(STDIN_FILENO, bytes.data() + inbox.bytesHave, rest, MSG_WAITALL) != static_cast<ssize_t>(rest))
      return false;
  } else {
    bytes.resize(request.byteCount);
    if (inbox.bytesHave > 0 || !ui::decoder::readAt(file, bytes)) return false;
  }
  const auto pixels =
      ui::decoder::decodePicture(bytes, type, request.fitWidth, request.fitHeight, request.maxPixels);
  ui::decoder::Answer answer;
  answer.peakKib = peakKib();
  answer.cpuMicroseconds = static_cast<uint64_t>(std::max(0.0, cpuSecondsUsed() - cpuAtStart) * 1e6);
  if (!pixels) {
    writeAll(&answer, sizeof answer);
    return false;
  }
  answer.width = static_cast<uint32_t>(pixels->width);
  answer.height = static_cast<uint32_t>(pixels->height);
  const size_t length = pixels->argb.size() * 4;
  if (length > ui::decoder::kMostBytesOnTheSocket) {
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
  endWithTheProgram();
  // Large blocks are mapped and given back as they are freed, and what
  // the heap keeps is trimmed after each picture (below): memory one
  // picture used is not left in the address space under the next one's
  // limit, which is counted from what the process holds as it starts.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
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
    malloc_trim(0);
  }
}
