/*
 * Wraps a libosip2 message in a movable handle that owns or borrows it, and offers parsing, typed
 * access to headers and body, and writing back to text. parse screens the bytes, lets the library
 * read them, checks the mandatory fields, then uses the raw text to put back header names and URIs
 * the library altered. Headers the library has no field for live in its generic list, which
 * header, add_header and remove_header work on; Via, From, To, CSeq and the like are reached
 * through their own fields. Reading an empty handle gives empty values.
 */
#include "sip/message.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include <osipparser2/osip_port.h>

#include "sip/adaptations.h"
#include "sip/uuid.h"
#include "text_util.h"

namespace sip {

namespace detail {
// The library releases such strings with osip_free, so they must come from its allocator. The
// caller hands the copy to a structure or frees it. The terminator is added because a view has
// none.
char* osip_copy(std::string_view s) {
  char* out = static_cast<char*>(osip_malloc(s.size() + 1));
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}
}  // namespace detail

using detail::iequals;

namespace {

// Lower-case names of the headers that are not extension headers.
constexpr std::array<std::string_view, 62> kKnownHeaders = {
    "accept", "accept-encoding", "accept-language", "alert-info", "allow", "allow-events",
    "authentication-info", "authorization", "call-id", "i", "call-info", "contact", "m",
    "content-disposition", "content-encoding", "e", "content-language", "content-length", "l",
    "content-type", "c", "cseq", "date", "error-info", "event", "o", "expires", "from", "f",
    "in-reply-to", "max-forwards", "min-expires", "min-se", "mime-version", "organization",
    "priority", "proxy-authenticate", "proxy-authorization", "proxy-require", "record-route",
    "reply-to", "require", "retry-after", "route", "server", "session-expires", "x", "subject",
    "s", "supported", "k", "timestamp", "to", "t", "unsupported", "user-agent", "via", "v",
    "warning", "www-authenticate", "subscription-state", "refer-to"};

constexpr size_t npos = std::string_view::npos;

// Where the first empty line at or after `from` starts: CR LF CR LF, LF LF
// or CR CR, whichever comes first; npos without one.
size_t find_blank(std::string_view text, size_t from) {
  const char* p = text.data();
  const size_t n = text.size();
  // CR LF LF is found at its first LF: at i = 0 the pair is an ordinary line end, at i = 1 LF LF
  // matches.
  for (size_t i = from; i + 1 < n; ++i) {
    const char c = p[i];
    if (c != '\r' && c != '\n') continue;
    const char next = p[i + 1];
    if (next == c) return i;  // LF LF or CR CR
    if (c == '\r' && next == '\n' && i + 3 < n && p[i + 2] == '\r' && p[i + 3] == '\n') return i;
  }
  return npos;
}

// Where the first case-insensitive `word` (lower case, starting with a
// letter) at or after `from` starts; npos without one. memchr jumps from one
// place its first letter (in either case) stands to the next, instead of
// every byte being tested.
size_t find_word(std::string_view text, std::string_view word, size_t from = 0) {
  // Without the length test the subtraction below would wrap around for a text shorter than the
  // word.
  if (word.empty() || text.size() < word.size()) return npos;
  const size_t last = text.size() - word.size();  // the last place it can start
  auto next = [&](char c, size_t at) -> size_t {
    if (at > last) return npos;
    // The searched range ends at the last place where the whole word still fits, so a hit never
    // runs over the end.
    const void* p = std::memchr(text.data() + at, c, last - at + 1);
    return p ? static_cast<size_t>(static_cast<const char*>(p) - text.data()) : npos;
  };
  const char lower_first = word[0];
  const char upper_first = static_cast<char>(lower_first - 'a' + 'A');
  // Two cursors, one for each case of the first letter. The nearer one is tested and only that one
  // moves, so matches are found from left to right. npos is the largest value, so min passes over
  // an exhausted cursor.
  size_t lower_at = next(lower_first, from);
  size_t upper_at = next(upper_first, from);
  while (lower_at != npos || upper_at != npos) {
    const size_t at = std::min(lower_at, upper_at);
    if (iequals(text.substr(at + 1, word.size() - 1), word.substr(1))) return at;
    if (at == lower_at) lower_at = next(lower_first, at + 1);
    else upper_at = next(upper_first, at + 1);
  }
  return npos;
}

// True when a multipart message has a body part whose header block names
// its Content-Type twice. libosip2 keeps the last one and loses the memory
// of the others, so such a message is refused before it reaches the library.
// The check is deliberately wider than the library's own reading: it counts
// the name anywhere between two empty lines, so a header block can never be
// split where the library would read one block, and it only looks at bodies
// of messages whose header block mentions multipart at all. Two names lie
// between the same two empty lines when no empty line starts between them.
bool part_repeats_content_type(std::string_view bytes) {
  const size_t head_end = find_blank(bytes, 0);
  if (head_end == npos) return false;
  if (find_word(bytes.substr(0, head_end), "multipart") == npos) return false;
  // The body starts with the blank line itself, which also bounds the first stretch of text.
  const std::string_view body = bytes.substr(head_end);
  constexpr std::string_view kName = "content-type";
  size_t at = find_word(body, kName);
  while (at != npos) {
    // Comparing neighbours is enough: if two names share a block, so do two adjacent ones.
    const size_t next = find_word(body, kName, at + kName.size());
    if (next == npos) return false;
    // Cutting the text at the next name limits the search to the gap between the two.
    if (find_blank(body.substr(0, next), at + kName.size()) == npos) return true;
    at = next;
  }
  return false;
}

// The trimmed value of the first line of the header block named `name` or
// `compact`; empty without one.
std::string_view first_value(std::string_view head, std::string_view name, std::string_view compact) {
  // start stands on a line end at the top of each round, and the step of two moves to the line
  // after it. After the last line it is npos and the loop stops. Folded lines are not joined, so a
  // folded value ends at its first line.
  size_t start = head.find("\r\n");  // skip the start line
  while (start != npos && start < head.size()) {
    start += 2;
    const size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == npos ? npos : end - start);
    const size_t colon = line.find(':');
    if (colon != npos) {
      const std::string_view n = detail::trim(line.substr(0, colon));
      if (iequals(n, name) || iequals(n, compact)) return detail::trim(line.substr(colon + 1));
    }
    start = end;
  }
  return {};
}

}  // namespace

