/*
 * Answers call-log requests from scripted replies or from records gathered anew for each listing.
 * answer() holds one lock throughout: it first looks for a scripted reply (reissue, failure, null
 * error) and gives at most one per request. Otherwise it parses the JSON body, has recordsLocked()
 * merge the followed SIP log with the seeded records, filters and cuts the list and writes it out.
 * The setters change the same state under the same mutex.
 */
#include "call_log_archive/call_log_archive.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace doubles {
namespace {

using json = nlohmann::json;

// An optional leading + and then at least one digit: "+1415" passes; "+", an empty text and "415
// 555" do not.
bool isPhoneNumber(const std::string& text) {
  size_t start = !text.empty() && text[0] == '+' ? 1 : 0;
  return text.size() > start &&
         std::all_of(text.begin() + static_cast<long>(start), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Field numbers and values alternate: a one-minute call starts
// "4^$alice^$5^$bob^$15^$1000^$16002^$60".
std::string recordText(const CallLogRecord& r) {
  return "4^$" + r.sender + "^$5^$" + r.recipient + "^$15^$" + std::to_string(r.date) + "^$16002^$" +
         std::to_string(r.duration) + "^$16003^$" + r.recordType + "^$16004^$" + r.callType + "^$16005^$" +
         (r.video ? "AV" : "A");
}

// Takes a number sent as an integer or as text. stoll stops at the first non-digit, so "20x" gives
// 20; text without a leading number, or out of range, throws and gives the fallback, as does the
// null that stands for an absent field.
int64_t archiveNumber(const json& value, int64_t fallback) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_string()) {
    try {
      return std::stoll(value.get<std::string>());
    } catch (...) {
      return fallback;
    }
  }
  return fallback;
}

std::string errorReply(const json& error) { return json{{"result", nullptr}, {"error", error}}.dump(); }

}  // namespace

void CallLogArchive::followSipLog(std::filesystem::path path) {
  std::lock_guard lock(mutex_);
  // Replaces any log followed before, with its calls; the new one is read from offset 0.
  sipLog_.emplace(std::move(path));
}

void CallLogArchive::setNumberOwner(const std::string& number, const std::string& user) {
  std::lock_guard lock(mutex_);
  numberOwners_[number] = user;
}

void CallLogArchive::seed(const std::string& user, CallLogRecord record) {
  std::lock_guard lock(mutex_);
  seeded_[user].push_back(std::move(record));
}

void CallLogArchive::reissueSessionId(const std::string& newId, bool always) {
  std::lock_guard lock(mutex_);
  reissueId_ = newId;
  reissueAlways_ = always;
  reissuePending_ = true;
}

void CallLogArchive::stopReissuing() {
  std::lock_guard lock(mutex_);
  reissuePending_ = reissueAlways_ = false;
}

void CallLogArchive::failNext(int status, const std::string& message) {
  std::lock_guard lock(mutex_);
  failure_ = {status, message};
}

void CallLogArchive::nullErrorNext() {
  std::lock_guard lock(mutex_);
  nullError_ = true;
}

void CallLogArchive::delayNext(int ms) {
  std::lock_guard lock(mutex_);
  delayMs_ = ms;
}

std::vector<std::string> CallLogArchive::sessionIdsSeen() const {
  std::lock_guard lock(mutex_);
  return sessionIds_;
}

std::vector<CallLogRecord> CallLogArchive::recordsOf(const std::string& user) {
  std::lock_guard lock(mutex_);
  return recordsLocked(user);
}

