// A started signalling service with its own registration and subscription
// utilities over a fake transport, and a callback that decodes every report.
// Answers are fed back as received bytes, so they pass the framer and the
// transactions as a server's would.
#pragma once

#include <future>
#include <map>

#include "kcl/callstat.h"
#include "service_fixture.h"

namespace sttest {

// One flat record for all callback codes: a code fills only the fields its data carries and the
// rest keep their defaults, so a reason of -1 means none was decoded. Strings are copied and can
// be read after the callback has returned; the void pointers are kept as they came, to be compared
// or passed back.
struct Report {
  int code = -1;
  std::string text;      // code 2: the quoted nonce
  int32_t reason = -1;   // code 1
  int32_t retry_after = -1;
  void* subscription = nullptr;  // codes 8-11
  std::map<std::string, std::string> headers;  // codes 0, 1, 10 and the calls' custom parameters
  std::map<std::string, std::string> contents;  // custom bodies of the calls' reports
  size_t writes_before = 0;      // wire writes when the report came
  // Call codes 7 and 12-33.
  void* session = nullptr;
  int32_t status = 0;   // codes 13, 19, 27, 30, 32
  int32_t kind = 0;     // codes 19, 27, 30, 32
  void* context = nullptr;  // codes 31, 32
  uint32_t medias = 0;      // media descriptions of codes 7, 15, 16, 18, 24, 26
  uint8_t refresher = 0;
  int32_t session_timer = 0;
  std::vector<std::string> users;  // code 7: local user and name, remote user and name
};

struct Reports {
  std::mutex mutex;
  std::vector<Report> all;
  // Has to be set before the callback is registered, since every report reads the wire without a
  // null check.
  std::shared_ptr<FakeWire> wire;

  // Being a map, the result loses the order of the headers, and of two with the same name the
  // later one wins. A count of zero gives an empty map without touching the entries.
  static std::map<std::string, std::string> headers_of(const st_custom_params& custom) {
    std::map<std::string, std::string> out;
    for (uint32_t i = 0; i < custom.headers.count; ++i) {
      const auto& e = custom.headers.entries[i];
      out[std::string(kcl::to_view(e.name))] = std::string(kcl::to_view(e.value));
    }
    return out;
  }

  // Decodes into a local report first and takes the lock only to append it. With null data no
  // branch applies, and the report holds just the code and the write count.
  static void callback(int code, void* data, void* context) {
    auto* self = static_cast<Reports*>(context);
    Report r;
    r.code = code;
    // Ties a report to the traffic: a value of 2 means writes 0 and 1 were out before it came. The
    // wire's lock is released again before the reports' lock is taken, so the two are never held
    // together.
    r.writes_before = self->wire->snapshot().size();
    if (code == st_protocol_register_ok && data) {
      r.headers = headers_of(static_cast<st_register_result*>(data)->custom);
    } else if (code == st_protocol_register_fail && data) {
      auto* f = static_cast<st_register_failure*>(data);
      r.reason = f->reason;
      r.retry_after = f->retry_after;
      r.headers = headers_of(f->custom);
    } else if (code == st_protocol_register_auhenticating && data) {
      r.text = std::string(kcl::to_view(*static_cast<tag_pod_string*>(data)));
    } else if (code >= st_protocol_subscribe_ok && code <= st_protocol_unsubscribe_ok && data) {
      // The range test above needs the subscription codes to stay contiguous, and all of them to
      // carry this one struct.
      auto* s = static_cast<st_subscription_report*>(data);
      r.subscription = s->subscription;
      r.headers = headers_of(s->custom);
    } else if (data) {
      decode_call(code, data, r);
    }
    std::lock_guard lock(self->mutex);
    self->all.push_back(std::move(r));
  }
  static std::map<std::string, std::string> contents_of(const st_custom_params& custom) {
    std::map<std::string, std::string> out;
    for (uint32_t i = 0; i < custom.contents.count; ++i) {
      const auto& e = custom.contents.entries[i];
      out[std::string(kcl::to_view(e.name))] = std::string(kcl::to_view(e.value));
    }
    return out;
  }
  static void take_custom(const st_custom_params& custom, Report& r) {
    r.headers = headers_of(custom);
    r.contents = contents_of(custom);
  }