// The library decodes escapes in the user part, and a "%00" turned into a zero byte cuts the C
// string there. For such a user the text after the scheme is stored in url->string, which the
// library writes out as it stands: "sip:a%00b@host" keeps "a%00b@host". Other URIs are left alone.
void keep_written_uri(osip_uri_t* url, std::string_view value) {
  if (!url || !url->username || url->string) return;
  const std::string_view uri = written_uri(value);
  const size_t colon = uri.find(':');
  const size_t at = uri.find('@');
  // The first colon must end the scheme. In "user@host:5060" it comes after the '@', so there is
  // no scheme to cut off.
  if (colon == npos || at == npos || colon > at) return;
  if (uri.substr(colon + 1, at - colon - 1).find("%00") == npos) return;
  url->string = detail::osip_copy(uri.substr(colon + 1));
}

// Returns a view of the URI inside a From or To value: both "<sip:a@h>;tag=1" and "sip:a@h;tag=1"
// give "sip:a@h". A '<' inside a quoted display name is ignored. An unclosed quote or bracket
// gives an empty view.
std::string_view written_uri(std::string_view value) {
  value = detail::trim(value);
  bool quoted = false;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quoted) {
      // Steps over the escaped character, so that \" does not end the quoted name.
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<') {
      const size_t close = value.find('>', i + 1);
      return close == npos ? std::string_view() : value.substr(i + 1, close - i - 1);
    }
  }
  if (quoted) return {};
  // Without brackets, parameters after ';' belong to the header and not to the URI.
  return detail::trim(value.substr(0, value.find(';')));
}

