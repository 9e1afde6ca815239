// Per-call statistics: one text per integer statistic id, gathered from the
// components of a call from any thread and rendered as "id=value&" pairs (for
// the call report and the log) or as a readable seven-section summary.
//
// The store is reached through its handle; every function may be called from
// any thread (each takes the store's recursive lock). A null handle is
// refused with a log line and changes nothing.
#pragma once

#include <map>
#include <string>

#include "kcl/kcl_callstat.h"
#include "kcl/sys/sync.h"
#include "kcl/types.h"

namespace kcl {

class CStat {
 public:
  // Stores `text` under `id` (CR and LF become blanks, ';' becomes ','),
  // appended after "; " to what is there when `append` is set.
  void store(int id, const std::string& text, bool append);
  // False, `text` untouched, when the id is absent.
  bool getstat(int id, std::string& text) const;
  // full: every "id=value&" in ascending id order; short_text: the same for
  // ids below 500. The full text is logged ("Aggregate stats:").
  void getstats(std::string& short_text, std::string& full_text) const;
  std::string summary() const;
  std::map<int, std::string> snapshot() const;

 private:
  mutable sys::mutex mutex_;
  std::map<int, std::string> stats_;
};

}  // namespace kcl

// Copies the text stored under the id; `text` is left unchanged when absent.
void callstat_getstat(tag_service_handle* handle, int id, kcl::string& text);
void callstat_getstats(tag_service_handle* handle, kcl::string& short_text, kcl::string& full_text);
// "AUDIO: [559]; AUDIO LEVEL: [558]; DECODING: [555]; ENCODING: [554];
// LOCAL RTCP: [556]; REMOTE RTCP: [557]; NETWORK: [802]".
void callstat_get_summary(tag_service_handle* handle, kcl::string& text);
