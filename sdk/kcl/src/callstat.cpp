// Per-call statistics and their C functions.
#include "kcl/callstat.h"

#include <cinttypes>
#include <memory>
#include <mutex>

#include "kcl/log.h"

namespace kcl {
namespace {

// Null text becomes an empty string. Each line break character turns into a space so an entry
// stays on one line, and each ';' into a ',' so that a later append remains recognisable:
// "a;b\r\n" is stored as "a,b" followed by two spaces.
std::string cleaned(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out) {
    if (c == '\r' || c == '\n') {
      c = ' ';
    } else if (c == ';') {
      c = ',';  // "; " separates appended values
    }
  }
  return out;
}

// The handle is the CStat pointer itself under an opaque type. There is no table to look it up in,
// so a handle must come from callstat_create and must not be used after callstat_destroy.
CStat* store_of(tag_service_handle* handle) { return reinterpret_cast<CStat*>(handle); }

struct Section {
  int id;
  const char* label;
};
// The array order is the order of the sections in the summary text; it does not follow the ids.
constexpr Section kSummary[] = {{559, "AUDIO: ["},      {558, "AUDIO LEVEL: ["}, {555, "DECODING: ["},
                                {554, "ENCODING: ["},   {556, "LOCAL RTCP: ["},  {557, "REMOTE RTCP: ["},
                                {802, "NETWORK: ["}};

}  // namespace

// The lock spans both the lookup and the change, so two threads appending to one id cannot lose
// each other's text. Appending "a" to an absent id stores plain "a", and appending "b" after that
// gives "a; b".
void CStat::store(int id, const std::string& text, bool append) {
  std::lock_guard lock(mutex_);
  auto it = stats_.find(id);
  if (it == stats_.end()) {
    stats_.emplace(id, text);
  } else if (append) {
    it->second += "; " + text;
  } else {
    it->second = text;
  }
}

// Leaves text untouched when the id is absent, so the return value is what tells a missing entry
// from an empty one.
bool CStat::getstat(int id, std::string& text) const {
  std::lock_guard lock(mutex_);
  auto it = stats_.find(id);
  if (it == stats_.end()) return false;
  text = it->second;
  return true;
}

// Each entry goes into full_text, and those with an id below 500 into short_text as well. Entries
// 12 "a" and 600 "b" give "12=a&600=b&" in full and "12=a&" in short, with the trailing '&' kept.
// The two arguments must be different strings, since both are cleared and then appended to in
// turn.
void CStat::getstats(std::string& short_text, std::string& full_text) const {
  std::lock_guard lock(mutex_);
  short_text.clear();
  full_text.clear();
  for (const auto& [id, text] : stats_) {
    std::string pair = std::to_string(id) + "=" + text + "&";
    full_text += pair;
    if (id < 500) short_text += pair;
  }
  // The aggregate is passed as an argument to "%s" and not as the format, so a percent sign inside
  // a statistic is printed as it is. The call runs while mutex_ is still held.
  kcl_log_info("KCL", "void CStat::getstats(kcl::string&, kcl::string&)", "Aggregate stats:\r\n%s", full_text.c_str());
}

std::string CStat::summary() const {
  std::lock_guard lock(mutex_);
  std::string out;
  for (size_t i = 0; i < std::size(kSummary); ++i) {
    out += kSummary[i].label;
    // An id with no entry still prints its label with empty brackets, as in "AUDIO: []; ", so the
    // section layout is the same for each call.
    if (auto it = stats_.find(kSummary[i].id); it != stats_.end()) out += it->second;
    out += i + 1 < std::size(kSummary) ? "]; " : "]";
  }
  return out;
}

// Returns a copy made under the lock, so the caller can walk it without holding mutex_.
// callstat_append depends on this: it calls store() in its loop, which takes a store's lock again.
std::map<int, std::string> CStat::snapshot() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

}  // namespace kcl

// Ownership leaves the unique_ptr here and passes to the caller, who gives it back through
// callstat_destroy.
tag_service_handle* callstat_create() {
  return reinterpret_cast<tag_service_handle*>(std::make_unique<kcl::CStat>().release());
}