// Decides what counts as an extension header; a name missing from the table is listed by
// extension_headers and deleted by remove_extension_headers.
bool is_known_header(std::string_view name) {
  for (auto known : kKnownHeaders) {
    if (iequals(known, name)) return true;
  }
  return false;
}

// The library's tables must be set up before a message is made or parsed. call_once lets several
// threads arrive here first: one runs it, the others wait.
void ensure_parser() {
  static std::once_flag once;
  std::call_once(once, [] { parser_init(); });
}

Message::~Message() { reset(); }

// The source is emptied so that just one handle frees the message.
Message::Message(Message&& other) noexcept : msg_(other.msg_), owned_(other.owned_) {
  other.msg_ = nullptr;
  other.owned_ = false;
}

Message& Message::operator=(Message&& other) noexcept {
  // Moving onto itself must do nothing, because reset would free the message about to be kept.
  if (this != &other) {
    reset();
    msg_ = other.msg_;
    owned_ = other.owned_;
    other.msg_ = nullptr;
    other.owned_ = false;
  }
  return *this;
}

void Message::reset() {
  // A borrowed message is merely forgotten.
  if (msg_ && owned_) osip_message_free(msg_);
  msg_ = nullptr;
  owned_ = false;
}

Message Message::create() {
  ensure_parser();
  osip_message_t* msg = nullptr;
  osip_message_init(&msg);
  return Message(msg, true);
}

// adopt makes the handle responsible for freeing the message. borrow leaves that with the caller,
// who must keep the message alive while the handle is used.
Message Message::adopt(osip_message_t* msg) { return Message(msg, true); }
Message Message::borrow(osip_message_t* msg) { return Message(msg, false); }

// Gives up the pointer without freeing it. If the handle owned the message, the caller now has to
// free it or adopt it again.
osip_message_t* Message::release() {
  osip_message_t* out = msg_;
  msg_ = nullptr;
  owned_ = false;
  return out;
}

// The copy is owned even when this handle only borrows, so it may outlive the source.
Message Message::clone() const {
  if (!msg_) return Message();
  osip_message_t* copy = nullptr;
  if (osip_message_clone(msg_, &copy) != OSIP_SUCCESS) return Message();
  return Message(copy, true);
}

// Gives nothing on failure. When error is supplied, it receives the reason for a refused or
// unparsable message.
std::optional<Message> Message::parse(std::string_view bytes, std::string* error) {
  ensure_parser();
  osip_message_t* msg = nullptr;
  if (osip_message_init(&msg) != OSIP_SUCCESS) return std::nullopt;
  // Wrapped at once, so each return below frees the structure.
  Message out(msg, true);
  if (part_repeats_content_type(bytes)) {
    if (error) *error = "a body part names its Content-Type twice";
    return std::nullopt;
  }
  if (bytes.empty() || osip_message_parse(msg, bytes.data(), bytes.size()) != OSIP_SUCCESS) {
    if (error) *error = "unparsable message";
    return std::nullopt;
  }
  // The library can accept text without these headers. Code further on relies on them, starting
  // with the From and To URIs read a few lines below.
  if (!msg->cseq || !msg->call_id || !msg->from || !msg->to ||
      (MSG_IS_REQUEST(msg) && (!msg->sip_method || !msg->req_uri))) {
    if (error) *error = "message lacks a mandatory header";
    return std::nullopt;
  }
  // Without a CR LF blank line the whole input is taken as header block.
  size_t end = bytes.find("\r\n\r\n");
  const std::string_view head = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end);
  out.restore_header_names(head);
  keep_written_uri(msg->from->url, first_value(head, "from", "f"));
  keep_written_uri(msg->to->url, first_value(head, "to", "t"));
  return out;
}

