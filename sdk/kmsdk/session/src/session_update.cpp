// Updates of a connected call: their kind, the peer's update as an old
// client sends it, the lists a hold, resume or media change offers and
// answers, and holding the streams.
#include <algorithm>

#include "kcl/log.h"
#include "kcl/types.h"
#include "kmsdk/helpers.h"
#include "kmsdk/session_system.h"
#include "kmsdk/st_session_adapter.h"

namespace kmsdk {
namespace {

// same_shape takes this text as well, so its messages appear in the log under the inference that
// ran it.
constexpr const char* kHoldLog = "bool kmsdk::session_system::is_remote_hold_request(const kmsdk::session_update_info&)";
constexpr const char* kResumeLog =
    "bool kmsdk::session_system::is_remote_resume_request(const kmsdk::session_update_info&)";

// Returns the first entry of the type and skips null ones. With two lines of one type in the call,
// both lines of an update are therefore compared with the first.
media_connection_info_ptr find_peer_entry(const session_update_info& peer, int32_t connection_type) {
  for (const auto& e : peer.connections.entries)
    if (e && e->media_type == connection_type) return e;
  return nullptr;
}

// The common first tests of the hold and resume inference.
bool same_shape(const session_event_mid_session* peer, const session_update_info& update, const char* log) {
  // Without known peer media there is nothing to compare the directions with, so neither a hold
  // nor a resume can be inferred.
  if (!peer) {
    kcl_log_info("kmsdk", log, "%s", "empty peer media");
    return false;
  }
  // An update that adds or drops a line is a media change: two known lines against one offered end
  // here.
  if (peer->connections.entries.size() != update.connections.entries.size()) {
    kcl_log_info("kmsdk", log, "%s", "different media size");
    return false;
  }
  return true;
}

void set_all_modes(media_connection_list& list, int32_t mode) {
  for (auto& e : list.entries) e->mode = mode;
}

// Fills params from scratch and hands the address text out through name, because the caller has to
// keep that string and tie it to params itself. The port that comes with the address is not used
// here.
void send_params(media_connection_list& list, st_session_media_params& params, std::string& name) {
  uint16_t port = 0;
  name = get_primary_connection_address(list, port);
  params = st_session_media_params{};
  list.to_st_params(params);
}

}  // namespace

// Gives the number that the update code switches on: 0 no update, 1 own hold, 2 own resume, 3
// peer's hold, 4 peer's resume, 5 own media change, 6 peer's media change. A header with another
// text counts as a media change, so "K-Invite-Type: other" from the peer gives 6.
int32_t update_kind_of(const media_update_block* block) {
  if (!block) return 0;
  std::string type;
  const bool has = block->update.headers.get_param(type, "K-Invite-Type", "");
  if (has && type == "hold") return block->local ? 1 : 3;
  if (has && type == "resume") return block->local ? 2 : 4;
  return block->local ? 5 : 6;
}

// True up to and including 1.8: 0.9 and 1.8 count as old, 1.9 and 2.0 do not. Both numbers start
// at 0, which also counts as old.
bool is_pre_invite_type_peer(const std::string& user_agent) {
  int major = 0, minor = 0;
  parse_peer_version(major, minor, user_agent);
  return major < 1 || (major == 1 && minor <= 8);
}

// Replaces whatever update was pending. The kind follows from the headers alone: "hold" under
// K-Invite-Type makes it 1, "resume" 2, and no such header 5.
void session_system::create_local_update(const korvi_extension_helper& params, const korvi_extension_helper& headers) {
  auto block = std::make_shared<media_update_block>();
  block->update.params = params;
  block->update.headers = headers;
  block->local = true;
  pending_update = block;
}

void session_system::store_remote_update(const session_update_info& update) {
  take_peer_evidence(update);
  auto block = std::make_shared<media_update_block>();
  block->update = update;
  std::string type;
  // Only an old client without the header has its intent inferred; a newer one is taken at its
  // word, and its update without the header stays a media change. The inferred header goes into
  // the stored copy, so update_kind_of later sees 3 or 4 as if the peer had sent it.
  if (is_pre_invite_type_peer(peer_user_agent) && !update.headers.get_param(type, "K-Invite-Type", "")) {
    if (is_remote_hold_request(update))
      block->update.headers.set_param("hold", "K-Invite-Type", "");
    else if (is_remote_resume_request(update))
      block->update.headers.set_param("resume", "K-Invite-Type", "");
  }
  block->local = false;
  pending_update = block;
}

// Compares the offer with peer_media, the directions known so far. A line known as 2 and now
// offered as 0 makes a hold if the other lines pass too; the same modes as before do not, and
// store_remote_update then tries the resume test.
bool session_system::is_remote_hold_request(const session_update_info& update) const {
  if (!same_shape(peer_media.get(), update, kHoldLog)) return false;
  // A hold leaves every line one-way or silent: "sendonly" (music on hold),
  // "recvonly" or "inactive".
  for (const auto& e : update.connections.entries) {
    // One line in any other direction, such as 2, is enough to make the whole update something
    // else than a hold.
    if (e->mode != 0 && e->mode != 1 && e->mode != 3) {
      kcl_log_info("kmsdk", kHoldLog, "%s", "not a hold direction");
      return false;
    }
    if (!find_peer_entry(*peer_media, e->media_type)) {
      kcl_log_info("kmsdk", kHoldLog, "%s", "media not found");
      return false;
    }
  }
  // The directions the call already has (a refresh of a call that started
  // so) hold nothing.
  if (same_connection_modes(peer_media->connections, update.connections)) {
    kcl_log_info("kmsdk", kHoldLog, "%s", "directions unchanged");
    return false;
  }
  kcl_log_info("kmsdk", kHoldLog, "%s", "exit");
  return true;
}

// A resume brings back exactly the directions in peer_media, so it is recognized only while that
// record still has the ones from before the hold. With 2 on record, an offered 2 is a resume and
// an offered 0 is not.
bool session_system::is_remote_resume_request(const session_update_info& update) const {
  if (!same_shape(peer_media.get(), update, kResumeLog)) return false;
  for (const auto& e : update.connections.entries) {
    auto peer = find_peer_entry(*peer_media, e->media_type);
    if (!peer) {
      kcl_log_info("kmsdk", kResumeLog, "%s", "media not found");
      return false;
    }
    if (peer->mode != e->mode) {
      kcl_log_info("kmsdk", kResumeLog, "%s", "mode is different");
      return false;
    }
  }
  return true;
}

// True when the wanted media match the current ones in kind and direction, in whatever order, so
// that there is nothing to negotiate with the peer. The equal sizes stand in for a search the
// other way round. Two empty lists match.
bool session_system::is_internal_update() const {
  if (media.size() != new_media.size()) return false;
  return std::all_of(media.begin(), media.end(), [&](const media_info_ptr& m) {
    return std::any_of(new_media.begin(), new_media.end(), [&](const media_info_ptr& n) {
      return m && n && same_media(*m, *n) && m->direction == n->direction;
    });
  });
}

// The peer describes the lines from its own side, so its list is turned round by own_view before
// the comparison. Only directions count here; enter_presenting_remote_update uses the result to
// decide whether the application is asked.
bool session_system::is_media_change(const session_update_info& update) const {
  media_connection_list local;
  get_local_connection_list(local);
  return !same_connection_modes(local, own_view(update.connections));
}

// Builds the lines from new_media, the wanted media, rather than from what the call has now. It
// serves both the own offer (kind 5) and the answer to the peer's (kind 6).
void session_system::get_update_connection_list(media_connection_list& out) {
  out.entries.clear();
  const int32_t kind = get_update_kind();
  // An answer can't contain a medium the peer did not offer. Such media are removed from new_media
  // itself, not just from out, so later steps work with the shorter list too.
  if (kind == 6) {
    new_media.erase(std::remove_if(new_media.begin(), new_media.end(),
                                   [&](const media_info_ptr& m) {
                                     return !m || !find_peer_entry(pending_update->update,
                                                                   media_type_to_connection_type(m->media_type));
                                   }),
                    new_media.end());
  }
  // Looks among the running streams first, so a medium the call already has keeps its stream, and
  // then among those made for this update.
  auto stream_of = [&](int32_t type) -> media_stream_ptr {
    for (const auto& s : streams)
      if (s->allocation.media && s->allocation.media->media_type == type) return s;
    if (pending_update)
      for (const auto& s : pending_update->streams)
        if (s->allocation.media && s->allocation.media->media_type == type) return s;
    return nullptr;
  };
  for (const auto& m : new_media) {
    auto s = m ? stream_of(m->media_type) : nullptr;
    // A medium without a stream is left out silently, so the streams have to be created before the
    // list is built.
    if (!s) continue;
    auto info = s->get_local_connection_info();
    if (!info) continue;
    // The wanted direction replaces the one the stream reports, since the stream may still run in
    // the old one.
    info->mode = media_direction_to_connection_direction(m->direction);
    info->bandwidth = create_info->values.upload_bw;
    out.entries.push_back(info);
  }
}

// Serves the own kinds 5, 2 and 1. For the peer's kinds and for no update it returns false and
// leaves out untouched, and send_local_update then sends nothing.
bool session_system::local_update_list(media_connection_list& out) {
  switch (get_update_kind()) {
    case 5:
      get_update_connection_list(out);
      to_peer_view(out, nullptr);
      return true;
    case 2:
      get_local_connection_list(out);
      to_peer_view(out, nullptr);
      return true;
    case 1:
      // A hold offers every line "sendonly" as it stands.
      get_local_connection_list(out);
      set_all_modes(out, 0);
      return true;
    default:
      return false;
  }
}

// The counterpart of local_update_list for the peer's kinds 6, 4 and 3; false means there is
// nothing to answer.
bool session_system::remote_update_answer(media_connection_list& out) {
  switch (get_update_kind()) {
    case 6:
      get_update_connection_list(out);
      // The peer's offer is passed along here, unlike for an own offer, because an answer has to
      // be formed against it.
      to_peer_view(out, &pending_update->update);
      return true;
    case 4:
      get_local_connection_list(out);
      return true;
    case 3:
      get_local_connection_list(out);
      // Each line is decided by itself: it either goes on playing what the holder sends (1) or
      // falls silent (3).
      for (auto& e : out.entries) e->mode = held_line_mode(*e);
      return true;
    default:
      return false;
  }
}

void session_system::request_local_update(media_connection_list& list) {
  st_session_media_params params;
  std::string name;
  send_params(list, params, name);
  // The string is a local of this function, so it outlives the call that takes params.
  params.media.address = kcl::to_pod(name);
  korvi_extension_helper first, second;
  // Only an own update lends its params and headers; otherwise both helpers stay empty, so what
  // the peer sent is not sent back to it.
  if (pending_update && pending_update->local) {
    first = pending_update->update.params;
    second = pending_update->update.headers;
  }
  first.export_list(params.custom.contents);
  second.export_list(params.custom.headers);
  // Without a signalling handle the offer is dropped without a report.
  if (signalling && signalling->handle()) st_session_local_update(signalling->handle(), &params);
}

void session_system::send_local_update() {
  media_connection_list list;
  if (local_update_list(list)) request_local_update(list);
}

// Answers the pending offer of the peer. With an own update or none pending it returns before
// anything is sent. Unlike request_local_update it adds no custom params or headers.
void session_system::accept_remote_update() {
  media_connection_list list;
  if (!remote_update_answer(list)) return;
  st_session_media_params params;
  std::string name;
  send_params(list, params, name);
  params.media.address = kcl::to_pod(name);
  if (signalling && signalling->handle()) st_session_accept_remote_update(signalling->handle(), &params);
}

// The number is cast as it is, so callers have to pass a value of st_session_reject_cause.
void session_system::reject_remote_update(int32_t cause) {
  if (signalling && signalling->handle())
    st_session_reject_remote_update(signalling->handle(), static_cast<st_session_reject_cause>(cause));
}

// The peer's answer takes the place of the offered lines and params, and the media are then
// committed from it. The headers stay as they were sent, which keeps the kind of the update. A
// pending update of the peer is left alone.
void session_system::apply_remote_update(const session_update_info& answer) {
  if (!pending_update || !pending_update->local) return;
  pending_update->update.connections = answer.connections;
  pending_update->update.params = answer.params;
  commit_media();
}

// Yields only 1 (keep playing) or 3 (inactive). Playing needs a standard peer, a pending update, a
// line of type 0 and a peer line with a port; port 0 gives 3 whatever mode the peer wrote.
int32_t session_system::held_line_mode(const media_connection_info& own) const {
  if (!standard_peer || !pending_update || own.media_type != 0) return 3;
  const auto peer = find_connection_info(pending_update->update, own);
  // A line at the null address is inactive already (media_connection_list).
  if (!peer || peer->port == 0) return 3;
  return standard_connection_mode(peer->mode, own.mode) == 1 ? 1 : 3;
}

// Runs before hold_streams(true) and while the hold is still pending, because held_line_mode reads
// it. mode_after_hold serves as the marker too: -1 means the stream does not play under a hold,
// another value is the mode to return to.
void session_system::play_while_held() {
  for (const auto& s : streams) {
    const bool playing = s->mode_after_hold != -1;
    media_connection_info own(s->connection_media_type());
    // While a stream plays, its own mode is the temporary 1, so the decision has to be made from
    // the saved one.
    own.mode = stream_direction_to_connection_direction(playing ? s->mode_after_hold : s->mode);
    const bool plays = held_line_mode(own) == 1;
    if (playing && !plays) {
      // The hold goes on without sending (a second hold, inactive).
      s->mode = s->mode_after_hold;
      s->mode_after_hold = -1;
      s->hold_media();
      continue;
    }
    // Nothing to do when the stream already plays and may go on, when it may not play, or when it
    // was never started.
    if (playing || !plays || !(s->started || s->held)) continue;
    kcl_log_info("kmsdk", "kmsdk::session_system::play_while_held()", "%s", "the holder's media are played");
    // A running line stops sending and plays on as it did; a held one
    // starts playing on the channel it kept.
    s->mode_after_hold = s->mode;
    s->mode = 1;
    try {
      s->start_media();
    } catch (const std::exception&) {
      // A failed start is reported and the loop goes on, so the other streams still get their
      // turn.
      report_info(7);
    }
    // Marks the line as dealt with: hold_streams skips held streams and would otherwise pause the
    // one just started.
    s->held = true;
  }
}

// Gives the playing streams their saved mode back. On a resume they are left as they are, since
// the caller starts the streams next; for an own hold they are silenced here, because hold_streams
// passes over held ones.
void session_system::stop_playing_while_held(bool resume) {
  for (const auto& s : streams) {
    if (s->mode_after_hold == -1) continue;
    s->mode = s->mode_after_hold;
    s->mode_after_hold = -1;
    if (!resume) s->hold_media();
  }
}

// Pauses the running streams: with true they are held for a later resume, with false they are
// stopped because new media follow.
void session_system::hold_streams(bool hold) {
  stop_sound_board();
  stop_sound_track();
  auto pause = [hold](media_stream& s) {
    // Streams marked held are left alone, which keeps those of play_while_held running and avoids
    // holding a line twice.
    if (!s.started || s.held) return;
    if (hold)
      s.hold_media();
    else
      s.stop_media();
  };
  // Streams of media type 2 are paused before the others. The second loop has the opposite
  // condition and also takes streams without media, so each stream is visited by exactly one of
  // them.
  for (const auto& s : streams)
    if (s->allocation.media && s->allocation.media->media_type == 2) pause(*s);
  for (const auto& s : streams)
    if (!s->allocation.media || s->allocation.media->media_type != 2) pause(*s);
}

}  // namespace kmsdk
