// Entry actions of the connected family: a local update from its start to
// its answer, the peer's update from its arrival to its confirmation, and
// the way back to connected.
#include "kcl/log.h"
#include "kmsdk/media_records.h"
#include "kmsdk/shared_handlers.h"

namespace kmsdk::ss {
namespace {

constexpr const char* kEntryLog = "kmsdk::ss::entry";

void post_update_failed(session_system& sys) { sys.queue.post(ev::sts::update_failed()); }

void log_not_ready(const session_system& sys, const char* name) {
  kcl_log_info("kmsdk", kEntryLog, "** not ready: name=%s, system=[0x%x]", name,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(&sys)));
}

}  // namespace

// Starts an own update: kind 0 is a hold, 1 a resume, and all others a media change. It ends by
// posting the event that moves the state on, or by waiting for the allocation.
void enter_wait_update_allocation(session_system& sys, const ev::api::update_media& e) {
  const char* type = "";
  if (e.kind == 1) {
    type = "resume";
  } else if (e.kind == 0) {
    type = "hold";
  } else {
    // Media that are already committed leave nothing to negotiate, so the request fails before an
    // update is created.
    if (sys.media_committed) {
      post_update_failed(sys);
      return;
    }
    // With the same lines and directions the peer need not be asked;
    // enter_connected_on_internal_update does the rest.
    if (sys.is_internal_update()) {
      sys.queue.post(ev::internal_media_update());
      return;
    }
  }
  korvi_extension_helper first, second;
  // This header alone makes the update a hold or resume; without it update_kind_of gives 5.
  if (*type) second.set_param(type, "K-Invite-Type", "");
  sys.create_local_update(first, second);
  // A call held here accepts only its resume, which goes on without an allocation. A second hold
  // or a media change fails.
  if (sys.held_locally) {
    if (sys.get_update_kind() == 2)
      sys.queue.post(ev::go_next());
    else
      post_update_failed(sys);
    return;
  }
  // False means that the allocation is still to come, and the offer then continues in
  // enter_updating_on_allocation.
  if (sys.request_allocation()) sys.queue.post(ev::go_next());
}

void enter_updating(session_system& sys) {
  // If a stream still lacks its connection info, the offer is not lost:
  // updating_on_connection_info sends it once the last one is ready.
  if (sys.streams_ready())
    sys.send_local_update();
  else
    log_not_ready(sys, "go_next");
}

void enter_updating_on_allocation(session_system& sys, const ev::sts::allocation_info& e) {
  sys.set_allocation_info(e.tokens, e.user_agent, e.pstn != 0);
  // The streams are created after the allocation data are set, and only then can they be asked
  // whether they are ready.
  sys.create_pending_streams();
  if (sys.streams_ready()) sys.send_local_update();
}

void enter_presenting_remote_update(session_system& sys, const ev::sts::remote_update& e) {
  sys.store_remote_update(e.update);
  const int32_t kind = sys.get_update_kind();
  // The peer's hold and resume are not put to the application; they are accepted at once through
  // the queue.
  if (kind == 3 || kind == 4) {
    sys.queue.post(ev::api::accept_update());
    return;
  }
  // Media can't be changed while the call is held here. The peer is told first, and the posted
  // event then takes the own state machine back.
  if (sys.held_locally) {
    sys.reject_remote_update(3);
    sys.queue.post(ev::api::reject_update());
    return;
  }
  ev::api::accept_update accept;
  // The peer's media as the application's records describe them, read back
  // into descriptions and completed with the devices the application chose.
  media_export_records records;
  kmsdk_media_info_list c_list;
  make_session_media_info(sys.own_view(e.update.connections), records, c_list);
  accept.media = make_media_info_list(&c_list);
  sys.merge_desired_media(accept.media);
  // The application is asked, with state 9, only if a direction changes. Otherwise the same media
  // are accepted on its behalf.
  if (sys.is_media_change(e.update)) {
    ev::notify_session_state s;
    s.state = 9;
    s.media = accept.media;
    s.params = e.update.params;
    s.headers = e.update.headers;
    sys.report(cb_session_state, s);
  } else {
    sys.queue.post(accept);
  }
}

void enter_wait_remote_update_allocation(session_system& sys, const ev::api::accept_update& e) {
  sys.set_desired_media(e.media);
  // As for an own update, false means that the answer waits for
  // enter_accepting_remote_update_on_allocation.
  if (sys.request_allocation()) sys.queue.post(ev::go_next());
}

void enter_accepting_remote_update_on_allocation(session_system& sys, const ev::sts::allocation_info& e) {
  sys.set_allocation_info(e.tokens, e.user_agent, e.pstn != 0);
  sys.create_pending_streams();
  if (sys.streams_ready()) sys.accept_remote_update();
}

