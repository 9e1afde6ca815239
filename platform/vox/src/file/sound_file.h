// What the sound-file readers share: the pull function they read through,
// their error codes, and the engine's file format numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace vox {

// Reads up to out.size() bytes into out. Returns the bytes read, 0 at the
// end of the data, or a negative number on failure. Readers keep calling it
// until they have what they need, so short reads are fine.
using ReadFn = std::function<int(std::span<uint8_t> out)>;

// File formats as the engine's callers number them.
enum class FileFormat {
  Wav = 1,          // RIFF WAVE: PCM16, A-law (6) or mu-law (7)
  Compressed = 2,   // storage format with a magic text ("#!AMR\n")
  RawPcm16k = 8,    // PCM16 little-endian mono at 16 kHz, no header
};

enum class FileError {
  Ok,
  ReadFailed,         // the pull function failed
  TooShort,           // the data ended inside a header or chunk
  NotRiff,            // no "RIFF" ... "WAVE" header
  ChunkPastEnd,       // a chunk size runs past the RIFF size
  BadFormatChunk,     // "fmt " too short, too long or inconsistent
  UnsupportedFormat,  // not PCM16, A-law or mu-law mono/stereo
  NoFormatChunk,      // "data" came before "fmt "
  NoDataChunk,        // the file ended before "data"
  BadMagic,           // a compressed file without a known magic text
  UnsupportedCodec,   // a known magic we cannot decode (iLBC)
  BadFrame,           // a frame header with a reserved type
};
const char* toString(FileError error);

// A ReadFn over bytes in memory (which must outlive it), giving at most
// maxChunk bytes a pull.
ReadFn readFromMemory(std::span<const uint8_t> data, size_t maxChunk = SIZE_MAX);

// Reads exactly out.size() bytes unless the data ends or fails first.
// Returns the bytes read, or -1 on a failed read.
int readFully(const ReadFn& read, std::span<uint8_t> out);

}  // namespace vox