// The temporary owner deletes the store as it goes out of scope; for a null handle it holds
// nothing and deletes nothing.
void callstat_destroy(tag_service_handle* handle) { std::unique_ptr<kcl::CStat> gone(kcl::store_of(handle)); }

void callstat_replacestats(tag_service_handle* handle, int id, const char* text) {
  if (!handle) {
    kcl_log_warning("KCL", "void callstat_replacestats(tag_service_handle*, int, const char*)",
                    "Ignoring stats %d - %s, since No handle set as yet.", id, text ? text : "");
    return;
  }
  kcl::store_of(handle)->store(id, kcl::cleaned(text), false);
}

void callstat_addstats(tag_service_handle* handle, int id, const char* text) {
  if (!handle) {
    kcl_log_warning("KCL", "void callstat_addstats(tag_service_handle*, int, const char*)",
                    "Ignoring stats %d - %s, since No handle set as yet.", id, text ? text : "");
    return;
  }
  kcl::store_of(handle)->store(id, kcl::cleaned(text), true);
}

void callstat_replacestats_int(tag_service_handle* handle, int id, int value) {
  if (!handle) {
    kcl_log_warning("KCL", "void callstat_replacestats_int(tag_service_handle*, int, int)",
                    "Ignoring stats %d - %d, since No handle set as yet.", id, value);
    return;
  }
  // A formatted integer holds only digits and perhaps a minus sign, so it needs no pass through
  // cleaned().
  kcl::store_of(handle)->store(id, std::to_string(value), false);
}

void callstat_addstats_int(tag_service_handle* handle, int id, int value) {
  if (!handle) {
    kcl_log_warning("KCL", "void callstat_addstats_int(tag_service_handle*, int, int)",
                    "Ignoring stats %d - %d, since No handle set as yet.", id, value);
    return;
  }
  kcl::store_of(handle)->store(id, std::to_string(value), true);
}

// Entries are merged id by id: text for an id the destination already has is added after "; ", and
// other ids are created. With the same handle on both sides the loop still ends, because it walks
// a copy, and each entry is doubled from "a" to "a; a".
void callstat_append(tag_service_handle* destination, tag_service_handle* source) {
  if (!source || !destination) {
    kcl_log_error("KCL", "void callstat_append(tag_service_handle*, tag_service_handle*)",
                  "Invalid source(%" PRIxPTR ") & destination(%" PRIxPTR ") handles.",
                  reinterpret_cast<uintptr_t>(source), reinterpret_cast<uintptr_t>(destination));
    return;
  }
  // The source is read under its own lock, then each entry stored under the
  // destination's; the two locks are never held together.
  for (const auto& [id, text] : kcl::store_of(source)->snapshot()) kcl::store_of(destination)->store(id, text, true);
}

// The readers below need a live store; a null handle is refused like the
// writers refuse it, instead of being dereferenced.
void callstat_getstat(tag_service_handle* handle, int id, kcl::string& text) {
  if (!handle) {
    kcl_log_warning("KCL", "void callstat_getstat(tag_service_handle*, int, kcl::string&)",
                    "Ignoring stats %d request, since No handle set as yet.", id);
    return;
  }
  // For an id without an entry, text keeps whatever the caller had in it.
  kcl::store_of(handle)->getstat(id, text);
}

void callstat_getstats(tag_service_handle* handle, kcl::string& short_text, kcl::string& full_text) {
  if (!handle) {
    kcl_log_warning("KCL", "void callstat_getstats(tag_service_handle*, kcl::string&, kcl::string&)", "%s",
                    "Ignoring stats request, since No handle set as yet.");
    return;
  }
  kcl::store_of(handle)->getstats(short_text, full_text);
}

void callstat_get_summary(tag_service_handle* handle, kcl::string& text) {
  if (!handle) {
    kcl_log_warning("KCL", "void callstat_get_summary(tag_service_handle*, kcl::string&)", "%s",
                    "Ignoring stats request, since No handle set as yet.");
    return;
  }
  text = kcl::store_of(handle)->summary();
}
