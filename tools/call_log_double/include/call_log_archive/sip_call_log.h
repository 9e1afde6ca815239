// The SIP proxy's call log: "CALLLOG" lines of its log file read into calls
// (caller, callee, video, when offered, answered and ended). The file is read
// incrementally: each refresh() reads what was appended since the last.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace doubles {

struct SipLoggedCall {
  std::string callId;
  std::string caller;
  std::string callee;
  bool video = false;
  int64_t offered = 0;
  int64_t answered = 0;  // 0 while unanswered
  int64_t ended = 0;     // 0 while going on
  int failureCode = 0;   // the final failure status, when it failed
  bool finished() const { return ended != 0 || failureCode != 0; }
};

class SipCallLog {
 public:
  explicit SipCallLog(std::filesystem::path path) : path_(std::move(path)) {}
  // Reads the lines appended since the last refresh (a partial last line
  // waits for the next).
  void refresh();
  // One "CALLLOG ..." line (any prefix before it); other lines are ignored.
  void readLine(std::string_view line);
  // Calls in the order they were offered.
  std::vector<SipLoggedCall> calls() const;

 private:
  std::filesystem::path path_;
  uint64_t offset_ = 0;
  std::string partial_;
  std::map<std::string, SipLoggedCall> byId_;
  std::vector<std::string> order_;
};

}  // namespace doubles
