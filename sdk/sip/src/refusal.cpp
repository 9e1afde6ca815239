#include "sip/refusal.h"

#include <vector>

#include "sip/uuid.h"
#include "text_util.h"

namespace sip {

namespace {

using detail::iequals;
using detail::trim;

constexpr std::string_view kVersion = "SIP/2.0";
constexpr uint64_t kMaxCseq = (uint64_t{1} << 31) - 1;

Refusal version_refusal() { return {505, "Version Not Supported"}; }
Refusal bad_request(std::string reason) { return {400, std::move(reason)}; }

bool cseq_number_sound(std::string_view number) {
  if (number.empty() || number.size() > 10) return false;
  uint64_t value = 0;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value <= kMaxCseq;
}

// The line ends at CR LF, or a lone LF.
std::string_view next_line(std::string_view text, size_t& at) {
  const size_t start = at;
  const size_t lf = text.find('\n', start);
  const size_t end = lf == std::string_view::npos ? text.size() : lf;
  at = lf == std::string_view::npos ? text.size() : lf + 1;
  std::string_view line = text.substr(start, end - start);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

struct Essentials {
  std::vector<std::string> vias;
  std::string from, to, call_id, cseq;
};

// Which essential header a header name is, in full or compact form.
std::string* slot_of(Essentials& e, std::string_view name) {
  if (iequals(name, "from") || iequals(name, "f")) return &e.from;
  if (iequals(name, "to") || iequals(name, "t")) return &e.to;
  if (iequals(name, "call-id") || iequals(name, "i")) return &e.call_id;
  if (iequals(name, "cseq")) return &e.cseq;
  return nullptr;
}

}  // namespace

std::optional<Refusal> request_fault(const Message& request) {
  osip_message_t* m = request.get();
  if (!m || !MSG_IS_REQUEST(m)) return std::nullopt;
  // The version is a token compared without regard to case: "sip/2.0" is SIP/2.0.
  if (!m->sip_version || !iequals(m->sip_version, kVersion)) return version_refusal();
  if (!m->cseq || !m->cseq->number || !cseq_number_sound(m->cseq->number)) return bad_request("Bad CSeq Number");
  if (!m->cseq->method || !m->sip_method || std::string_view(m->cseq->method) != m->sip_method) {
    return bad_request("CSeq Method Mismatch");
  }
  return std::nullopt;
}

namespace {

// The version and the essential lines of a request's text (not an ACK's);
// none when the start line is no request line or an essential line is
// missing.
struct ReadRequest {
  std::string_view version;
  Essentials essentials;
};

std::optional<ReadRequest> read_request(std::string_view bytes) {
  size_t at = 0;
  // Blanks after the version are not part of it: the line is read without them.
  std::string_view start = next_line(bytes, at);
  while (!start.empty() && (start.back() == ' ' || start.back() == '\t')) start.remove_suffix(1);
  // A request line: method, Request-URI, version, the last after the last blank.
  const size_t first_space = start.find(' ');
  const size_t last_space = start.rfind(' ');
  if (first_space == std::string_view::npos || last_space == first_space) return std::nullopt;
  const std::string_view method = start.substr(0, first_space);
  const std::string_view version = start.substr(last_space + 1);
  if (method.empty() || iequals(method.substr(0, 4), "SIP/") || !iequals(version.substr(0, 4), "SIP/")) {
    return std::nullopt;
  }
  if (method == "ACK") return std::nullopt;  // an ACK is never answered

  ReadRequest read{version, {}};
  Essentials& e = read.essentials;
  std::string* last = nullptr;  // the essential header a folded line continues
  while (at < bytes.size()) {
    const std::string_view line = next_line(bytes, at);
    if (line.empty()) break;  // the end of the header block
    if (line.front() == ' ' || line.front() == '\t') {
      if (last) {
        *last += ' ';
        *last += trim(line);
      }
      continue;
    }
    last = nullptr;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;  // not a header: skipped
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "via") || iequals(name, "v")) {
      e.vias.emplace_back(value);
      last = &e.vias.back();
    } else if (std::string* slot = slot_of(e, name); slot && slot->empty()) {
      *slot = value;
      last = slot;
    }
  }
  if (e.vias.empty() || e.from.empty() || e.to.empty() || e.call_id.empty() || e.cseq.empty()) return std::nullopt;
  return read;
}

// The answer `refusal` built from a request's essential lines alone.
std::optional<Message> answer_of(const Essentials& e, const Refusal& refusal) {
  std::string text = std::string(kVersion) + " " + std::to_string(refusal.status) + " " + refusal.reason + "\r\n";
  for (const auto& via : e.vias) text += "Via: " + via + "\r\n";
  text += "From: " + e.from + "\r\nTo: " + e.to + "\r\nCall-ID: " + e.call_id + "\r\nCSeq: " + e.cseq +
          "\r\nContent-Length: 0\r\n\r\n";
  // What the library cannot read in these five lines, it cannot answer.
  auto answer = Message::parse(text);
  if (!answer) return std::nullopt;
  if (answer->to_tag().empty()) answer->set_to_tag(generate_uuid());
  return answer;
}

}  // namespace

std::optional<Message> answer_unparsable(std::string_view bytes) {
  auto read = read_request(bytes);
  if (!read) return std::nullopt;
  return answer_of(read->essentials,
                   iequals(read->version, kVersion) ? bad_request("Bad Request") : version_refusal());
}

std::optional<Message> answer_oversized(std::string_view header_block) {
  auto read = read_request(header_block);
  if (!read) return std::nullopt;
  return answer_of(read->essentials, {513, "Message Too Large"});
}

}  // namespace sip
