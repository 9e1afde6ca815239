/*
 * Cuts a byte stream into SIP messages by finding the blank line after the headers and reading
 * Content-Length for the body. feed appends bytes in bounded pieces, and frame calls take_one
 * until no whole message is left. Between calls pos_ marks the first unconsumed byte, header_end_
 * is nonzero while a body is awaited, and skip_ counts body bytes still to be dropped. Views given
 * to the callbacks point into the buffer and hold only during the call.
 */
#include "sip/framer.h"

#include <algorithm>
#include <charconv>

#include "text_util.h"

namespace sip {

StreamFramer::StreamFramer(std::function<void(std::string_view)> on_message, size_t max_message,
                           std::function<void(std::string_view)> on_oversized)
    : on_message_(std::move(on_message)), on_oversized_(std::move(on_oversized)), max_(max_message) {}

// Failure is final: once failed_ is set, this and later calls discard their bytes and report
// failed, since the next message boundary is unknown.
StreamFramer::Status StreamFramer::feed(std::string_view bytes) {
  // Taken a cap's worth at a time, so that what is held stays bounded
  // whatever the caller hands over at once.
  while (!failed_ && !bytes.empty()) {
    // Comes before buffering, so the rest of an oversized body is never stored. With 500 bytes to
    // skip and 200 fed, 300 remain for the next call.
    if (skip_ > 0) {
      const size_t n = std::min(skip_, bytes.size());
      skip_ -= n;
      bytes.remove_prefix(n);
      continue;
    }
    const size_t n = std::min(bytes.size(), max_);
    buf_.append(bytes.data(), n);
    bytes.remove_prefix(n);
    frame();
  }
  return failed_ ? Status::failed : Status::ok;
}

void StreamFramer::frame() {
  while (!failed_ && take_one()) {
  }
  // Drop consumed bytes once they make up most of the buffer (amortised linear).
  if (pos_ > 0 && (pos_ == buf_.size() || pos_ > buf_.size() / 2)) {
    // The other offsets are relative to pos_, so moving the data requires resetting pos_ alone.
    buf_.erase(0, pos_);
    pos_ = 0;
  }
}

namespace {

// Tests a prefix only, against a lower-case name. The caller must check what follows:
// "Content-Length-X:" passes here and is dropped when no colon comes next.
bool name_is(std::string_view line, std::string_view name) {
  if (line.size() < name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (detail::ascii_lower(line[i]) != name[i]) return false;
  }
  return true;
}

}  // namespace

// No length header gives 0 and true, meaning no body. False, for an unreadable number or
// conflicting lengths, makes the stream fail; equal repeats are accepted.
bool StreamFramer::parse_length(std::string_view head, size_t& length) const {
  length = 0;
  bool seen = false;
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find("\r\n", start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    // May step past the end after the last line, which simply ends the loop.
    start = end + 2;
    std::string_view rest;
    if (name_is(line, "content-length")) {
      rest = line.substr(14);
    } else if (name_is(line, "l") && line.size() > 1 && (line[1] == ':' || line[1] == ' ' || line[1] == '\t')) {
      rest = line.substr(1);
    } else {
      continue;
    }
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    if (i >= rest.size() || rest[i] != ':') continue;  // another header starting with "l"
    ++i;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) ++i;
    size_t value = 0;
    auto [p, ec] = std::from_chars(rest.data() + i, rest.data() + rest.size(), value);
    // A missing number, a minus sign or a value too large for size_t ends here.
    if (ec != std::errc() || p == rest.data() + i) return false;
    if (seen && value != length) return false;  // two different lengths: refuse the stream
    length = value;
    seen = true;
  }
  return true;
}

// True means a message was consumed, oversized ones included, and another may follow. False means
// more bytes are needed or the stream has failed.
bool StreamFramer::take_one() {
  if (header_end_ == 0) {
    // Keep-alive CRLFs between messages.
    while (pos_ < buf_.size() && (buf_[pos_] == '\r' || buf_[pos_] == '\n')) {
      ++pos_;
      scanned_ = 0;
    }
    if (pos_ >= buf_.size()) return false;
    std::string_view pending(buf_.data() + pos_, buf_.size() - pos_);
    // The blank line may be split between two feeds, so the search steps back three bytes: after
    // 100 scanned bytes ending in CR LF CR it resumes at 97 and finds the end when the LF arrives.
    size_t from = scanned_ >= 3 ? scanned_ - 3 : 0;
    size_t blank = pending.find("\r\n\r\n", from);
    if (blank == std::string_view::npos) {
      scanned_ = pending.size();
      if (pending.size() > max_) failed_ = true;
      return false;
    }
    size_t length = 0;
    if (!parse_length(pending.substr(0, blank), length)) {
      failed_ = true;
      return false;
    }
    header_end_ = blank + 4;
    body_length_ = length;
    if (header_end_ > max_ || body_length_ > kMaxSkippedBody) {
      failed_ = true;
      return false;
    }
    // Written as a subtraction so that it can't overflow; the test above ensured header_end_ is
    // not larger than max_. With a cap of 1000 and a 300-byte header, a body of 800 is over the
    // 700 left.
    if (body_length_ > max_ - header_end_) {
      // Past the cap, but where the next message starts is known: the
      // header block is handed on and the body read past.
      const std::string_view head(buf_.data() + pos_, header_end_);
      // If 150 of those 800 bytes are already buffered, they are consumed now and 650 go into
      // skip_.
      const size_t here = std::min(body_length_, buf_.size() - pos_ - header_end_);
      pos_ += header_end_ + here;
      skip_ = body_length_ - here;
      header_end_ = 0;
      scanned_ = 0;
      body_length_ = 0;
      if (on_oversized_) on_oversized_(head);
      return true;
    }
  }
  // The header offsets stay set while the body is incomplete, so the next feed does not parse the
  // header again.
  if (buf_.size() - pos_ < header_end_ + body_length_) return false;
  std::string_view message(buf_.data() + pos_, header_end_ + body_length_);
  // The state is moved on before the callback. The view stays good because bytes are erased only
  // later, in frame.
  pos_ += header_end_ + body_length_;
  header_end_ = 0;
  scanned_ = 0;
  body_length_ = 0;
  on_message_(message);
  return true;
}

}  // namespace sip
