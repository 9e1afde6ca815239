/*
 * Turns a growing text log of SIP call events into a list of calls. refresh() reads the bytes
 * added since its last run, cuts them into lines and hands each to readLine(), which creates a
 * call on an invite and fills in later events by call id. calls() copies the result out in the
 * order the invites were read. It reads no file itself, so refresh() has to run first to pick up
 * new lines.
 */
#include "call_log_archive/sip_call_log.h"

#include <charconv>
#include <fstream>

namespace doubles {
namespace {

// The value of "name=" in the line's tokens; empty when absent.
std::string_view sipLogToken(std::string_view line, std::string_view name) {
  size_t pos = 0;
  while (pos < line.size()) {
    size_t end = line.find(' ', pos);
    if (end == std::string_view::npos) end = line.size();
    std::string_view token = line.substr(pos, end - pos);
    // The size test keeps token[name.size()] in range. For "ts", the token "ts=15" gives "15",
    // while "tsx=15" has an 'x' where '=' must be and is passed over.
    if (token.size() > name.size() && token.substr(0, name.size()) == name && token[name.size()] == '=')
      return token.substr(name.size() + 1);
    pos = end + 1;
  }
  return {};
}

int64_t sipLogNumber(std::string_view text) {
  int64_t value = 0;
  // Text without leading digits, or a number too large, leaves value at 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

void SipCallLog::refresh() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  in.seekg(0, std::ios::end);
  const auto size = static_cast<uint64_t>(in.tellg());
  if (size < offset_) offset_ = 0;  // the file was replaced
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string fresh(size - offset_, '\0');
  in.read(fresh.data(), static_cast<std::streamsize>(fresh.size()));
  // Only bytes that really arrived count, so offset_ never moves past unread text.
  fresh.resize(static_cast<size_t>(in.gcount()));
  offset_ += fresh.size();
  partial_ += fresh;
  size_t start = 0;
  for (size_t nl; (nl = partial_.find('\n', start)) != std::string::npos; start = nl + 1)
    readLine(std::string_view(partial_).substr(start, nl - start));
  // An unfinished last line stays for the next refresh: "a\nbc" leaves "bc".
  partial_.erase(0, start);
}

void SipCallLog::readLine(std::string_view line) {
  const size_t at = line.find("CALLLOG ");
  if (at == std::string_view::npos) return;
  line = line.substr(at + 8);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  const std::string_view event = line.substr(0, line.find(' '));
  const std::string callId(sipLogToken(line, "callid"));
  if (callId.empty()) return;
  const int64_t ts = sipLogNumber(sipLogToken(line, "ts"));
  if (event == "invite") {
    if (byId_.count(callId)) return;  // a re-sent INVITE of the same call
    SipLoggedCall call;
    call.callId = callId;
    call.caller = std::string(sipLogToken(line, "caller"));
    call.callee = std::string(sipLogToken(line, "callee"));
    call.video = sipLogToken(line, "video") == "1";
    call.offered = ts;
    byId_.emplace(callId, std::move(call));
    order_.push_back(callId);
    return;
  }
  auto it = byId_.find(callId);
  if (it == byId_.end()) return;
  SipLoggedCall& call = it->second;
  // Zero means not yet set, so the first answer's time stands.
  if (event == "answered" && !call.answered) call.answered = ts;
  if (event == "bye" && !call.ended) call.ended = ts;
  if (event == "failed" && !call.answered) {
    call.failureCode = static_cast<int>(sipLogNumber(sipLogToken(line, "code")));
    // A missing or unreadable code becomes 500, as 0 would look like no failure.
    if (!call.failureCode) call.failureCode = 500;
  }
}

std::vector<SipLoggedCall> SipCallLog::calls() const {
  std::vector<SipLoggedCall> out;
  out.reserve(order_.size());
  for (const auto& id : order_) out.push_back(byId_.at(id));
  return out;
}

}  // namespace doubles
