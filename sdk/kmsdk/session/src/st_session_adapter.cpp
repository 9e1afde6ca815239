/*
 * Turns the numbered callbacks of a signalling session into typed events on a queue. The
 * constructor creates the session handle and registers for its reports; on_callback then picks an
 * event by code, reads the untyped data pointer as the record that belongs to that code, and posts
 * the result. Code 0 takes a longer path through post_allocation_info, which gathers relay tokens
 * from an XML body or a header. Most codes with a record also accept a null pointer and post the
 * event with its default fields, but a null record for code 0 counts as a failed allocation.
 */
#include "kmsdk/st_session_adapter.h"

#include <cstdint>

#include "kcl/exception.h"
#include "kmsdk/events.h"
#include "kmsdk/helpers.h"

namespace kmsdk {
namespace {

namespace sts = fsm::event::sts;

// A session update record from a report's media record.
session_update_info update_from(const st_session_media_params* m) {
  session_update_info u;
  if (!m) return u;
  u.connections.assign(*m);
  u.params.import_list(m->custom.contents);
  u.headers.import_list(m->custom.headers);
  // Works on the imported headers, so it has to follow import_list.
  u.agent = take_sender_name(u.headers);
  return u;
}

// The cast is unchecked, so use this only for codes whose data is an st_session_media_params
// record, and for event types that have an update field.
template <class E>
void post_with_update(kcl::smx::event_queue& q, void* data) {
  E e;
  e.update = update_from(static_cast<const st_session_media_params*>(data));
  q.post(std::move(e));
}

// The message kind the session passed as the custom message's cookie.
int32_t message_kind(void* data) {
  if (!data) return 0;
  // The data points to a pointer-sized cookie whose value is itself the number: a cookie of
  // (void*)2 gives 2. The step through intptr_t is needed because a 64-bit pointer can't be cast
  // straight to int32_t; the upper bits are dropped.
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(*static_cast<void* const*>(data)));
}

std::string header_value(const korvi_extension_helper& headers, const char* name) {
  std::string value;
  headers.get_param(value, name, "");
  return value;
}

}  // namespace

// Scans for literal tag pairs instead of parsing XML, so a tag with attributes isn't matched and
// entities stay as written. "<token>a</token><token>b</token>" gives "a" and "b"; if the second
// closing tag is missing, the result is just "a". An empty element yields an empty token.
std::vector<std::string> parse_relay_tokens(std::string_view body) {
  static constexpr std::string_view open = "<token>";
  static constexpr std::string_view close = "</token>";
  std::vector<std::string> tokens;
  size_t pos = 0;
  for (;;) {
    const size_t start = body.find(open, pos);
    if (start == std::string_view::npos) break;
    const size_t from = start + open.size();
    const size_t end = body.find(close, from);
    if (end == std::string_view::npos) break;
    tokens.emplace_back(body.substr(from, end - from));
    pos = end + close.size();
  }
  return tokens;
}

st_session::st_session(const tag_st_session_create_info& info, kcl::smx::event_queue& queue, const creator& create)
    : generic_service(&st_session_destroy, &st_session_unregister_callback), queue_(queue) {
  // A supplied creator replaces the library call, but its handle is still destroyed with
  // st_session_destroy, so it must return one that function accepts.
  handle_ = create ? create(info) : st_session_create(&info);
  if (!handle_) KCL_RAISE("kmsdk", "kmsdk::st_session::st_session()", "%s", "unable to create the service");
  // Registers the generic_service address rather than the st_session one. The two can differ if
  // the class has further bases, so the receiver must cast back to this same type.
  registration_ = st_session_register_callback(handle_, &trampoline, static_cast<generic_service*>(this));
  if (!registration_) {
    st_session_destroy(handle_);
    // The base is already constructed, so its destructor still runs after the throw below;
    // clearing the handle keeps it from seeing one that has been destroyed.
    handle_ = nullptr;
    KCL_RAISE("kmsdk", "kmsdk::st_session::st_session()", "%s", "unable to register the service callback");
  }
}

st_session::~st_session() { kcl_log_info("kmsdk", "kmsdk::st_session::~st_session()", "%s", "enter"); }

