// The call-log service's JSON-RPC reply read into plain values: either the
// listed messages (each an id and its "^$"-separated fields) or the error
// object's parts. One pass over the bytes, no document tree; the size is
// bounded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calls/kmedia_call_record.h"

namespace calls::call_log {

// A reply larger than this is not read (the service sends at most 100
// records of a few hundred bytes each).
inline constexpr size_t kMaxReplyBytes = size_t{4} << 20;

struct ListedMessage {
  std::string msgId;
  // The record's "^$"-separated field text (see forEachKmsgField).
  std::string recordText;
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

// The records of a reply's listed messages, in order; entries that make no
// record (no id, sender or recipient) are skipped.
std::vector<KMediaCallRecordPtr> callRecordsOf(const CallLogReply& reply);

// Reads the reply text. A missing result reads as no records; entries
// without a usable id or record text are skipped.
CallLogReply parseCallLogReply(std::string_view bytes);

// Calls visit(key, value) for each pair of the record text in order (a
// trailing key without value is not visited).
template <class Visit>
void forEachKmsgField(std::string_view text, Visit&& visit) {
  constexpr std::string_view kSeparator = "^$";
  size_t pos = 0;
  while (true) {
    const size_t keyEnd = text.find(kSeparator, pos);
    if (keyEnd == std::string_view::npos) return;
    const size_t valueStart = keyEnd + kSeparator.size();
    const size_t valueEnd = text.find(kSeparator, valueStart);
    visit(text.substr(pos, keyEnd - pos),
          text.substr(valueStart, valueEnd == std::string_view::npos ? std::string_view::npos : valueEnd - valueStart));
    if (valueEnd == std::string_view::npos) return;
    pos = valueEnd + kSeparator.size();
  }
}

// The "wssid" parameter of an address's query; none when the address has no
// query or the query has no such parameter.
std::optional<std::string> wssidFromUrl(std::string_view url);

}  // namespace calls::call_log