namespace {

// Orders header names as their lower-case forms would order.
bool name_before(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const char x = detail::ascii_lower(a[i]), y = detail::ascii_lower(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// Replaces an owned text of libosip2's by `text`, unless it says that already.
void replace_text(char*& owned, std::string_view text) {
  // Skips the reallocation in the common case where the library kept the text as it was.
  if (owned && std::string_view(owned) == text) return;
  osip_free(owned);
  owned = detail::osip_copy(text);
}

}  // namespace

// Walks the raw header block and gives each generic header libosip2 made
// the name and raw value it had on the wire (matched by name, in order).
void Message::restore_header_names(std::string_view raw) {
  // Pointers to the library's own nodes in list order. The nodes are changed in place further
  // down, and the list itself is not altered.
  std::vector<osip_header_t*> generic;
  generic.reserve(static_cast<size_t>(osip_list_size(&msg_->headers)));
  osip_list_iterator_t it;
  for (auto* h = static_cast<osip_header_t*>(osip_list_get_first(&msg_->headers, &it)); h;
       h = static_cast<osip_header_t*>(osip_list_get_next(&it))) {
    if (h->hname) generic.push_back(h);
  }
  if (generic.empty()) return;
  // Each name once (sorted, found by halving), with how many headers carry
  // it and the wire lines of that name, in order, linked from the first.
  struct Name {
    std::string_view name;
    size_t headers = 0;
    size_t lines = 0;
    size_t first_line = npos;
    size_t last_line = npos;
  };
  std::vector<Name> names;
  names.reserve(generic.size());
  for (osip_header_t* h : generic) names.push_back({h->hname});
  // Sorting brings equal names together, which unique needs, and allows the halving search for
  // each wire line.
  std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) { return name_before(a.name, b.name); });
  names.erase(std::unique(names.begin(), names.end(),
                          [](const Name& a, const Name& b) { return iequals(a.name, b.name); }),
              names.end());
  auto find_name = [&](std::string_view name) -> Name* {
    auto at = std::lower_bound(names.begin(), names.end(), name,
                               [](const Name& n, std::string_view v) { return name_before(n.name, v); });
    return at != names.end() && iequals(at->name, name) ? &*at : nullptr;
  };
  // Each header's name, found before any header is renamed.
  std::vector<Name*> name_of;
  // These pointers lead into names, so names must not grow or shrink from here on. The names in it
  // are views of the old header texts, which the last loop replaces; no lookup may follow that.
  name_of.reserve(generic.size());
  for (osip_header_t* h : generic) {
    name_of.push_back(find_name(h->hname));
    ++name_of.back()->headers;
  }

  // Only lines named like a generic header are kept: the others (Via, From,
  // CSeq, ...) were parsed into their own fields and are never looked up.
  struct Line {
    std::string_view name;
    std::string_view value;  // as written, when not folded
    std::string folded;      // the value joined from folded lines
    bool is_folded = false;
    size_t next = npos;      // the next line of the same name
    std::string_view text() const { return is_folded ? std::string_view(folded) : value; }
  };
  std::vector<Line> lines;
  size_t start = raw.find("\r\n");  // skip the start line
  start = start == std::string_view::npos ? raw.size() : start + 2;
  Name* pending = nullptr;  // the name of the line being read, when kept
  while (start < raw.size()) {
    size_t end = raw.find("\r\n", start);
    if (end == std::string_view::npos) end = raw.size();
    std::string_view line = raw.substr(start, end - start);
    start = end + 2;
    // Tested before the colon search, since a continuation may contain a colon and would pass for
    // a header. It is joined with one space: "a" followed by an indented "b" becomes "a b". A
    // continuation of a line that was not kept is ignored.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {  // folded continuation
      if (pending) {
        Line& last = lines.back();
        if (!last.is_folded) {
          last.folded.assign(last.value);
          last.is_folded = true;
        }
        last.folded += ' ';
        last.folded += detail::trim(line);
      }
      continue;
    }
    // Cleared for each new line, so that continuations of a skipped header are not added to the
    // last kept one.
    pending = nullptr;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = detail::trim(line.substr(0, colon));
    if (name.empty()) continue;
    Name* known = find_name(name);
    if (!known) continue;
    pending = known;
    const size_t index = lines.size();
    lines.push_back({name, detail::trim(line.substr(colon + 1))});
    // The first line of a name starts its chain and later ones are linked behind it, which keeps
    // wire order among equal names.
    if (known->last_line == npos) known->first_line = index;
    else lines[known->last_line].next = index;
    known->last_line = index;
    ++known->lines;
  }
  // libosip2 splits some comma-separated values into several headers; a name
  // whose count differs from the wire keeps libosip2's values (names only).
  for (size_t i = 0; i < generic.size(); ++i) {
    osip_header_t* h = generic[i];
    Name* n = name_of[i];
    if (n->lines == 0) continue;
    const Line& line = lines[n->first_line];
    // Both counts fall together below, so a name that starts out matched stays matched. If one
    // line "X: 1, 2" became two headers, the counts are 2 and 1: both headers take the wire
    // spelling of the name and keep their values.
    const bool one_for_one = n->headers == n->lines;
    replace_text(h->hname, line.name);
    if (one_for_one) {
      replace_text(h->hvalue, line.text());
      // Moves on to the next wire line, so the second header of a name gets the second value.
      n->first_line = line.next;
      --n->lines;
      --n->headers;
    }
  }
}