  // The code alone decides which struct the data is cast to, and nothing checks the cast. A new
  // code therefore has to join the group whose struct it really carries; until then it falls to
  // the default and leaves the report without details.
  static void decode_call(int code, void* data, Report& r) {
    switch (code) {
      case st_protocol_register_incoming_session: {
        auto* s = static_cast<st_incoming_session*>(data);
        r.session = s->session;
        r.session_timer = s->session_timer;
        r.refresher = s->refresher;
        // The order fixes the indexes tests use: users[0] is the local user and users[2] the
        // remote user.
        for (const auto* t : {&s->params.local_user, &s->params.local_name, &s->params.remote_user,
                              &s->params.remote_name}) {
          r.users.emplace_back(kcl::to_view(*t));
        }
        r.medias = s->params.media.medias.count;
        take_custom(s->params.custom, r);
        break;
      }
      case st_protocol_allocation_ok:
      case st_protocol_session_authenticating:
      case st_protocol_session_terminate:
      case st_protocol_session_custom_msg: {
        auto* s = static_cast<st_session_custom_report*>(data);
        r.session = s->session;
        take_custom(s->custom, r);
        break;
      }
      // This struct gives a status but no kind, so kind stays 0 here, unlike in the failures
      // further down.
      case st_protocol_allocation_fail: {
        auto* s = static_cast<st_session_status*>(data);
        r.session = s->session;
        r.status = s->status;
        break;
      }
      case st_protocol_session_trying:
      case st_protocol_session_acknowledge:
      case st_protocol_session_update_acknowledge:
      case st_protocol_session_timer:
      case st_protocol_session_timer_ok:
        r.session = static_cast<st_session_only*>(data)->session;
        break;
      case st_protocol_session_ringing:
      case st_protocol_session_progress:
      case st_protocol_session_connected:
      case st_protocol_session_update:
      case st_protocol_session_update_ok: {
        auto* s = static_cast<st_session_report*>(data);
        r.session = s->session;
        r.medias = s->media.medias.count;
        r.refresher = s->refresher;
        r.session_timer = s->session_timer;
        take_custom(s->custom, r);
        break;
      }
      case st_protocol_session_connect_fail:
      case st_protocol_session_update_fail:
      case st_protocol_session_timer_fail:
      case st_protocol_session_custom_msg_fail: {
        auto* s = static_cast<st_session_failure*>(data);
        r.session = s->session;
        r.kind = s->kind;
        r.status = s->status;
        r.context = s->context;
        take_custom(s->custom, r);
        break;
      }
      // Only the session is kept from these two; the rest of the report stays at its defaults.
      case st_protocol_session_cancel:
      case st_protocol_session_terminate_ok:
        r.session = static_cast<st_session_word*>(data)->session;
        break;
      case st_protocol_session_custom_msg_ok: {
        auto* s = static_cast<st_session_context*>(data);
        r.session = s->session;
        r.context = s->context;
        break;
      }
      default:
        break;
    }
  }

  // Empties the list in the same locked step, so each report is handed out once and the next call
  // returns only what came later.
  std::vector<Report> take() {
    std::lock_guard lock(mutex);
    return std::exchange(all, {});
  }
  static std::vector<int> codes(const std::vector<Report>& reports) {
    std::vector<int> out;
    for (const auto& r : reports) out.push_back(r.code);
    return out;
  }
};

struct Login {
  std::string user = "alice", password = "secret", address = "10.0.0.5";
  uint16_t port = 443;
  uint32_t expires = 3600;
};

// The service holds the address of the reports member, so the fixture cannot be copied, and its
// destructor ends the service before the members go away.
struct SignallingFixture {
  tag_service_handle* callstat = callstat_create();
  tag_service_handle* handle = nullptr;
  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();
  Reports reports;

