// A call-session service on the test thread's run loop over the scripted
// signalling service, with the manual clock and the SDK log captured; owner
// reports are copied as they arrive.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fake_session_signalling.h"
#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "kcl/callstat.h"
#include "log_capture.h"
#include "st_session/config.h"
#include "system.h"

namespace sesstest {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One owner report with its record copied.
struct Report {
  // The -1 defaults mark fields that a code's record does not fill, so a test can tell them from a
  // real 0.
  int code = -1;
  bool null_data = false;
  int32_t reason = -1;  // codes 8, 19, 22
  int32_t status = -1;  // codes 1 (status), 8, 19, 22 (code)
  int32_t failure = -1; // code 1
  void* cookie = nullptr;  // codes 23, 24
  Headers headers;         // every record with custom parameters
  std::string media_address;
  size_t media_count = 0;
};

// Builds strings of its own, so the result no longer depends on the list. A null entries pointer
// gives an empty result whatever the count says.
inline Headers headers_of(const tag_st_list& list) {
  Headers out;
  for (uint32_t i = 0; list.entries && i < list.count; ++i) {
    out.emplace_back(std::string(kcl::to_view(list.entries[i].name)), std::string(kcl::to_view(list.entries[i].value)));
  }
  return out;
}

// The code alone decides which record type data is read as, so a new code with a different record
// needs its own case here. Null data returns early with only the code and null_data set.
inline Report copy_report(int code, void* data) {
  Report r;
  r.code = code;
  r.null_data = data == nullptr;
  if (!data) return r;
  switch (code) {
    case st_session_allocation_ok:
    case st_session_authenticating:
    case st_session_remote_custom_msg: r.headers = headers_of(static_cast<st_custom_params*>(data)->headers); break;
    case st_session_allocation_fail: {
      auto* f = static_cast<st_session_allocation_failure*>(data);
      r.failure = f->failure;
      r.status = f->status;
      break;
    }
    case st_session_released:
    case st_session_update_fail:
    case st_session_remote_update_fail: {
      auto* f = static_cast<st_session_release_info*>(data);
      r.reason = f->reason;
      // The record's code field is the status, not the owner code, which is already in r.code.
      r.status = f->code;
      r.headers = headers_of(f->custom.headers);
      break;
    }
    case st_session_custom_msg_ok:
    // Here data points at the cookie pointer, so one dereference gives back the value the owner
    // passed when sending.
    case st_session_custom_msg_fail: r.cookie = *static_cast<void**>(data); break;
    // Every code not listed above is read as a media record if it comes with data; codes without a
    // record have already returned.
    default: {
      auto* m = static_cast<st_session_media_params*>(data);
      r.media_address = std::string(kcl::to_view(m->media.address));
      r.media_count = m->media.medias.count;
      r.headers = headers_of(m->custom.headers);
      break;
    }
  }
  return r;
}

// A media description with one audio entry and the given extension headers.
struct MediaParams {
  st_protocol::media_data media;
  rmp::custom_params custom;
  st_session_media_params record;
  explicit MediaParams(const Headers& headers = {}, const std::string& address = "198.51.100.1") {
    media.address = address;
    media.medias.items.emplace_back(st_media_audio);
    // set_param takes the value before the name, the reverse of the order in a Headers pair.
    for (const auto& [n, v] : headers) custom.headers.set_param(v, n, "");
    media.to_media_params(record.media);
    custom.to_custom_params(record.custom);
  }
};

struct CustomParams {
  rmp::custom_params custom;
  st_custom_params record;
  explicit CustomParams(const Headers& headers = {}) {
    for (const auto& [n, v] : headers) custom.headers.set_param(v, n, "");
    custom.to_custom_params(record);
  }
};

class Rig {
 public:
  // Direction 0 is an incoming call and 1 an outgoing one; info() and connected() both branch on
  // it.
  struct Options {
    int32_t direction = 1;
    uint8_t refresher = 0;
    uint32_t refresh_interval = 0;
    int32_t own_thread = 0;
    bool create = true;
    bool manual_clock = true;  // false for a second rig beside one that has it
  };

  // Delegates instead of giving the other constructor a default argument: Options has default
  // member initializers, which cannot be used in a default argument until Rig is complete.
  Rig() : Rig(Options{}) {}
  // The clock is in place before the service exists, and callstat is created before create()
  // because info() hands its handle to the service.
  explicit Rig(Options o) : options(o) {
    if (options.manual_clock) clock.emplace();
    callstat = callstat_create();
    if (options.create) create();
  }
  // The service goes first, since it was given the callstat handle at creation.
  ~Rig() {
    destroy();
    callstat_destroy(callstat);
  }

  tag_st_session_create_info info() {
    tag_st_session_create_info i;
    i.own_thread = options.own_thread;
    i.protocol_handle = reinterpret_cast<tag_service_handle*>(&signalling);
    i.direction = options.direction;
    // The order is local user, local name, remote user, remote name. The views refer to the rig's
    // own strings, which must stay unchanged while they are in use.
    for (int k = 0; k < 4; ++k) i.party_text[k] = st_protocol::view_of(parties[k]);
    i.session_handle = options.direction == 0 ? &incoming_session : nullptr;
    i.refresher = options.refresher;
    i.refresh_interval = options.refresh_interval;
    i.callstat_handle = callstat;
    return i;
  }