bool Message::is_request() const { return msg_ && MSG_IS_REQUEST(msg_); }
bool Message::is_response() const { return msg_ && MSG_IS_RESPONSE(msg_); }

// A response has no method of its own, so the one in its CSeq tells which request it answers.
std::string Message::method() const {
  if (!msg_) return {};
  if (MSG_IS_REQUEST(msg_)) return msg_->sip_method ? msg_->sip_method : "";
  return cseq_method();
}

int Message::status() const { return msg_ ? msg_->status_code : 0; }
std::string Message::reason() const { return msg_ && msg_->reason_phrase ? msg_->reason_phrase : ""; }

std::string Message::request_uri() const {
  if (!msg_ || !msg_->req_uri) return {};
  char* text = nullptr;
  // The library allocates the text, which is copied and then freed.
  if (osip_uri_to_str(msg_->req_uri, &text) != OSIP_SUCCESS || !text) return {};
  std::string out(text);
  osip_free(text);
  return out;
}

std::string Message::call_id() const {
  if (!msg_ || !msg_->call_id) return {};
  std::string out = msg_->call_id->number ? msg_->call_id->number : "";
  // Joins the two parts the library stores separately: number "abc" and host "h" give "abc@h", and
  // without a host there is no '@'.
  if (msg_->call_id->host) out += std::string("@") + msg_->call_id->host;
  return out;
}

namespace {
// The "tag" parameter; osip's own getter macros pass a string literal where
// the library takes a writable name.
osip_generic_param_t* tag_param(osip_from_t* header) {
  char name[] = "tag";
  // Stays null when the header has no such parameter. To headers are passed in as well, since
  // libosip2 uses the same structure for both.
  osip_generic_param_t* tag = nullptr;
  osip_generic_param_get_byname(&header->gen_params, name, &tag);
  return tag;
}

std::string tag_of(osip_from_t* header) {
  if (!header) return {};
  osip_generic_param_t* tag = tag_param(header);
  return tag && tag->gvalue ? tag->gvalue : "";
}
}  // namespace

std::string Message::from_tag() const { return msg_ ? tag_of(msg_->from) : ""; }
std::string Message::to_tag() const { return msg_ ? tag_of(msg_->to) : ""; }

// An existing tag has its value replaced in place, so the header never gains a second one. Without
// a To header nothing happens.
void Message::set_to_tag(const std::string& tag) {
  if (!msg_ || !msg_->to) return;
  osip_generic_param_t* old = tag_param(msg_->to);
  if (old) {
    osip_free(old->gvalue);
    old->gvalue = detail::osip_copy(tag);
  } else {
    osip_to_set_tag(msg_->to, detail::osip_copy(tag));
  }
}

uint32_t Message::cseq() const {
  if (!msg_ || !msg_->cseq || !msg_->cseq->number) return 0;
  // Reading stops at the first character that is not a digit; text without a leading number gives
  // 0, like a missing CSeq.
  return static_cast<uint32_t>(std::strtoul(msg_->cseq->number, nullptr, 10));
}