void st_session::on_callback(int code, void* data) {
  switch (code) {
    case 0:
      if (data) {
        post_allocation_info(*static_cast<const st_custom_params*>(data));
      } else {
        queue_.post(sts::allocation_failed());
      }
      return;
    case 1: queue_.post(sts::allocation_failed()); return;
    case 2: queue_.post(sts::trying()); return;
    case 3: post_with_update<sts::ringback>(queue_, data); return;
    case 4: post_with_update<sts::progress>(queue_, data); return;
    case 6: post_with_update<sts::connected>(queue_, data); return;
    case 7: queue_.post(sts::accept_ack()); return;
    case 8: {
      sts::released e;
      if (const auto* r = static_cast<const st_session_release_info*>(data)) {
        e.reason = r->reason;
        e.sip_status = r->code;
        e.params.import_list(r->custom.contents);
        e.headers.import_list(r->custom.headers);
      }
      queue_.post(std::move(e));
      return;
    }
    case 9: queue_.post(sts::hold_ok()); return;
    case 10: queue_.post(sts::hold_fail()); return;
    case 11: queue_.post(sts::resume_ok()); return;
    case 12: queue_.post(sts::resume_fail()); return;
    case 13: queue_.post(sts::remote_hold()); return;
    case 14: queue_.post(sts::remote_resume()); return;
    case 18: post_with_update<sts::update_ok>(queue_, data); return;
    case 19: {
      sts::update_failed e;
      // A failed update carries the same record type as a release, so reason and status are read
      // the same way as for code 8.
      if (const auto* r = static_cast<const st_session_release_info*>(data)) {
        e.params.import_list(r->custom.contents);
        e.headers.import_list(r->custom.headers);
        e.reason = r->reason;
        e.sip_status = r->code;
      }
      queue_.post(std::move(e));
      return;
    }
    case 20: post_with_update<sts::remote_update>(queue_, data); return;
    case 21: queue_.post(sts::remote_update_ok()); return;
    case 22: {
      sts::remote_update_fail e;
      // The event's code is filled from the record's reason, not from its code field.
      if (const auto* r = static_cast<const st_session_release_info*>(data)) e.code = r->reason;
      queue_.post(e);
      return;
    }
    case 23:
    case 24: {
      sts::custom_msg e;
      // Both outcomes share one event type: 23 gives sent = 1 and 24 gives sent = 0.
      e.sent = code == 23 ? 1 : 0;
      e.kind = message_kind(data);
      queue_.post(e);
      return;
    }
    case 25: {
      sts::remote_custom_msg e;
      if (const auto* c = static_cast<const st_custom_params*>(data)) {
        e.params.import_list(c->contents);
        e.headers.import_list(c->headers);
      }
      queue_.post(std::move(e));
      return;
    }
    default:  // 5, 15-17 and unknown codes
      return;
  }
}

void st_session::post_allocation_info(const st_custom_params& custom) {
  korvi_extension_helper headers(custom.headers);
  const std::string user_agent = header_value(headers, "K-Peer-User-Agent");
  const std::string server_info = header_value(headers, "K-Server-Info");
  try {
    std::vector<std::string> tokens;
    // A korvi+xml body can carry several tokens and takes precedence; the K-Token header is read
    // only when there is no such body.
    if (const tag_st_pair* body = find_custom_param("korvi+xml", custom)) {
      tokens = parse_relay_tokens(kcl::to_view(body->value));
    } else {
      tokens.push_back(header_value(headers, "K-Token"));
    }
    if (tokens.empty()) {
      // Caught just below, so a body without a token ends as allocation_failed rather than as an
      // exception for the session's callback.
      KCL_RAISE("kmsdk", "kmsdk::st_session::on_callback()", "%s", "parse_relay_tokes: no tokens found");
    }
    sts::allocation_info e;
    e.server_info = server_info;
    e.tokens = std::move(tokens);
    e.user_agent = user_agent;
    e.pstn = headers.is_pstn() ? 1 : 0;
    queue_.post(std::move(e));
  } catch (...) {
    queue_.post(sts::allocation_failed());
  }
}

}  // namespace kmsdk
