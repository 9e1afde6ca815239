// The picture decoder: decodes one picture from outside in a process of its
// own, under limits on its memory and processor time, so that no shape of
// picture costs the program more than its budget. The library starts it
// for every picture from outside (see image_decoder.cpp):
//
//   messenger-picture-decoder TYPE FIT_WIDTH FIT_HEIGHT MAX_PIXELS MEMORY_BYTES CPU_SECONDS
//
// The picture's bytes come on standard input; on success the width and
// height and the most memory the process held, in KiB (three 32-bit
// numbers), and the premultiplied ARGB32 pixels go to standard output, in
// native byte order, and the exit status is 0. A
// decode past its limits dies (out of memory, or SIGXCPU/SIGKILL past its
// processor time) and the library shows the placeholder.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture_decode.h"

namespace {

// The bytes the process's address space takes now.
uint64_t addressSpaceBytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long long pages = 0;
  if (f) {
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

void limit(int resource, rlim_t soft, rlim_t hard) {
  const rlimit value{soft, hard};
  if (setrlimit(resource, &value) != 0) {
    std::perror("setrlimit");
    _exit(3);
  }
}

// The most resident memory this process has held since it started, in
// KiB (VmHWM): what its limits allowed it.
// KiB (VmHWM): what its limits allowed it. Read without the heap, which
// its memory limit may have run dry.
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s TYPE FIT_WIDTH FIT_HEIGHT MAX_PIXELS MEMORY_BYTES CPU_SECONDS\n", argv[0]);
    return 2;
  }
  const std::string type = argv[1];
  const int fitWidth = std::atoi(argv[2]), fitHeight = std::atoi(argv[3]);
  const int64_t maxPixels = std::atoll(argv[4]);
  const uint64_t memory = std::strtoull(argv[5], nullptr, 10);
  const rlim_t cpu = std::strtoul(argv[6], nullptr, 10);
  if (maxPixels <= 0 || memory == 0 || cpu == 0) return 2;
  // Processor time from the start: SIGXCPU ends the process at the soft
  // limit, SIGKILL a second later should it be caught. No core file.
  limit(RLIMIT_CPU, cpu, cpu + 1);
  limit(RLIMIT_CORE, 0, 0);
  prctl(PR_SET_DUMPABLE, 0);
  // The format's loader module is loaded before the memory is limited, so
  // the limit counts the decode alone (JPEG is read through libjpeg, which
  // the program links). From here on the process ends through _exit:
  // nothing it holds needs tidying.
  if (type != "jpeg") {
    GdkPixbufLoader* warm = gdk_pixbuf_loader_new_with_type(type.c_str(), nullptr);
    if (!warm) _exit(2);
    GError* err = nullptr;
    gdk_pixbuf_loader_close(warm, &err);
    g_clear_error(&err);
    g_object_unref(warm);
  }
  const uint64_t space = addressSpaceBytes() + memory;
  limit(RLIMIT_AS, space, space);

  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) _exit(1);
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  const auto pixels = ui::decoder::decodePicture(bytes, type, fitWidth, fitHeight, maxPixels);
  if (!pixels) _exit(1);
  const uint32_t size[3] = {static_cast<uint32_t>(pixels->width), static_cast<uint32_t>(pixels->height), peakKib()};
  const bool written = writeAll(size, sizeof size) && writeAll(pixels->argb.data(), pixels->argb.size() * 4);
  _exit(written ? 0 : 1);
}