std::string Message::cseq_method() const {
  return msg_ && msg_->cseq && msg_->cseq->method ? msg_->cseq->method : "";
}

// Changes the number and keeps the method. A message without a CSeq is left as it is.
void Message::set_cseq(uint32_t number) {
  if (!msg_ || !msg_->cseq) return;
  osip_free(msg_->cseq->number);
  msg_->cseq->number = detail::osip_copy(std::to_string(number));
  osip_message_force_update(msg_);
}

namespace {
// The first entry is the topmost Via, the one added by the last hop. Null for an empty handle or a
// message without Via.
osip_via_t* top_via(osip_message_t* msg) {
  return msg ? static_cast<osip_via_t*>(osip_list_get(&msg->vias, 0)) : nullptr;
}
}  // namespace

std::string Message::branch() const {
  osip_via_t* via = top_via(msg_);
  if (!via) return {};
  osip_generic_param_t* b = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("branch"), &b);
  return b && b->gvalue ? b->gvalue : "";
}

void Message::set_branch(const std::string& branch) {
  osip_via_t* via = top_via(msg_);
  if (!via) return;
  osip_generic_param_t* b = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("branch"), &b);
  // An existing branch is overwritten, as a second parameter of that name would make the Via
  // ambiguous.
  if (b) {
    osip_free(b->gvalue);
    b->gvalue = detail::osip_copy(branch);
  } else {
    osip_via_set_branch(via, detail::osip_copy(branch));
  }
  osip_message_force_update(msg_);
}

// Puts after_magic between the standard prefix and a new UUID, so "-" gives "z9hG4bK-" and the
// UUID, the form make_request uses.
void Message::new_branch(std::string_view after_magic) {
  set_branch("z9hG4bK" + std::string(after_magic) + generate_uuid());
}

std::optional<std::string> Message::via_maddr() const {
  osip_via_t* via = top_via(msg_);
  if (!via) return std::nullopt;
  osip_generic_param_t* p = nullptr;
  osip_via_param_get_byname(via, const_cast<char*>("maddr"), &p);
  // A maddr without a value is treated as if it were absent.
  if (!p || !p->gvalue) return std::nullopt;
  return std::string(p->gvalue);
}

// The index counts headers of this name from zero in list order. An existing header without a
// value gives an empty string, which differs from nullopt for no such header. Compact forms are
// not tried; callers that accept them ask twice.
std::optional<std::string> Message::header(std::string_view name, size_t index) const {
  if (!msg_) return std::nullopt;
  size_t seen = 0;
  for (int i = 0; i < osip_list_size(&msg_->headers); ++i) {
    auto* h = static_cast<osip_header_t*>(osip_list_get(&msg_->headers, i));
    if (h && h->hname && iequals(h->hname, name)) {
      if (seen++ == index) return std::string(h->hvalue ? h->hvalue : "");
    }
  }
  return std::nullopt;
}

std::vector<std::string> Message::headers(std::string_view name) const {
  std::vector<std::string> out;
  if (!msg_) return out;
  for (int i = 0; i < osip_list_size(&msg_->headers); ++i) {
    auto* h = static_cast<osip_header_t*>(osip_list_get(&msg_->headers, i));
    if (h && h->hname && iequals(h->hname, name)) out.emplace_back(h->hvalue ? h->hvalue : "");
  }
  return out;
}

// Always appends, so calling it twice gives two headers. set_header is the one that replaces.
void Message::add_header(std::string_view name, std::string_view value) {
  if (!msg_) return;
  osip_header_t* h = nullptr;
  osip_header_init(&h);
  h->hname = detail::osip_copy(name);
  h->hvalue = detail::osip_copy(value);
  osip_list_add(&msg_->headers, h, -1);
  osip_message_force_update(msg_);
}

// Removes all headers of that name first; the new one goes to the end of the list and not to the
// old place.
void Message::set_header(std::string_view name, std::string_view value) {
  remove_header(name);
  add_header(name, value);
}