  // A void function of its own because ASSERT macros return from the function they stand in and so
  // cannot be used in a constructor. A failed assertion leaves only create(); the constructor and
  // the test go on.
  void create() {
    st_session::config cfg;
    cfg.protocol = &signalling;
    const auto i = info();
    handle = st_session::create(i, cfg);
    ASSERT_NE(handle, nullptr);
    // The rig's address is the callback context, so the rig must not move while the service lives.
    registration = st_session_register_callback(handle, &Rig::on_report, this);
    ASSERT_NE(registration, nullptr);
  }
  // May be called twice: a test can destroy the service early, and the destructor then finds a
  // null handle and only runs the loop.
  void destroy() {
    if (handle) st_session_destroy(handle);
    handle = nullptr;
    run();
  }

  static void on_report(int code, void* data, void* context) {
    static_cast<Rig*>(context)->reports.push_back(copy_report(code, data));
  }

  // Zero time handles what is ready without waiting. The helpers that send a request or report end
  // with this, so its effects can be checked as soon as they return.
  void run() { fnd::RunLoop::main().runFor(fnd::Ms(0)); }
  // Needs the manual clock, so it must not be called on a rig built with manual_clock false.
  // Moving the clock before running the loop lets timers that have come due fire: 45 moves it by
  // 45000 ms.
  void advance_s(int64_t seconds) {
    clock->advance(fnd::Ms(seconds * 1000));
    run();
  }
  void advance_ms(int64_t ms) {
    clock->advance(fnd::Ms(ms));
    run();
  }
  template <class E>
  void post(const E& e, bool front = false) {
    kcl::sf::service::from_handle(handle)->get_queue().post(e, front);
    run();
  }
  // Needs a live service, so it and the helpers built on it, such as session() and the report
  // functions, are for use between create() and destroy().
  st_session::system& sys() {
    return *dynamic_cast<st_session::system*>(kcl::sf::service::from_handle(handle)->system_object());
  }
  void* session() { return sys().session_handle(); }
  bool completed() { return sys().completion()->completed(); }

  std::vector<int> codes() const {
    std::vector<int> out;
    for (const auto& r : reports) out.push_back(r.code);
    return out;
  }
  // Searches from the newest report and returns null if the code never came. The pointer goes into
  // the reports vector, so a later report may invalidate it.
  const Report* last(int code) const {
    for (auto it = reports.rbegin(); it != reports.rend(); ++it) {
      if (it->code == code) return &*it;
    }
    return nullptr;
  }
  // The state the last transition entered.
  std::string state() const {
    // Reads the state from the log: the last "[state::" is 8 characters long, so
    // "[state::state_connected]" gives "state_connected". The result is empty if no state was
    // logged.
    const std::string text = log.text();
    const size_t at = text.rfind("[state::");
    if (at == std::string::npos) return "";
    const size_t end = text.find(']', at);
    return text.substr(at + 8, end - at - 8);
  }

  // ---- courses ----
  void start() {
    st_session_start(handle);
    run();
  }
  void invite(const Headers& headers = {}) {
    start();
    MediaParams m(headers);
    ASSERT_TRUE(st_session_make_outgoing(handle, &m.record));
    run();
  }
  void report_plain(int code) {
    signalling.report_plain(code, session());
    run();
  }
  void report_media(int code, bool refresher = false, int32_t interval = 0, const Headers& headers = {}) {
    signalling.report_media(code, session(), refresher, interval, headers);
    run();
  }
  void report_custom(int code, const Headers& headers = {}) {
    signalling.report_custom(code, session(), headers);
    run();
  }
  void report_failure(int code, int32_t kind, int32_t status, void* cookie = nullptr, const Headers& headers = {}) {
    signalling.report_failure(code, session(), kind, status, cookie, headers);
    run();
  }
  // An outgoing call answered and acknowledged.
  void connected_out(bool refresher = false, int32_t interval = 0) {
    // invite() must come first, so that there is an outgoing call for the peer to answer. The
    // acknowledgement is sent by the system itself in response to the report.
    invite();
    report_media(st_protocol_session_connected, refresher, interval);
  }
  // An incoming call answered and acknowledged.
  void connected_in() {
    start();
    MediaParams m;
    ASSERT_TRUE(st_session_accept_incoming(handle, &m.record));
    run();
    report_plain(st_protocol_session_acknowledge);
  }
  void connected() {
    if (options.direction == 0) connected_in();
    else connected_out();
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  kcltest::LogCapture log;
  std::optional<fnd::ManualClock> clock;
  fakes::FakeSessionSignalling signalling;
  Options options;
  std::string parties[4] = {"alice", "Alice A", "bob", "Bob B"};
  // Only its address is used, as a distinct non-null session handle for incoming calls.
  int incoming_session = 0;
  tag_service_handle* callstat = nullptr;
  tag_service_handle* handle = nullptr;
  st_session_registration* registration = nullptr;
  std::vector<Report> reports;
};

inline Rig::Options incoming() {
  Rig::Options o;
  o.direction = 0;
  return o;
}

}  // namespace sesstest
