#include "call_log/call_log_reply.h"

#include <nlohmann/json.hpp>

namespace calls::call_log {
namespace {

using json = nlohmann::json;

const json* callLogMember(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::string callLogText(const json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

void readListedMessages(const json& result, std::vector<ListedMessage>& out) {
  const json* list = callLogMember(result, "message");
  if (!list || !list->is_array()) return;
  out.reserve(list->size());
  for (const json& entry : *list) {
    const json* id = callLogMember(entry, "msgId");
    const json* record = callLogMember(entry, "record");
    if (!id || !id->is_string() || !record || !record->is_array() || record->empty()) continue;
    const json& first = record->front();
    if (!first.is_string()) continue;
    out.push_back({id->get<std::string>(), splitKmsgFields(first.get_ref<const std::string&>())});
  }
}

}  // namespace

std::map<std::string, std::string> splitKmsgFields(std::string_view text) {
  static constexpr std::string_view kSeparator = "^$";
  std::map<std::string, std::string> fields;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t keyEnd = text.find(kSeparator, pos);
    if (keyEnd == std::string_view::npos) break;  // a key without value
    size_t valueStart = keyEnd + kSeparator.size();
    size_t valueEnd = text.find(kSeparator, valueStart);
    std::string_view key = text.substr(pos, keyEnd - pos);
    std::string_view value =
        text.substr(valueStart, valueEnd == std::string_view::npos ? std::string_view::npos : valueEnd - valueStart);
    fields.emplace(std::string(key), std::string(value));
    if (valueEnd == std::string_view::npos) break;
    pos = valueEnd + kSeparator.size();
  }
  return fields;
}

std::optional<std::string> wssidFromUrl(std::string_view url) {
  size_t q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  if (size_t hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == "wssid") return std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return std::nullopt;
}

CallLogReply parseCallLogReply(std::string_view bytes) {
  CallLogReply reply;
  reply.kind = CallLogReply::Kind::Unreadable;
  if (bytes.size() > kMaxReplyBytes) return reply;
  // The callback refuses nesting beyond the limit so that a hostile reply
  // cannot make the parser build (and later tear down) a deep tree.
  const json::parser_callback_t depthLimit = [](int depth, json::parse_event_t, json&) {
    return depth <= kMaxReplyDepth;
  };
  json document = json::parse(bytes.begin(), bytes.end(), depthLimit, /*allow_exceptions=*/false);
  if (!document.is_object()) return reply;
  reply.kind = CallLogReply::Kind::Records;

  const json* result = callLogMember(document, "result");
  if (result && !result->is_null()) {
    readListedMessages(*result, reply.messages);
    return reply;
  }
  if (!result) return reply;  // no result member at all: no records

  const json* error = callLogMember(document, "error");
  if (!error || !error->is_object()) {
    reply.kind = CallLogReply::Kind::NoError;
    return reply;
  }
  const json* detail = callLogMember(*error, "detail");
  if (callLogText(callLogMember(*error, "code")) == "Client.ClientRedirect.SessionIdReissue" && detail &&
      detail->is_object()) {
    reply.kind = CallLogReply::Kind::Reissue;
    reply.reissueUrl = callLogText(callLogMember(*detail, "url"));
    return reply;
  }
  reply.kind = CallLogReply::Kind::Failure;
  reply.message = callLogText(callLogMember(*error, "message"));
  return reply;
}

}  // namespace calls::call_log
