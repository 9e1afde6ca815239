// Message bodies: multipart/mixed parts with their own Content-Type, an RAII
// SDP message over libosip2's sdp_message_t, and the static RTP payload types
// of RFC 3551 for reading media without an rtpmap.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <osipparser2/sdp_message.h>

#include "sip/message.h"

namespace sip {

struct BodyPart {
  std::string content_type;  // full value, e.g. "application/sdp"
  std::string body;
  bool operator==(const BodyPart&) const = default;
};

// A body's text written straight into the SIP library's memory, so that a
// message takes it over instead of copying it (an offer's SDP is a kilobyte
// or more). Appends grow it like a string; it stays NUL-terminated.
class BodyText {
 public:
  BodyText() = default;
  ~BodyText();
  BodyText(BodyText&& other) noexcept;
  BodyText& operator=(BodyText&& other) noexcept;
  BodyText(const BodyText&) = delete;
  BodyText& operator=(const BodyText&) = delete;

  void reserve(size_t size);
  void append(const char* data, size_t size) {
    if (!data_ || capacity_ - size_ < size) grow(size);
    std::memcpy(data_ + size_, data, size);
    size_ += size;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  void push_back(char c) { append(&c, 1); }
  std::string_view view() const { return {data_ ? data_ : "", size_}; }
  size_t size() const { return size_; }

  // Gives up the text (the library's memory, freed with osip_free), its
  // NUL written; null when nothing was ever written.
  char* release();

 private:
  // Room for `more` bytes after the text, at least doubling.
  void grow(size_t more);

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;  // room for text, the NUL not counted
};

// Sets a multipart/mixed body with these parts in order (boundary generated
// when empty). One part alone is still sent as multipart.
void set_multipart_body(Message& msg, const std::vector<BodyPart>& parts, std::string boundary = {});
// Appends one part to the multipart body set above, taking its text over.
void add_body_part(Message& msg, std::string_view content_type, BodyText text);
// The message's one body, as Message::set_body sets it, taking its text over.
void set_body(Message& msg, std::string_view content_type, BodyText text);
// The message's body parts: one per part of a multipart body, else one part
// with the message's Content-Type (none for a message without body).
// content_type of each part is its "type/subtype" as written.
std::vector<BodyPart> body_parts(const Message& msg);

class SdpMessage {
 public:
  SdpMessage();
  ~SdpMessage();
  SdpMessage(SdpMessage&& other) noexcept;
  SdpMessage& operator=(SdpMessage&& other) noexcept;
  SdpMessage(const SdpMessage&) = delete;
  SdpMessage& operator=(const SdpMessage&) = delete;

  // Nothing for a text the parser refuses, and for one with a media line it
  // cannot read safely (no format, fields not parted by single spaces) or a
  // NUL byte.
  static std::optional<SdpMessage> parse(std::string_view text);
  sdp_message_t* get() const { return sdp_; }
  std::string to_string() const;

 private:
  sdp_message_t* sdp_ = nullptr;
};

struct StaticPayload {
  int type;
  const char* name;
  int clock_rate;
  int channels;
};
// RFC 3551 static payload types (0-34); null for a dynamic or unassigned one.
const StaticPayload* static_payload(int payload_type);

}  // namespace sip
