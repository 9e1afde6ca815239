// The call-log service's JSON-RPC reply read into plain values: either the
// listed messages (each an id and its "^$"-separated fields) or the error
// object's parts. One pass over the bytes; sizes and nesting are bounded.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calls::call_log {

// A reply larger than this is not read (the service sends at most 100
// records of a few hundred bytes each).
inline constexpr size_t kMaxReplyBytes = size_t{4} << 20;
inline constexpr int kMaxReplyDepth = 16;

struct ListedMessage {
  std::string msgId;
  std::map<std::string, std::string> fields;
};

struct CallLogReply {
  enum class Kind {
    Records,   // "result" is anything but null: its messages (maybe none)
    NoError,   // "result" null and "error" null or not an object
    Reissue,   // the error asks for a new session id
    Failure,   // any other error object
    Unreadable,  // not a JSON object (or not UTF-8, too long, too deep)
  };
  Kind kind = Kind::Records;
  std::vector<ListedMessage> messages;
  // Reissue: the address the error names ("detail"/"url").
  std::string reissueUrl;
  // Failure: the error's "message" (empty when it has none or not a text).
  std::string message;
};

// Reads the reply text. A missing result reads as no records; entries
// without a usable id or record text are skipped.
CallLogReply parseCallLogReply(std::string_view bytes);

// The key/value pairs of a record text "k^$v^$k^$v..."; a trailing key
// without value is dropped, a repeated key keeps its first value.
std::map<std::string, std::string> splitKmsgFields(std::string_view text);

// The "wssid" parameter of an address's query; none when the address has no
// query or the query has no such parameter.
std::optional<std::string> wssidFromUrl(std::string_view url);

}  // namespace calls::call_log
