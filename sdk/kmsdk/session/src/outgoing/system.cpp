// The outgoing call's per-call system: its signalling, ringback, the
// invitation, the answer, its statistics and its end report.
#include "kmsdk/outgoing_system.h"

#include <algorithm>
#include <cinttypes>
#include <ctime>

#include "kcl/kcl_callstat.h"
#include "kcl/log.h"
#include "kcl/types.h"
#include "kmsdk/helpers.h"

namespace kmsdk::out {
namespace {

constexpr const char* kOutSystemLog = "kmsdk::out::system";

int64_t out_now() { return static_cast<int64_t>(std::time(nullptr)); }

}  // namespace

// The remote display name falls back to the called id whenever it is empty, but the local one
// falls back to the identity only for kind 1; for other kinds it stays empty.
void service_create_info::fill_identities() {
  local_user = party.identity;
  local_display = party.kind == 1 && party.display.empty() ? party.identity : party.display;
  remote_user = called_id;
  remote_display = called_display.empty() ? called_id : called_display;
}

// Compares the parts as numbers: for a minimum of 1.8, versions 1.10 and 2.0 pass and 1.7 fails.
// An empty user agent counts as too old.
bool peer_version_at_least(const std::string& user_agent, int major, int minor) {
  if (user_agent.empty()) return false;
  int peer_major = 0, peer_minor = 0;
  parse_peer_version(peer_major, peer_minor, user_agent);
  return peer_major > major || (peer_major == major && peer_minor >= minor);
}

system::system(service_create_info_ptr created, kcl::smx::event_queue& q, const st_session::creator& create)
    : kcl::sf::light_system(q, "kmsdk", "out"),
      session_system([&] {
        // This runs while the base classes are being initialised, so session_system receives a
        // record with direction and identities filled in. The move into info happens later, as
        // members follow bases, and both then share the same record.
        created->direction = 1;
        created->fill_identities();
        return created;
      }(), q),
      info(std::move(created)) {
  on_report = [this](int32_t code, const kcl::smx::event& record) {
    notify(code, const_cast<void*>(static_cast<const void*>(&record)));
  };
  tag_st_session_create_info st_info;
  fill_st_session_create_info(st_info);
  signalling = std::make_unique<st_session>(st_info, q, create);
  kcl_log_info("kmsdk", "kmsdk::out::system::system(kmsdk::out::service_create_info_ptr, kcl::smx::event_queue&)",
               "%s", "created");
}

system::~system() {
  kcl_log_info("kmsdk", "virtual kmsdk::out::system::~system()", "%s", "enter");
  // Signalling goes first, while the streams and the other state in the base class still exist.
  signalling.reset();
  kcl_log_info("kmsdk", "virtual kmsdk::out::system::~system()", "%s", "exit");
}

// Gives null once the signalling is gone or before it is made, so callers test the handle before
// they use it.
tag_service_handle* system::signalling_handle() const { return signalling ? signalling->handle() : nullptr; }

// The call's statistics are added before the signalling and then the shared session part are
// stopped.
void system::stop() {
  if (stats) {
    callstat_addstats(stats, 51, info->call_kind == 0 ? "PSTN" : "PC2PC");
    callstat_addstats(stats, 53, "CALLER");
    callstat_addstats(stats, 54, info->called_id.c_str());
  }
  if (tag_service_handle* h = signalling_handle()) st_session_stop(h);
  session_system::stop();
}

// Plays the tone or the peer's early media on each stream. A stream that fails is logged and the
// others still play; the ringback flag stays set either way.
void system::play_ringback(const session_update_info& update) {
  ringback = true;
  const settings& s = info->values;
  const std::string path = s.ringback_sound_path();
  for (const auto& stream : streams) {
    try {
      stream->play_ringback(update, path);
    } catch (const std::exception&) {
      kcl_log_error("kmsdk", "void kmsdk::out::system::play_ringback(const kmsdk::media_connection_list&)", "%s",
                    "Unable to play ringbacktone");
    }
  }
}

void system::stop_ringback() {
  ringback = false;
  for (const auto& stream : streams) stream->stop_ringback();
}

void system::stop_early_media() {
  // After the answer the streams carry the call itself, so they are left running; report_end's
  // callers can therefore use this for answered and unanswered calls alike.
  if (answered) return;
  for (const auto& stream : streams) stream->stop_media();
}

// Billing and forwarding are independent: each is reported only when its own headers are present,
// so one update may give both, one or neither.
void system::report_billing_and_forward(const korvi_extension_helper& headers) {
  pstn_billing billing;
  if (read_pstn_billing_info(headers, billing)) {
    kmsdk::fsm::event::notify_pstn_billing r;
    r.minutes = billing.minutes;
    r.has_rate = billing.has_rate;
    r.expiry = billing.expiry;
    r.rate_x1000 = billing.rate_x1000;
    report(cb_pstn_billing, r);
  }
  kmsdk::fsm::event::notify_call_forward forward;
  if (headers.get_param(forward.destination, "K-Call-Forward", "dest")) report(cb_call_forward, forward);
}

void system::take_allocation(const kmsdk::fsm::event::sts::allocation_info& e) {
  // An empty server string keeps the configured relay server. The streams are created last, when
  // the tokens and the peer's user agent are in place.
  if (!e.server_info.empty()) info->values.turn_server = e.server_info;
  set_allocation_info(e.tokens, e.user_agent, e.pstn != 0);
  create_pending_streams();
}

// Turns the ringing call into a connected one. The start time taken here is what report_end
// measures the duration from, and answered keeps stop_early_media away from the media from now on.
// Streams the answer does not match are removed before the rest are renewed, and the connection is
// announced last.
void system::take_answer(const session_update_info& answer) {
  start_time = out_now();
  answered = true;
  take_peer_evidence(answer);
  peer_media = std::make_shared<session_event_mid_session>(answer);
  remove_unmatched_streams();
  // A line that plays the peer's early media goes on: the answer changes
  // only what differs from them (the direction, the codecs, the address).
  for (const auto& stream : streams) {
    if (!stream->started || stream->held) continue;
    try {
      stream->start_media();
    } catch (const std::exception&) {
      // A line that fails to start is reported as 8 for media type 2 and 7 otherwise; the call and
      // its other lines go on.
      report_info(stream->allocation.media && stream->allocation.media->media_type == 2 ? 8 : 7);
    }
  }
  if (info->call_kind == 0 && stats) {
    std::string value;
    if (answer.headers.get_param(value, "K-PSTN-Info", "carrier")) callstat_addstats(stats, 55, value.c_str());
    value.clear();
    if (answer.headers.get_param(value, "K-PSTN-Info", "callzone")) callstat_addstats(stats, 56, value.c_str());
  }
  notify_connected(answer.params, answer.headers);
}

// Builds the local offer from the streams and sends the invitation. It runs once the streams are
// ready; with no usable line it queues a media error and releases the signalling instead of
// inviting.
void system::start_media_negotiation() {
  const auto address = static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
  kcl_log_info("kmsdk", kOutSystemLog, "Enter: system=[%d]", address);
  verify_stream_connection_info();
  media_connection_list list;
  get_local_connection_list(list);
  to_peer_view(list, nullptr);
  if (list.entries.empty()) {
    kcl_log_info("kmsdk", kOutSystemLog, "%s", "empty media list");
    session_system::queue.post(kmsdk::fsm::event::media_error(0, 3, 21));
    if (tag_service_handle* h = signalling_handle()) st_session_local_release(h);
    kcl_log_info("kmsdk", kOutSystemLog, "Exit: system=[%d]", address);
    return;
  }
  korvi_extension_helper first, second;
  // The peer's client version comes with the relay allocation; only a
  // client of 1.8 or later reads the application's data.
  if (!info->custom_data.empty() && peer_version_at_least(peer_user_agent, 1, 8))
    first.set_param(info->custom_data, "k-custom-data", "");
  // Only calls of kind 0 carry these headers, and the caller id is added to them only when there
  // is one.
  if (info->call_kind == 0) {
    second.set_param("yes", "K-PSTN-Info", "pstn-handling");
    if (!info->party.caller_id.empty()) second.set_param(info->party.caller_id, "K-PSTN-Info", "did");
    second.set_param("yes", "K-PSTN-Info", "pstn");
  }
  st_session_media_params params{};
  uint16_t port = 0;
  // The parameters refer to this string without owning it, so it has to live until the invitation
  // is made; a temporary in its place would leave the address dangling.
  const std::string name = get_primary_connection_address(list, port);
  list.to_st_params(params);
  params.media.address = kcl::to_pod(name);
  first.export_list(params.custom.contents);
  second.export_list(params.custom.headers);
  if (tag_service_handle* h = signalling_handle()) st_session_make_outgoing(h, &params);
  kcl_log_info("kmsdk", kOutSystemLog, "Exit: system=[%d]", address);
}

// Completes the end report and sends it. A call answered at 1000 and ended at 1060 reports 60
// seconds, and a later unstamped report keeps 1060. With an end time of 0 against a start of 1000
// the present time is taken even without a stamp.
void system::report_end(int32_t end_kind, kmsdk::fsm::event::notify_session_state& r, bool stamp) {
  // Without a stamp the end time is that of an earlier end, or none yet: a
  // call never reports a negative duration.
  if (stamp || end_time < start_time) end_time = out_now();
  r.state = 10;
  r.end_kind = end_kind;
  r.duration = static_cast<int32_t>(std::max<int64_t>(0, end_time - start_time));
  r.peer_text = info->called_id;
  r.extra_text.clear();
  // A reason set on this side, such as the media watch's silent peer, replaces the one in the
  // record; 0 means there is none.
  if (own_end_reason != 0) r.end_reason = own_end_reason;
  report(cb_session_state, r);
}

void system::release_stream_players() {
  for (const auto& stream : streams) stream->stop_local_sound();
}

}  // namespace kmsdk::out