  explicit SignallingFixture(bool fake_transport = true, int32_t session_timer = -1, int32_t min_session_timer = 90) {
    reports.wire = wire;
    auto info = create_info();
    info.callstat = callstat;
    info.session_timer = session_timer;
    info.min_session_timer = min_session_timer;
    handle = st_protocol_create(&info);
    if (fake_transport) {
      auto w = wire;
      // The factory keeps its own share of the wire, and every transport it makes writes to that
      // same wire, so the writes of successive connections form one list. It is set before the
      // start, as is the callback, so that the service runs with both from the beginning.
      service()->runloop()->set_transport_factory(
          [w](st_protocol::service*, const st_protocol::login_info&, const p2p::proxy_info&,
              std::weak_ptr<st_protocol::st_protocol_rsip_runloop>) { return std::make_unique<FakeTransport>(w); });
    }
    st_protocol_register_callback(handle, &Reports::callback, &reports);
    st_protocol_start(handle);
  }
  ~SignallingFixture() {
    // The callstat store goes last because the service was created with a pointer to it.
    st_protocol_stop(handle);
    st_protocol_destroy(handle);
    callstat_destroy(callstat);
  }
  SignallingFixture(const SignallingFixture&) = delete;
  SignallingFixture& operator=(const SignallingFixture&) = delete;

  st_protocol::service* service() const { return st_protocol::from_handle(handle); }

  // Blocks until fn has run, so fn may capture the caller's locals by reference. Calling it from
  // the machine's own thread would wait for a call that this thread could not get to.
  void on_machine(std::function<void()> fn) {
    // Shared with the posted call, so the promise lives until set_value has finished, even when
    // the waiter wakes and returns before that.
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    service()->post_call([fn, done] {
      fn();
      done->set_value();
    });
    future.wait();
  }
  // Lets every call queued so far (and the ones they queue) run.
  void settle() {
    // Two rounds, relying on calls running in the order they were queued. If A is waiting and
    // queues B, the first round ends after A, and B is then ahead of the second. What B itself
    // queues may still be waiting afterwards.
    on_machine([] {});
    on_machine([] {});
  }

  // The result only tells whether st_protocol_register took the request; how the registration went
  // is seen in the reports.
  bool reg(const Login& l = {}, const std::map<std::string, std::string>& headers = {}) {
    std::vector<tag_st_pair> pairs;
    // The bindings are references, so the pods are made from the map's own strings and not from
    // copies that end with each iteration.
    for (const auto& [name, value] : headers) pairs.push_back({kcl::to_pod(name), kcl::to_pod(value)});
    st_custom_params custom;
    // Taken once the vector is complete, since a push_back could move its storage.
    custom.headers = {static_cast<uint32_t>(pairs.size()), sizeof(tag_st_pair), pairs.empty() ? nullptr : pairs.data()};
    st_login_info c;
    c.user = kcl::to_pod(l.user);
    c.password = kcl::to_pod(l.password);
    c.server_address = kcl::to_pod(l.address);
    c.server_port = l.port;
    c.expires = l.expires;
    bool ok = st_protocol_register(handle, &c, &custom);
    settle();
    return ok;
  }

  size_t sent_count() { return wire->snapshot().size(); }
  // An index past the end and a write that does not parse both give an empty message rather than
  // an error.
  sip::Message sent(size_t index) {
    auto writes = wire->snapshot();
    if (index >= writes.size()) return {};
    auto msg = sip::Message::parse(writes[index]);
    return msg ? std::move(*msg) : sip::Message{};
  }
  sip::Message last_sent() {
    // The check keeps n - 1 from wrapping around when nothing has been written.
    size_t n = sent_count();
    return n ? sent(n - 1) : sip::Message{};
  }

  // Feeds the bytes in on the machine's thread, then settles, so that the reports and writes they
  // cause directly can be checked on return.
  void receive(const std::string& bytes) {
    on_machine([this, bytes] { service()->runloop()->process_incoming_data(bytes); });
    settle();
  }
  // Answers `request` with `status` and the extra header lines.
  void answer(const sip::Message& request, int status, const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    // Built from the request itself, so pass the message as it was sent, for instance last_sent().
    // The extra lines are added to what make_response filled in, before the whole is turned into
    // bytes.
    sip::Message response = sip::make_response(request, status);
    for (const auto& [name, value] : extra) response.add_header(name, value);
    receive(response.to_string());
  }
};

}  // namespace sttest