size_t Message::remove_header(std::string_view name) {
  if (!msg_) return 0;
  size_t removed = 0;
  for (int i = 0; i < osip_list_size(&msg_->headers);) {
    auto* h = static_cast<osip_header_t*>(osip_list_get(&msg_->headers, i));
    if (h && h->hname && iequals(h->hname, name)) {
      // Removal only unlinks the header, so it is freed separately. The index stays put because
      // the next entry has moved into this position.
      osip_list_remove(&msg_->headers, i);
      osip_header_free(h);
      ++removed;
    } else {
      ++i;
    }
  }
  if (removed) osip_message_force_update(msg_);
  return removed;
}

// "1800;refresher=uac" gives 1800 and "uac". The full name wins over the compact "x", and a value
// that does not begin with a number counts as no header.
std::optional<Message::SessionExpires> Message::session_expires() const {
  auto raw = header("Session-Expires");
  if (!raw) raw = header("x");
  if (!raw) return std::nullopt;
  auto seconds = detail::leading_int(*raw);
  if (!seconds) return std::nullopt;
  SessionExpires out{*seconds, {}};
  std::string lowered = detail::lower(*raw);
  size_t at = lowered.find("refresher=");
  if (at != std::string::npos) {
    // The lower-case copy serves to find the parameter; its value is cut from the original to keep
    // its spelling. 10 is the length of "refresher=".
    std::string_view rest = std::string_view(*raw).substr(at + 10);
    size_t end = rest.find_first_of("; \t");
    out.refresher = std::string(rest.substr(0, end));
  }
  return out;
}

void Message::set_session_expires(const SessionExpires& value) {
  std::string text = std::to_string(value.seconds);
  if (!value.refresher.empty()) text += ";refresher=" + value.refresher;
  set_header("Session-Expires", text);
}

namespace {
// A missing header and one without a leading number both give nullopt, so callers can't tell them
// apart.
std::optional<int> int_header(const Message& m, std::string_view name) {
  auto raw = m.header(name);
  return raw ? detail::leading_int(*raw) : std::nullopt;
}

// Splits comma lists and flattens them in order: "a, b" and "c,,d" give a, b, c, d. Empty entries
// are dropped.
std::vector<std::string> token_list(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    size_t start = 0;
    while (start <= v.size()) {
      size_t end = v.find(',', start);
      if (end == std::string::npos) end = v.size();
      auto token = detail::trim(std::string_view(v).substr(start, end - start));
      if (!token.empty()) out.emplace_back(token);
      start = end + 1;
    }
  }
  return out;
}
}  // namespace

std::optional<int> Message::min_se() const { return int_header(*this, "Min-SE"); }
void Message::set_min_se(int seconds) { set_header("Min-SE", std::to_string(seconds)); }
std::optional<int> Message::expires() const { return int_header(*this, "Expires"); }
void Message::set_expires(int seconds) { set_header("Expires", std::to_string(seconds)); }
std::optional<int> Message::retry_after() const { return int_header(*this, "Retry-After"); }
std::optional<int> Message::max_forwards() const { return int_header(*this, "Max-Forwards"); }
void Message::set_max_forwards(int hops) { set_header("Max-Forwards", std::to_string(hops)); }
// Falls back to the compact name "o" when the full one is absent.
std::optional<std::string> Message::event() const {
  auto v = header("Event");
  return v ? v : header("o");
}
void Message::set_event(std::string_view value) { set_header("Event", value); }
std::optional<std::string> Message::user_agent() const { return header("User-Agent"); }
void Message::set_user_agent(std::string_view value) { set_header("User-Agent", value); }

std::vector<std::string> Message::supported() const {
  auto values = headers("Supported");
  // Values under the compact name follow those under the full one, whatever their order in the
  // message.
  for (auto& v : headers("k")) values.push_back(v);
  return token_list(values);
}

