// A SIP message: an owning (or borrowing) wrapper over libosip2's
// osip_message_t with accessors for the headers libosip2 keeps generic
// (Session-Expires, Min-SE, Expires, Event, Retry-After, User-Agent,
// Max-Forwards, Supported, Allow) and for extension headers.
//
// libosip2 lower-cases header names when it parses; parse() gives every
// generic header its name as written on the wire and its raw value, so
// extension headers keep their names, values, order and duplicates.
#pragma once

#include <sys/time.h>

#include <ctime>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <osipparser2/osip_message.h>
#include <osipparser2/osip_parser.h>

namespace sip {

// One extension header as written on the wire.
struct ExtensionHeader {
  std::string name;
  std::string value;
  bool operator==(const ExtensionHeader&) const = default;
};

// True for header names this layer knows (RFC 3261 headers and the generic
// ones with accessors below); every other header is an extension header.
bool is_known_header(std::string_view name);

// Runs libosip2's one-time parser set-up (idempotent, thread-safe).
void ensure_parser();

// The URI of a From, To or Contact value as written, its scheme included:
// between the angle brackets of a name-addr (a quoted display name may hold
// any of them), else up to the header's parameters. Empty without one.
std::string_view written_uri(std::string_view value);
// libosip2 unescapes a URI's user part into a C string, so an escaped NUL
// cuts it short: the message would name someone else wherever it is read
// or written again. A URI parsed from `value` whose user holds one keeps its
// text as written, which the library then writes out instead of its parts.
void keep_written_uri(osip_uri_t* url, std::string_view value);

class Message {
 public:
  Message() = default;  // holds nothing
  ~Message();
  Message(Message&& other) noexcept;
  Message& operator=(Message&& other) noexcept;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  // A new empty message (request or response set up by the builders).
  static Message create();
  // Parses one whole message; null on malformed input (error says why).
  static std::optional<Message> parse(std::string_view bytes, std::string* error = nullptr);
  static Message adopt(osip_message_t* msg);   // takes ownership
  static Message borrow(osip_message_t* msg);  // caller keeps ownership

  explicit operator bool() const { return msg_ != nullptr; }
  osip_message_t* get() const { return msg_; }
  // Gives up ownership (the caller frees the message).
  osip_message_t* release();
  Message clone() const;

  bool is_request() const;
  bool is_response() const;
  // Request method, or the CSeq method of a response.
  std::string method() const;
  int status() const;
  std::string reason() const;
  std::string request_uri() const;
  std::string call_id() const;
  std::string from_tag() const;
  std::string to_tag() const;
  void set_to_tag(const std::string& tag);

  uint32_t cseq() const;
  std::string cseq_method() const;
  void set_cseq(uint32_t number);
  void bump_cseq() { set_cseq(cseq() + 1); }

  // Branch of the top Via.
  std::string branch() const;
  void set_branch(const std::string& branch);
  // A fresh branch "z9hG4bK" + prefix rest + uuid.
  void new_branch(std::string_view after_magic = "-");
  // Host and port of the top Via's maddr parameter, when present.
  std::optional<std::string> via_maddr() const;

  // Generic headers by name (case-insensitive).
  std::optional<std::string> header(std::string_view name, size_t index = 0) const;
  std::vector<std::string> headers(std::string_view name) const;
  void add_header(std::string_view name, std::string_view value);
  // Replaces every header of that name by one with this value.
  void set_header(std::string_view name, std::string_view value);
  size_t remove_header(std::string_view name);

  struct SessionExpires {
    int seconds = 0;
    std::string refresher;  // "uac", "uas" or empty
    bool operator==(const SessionExpires&) const = default;
  };
  std::optional<SessionExpires> session_expires() const;
  void set_session_expires(const SessionExpires& value);
  std::optional<int> min_se() const;
  void set_min_se(int seconds);
  std::optional<int> expires() const;
  void set_expires(int seconds);
  std::optional<int> retry_after() const;
  std::optional<int> max_forwards() const;
  void set_max_forwards(int hops);
  std::optional<std::string> event() const;
  void set_event(std::string_view value);
  std::optional<std::string> user_agent() const;
  void set_user_agent(std::string_view value);
  std::vector<std::string> supported() const;
  std::vector<std::string> allow() const;

  // Extension headers in wire order, duplicates kept.
  std::vector<ExtensionHeader> extension_headers() const;
  void add_extension_header(std::string_view name, std::string_view value);
  size_t remove_extension_headers();

  // Content-Type as "type/subtype" as written (parameters left out), empty without one.
  std::string content_type() const;
  // Number of body parts libosip2 holds (a multipart body gives one per part).
  size_t body_count() const;
  // The single body (first part when several).
  std::string body() const;
  void set_body(std::string_view content_type_value, std::string_view body);
  void clear_body();

  // The message as sent: libosip2's serialisation with header parameters
  // re-encoded where a header carries "msgr".
  std::string to_string() const;

 private:
  explicit Message(osip_message_t* msg, bool owned) : msg_(msg), owned_(owned) {}
  void restore_header_names(std::string_view raw);
  void reset();

  osip_message_t* msg_ = nullptr;
  bool owned_ = false;
};

}  // namespace sip
