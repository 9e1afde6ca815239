// What the program and its decoder program say to each other: requests on
// the socket that is the decoder's standard input, answers on the pipe that
// is its standard output, and the file they share (see main.cpp).
#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ui::decoder {

inline constexpr uint32_t kRequestMagic = 0x70696364;  // "dcip"

// The most bytes a picture handed to the decoder may have.
inline constexpr uint64_t kMostRequestBytes = uint64_t{1} << 30;

// The decoder's file in memory, shared with the program: each picture's
// bytes from its start, and the decoded pixels written over them.
inline constexpr int kPictureFile = 3;

// A picture of at most this many bytes comes on the socket after its
// request, and an answer of at most this many bytes of pixels follows its
// size on the pipe: a small picture costs no more than those two messages.
// Larger ones go through the picture file.
inline constexpr uint64_t kMostBytesAfterMessage = 65536;

// Moves `part` past `done` bytes written of the parts from it on (a write of
// several parts may stop anywhere in them).
inline void skipWritten(iovec*& part, size_t done) {
  while (done > 0) {
    const size_t step = done < part->iov_len ? done : part->iov_len;
    part->iov_base = static_cast<char*>(part->iov_base) + step;
    part->iov_len -= step;
    done -= step;
    if (part->iov_len == 0) ++part;
  }
}

// Reads or writes all of `bytes` at the start of the picture file,
// whatever part each call moves; false at an error or the file's end.
template <class Byte, class Move>
bool moveAllAt(int file, std::span<Byte> bytes, Move move) {
  for (off_t at = 0; !bytes.empty();) {
    const ssize_t n = move(file, bytes.data(), bytes.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return true;
}
inline bool readAt(int file, std::span<uint8_t> bytes) { return moveAllAt(file, bytes, ::pread); }
inline bool writeAt(int file, std::span<const uint8_t> bytes) { return moveAllAt(file, bytes, ::pwrite); }

// How the decoder ends when its program's end of the socket closes.
inline constexpr int kExitProgramGone = 4;

// How the decoder ends, before it reads the picture, when the processor
// time left under its hard limit is less than the picture may take: a new
// decoder takes that picture.
inline constexpr int kExitSpent = 5;

// The most processor time one picture may take, in seconds. A decoder's
// hard limit holds this much beyond what it had used as it started, so that
// no picture, nor code a picture runs, can lift its limit past it.
inline constexpr uint32_t kMostCpuSeconds = 16;

// What a decoder may keep between pictures, beyond what it holds once
// started: its heap's free blocks and the pages of the file it shares with
// the program, about one camera photo's worth, so that the next picture
// finds them in place. Each picture's memory limit is counted from what
// the decoder holds as that picture starts.
inline constexpr uint64_t kMostKeptBytes = uint64_t{64} << 20;

// One picture to decode, its byteCount bytes in the picture file. The memory is
// what the decode may take beyond what the decoder holds before it, the
// processor time what it may use from its start.
struct Request {
  uint32_t magic = kRequestMagic;
  char type[12] = {};  // the loader type ("png", "jpeg", ...), zero-padded
  int32_t fitWidth = 0, fitHeight = 0;
  uint32_t cpuSeconds = 0;
  // Non-zero: the answer tells the decode's peak memory (peakKib), which
  // costs the decoder a read of its status file; else peakKib is 0.
  uint32_t tellPeak = 0;
  int64_t maxPixels = 0;
  uint64_t memoryBytes = 0;
  uint64_t byteCount = 0;
};

// The decoder's answer to a Request: the size of the pixels that follow
// (0 x 0 for a picture that did not decode), and what the decode cost the
// decoder: the most resident memory it held, in KiB (when the request
// asked for it), and the processor time it used, both counted from the
// picture's start.
struct Answer {
  uint32_t width = 0, height = 0;
  uint32_t peakKib = 0;
  uint32_t reserved = 0;
  uint64_t cpuMicroseconds = 0;
};

}  // namespace ui::decoder