// The peer agreed to an own update. A hold or resume keeps the streams and only follows the peer's
// addresses; a media change replaces them.
void enter_connect_ack_on_update_ok(session_system& sys, const ev::sts::update_ok& e) {
  switch (sys.get_update_kind()) {
    case 2:
      sys.follow_peer_addresses(e.update);
      sys.notify_connected(e.update.params, e.update.headers);
      break;
    case 1:
      sys.follow_peer_addresses(e.update);
      sys.queue.post(ev::go_next());
      break;
    default:
      // The old streams are stopped before apply_remote_update commits the new media in their
      // place.
      sys.hold_streams(false);
      sys.apply_remote_update(e.update);
      sys.notify_connected(e.update.params, e.update.headers);
      break;
  }
}

void enter_connect_ack_on_remote_update_ok(session_system& sys) {
  // A hold or resume keeps the streams: their lines follow the peer's
  // address when the offer moved it (a media change commits its own).
  switch (sys.get_update_kind()) {
    case 4:
      // Only the flag changes here; the streams themselves are held or started in
      // enter_connected_on_go_next.
      sys.held_by_peer = false;
      sys.follow_peer_addresses(sys.pending_update->update);
      sys.queue.post(ev::go_next());
      break;
    case 3:
      sys.held_by_peer = true;
      sys.follow_peer_addresses(sys.pending_update->update);
      sys.queue.post(ev::go_next());
      break;
    default:
      sys.hold_streams(false);
      sys.commit_media();
      sys.notify_connected({}, {});
      break;
  }
}

void enter_connected_on_connect_ack(session_system& sys, connected_shared& state) {
  // Read before the flag is cleared, because start_streams has to know whether the streams come
  // out of an own hold.
  const bool was_held = sys.held_locally;
  sys.held_locally = false;
  sys.start_streams(was_held);
  sys.notify_media_changed();
  state.arm_vad_timer(sys);
  sys.clear_media_update();
}

void enter_connected_on_go_next(session_system& sys) {
  switch (sys.get_update_kind()) {
    case 4: {
      // The saved modes have to be back before the streams start, or a line that played under the
      // hold would start again in its temporary mode.
      sys.stop_playing_while_held(true);
      sys.start_streams(true);
      sys.report_info(2);
      ev::notify_sound_board_status board;
      board.status = 1;
      sys.report(cb_sound_board_status, board);
      ev::notify_sound_track_status track;
      track.status = 1;
      sys.report(cb_sound_track_status, track);
      break;
    }
    case 3: {
      // This order matters: play_while_held marks the lines that keep playing as held, and
      // hold_streams then pauses only the rest.
      sys.play_while_held();
      sys.hold_streams(true);
      ev::notify_sound_board_status board;
      sys.report(cb_sound_board_status, board);
      ev::notify_sound_track_status track;
      sys.report(cb_sound_track_status, track);
      sys.report_info(1);
      break;
    }
    case 1:
      sys.held_locally = true;
      // Lines still playing under the peer's hold are silenced first, since hold_streams would
      // pass over them.
      sys.stop_playing_while_held(false);
      sys.hold_streams(true);
      sys.report_state(7);
      break;
    default:
      break;
  }
  // Comes last, because the kind and the peer's offer are still needed above.
  sys.clear_media_update();
}

void enter_connected_on_internal_update(session_system& sys) {
  // The wanted media are committed before the update that brought them is cleared.
  sys.commit_media();
  sys.clear_media_update();
  sys.report_info(44);
}

void enter_connected_on_reject_update(session_system& sys) {
  sys.notify_media_changed();
  sys.clear_media_update();
}

void enter_connected_on_update_failed(session_system& sys) {
  // Read before the update is cleared. Only a failed hold gives 36; a failed resume gives 45, like
  // a media change.
  sys.report_info(sys.get_update_kind() == 1 ? 36 : 45);
  sys.notify_media_changed();
  sys.clear_media_update();
}

// The own update gives way: it is ended as failed, and the peer's event is queued again to be
// handled from the connected state.
void enter_connected_on_remote_update(session_system& sys, const ev::sts::remote_update& e) {
  enter_connected_on_update_failed(sys);
  sys.queue.post(e);
}

// Keeps one update of the peer for later. If the place is taken, the new one is rejected as
// pending and the first stays.
void keep_next_remote_update(session_system& sys, const ev::sts::remote_update& e) {
  if (sys.next_remote_update) {
    sys.reject_remote_update(st_reject_request_pending);
    return;
  }
  sys.next_remote_update = std::make_unique<ev::sts::remote_update>(e);
}

void present_next_remote_update(session_system& sys) {
  if (!sys.next_remote_update) return;
  // Copied out and the place emptied before posting, so that a further update of the peer can be
  // kept again.
  const ev::sts::remote_update next = *sys.next_remote_update;
  sys.next_remote_update.reset();
  sys.queue.post(next, true);
}

// Each event may complete the last stream. Until all are ready nothing is sent; then accepting
// chooses between the answer to the peer and the own offer.
void updating_on_connection_info(session_system& sys, const ev::rmnet::connection_info& e, bool accepting) {
  sys.update_stream_connection_info(!e.remote, e.stream, e.info);
  if (!sys.streams_ready()) {
    log_not_ready(sys, e.name());
    return;
  }
  if (accepting)
    sys.accept_remote_update();
  else
    sys.send_local_update();
}

}  // namespace kmsdk::ss
