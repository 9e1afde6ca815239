/*
 * Turns the bytes of a call-log reply into a CallLogReply and picks the session id out of an
 * address. The parser sends events to a reader that keeps a stack of open objects and arrays, and
 * compares that stack with fixed paths to decide which values to keep. The members may come in
 * either order, so the reader only collects values and flags while parsing, and finish() settles
 * the kind at the end. The top-level check must be noted before finish() runs.
 */
#include "call_log/call_log_reply.h"

#include <nlohmann/json.hpp>

namespace calls::call_log {
namespace {

using json = nlohmann::json;

// Reads the reply as a stream of parse events, keeping only the members the
// client uses, so that no document tree is built: the cost and the memory
// stay proportional to the reply and nesting costs one small frame a level.
class CallLogReplyReader : public nlohmann::json_sax<json> {
 public:
  explicit CallLogReplyReader(CallLogReply& out) : out_(out) {}

  bool null() override {
    if (at({"result"})) resultNull_ = true;
    if (at({"error"})) errorIsObject_ = false;
    return scalar();
  }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }
  bool string(string_t& value) override {
    // The depth test comes first because key() and parentKey() read the stack without checking its
    // size; a bare top-level string arrives with no frame open.
    if (inMessage(2) && key() == "msgId") {
      message_.msgId = value;
      hasId_ = true;
    } else if (inMessage(3) && parentKey() == "record" && frames_.back().index == 0 && !hasRecord_) {
      message_.recordText = std::move(value);
      hasRecord_ = true;
    } else if (at({"error", "code"})) {
      errorCode_ = value;
    } else if (at({"error", "message"})) {
      out_.message = value;
    } else if (at({"error", "detail", "url"})) {
      out_.reissueUrl = value;
    }
    return scalar();
  }
  bool start_object(std::size_t) override {
    if (at({"result"})) resultSeen_ = true;
    if (at({"error"})) errorIsObject_ = true;
    if (at({"error", "detail"})) detailIsObject_ = true;
    if (inMessage(1)) {
      message_ = {};
      hasId_ = hasRecord_ = false;
    }
    // The entry flag is worked out before the push, while the stack still ends at the message
    // list. end_object() relies on it to tell an entry's end from that of an object nested inside
    // it.
    frames_.push_back({false, {}, 0, inMessage(1)});
    return true;
  }
  bool end_object() override {
    const bool wasMessage = frames_.back().messageEntry;
    // The frame is popped before scalar() runs, so that the index advanced is that of the
    // enclosing array, not of the container just closed.
    frames_.pop_back();
    if (wasMessage && hasId_ && hasRecord_) out_.messages.push_back(std::move(message_));
    return scalar();
  }
  bool start_array(std::size_t) override {
    if (at({"result"})) resultSeen_ = true;
    frames_.push_back({true, {}, 0, false});
    return true;
  }
  bool end_array() override {
    frames_.pop_back();
    return scalar();
  }
  bool key(string_t& name) override {
    frames_.back().key = name;
    // Noted at the key, whatever value follows: "result":5 is present and not null, and so reads
    // as Records without messages.
    if (frames_.size() == 1 && name == "result") resultPresent_ = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  void finish(bool parsed) {
    // A parse that stops halfway may already have stored messages, so everything is dropped. The
    // kind is set after the reset because a fresh reply starts as Records.
    if (!parsed || !topIsObject_) {
      out_ = {};
      out_.kind = CallLogReply::Kind::Unreadable;
      return;
    }
    // The error is looked at only when "result" is there and null. With any other result, error
    // texts picked up on the way are cleared.
    if (!resultPresent_ || !resultNull_) {
      out_.kind = CallLogReply::Kind::Records;
      out_.reissueUrl.clear();
      out_.message.clear();
      if (!resultSeen_) out_.messages.clear();
      return;
    }
    out_.messages.clear();
    if (!errorIsObject_) {
      out_.kind = CallLogReply::Kind::NoError;
    } else if (errorCode_ == "Client.ClientRedirect.SessionIdReissue" && detailIsObject_) {
      out_.kind = CallLogReply::Kind::Reissue;
      out_.message.clear();
    } else {
      out_.kind = CallLogReply::Kind::Failure;
      out_.reissueUrl.clear();
    }
  }
  void noteTop(bool isObject) { topIsObject_ = isObject; }

 private:
  struct Frame {
    bool array;
    std::string key;   // the member being read (objects)
    size_t index;      // the element being read (arrays)
    bool messageEntry; // an entry of "result"/"message"
  };

  // After a value: the next element of an array.
  bool scalar() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
    return true;
  }
  const std::string& key() const { return frames_.back().key; }
  const std::string& parentKey() const { return frames_[frames_.size() - 2].key; }
  // The value now read sits at this path of object members from the top.
  bool at(std::initializer_list<const char*> path) const {
    // The depth must match exactly, so a "code" nested deeper under "error" is not mistaken for
    // the error's own.
    if (frames_.size() != path.size()) return false;
    size_t i = 0;
    for (const char* name : path) {
      if (frames_[i].array || frames_[i].key != name) return false;
      ++i;
    }
    return true;
  }
  // Inside "result"/"message"/[entry] at `level` frames below the list.
  bool inMessage(size_t level) const {
    // This size test also keeps the indexing below in range: levels 1, 2 and 3 need 3, 4 and 5
    // frames, for the list, an entry's members and an array inside an entry.
    if (frames_.size() != 2 + level) return false;
    if (frames_[0].array || frames_[0].key != "result" || frames_[1].array || frames_[1].key != "message") return false;
    if (!frames_[2].array) return false;
    if (level >= 2 && frames_[3].array) return false;
    return level < 3 || frames_[4].array;
  }

  CallLogReply& out_;
  std::vector<Frame> frames_;
  ListedMessage message_;
  bool hasId_ = false;
  bool hasRecord_ = false;
  bool topIsObject_ = false;
  bool resultPresent_ = false;
  bool resultSeen_ = false;
  bool resultNull_ = false;
  bool errorIsObject_ = false;
  bool detailIsObject_ = false;
  std::string errorCode_;
};

}  // namespace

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
  // Bytes after the JSON value also fail the parse, so they too end as Unreadable.
  if (bytes.size() > kMaxReplyBytes) return reply;
  size_t first = bytes.find_first_not_of(" \t\r\n");
  CallLogReplyReader reader(reply);
  reader.noteTop(first != std::string_view::npos && bytes[first] == '{');
  const bool parsed = json::sax_parse(bytes.begin(), bytes.end(), &reader);
  reader.finish(parsed);
  return reply;
}

}  // namespace calls::call_log
