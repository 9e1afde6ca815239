/*
 * Reads and writes YUV4MPEG2, a text header line followed by raw frames. On reading, open parses
 * and checks the header, and next then uses its size to read one frame per call; a failure returns
 * false with the reason in error_. On writing, the header goes out once before the frames. Frame
 * bytes pass straight between the stream and Picture, since both keep packed Y, U and V planes in
 * that order.
 */
#include "frame/y4m.h"

#include <charconv>
#include <string_view>

namespace vox::video {

namespace {

// At most 9 characters always fit an int, and the whole text must be used, so "12x" fails. A minus
// sign is accepted, so callers check the range themselves.
bool parseY4mInt(std::string_view text, int& out) {
  if (text.empty() || text.size() > 9) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool Y4mReader::readLine(std::string& line) {
  line.clear();
  for (;;) {
    const int c = in_->get();
    if (c == std::char_traits<char>::eof()) return false;
    if (c == '\n') return true;
    // The limit stops a stream without newlines from growing the string without end.
    if (line.size() >= kY4mMaxLine) return false;
    line.push_back(static_cast<char>(c));
  }
}

bool Y4mReader::open(std::istream& in) {
  // Only the address is kept, so the stream must outlive the calls to next().
  in_ = &in;
  header_ = {};
  std::string line;
  if (!readLine(line)) {
    error_ = "header line missing or too long";
    return false;
  }
  std::string_view rest(line);
  constexpr std::string_view kMagic = "YUV4MPEG2";
  if (rest.substr(0, kMagic.size()) != kMagic) {
    error_ = "not YUV4MPEG2";
    return false;
  }
  rest.remove_prefix(kMagic.size());
  bool haveW = false;
  bool haveH = false;
  while (!rest.empty()) {
    if (rest.front() == ' ') {
      rest.remove_prefix(1);
      continue;
    }
    // With no further space, find gives npos and min turns it into the rest of the line. The token
    // has at least one character, because spaces were skipped above.
    const size_t end = std::min(rest.find(' '), rest.size());
    std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    const char tag = token.front();
    std::string_view value = token.substr(1);
    switch (tag) {
      case 'W':
        // The last W tag counts: a malformed one after a good one clears the flag, and the header
        // is then refused.
        haveW = parseY4mInt(value, header_.width);
        break;
      case 'H':
        haveH = parseY4mInt(value, header_.height);
        break;
      case 'F': {
        // The rate is a fraction, so "30000:1001" stands for about 29.97 pictures a second.
        const size_t colon = value.find(':');
        if (colon == std::string_view::npos || !parseY4mInt(value.substr(0, colon), header_.rateNum) ||
            !parseY4mInt(value.substr(colon + 1), header_.rateDen) || header_.rateNum < 0 ||
            header_.rateDen < 0 || (header_.rateNum > 0 && header_.rateDen == 0)) {
          error_ = "bad frame rate";
          return false;
        }
        if (header_.rateNum == 0) {  // "F0:0" or "F0:1": a rate the writer did not know
          header_.rateNum = 30;
          header_.rateDen = 1;
        }
        break;
      }
      case 'I':
        if (value != "p" && value != "?") {
          error_ = "interlaced pictures are not supported";
          return false;
        }
        break;
      case 'C':
        // The prefix test lets variants such as 420jpeg and 420mpeg2 through; the high-depth ones
        // are refused because their samples take two bytes.
        if (value.substr(0, 3) != "420" || value == "420p10" || value == "420p12" || value == "420p16") {
          error_ = "only 4:2:0 8-bit pictures are supported";
          return false;
        }
        break;
      default:
        break;  // A, X and unknown tags carry nothing we need
    }
  }
  // Checked here because next() allocates a picture of this size before it reads any pixels.
  if (!haveW || !haveH || header_.width <= 0 || header_.height <= 0 || header_.width > kY4mMaxDimension ||
      header_.height > kY4mMaxDimension) {
    error_ = "bad or missing picture size";
    return false;
  }
  return true;
}

bool Y4mReader::next(Picture& out) {
  if (!in_) return false;
  std::string line;
  if (!readLine(line)) {
    error_ = line.empty() ? "end" : "frame header too long";
    return false;
  }
  // Only the start is compared, so parameters after FRAME are accepted and ignored.
  if (std::string_view(line).substr(0, 5) != "FRAME") {
    error_ = "bad frame header";
    return false;
  }
  if (out.width != header_.width || out.height != header_.height) out.resize(header_.width, header_.height);
  // Fills the planes in one read. The format carries no capture time, so out keeps its old
  // timestamp.
  in_->read(reinterpret_cast<char*>(out.data.data()), static_cast<std::streamsize>(out.data.size()));
  if (static_cast<size_t>(in_->gcount()) != out.data.size()) {
    error_ = "short picture";
    return false;
  }
  return true;
}

void writeY4mHeader(std::ostream& out, int width, int height, int fps) {
  out << "YUV4MPEG2 W" << width << " H" << height << " F" << fps << ":1 Ip A1:1 C420jpeg\n";
}

void writeY4mFrame(std::ostream& out, const Picture& picture) {
  // A frame carries no size of its own, so the picture must match the header's size; Recorder
  // scales to it first.
  out << "FRAME\n";
  out.write(reinterpret_cast<const char*>(picture.data.data()), static_cast<std::streamsize>(picture.data.size()));
}

}  // namespace vox::video