// The caller must hold mutex_, which is not recursive: locking it again here would deadlock.
std::vector<CallLogRecord> CallLogArchive::recordsLocked(const std::string& user) {
  std::vector<CallLogRecord> out;
  if (sipLog_) {
    sipLog_->refresh();
    for (const SipLoggedCall& call : sipLog_->calls()) {
      // An answered call is listed at once, as the service records it when
      // it connects: a side that ends a call asks for its log as soon as it
      // has sent its BYE, which may reach the proxy's log after the request.
      // A call still ringing is listed only once it ends.
      if (!call.finished() && !call.answered) continue;
      CallLogRecord base;
      base.sender = call.caller;
      base.recipient = call.callee;
      base.date = call.offered;
      // Answered at 100 and ended at 160 gives 60; a call still going on has ended == 0 and so
      // gets 0.
      base.duration = call.answered && call.ended > call.answered ? call.ended - call.answered : 0;
      base.callType = isPhoneNumber(call.callee) ? "PC2PSTN" : "PC2PC";
      base.video = call.video;
      if (call.caller == user) {
        CallLogRecord outgoing = base;
        outgoing.msgId = call.callId + "-out";
        outgoing.recordType = "OUTGOING";
        out.push_back(std::move(outgoing));
      }
      auto owner = numberOwners_.find(call.callee);
      const std::string& calleeUser = owner != numberOwners_.end() ? owner->second : call.callee;
      // Not an else: a user who calls a number of their own gets both records, told apart by the
      // -out and -in suffixes.
      if (calleeUser == user) {
        CallLogRecord incoming = base;
        incoming.msgId = call.callId + "-in";
        incoming.recordType = call.answered ? "INCOMING" : "MISSED";
        out.push_back(std::move(incoming));
      }
    }
  }
  if (auto it = seeded_.find(user); it != seeded_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  // Newest first; among equal dates the one logged later first.
  std::reverse(out.begin(), out.end());
  // The sort has to be stable to keep the reversed order among equal dates. Seeded records were
  // appended last, so they come before proxy calls of the same date.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.date > b.date; });
  return out;
}

CallLogArchive::Answer CallLogArchive::answer(const std::string& user, const std::string& wssid,
                                              const std::string& body, const std::string& host) {
  std::lock_guard lock(mutex_);
  sessionIds_.push_back(wssid);
  Answer answer;
  // Taken before the scripted replies, so it goes with whichever answer is next. The wait is only
  // reported to the caller, not slept here under the lock.
  answer.delayMs = std::exchange(delayMs_, 0);

  // Returning here leaves a pending failure or null error for a later request; while `always` is
  // set, they wait until stopReissuing().
  if (reissuePending_) {
    reissuePending_ = reissueAlways_;
    // With `always` and id "s" the ids run "s1", "s2" and so on; the counter is not reset by a
    // later reissueSessionId().
    std::string fresh = reissueAlways_ ? reissueId_ + std::to_string(++reissueCount_) : reissueId_;
    answer.body = errorReply({{"code", "Client.ClientRedirect.SessionIdReissue"},
                              {"message", "Session id reissued"},
                              {"detail", {{"url", "http://" + host + "/ws/archiveretrieval/v1/jsonrpc?wssid=" + fresh}}}});
    return answer;
  }
  if (failure_) {
    answer.status = failure_->first;
    answer.body = errorReply({{"code", "Server.Failure"}, {"message", failure_->second}});
    failure_.reset();
    return answer;
  }
  if (std::exchange(nullError_, false)) {
    answer.body = errorReply(nullptr);
    return answer;
  }

  // With exceptions off, malformed JSON gives a discarded value that is not an object, so it ends
  // in the 400 below.
  json request = json::parse(body, nullptr, false);
  const json* params = nullptr;
  if (request.is_object() && request.contains("params") && request["params"].is_array() &&
      !request["params"].empty() && request["params"][0].is_object())
    params = &request["params"][0];
  const std::string method = request.is_object() && request.value("method", json()).is_string()
                                 ? request["method"].get<std::string>()
                                 : std::string();
  if (!params || (method != "ListMessages" && method != "SearchMessages")) {
    answer.status = 400;
    answer.body = errorReply({{"code", "Client.BadRequest"}, {"message", "bad request"}});
    return answer;
  }

  std::vector<CallLogRecord> records = recordsLocked(user);
  int64_t limit = archiveNumber(params->value("listMsgNum", json()), 20);
  if (method == "SearchMessages") {
    const json search = params->value("search", json::object());
    const int64_t from = archiveNumber(search.value("startDate", json()), 0);
    const int64_t until = archiveNumber(search.value("endDate", json()), INT64_MAX);
    // Both bounds are inclusive. Filtering comes before the cut, so the limit counts matching
    // records only.
    std::erase_if(records, [&](const CallLogRecord& r) { return r.date < from || r.date > until; });
    limit = std::min<int64_t>(limit, 100);
  }
  // The list is newest first, so the cut drops the oldest. A limit of 0 empties it, a negative one
  // leaves it whole.
  if (limit >= 0 && records.size() > static_cast<size_t>(limit)) records.resize(static_cast<size_t>(limit));

  json messages = json::array();
  for (const auto& r : records) messages.push_back({{"msgId", r.msgId}, {"record", json::array({recordText(r)})}});
  answer.body = json{{"result", {{"message", messages}}}, {"error", nullptr}}.dump();
  return answer;
}

}  // namespace doubles
