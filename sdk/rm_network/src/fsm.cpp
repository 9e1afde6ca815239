/*
 * Carries out the work of a call component's connection set-up, one state at a time. A state's
 * constructor runs when the machine enters it and starts that state's step: building the channel,
 * detecting, reporting candidates, connecting or shutting down. Results come back as events on the
 * system's queue, and these choose the next state, so a constructor does not wait for the
 * network's answer. What must outlast a state, such as the timeout, the remote candidates and the
 * connect_failed flag, is kept in the system object. Code that fails on the spot posts a failure
 * event too, so there is one path for failures.
 */
#include "fsm.h"

#include <cstring>

#include "kcl/log.h"
#include "rm_network/builder.h"

namespace rm_network::fsm {
namespace {

constexpr const char* kCategory = event::kCategory;
constexpr const char* kLogName = event::kLogName;

}  // namespace

namespace detail {

void report_list(system* s, const comp_info& list) {
  korvi_extension_helper params(list.params);
  tag_rm_network_connection_info info;
  info.status = 0;
  info.text = kcl::to_pod(list.text);
  info.port = list.port;
  params.export_list(info.params);
  s->notify(RM_NETWORK_CONNECTION_INFO, &info);
}

// The length is taken with strlen, so error must be a null-terminated text. The callers here pass
// literals.
void report_failure(system* s, const char* error) {
  tag_rm_network_connection_info info;
  info.status = 1;
  info.error = tag_pod_string{static_cast<uint32_t>(std::strlen(error)), error};
  s->notify(RM_NETWORK_CONNECTION_INFO, &info);
}

// Code 0 with an empty reason means connected; other codes come with the reason from connect_fail.
// The system's connect_tag goes along with either.
void report_status(system* s, const std::string& reason, int code) {
  tag_rm_network_connection_status status;
  status.tag = s->connect_tag;
  status.reason = kcl::to_pod(reason);
  status.code = code;
  s->notify(RM_NETWORK_CONNECTION_STATUS, &status);
}

void change_mode(system* s, const event::change_conn_mode& e, const char* fn) {
  kcl_log_info(kCategory, fn, "on_event change connection mode=%d", e.mode);
  s->connection_mode = e.mode;
  // Completed only after the mode is stored, so whoever waits on it finds the new mode in effect.
  // Events without a waiter leave it null.
  if (e.done) e.done->complete();
}

// Shared by connecting and reconnecting; fn is the caller's name for the log. The result of
// connect is ignored on purpose, since the handler posts connect_fail itself when it cannot start.
void do_connect(system* s, const char* fn) {
  kcl_log_info(kCategory, fn, "relay_owner=%d; calling re-connect", s->relay_owner ? 1 : 0);
  if (auto h = s->current_handler()) {
    h->connect(&s->remote_candidates, s->use_ice, s->timeout_ms);
  } else {
    // No detection ever ran for this component: nothing can connect.
    s->queue().post(event::connect_fail("UNKNOWN", 1));
  }
}

}  // namespace detail

start::start(system* s) : trace(kCategory, kLogName, "start", s) {}

ready::ready(system* s, const event::start& e) : trace(kCategory, kLogName, "ready", s, e) {
  constexpr const char* fn = "rm_network::fsm::ready::ready(rm_network::system*, const rm_network::fsm::event::start&)";
  kcl_log_info(kCategory, fn, "start service -- begin");
  s->on_start();
  kcl_log_info(kCategory, fn, "start service -- end");
}

building::building(system* s, const event::build_channel& e) : trace(kCategory, kLogName, "building", s, e) {
  constexpr const char* fn =
      "rm_network::fsm::building::building(rm_network::system*, const rm_network::fsm::event::build_channel&)";
  kcl_log_info(kCategory, fn, "%s", e.name());
  // Stored for the detecting state, which is entered by another event and has no timeout of its
  // own.
  s->timeout_ms = e.timeout_ms;
  const auto timeout = static_cast<unsigned int>(std::max(e.timeout_ms, 0));
  // Without a builder nothing is requested here, and the machine stays in this state until an
  // event from elsewhere moves it on.
  if (!s->builder) return;
  if (s->component == ST_MEDIA_COMPONENT_RTCP) {
    kcl_log_info(kCategory, fn, "calling detect rtcp");
    s->builder->buildRtcp(timeout, e.remote_ice);
  } else if (s->component == ST_MEDIA_COMPONENT_RTP) {
    kcl_log_info(kCategory, fn, "calling detect rtp");
    s->builder->buildRtp(timeout, e.remote_ice);
  } else {
    kcl_log_info(kCategory, fn, "rtp mux/other media type");
    s->builder->build(timeout, e.remote_ice);
  }
}

detecting::detecting(system* s, const event::build_channel_ok& e) : trace(kCategory, kLogName, "detecting", s, e) {
  constexpr const char* fn =
      "rm_network::fsm::detecting::detecting(rm_network::system*, const rm_network::fsm::event::build_channel_ok&)";
  kcl_log_info(kCategory, fn, "%s", e.name());
  s->local_channels = e.channels;
  // Each detection gets a new handler instead of reusing the last one, so nothing of an earlier
  // connection carries over.
  auto handler = std::make_shared<connection_handler>(s, s->component, s->content_selector, s->keep_alive,
                                                      s->channel_factory);
  // Closed before it is replaced: close() clears its owner, so late results of the old connection
  // cannot be posted into this new detection.
  if (auto old = s->current_handler()) old->close();
  // Made current before detection starts, because the later states reach the handler through
  // current_handler(). The return value of startDetection is not needed, as a failed start posts
  // detect_fail.
  s->set_handler(handler);
  handler->startDetection(s->local_channels, s->timeout_ms);
}

// Gives the owner the local candidates to pass to the peer. The machine then rests here until the
// owner sends connect.
available::available(system* s, const event::detect_ok& e) : trace(kCategory, kLogName, "available", s, e) {
  constexpr const char* fn =
      "rm_network::fsm::available::available(rm_network::system*, const rm_network::fsm::event::detect_ok&)";
  kcl_log_info(kCategory, fn, "%s connlist has %d entries", e.name(), static_cast<int>(e.candidates.size()));
  comp_info list;
  s->build_component_list(&e.candidates, list);
  detail::report_list(s, list);
}

connecting::connecting(system* s, const event::connect& e) : trace(kCategory, kLogName, "connecting", s, e) {
  constexpr const char* fn =
      "rm_network::fsm::connecting::connecting(rm_network::system*, const rm_network::fsm::event::connect&)";
  kcl_log_info(kCategory, fn, "%s", "");
  s->timeout_ms = e.timeout_ms;
  const bool changed = s->set_remote_component_list(e.components, e.tag);
  // After a failure the same list must be tried again, or the owner's retry
  // would leave the machine waiting here for ever.
  const bool retry = s->connect_failed;
  // Read first, then cleared, so one failure allows one retry. Example: list A fails and
  // disconnected sets the flag; a connect with A again gives changed false but retry true, and the
  // attempt is made.
  s->connect_failed = false;
  if (changed || retry) detail::do_connect(s, fn);
}

// Entered from connecting and from reconnecting alike, so the owner gets a status with code 0 for
// each success, also when a reconnect had nothing to change.
connected::connected(system* s, const event::connect_ok& e) : trace(kCategory, kLogName, "connected", s, e) {
  constexpr const char* fn =
      "rm_network::fsm::connected::connected(rm_network::system*, const rm_network::fsm::event::connect_ok&)";
  kcl_log_info(kCategory, fn, "Enter");
  detail::report_status(s, std::string(), 0);
  // An interval of 0 means no keep-alive. The timer belongs to this state object, so a reconnect
  // ends it and the next entry starts a fresh one.
  if (s->keep_alive.interval_ms != 0) {
    kcl_log_info(kCategory, fn, "Starting keep alive timer %d", s->keep_alive.interval_ms);
    keep_alive_timer =
        std::make_unique<kcl::sf::event_timer<event::ka_timer>>(s->queue(), s->keep_alive.interval_ms, true);
  }
}

void connected::on_event(system* s, const event::change_conn_mode& e) {
  detail::change_mode(
      s, e,
      "void rm_network::fsm::connected::on_event(rm_network::system*, const rm_network::fsm::event::change_conn_mode&)");
}

void connected::on_event(system* s, const event::ka_timer&) {
  constexpr const char* fn =
      "void rm_network::fsm::connected::on_event(rm_network::system*, const rm_network::fsm::event::ka_timer&)";
  kcl_log_info(kCategory, fn, "Enter");
  kcl_log_info(kCategory, fn, "Sending keep alive message");
  auto h = s->current_handler();
  if (!h) return;
  // True for modes 1 and 3 only: 1|2 and 3|2 are 3, while 0|2 and 2|2 are 2. In those modes the
  // message is sent at once; in the others it waits for the next send(), which puts it ahead of
  // its data.
  if ((s->connection_mode | 2) == 3) {
    h->sendKeepAlive();
  } else {
    h->setKeepAlivePending();
  }
}

disconnected::disconnected(system* s, const event::connect_fail& e)
    : trace(kCategory, kLogName, "disconnected", s, e) {
  constexpr const char* fn =
      "rm_network::fsm::disconnected::disconnected(rm_network::system*, const rm_network::fsm::event::connect_fail&)";
  kcl_log_info(kCategory, fn, "%s", "");
  // Tells the next connecting state to try even if the owner hands in the same list again.
  s->connect_failed = true;
  detail::report_status(s, e.reason, e.code);
}

reconnecting::reconnecting(system* s, const event::connect& e) : trace(kCategory, kLogName, "reconnecting", s, e) {
  constexpr const char* fn =
      "rm_network::fsm::reconnecting::reconnecting(rm_network::system*, const rm_network::fsm::event::connect&)";
  kcl_log_info(kCategory, fn, "%s", "");
  s->timeout_ms = e.timeout_ms;
  // An unchanged list needs no new attempt. Posting connect_ok leads back to connected, which
  // reports code 0, so the owner's request is still answered.
  if (!s->set_remote_component_list(e.components, e.tag)) {
    s->queue().post(event::connect_ok());
  } else if (s->relay_owner || (!s->use_ice && !s->remote_candidates.empty())) {
    // The relay's owner connects anew; so does the channel of a peer without
    // ICE that moved its address, which sends there from now on.
    detail::do_connect(s, fn);
  } else {
    kcl_log_info(kCategory, fn, "relay_owner=%d; report re-connect error", 0);
    // This leads to disconnected, which sets connect_failed, so the owner's next connect goes
    // through connecting and is tried even with the same list.
    s->queue().post(event::connect_fail("Cant re-connect. Not the relay owner", 1));
  }
}

// The sources of events are shut first, the builder and then the handler, whose close() waits for
// callbacks running on other threads. Only then is the system told that it has stopped.
final::final(system* s, const event::stop& e) : trace(kCategory, kLogName, "final", s, e) {
  if (s->builder) s->builder->close();
  if (auto h = s->current_handler()) h->close();
  s->on_stop();
  s->complete();
}

// Reached from building. The failure is reported before on_stop and complete, so the owner learns
// the reason ahead of the end.
final::final(system* s, const event::build_channel_fail& e) : trace(kCategory, kLogName, "final", s, e) {
  detail::report_failure(s, "Failed to allocate relay");
  s->on_stop();
  s->complete();
}

final::final(system* s, const event::detect_fail& e) : trace(kCategory, kLogName, "final", s, e) {
  // The owner waits for a code 0 from each component: a failed detection is
  // reported, or the call set-up would wait for ever.
  detail::report_failure(s, "Failed to detect local channels");
  s->on_stop();
  s->complete();
}

}  // namespace rm_network::fsm
