// AMR-NB storage files: the "#!AMR\n" magic followed by frames, each a
// table-of-contents byte (frame type << 3 | quality << 2) and its speech bits.
// The AMR codec's encode() and decode() use the same frame layout.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "file/sound_file.h"

namespace vox {

inline constexpr std::string_view kAmrMagic = "#!AMR\n";
// The magic of iLBC storage files, recognised only to refuse them clearly.
inline constexpr std::string_view kIlbcMagic = "#!iLBC";
// Largest frame, table-of-contents byte included (12.2 kbit/s).
inline constexpr int kAmrMaxFrameBytes = 32;
inline constexpr int kAmrFrameSamples = 160;   // 20 ms at 8000 Hz

// Bytes of a frame (with its ToC byte) for a ToC byte, or -1 for the
// reserved frame types 9-14.
int amrFrameBytes(uint8_t toc);

class AmrFileReader {
 public:
  explicit AmrFileReader(ReadFn read);

  // Reads and checks the magic: BadMagic, UnsupportedCodec (iLBC), TooShort.
  FileError open();
  // Reads the next frame (ToC byte first) into out (at least
  // kAmrMaxFrameBytes). Returns its bytes, 0 at the end of the file, or -1
  // (error() says why: a reserved frame type, a frame cut off, a failed read).
  int nextFrame(std::span<uint8_t> out);
  FileError error() const { return error_; }

 private:
  ReadFn read_;
  bool open_ = false;
  FileError error_ = FileError::Ok;
};

// Checks that frames is a sequence of whole, valid AMR frames (as written
// after the magic). Returns the number of frames, or -1.
int countAmrFrames(std::span<const uint8_t> frames);

}  // namespace vox