std::vector<std::string> Message::allow() const {
  // An Allow added through add_header sits in the generic list, so both places are read and their
  // entries joined.
  std::vector<std::string> values = headers("Allow");
  if (msg_) {  // libosip2 keeps a parsed Allow in its own list
    for (int i = 0; i < osip_list_size(&msg_->allows); ++i) {
      auto* a = static_cast<osip_allow_t*>(osip_list_get(&msg_->allows, i));
      if (a && a->value) values.emplace_back(a->value);
    }
  }
  return token_list(values);
}

// Lists the generic headers whose name is not in the known table. For a parsed message the names
// have the spelling they had on the wire, thanks to restore_header_names.
std::vector<ExtensionHeader> Message::extension_headers() const {
  std::vector<ExtensionHeader> out;
  if (!msg_) return out;
  for (int i = 0; i < osip_list_size(&msg_->headers); ++i) {
    auto* h = static_cast<osip_header_t*>(osip_list_get(&msg_->headers, i));
    if (h && h->hname && !is_known_header(h->hname)) {
      out.push_back({h->hname, h->hvalue ? h->hvalue : ""});
    }
  }
  return out;
}

// The name is not compared with the known table, so a known one would be added but not listed by
// extension_headers.
void Message::add_extension_header(std::string_view name, std::string_view value) {
  add_header(name, value);
}

// Known headers in the same generic list, such as Max-Forwards or Supported, are kept. Returns how
// many were removed.
size_t Message::remove_extension_headers() {
  if (!msg_) return 0;
  size_t removed = 0;
  for (int i = 0; i < osip_list_size(&msg_->headers);) {
    auto* h = static_cast<osip_header_t*>(osip_list_get(&msg_->headers, i));
    if (h && h->hname && !is_known_header(h->hname)) {
      osip_list_remove(&msg_->headers, i);
      osip_header_free(h);
      ++removed;
    } else {
      ++i;
    }
  }
  if (removed) osip_message_force_update(msg_);
  return removed;
}

// Gives "type/subtype" alone; parameters such as a multipart boundary are left out.
std::string Message::content_type() const {
  if (!msg_ || !msg_->content_type || !msg_->content_type->type) return {};
  std::string out = msg_->content_type->type;
  if (msg_->content_type->subtype) out += std::string("/") + msg_->content_type->subtype;
  return out;
}

size_t Message::body_count() const {
  return msg_ ? static_cast<size_t>(osip_list_size(&msg_->bodies)) : 0;
}

// Returns the first body only, even when body_count is higher. The stored length is used, so zero
// bytes inside the body are preserved.
std::string Message::body() const {
  if (!msg_) return {};
  auto* b = static_cast<osip_body_t*>(osip_list_get(&msg_->bodies, 0));
  return b && b->body ? std::string(b->body, b->length) : std::string();
}

void Message::clear_body() {
  if (!msg_) return;
  osip_list_special_free(&msg_->bodies, reinterpret_cast<void (*)(void*)>(&osip_body_free));
  osip_content_type_free(msg_->content_type);
  // The pointer must be cleared after the free, or the message would free it again when it is
  // destroyed.
  msg_->content_type = nullptr;
  osip_message_force_update(msg_);
}

// Replaces whatever body there was. An empty body leaves the Content-Type without adding a body
// entry.
void Message::set_body(std::string_view content_type_value, std::string_view body) {
  if (!msg_) return;
  clear_body();
  std::string ct(content_type_value);
  osip_message_set_content_type(msg_, ct.c_str());
  if (!body.empty()) osip_message_set_body(msg_, body.data(), body.size());
  osip_message_force_update(msg_);
}

std::string Message::to_string() const {
  if (!msg_) return {};
  // Forces the text to be built anew, which also covers changes made without marking the message,
  // such as set_to_tag.
  osip_message_force_update(msg_);
  char* text = nullptr;
  size_t length = 0;
  if (osip_message_to_str(msg_, &text, &length) != OSIP_SUCCESS || !text) return {};
  // Built from the reported length, because a body may contain zero bytes.
  std::string out(text, length);
  osip_free(text);
  return encode_msgr_headers(std::move(out));
}

}  // namespace sip
