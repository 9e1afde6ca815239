// The call-log web service of the voice-account double. Each user's records
// come from the SIP proxy's call log (its "CALLLOG" lines, followed to the
// end of the file before every answer) and from seeded records; requests are
// the client's JSON-RPC "ListMessages" and "SearchMessages", answered with
// the records' numbered fields joined by "^$", newest first. Knobs script a
// session-id reissue, an error, a null error and a delay. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "call_log_archive/sip_call_log.h"

namespace doubles {

struct CallLogRecord {
  std::string msgId;
  std::string sender;
  std::string recipient;
  int64_t date = 0;       // seconds since 1970
  int64_t duration = 0;   // seconds
  std::string recordType; // INCOMING, OUTGOING, MISSED
  std::string callType;   // PC2PC, PC2PSTN
  bool video = false;     // "AV" when set, else "A"
};

class CallLogArchive {
 public:
  struct Answer {
    int status = 200;
    std::string body;
    int delayMs = 0;
  };

  // Reads the proxy's log at this path from now on.
  void followSipLog(std::filesystem::path path);
  // Calls to this number reach this user (the callee's record goes to them).
  void setNumberOwner(const std::string& number, const std::string& user);
  void seed(const std::string& user, CallLogRecord record);

  // The next answer (or every answer when `always`) asks for a new session
  // id instead of listing; the new id is `newId` (a counter suffix is added
  // to each one when `always`).
  void reissueSessionId(const std::string& newId, bool always = false);
  void stopReissuing();
  // The next answer: "result" null and an error with this message, sent
  // with this HTTP status.
  void failNext(int status, const std::string& message);
  // The next answer: "result" null and "error" null.
  void nullErrorNext();
  // The next answer waits this long.
  void delayNext(int ms);

  // Answers one request of `user` sent with session id `wssid`.
  Answer answer(const std::string& user, const std::string& wssid, const std::string& body,
                const std::string& host);
  // The user's records, newest first (the proxy's log read first).
  std::vector<CallLogRecord> recordsOf(const std::string& user);
  // The session ids of the requests answered, in order.
  std::vector<std::string> sessionIdsSeen() const;

 private:
  std::vector<CallLogRecord> recordsLocked(const std::string& user);

  mutable std::mutex mutex_;
  std::optional<SipCallLog> sipLog_;
  std::map<std::string, std::string> numberOwners_;
  std::map<std::string, std::vector<CallLogRecord>> seeded_;
  std::string reissueId_;
  bool reissueAlways_ = false;
  bool reissuePending_ = false;
  int reissueCount_ = 0;
  std::optional<std::pair<int, std::string>> failure_;
  bool nullError_ = false;
  int delayMs_ = 0;
  std::vector<std::string> sessionIds_;
};

}  // namespace doubles
