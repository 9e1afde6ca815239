// Stream framing of SIP over a reliable transport: a header block up to the
// empty line, then exactly Content-Length body bytes. Keep-alive CRLFs
// between messages are skipped; the compact form "l:" counts as
// Content-Length. A message larger than the cap whose header block ends
// within it and names a readable length keeps the framing: its header block
// is handed on as oversized and its body is read past as it arrives, never
// kept. A header block that never ends within the cap, a length that does
// not read, or one past kMaxSkippedBody (no peer sends such a body: the
// stream is taken as broken rather than read past for ever) fails the
// stream: the framer stops and reports the failure once; the owner closes
// the connection. At most about twice the cap is held.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace sip {

class StreamFramer {
 public:
  static constexpr size_t kDefaultMaxMessage = 64 * 1024;
  static constexpr size_t kMaxSkippedBody = 16 * 1024 * 1024;

  enum class Status { ok, failed };

  // `on_message` receives each whole message (header block and body);
  // `on_oversized`, when set, the header block (up to and with its empty
  // line) of each message past the cap, whose body is skipped.
  explicit StreamFramer(std::function<void(std::string_view)> on_message, size_t max_message = kDefaultMaxMessage,
                        std::function<void(std::string_view)> on_oversized = {});

  // Feeds bytes as they arrive; returns failed once the stream is broken
  // (endless header block, bad or absurd Content-Length). Every later call
  // returns failed.
  Status feed(std::string_view bytes);

  bool failed() const { return failed_; }
  size_t buffered() const { return buf_.size() - pos_; }
  size_t max_message() const { return max_; }
  // Body bytes of an oversized message still to be read past.
  size_t skipping() const { return skip_; }

 private:
  // Frames what is buffered, then drops the consumed bytes.
  void frame();
  // Tries to take one message from the buffer; false when more bytes are needed.
  bool take_one();
  bool parse_length(std::string_view head, size_t& length) const;

  std::function<void(std::string_view)> on_message_;
  std::function<void(std::string_view)> on_oversized_;
  size_t max_;
  std::string buf_;
  size_t pos_ = 0;          // start of the unconsumed bytes
  size_t scanned_ = 0;      // bytes after pos_ already searched for the blank line
  size_t header_end_ = 0;   // 0 until the header block of the current message is found
  size_t body_length_ = 0;
  size_t skip_ = 0;         // body bytes of an oversized message not yet arrived
  bool failed_ = false;
};

}  // namespace sip
