// YUV4MPEG2 files, 4:2:0 progressive only: the reader behind the file
// cameras and the writer of raw recordings. The reader bounds every line and
// picture it accepts and refuses anything else.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

#include "frame/picture.h"

namespace vox::video {

inline constexpr int kY4mMaxDimension = 4096;
inline constexpr size_t kY4mMaxLine = 512;

struct Y4mHeader {
  int width = 0;
  int height = 0;
  int rateNum = 30;
  int rateDen = 1;
};

class Y4mReader {
 public:
  // Reads the stream header; false (and error()) when it is not a 4:2:0
  // progressive YUV4MPEG2 header of bounded size.
  bool open(std::istream& in);
  // The next picture; false at the end or on a bad frame header or short
  // picture (error() tells which).
  bool next(Picture& out);
  const Y4mHeader& header() const { return header_; }
  const std::string& error() const { return error_; }

 private:
  bool readLine(std::string& line);
  std::istream* in_ = nullptr;
  Y4mHeader header_;
  std::string error_;
};

// Writes the stream header, then one FRAME per call.
void writeY4mHeader(std::ostream& out, int width, int height, int fps);
void writeY4mFrame(std::ostream& out, const Picture& picture);

}  // namespace vox::video
