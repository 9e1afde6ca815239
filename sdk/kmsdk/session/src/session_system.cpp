// The per-call system: streams, relay allocation, readiness, the local
// description and the committed media.
#include "kmsdk/session_system.h"

#include <strings.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "kcl/exception.h"
#include "kcl/kcl_callstat.h"
#include "kcl/log.h"
#include "kcl/types.h"
#include "kmsdk/audio_stream.h"
#include "kmsdk/helpers.h"
#include "kmsdk/sound_file.h"
#include "kmsdk/st_session_adapter.h"
#include "kmsdk/video_stream.h"

namespace kmsdk {
namespace {

constexpr const char* kSysLog = "kmsdk::session_system";

// The factory that the constructor puts in `make_stream`. A missing description counts as type 0
// and, like any unknown type, gives null, which create_stream() passes on. Only audio lines use
// `second`.
media_stream_ptr make_default_stream(kcl::smx::event_queue& q, const stream_allocation_info& a, int32_t second) {
  const int32_t type = a.media ? a.media->media_type : 0;
  if (type == 1) return std::make_shared<audio_stream>(q, a, 1, second != 0, true);
  if (type == 2) return std::make_shared<video_stream>(q, a, 1);
  if (type == 3) return std::make_shared<custom_stream>(q, a, 1);
  return nullptr;
}

// The STUN server of a stream's discovery: "host" takes the settings' port;
// "host:port" (the form the NAT detector also reads) names its own port. A
// port text that is not a number from 1 to 65535 leaves the settings' port.
void take_stun_server(const settings& s, stream_allocation_info& a) {
  a.stun = s.stun_server;
  a.stun_port = s.stun_port;
  const size_t colon = a.stun.find(':');
  if (colon == std::string::npos) return;
  const std::string port_text = a.stun.substr(colon + 1);
  // The host is cut off before the port is checked, so "host:70000" still yields "host", together
  // with the settings' port.
  a.stun.resize(colon);
  // With at most five characters, all of them digits, std::stol below can neither throw nor
  // overflow.
  if (port_text.empty() || port_text.size() > 5 ||
      port_text.find_first_not_of("0123456789") != std::string::npos)
    return;
  const long port = std::stol(port_text);
  if (port >= 1 && port <= 65535) a.stun_port = static_cast<uint16_t>(port);
}

// RTCP is waited for only on a line that has an RTCP service. A stored result counts even if it is
// a failure, so a failed discovery does not hold up the call.
bool stream_is_ready(const media_stream& s) { return s.rtp_info && (s.rtcp_info || !s.rtcp_service); }

int32_t stream_media_type(const media_stream& s) { return s.allocation.media ? s.allocation.media->media_type : 0; }

// Returns the first match as a pointer borrowed from `list`, or null. Null entries are skipped.
const media_info* find_same(const media_info_list& list, const media_info& m) {
  for (const auto& e : list)
    if (e && same_media(*e, m)) return e.get();
  return nullptr;
}

}  // namespace

// Audio and video match by type alone, so a list is treated as having one of each. Custom media
// (3) must also share a name, compared without case: "Board" and "board" are the same media.
bool same_media(const media_info& a, const media_info& b) {
  if (a.media_type != b.media_type) return false;
  if (a.media_type != 3) return true;
  const auto* ca = dynamic_cast<const custom_media_info*>(&a);
  const auto* cb = dynamic_cast<const custom_media_info*>(&b);
  return ca && cb && strcasecmp(ca->name.c_str(), cb->name.c_str()) == 0;
}

// `end_time` is initialised from `start_time`, so `start_time` has to be declared first in the
// class.
session_system::session_system(session_create_info_ptr info, kcl::smx::event_queue& q)
    : stats(callstat_create()),
      create_info(std::move(info)),
      queue(q),
      make_stream(make_default_stream),
      start_time(static_cast<int64_t>(std::time(nullptr))),
      end_time(start_time) {}

session_system::session_system(session_create_info_ptr info, kcl::smx::event_queue& q,
                               const media_connection_list& offer, const korvi_extension_helper& params,
                               const korvi_extension_helper& headers, const std::string& user_agent)
    : session_system(std::move(info), q) {
  // The offer is kept as the peer's media. create_pending_streams() hands it to the new lines, and
  // remove_unmatched_streams() later checks the lines against it.
  peer_media = std::make_shared<session_event_mid_session>(offer, params, headers);
  peer_user_agent = user_agent;
  old_peer = is_old_peer_version(user_agent);
  standard_peer = is_standard_peer(user_agent);
}

session_system::~session_system() {
  callstat_destroy(stats);
  // The players were built on an audio line's channel, so they go before the lines are destroyed.
  sound_board_player.reset();
  sound_track_player.reset();
  signalling.reset();
  // Lines are destroyed directly and not through destroy_stream(), which would post events to the
  // queue for a session that is going away.
  for (auto& s : streams) s->destroy();
  if (pending_update)
    for (auto& s : pending_update->streams) s->destroy();
}

void session_system::fill_st_session_create_info(tag_st_session_create_info& out) const {
  out = tag_st_session_create_info{};
  out.own_thread = create_info->own_thread ? 1 : 0;
  out.version_major = 1;
  out.version_minor = 0;
  out.protocol_handle = create_info->protocol;
  out.direction = create_info->direction;
  const std::string* texts[4] = {&create_info->local_user, &create_info->local_display, &create_info->remote_user,
                                 &create_info->remote_display};
  // Direction 1 puts the local party first, any other direction the remote one. `party_text` then
  // reads remote user, remote display, local user, local display.
  const int order_out[4] = {0, 1, 2, 3}, order_in[4] = {2, 3, 0, 1};
  const int* order = create_info->direction == 1 ? order_out : order_in;
  for (int i = 0; i < 4; ++i) out.party_text[i] = kcl::to_pod(*texts[order[i]]);
  out.callstat_handle = stats;
}

// How many tokens to ask for. Without a pending update it is one per media and at least 1. Update
// kinds 1 to 4 need none, while kinds 5 and 6 need one for each media not yet committed: with
// audio committed and audio and video wanted, the answer is 1.
int32_t session_system::allocation_count() {
  if (!pending_update) return std::max<int32_t>(1, static_cast<int32_t>(media.size()));
  const int32_t kind = get_update_kind();
  if (kind < 1 || kind > 6) KCL_RAISE("kmsdk", kSysLog, "bad update type");
  if (kind <= 4) return 0;
  // The list is rebuilt on each call, so asking twice does not double its entries.
  // create_pending_streams() makes its lines from this list.
  pending_update->media.clear();
  for (const auto& m : new_media)
    if (m && !find_same(media, *m)) pending_update->media.push_back(m);
  return static_cast<int32_t>(pending_update->media.size());
}

// Returns true when no token is needed. False means that tokens were requested, or that there was
// no signalling handle to request them through.
bool session_system::request_allocation() {
  const int32_t count = allocation_count();
  if (count == 0) return true;
  korvi_extension_helper first, second;
  second.set_param("Yes", "K-Need-Token", "");
  second.set_param(count, "K-Token-Num", "");
  st_custom_params params{};
  first.export_list(params.contents);
  second.export_list(params.headers);
  if (signalling && signalling->handle())
    st_session_allocate(signalling->handle(), &params);
  else
    kcl_log_error("kmsdk", kSysLog, "%s", "no signalling service for the allocation");
  return false;
}

void session_system::set_allocation_info(const std::vector<std::string>& tokens, const std::string& user_agent,
                                         bool pstn) {
  if (!user_agent.empty()) peer_user_agent = peer_name_of(user_agent, peer_user_agent);
  old_peer = is_old_peer_version(peer_user_agent);
  // Once take_peer_evidence() has set `copy_evidence`, a later call cannot make the peer standard
  // again, whatever its name says.
  standard_peer = !copy_evidence && is_standard_peer(peer_user_agent);
  relay_tokens = tokens;
  pstn_peer = pstn;
}

void session_system::take_peer_evidence(const session_update_info& peer) {
  if (!standard_peer) return;
  const std::string named = peer_name_of(peer_user_agent, peer.agent);
  // The peer stays standard only if its name still says so and its headers carry no program
  // headers. Either sign alone is enough to change the verdict.
  if (is_standard_peer(named) && !has_program_headers(peer.headers)) return;
  kcl_log_info("kmsdk", kSysLog, "the peer is a copy of this program (%s)", named.c_str());
  // The stored name changes only when the new name gave the peer away; when the headers did, the
  // old name stays.
  if (!is_standard_peer(named)) peer_user_agent = named;
  copy_evidence = true;
  standard_peer = false;
  // Each line took its own copy of the flag when it was created, so existing lines, including
  // those of a pending update, have to be corrected one by one.
  for (const auto& s : streams) s->allocation.standard_peer = false;
  if (pending_update)
    for (const auto& s : pending_update->streams) s->allocation.standard_peer = false;
}

// Kinds 5 and 6 build the added lines in the update's own list, with no peer description yet, and
// commit_media() moves them into the call later. Kind 0 builds the call's first lines against the
// peer's offer, if there is one. Other kinds create nothing.
void session_system::create_pending_streams() {
  const int32_t kind = get_update_kind();
  if (kind == 5 || kind == 6)
    create_streams(pending_update->streams, pending_update->media, nullptr);
  else if (kind == 0)
    create_streams(streams, media, peer_media.get());
}

void session_system::create_streams(std::vector<media_stream_ptr>& target, const media_info_list& list,
                                    const session_update_info* peer) {
  size_t next_token = 0;
  for (const auto& m : list) {
    if (!m) continue;
    const bool exists = std::any_of(target.begin(), target.end(),
                                    [&](const media_stream_ptr& s) { return stream_media_type(*s) == m->media_type; });
    // A type that already has a line is skipped without using a token, so the function can be
    // called again on a partly filled list.
    if (exists) continue;
    const std::string token = next_token < relay_tokens.size() ? relay_tokens[next_token] : std::string();
    // The token counts as used even if the line then fails. With tokens A and B and two new media,
    // the second gets B whether or not the first was created. Media beyond the last token get an
    // empty one.
    ++next_token;
    try {
      if (auto s = create_stream(m, token, peer)) target.push_back(std::move(s));
    } catch (const std::exception&) {
      kcl_log_error("kmsdk", kSysLog, "unable to create the stream: type=[%d]", m->media_type);
    }
  }
}

media_stream_ptr session_system::create_stream(const media_info_ptr& m, const std::string& token,
                                               const session_update_info* peer) {
  const settings& s = create_info->values;
  stream_allocation_info a;
  a.relay = s.turn_server;
  a.relay_port = static_cast<uint16_t>(s.turn_server_port);
  take_stun_server(s, a);
  a.local_ip = create_info->local_ip;
  a.nat_type = create_info->nat_type;
  a.force_relay = s.force_relay != 0;
  a.token = token;
  a.old_peer = old_peer;
  a.standard_peer = standard_peer;
  a.end_point_type = pstn_peer ? 0 : 1;
  a.caller = create_info->direction == 1;
  a.media = m;
  // This points into `create_info`, so `create_info` must stay in place for as long as a line uses
  // its settings.
  a.session_settings = &create_info->values;
  a.stats = stats;
  kcl_log_info("kmsdk", kSysLog,
               "stream allocation info: type=[%d], relay=[%s], relay_port=[%d], token=[%s], stun=[%s], "
               "stun_port=[%d], local_ip=[%s], nat_type=[%d], force_relay=[%d], old_peer=[%d], "
               "end_point_type=[%d], caller=[%d]",
               m->media_type, a.relay.c_str(), a.relay_port, a.token.c_str(), a.stun.c_str(), a.stun_port,
               a.local_ip.c_str(), a.nat_type, a.force_relay, a.old_peer, a.end_point_type, a.caller);
  // Checked before `make_stream` is called, so a replaced factory sees only types 1 to 3.
  if (m->media_type < 1 || m->media_type > 3) {
    kcl_log_error("kmsdk", kSysLog, "%s", "Invalid stream media type");
    return nullptr;
  }
  media_stream_ptr stream = make_stream(queue, a, second_query());
  if (!stream) return nullptr;
  // The peer's entry is the one of the line's media type.
  const media_connection_info probe(stream->connection_media_type());
  media_connection_info_ptr peer_entry = peer ? find_connection_info(*peer, probe) : nullptr;
  // Discovery starts at once, and its results are stored by update_stream_connection_info(). The
  // peer entry is null when there is no peer description or it has no matching media.
  stream->start_local_discovery(peer_entry.get(), s.p2p_disco_timeout);
  return stream;
}

// Compares addresses and never reads through `stream`, so callbacks can ask about a line that has
// already been removed. The lines of a pending update count only for kinds 5 and 6.
bool session_system::owns_stream(const media_stream* stream) const {
  auto has = [stream](const std::vector<media_stream_ptr>& v) {
    return std::any_of(v.begin(), v.end(), [stream](const media_stream_ptr& s) { return s.get() == stream; });
  };
  if (has(streams)) return true;
  const int32_t kind = get_update_kind();
  return (kind == 5 || kind == 6) && has(pending_update->streams);
}

void session_system::update_stream_connection_info(bool rtp, const media_stream_ptr& stream,
                                                   const stream_connection_info& info) {
  if (!stream || !owns_stream(stream.get())) return;
  if (rtp) {
    // The result is stored before it is judged, so a failed line also becomes ready.
    // verify_stream_connection_info() later removes lines whose RTP result has no parameters.
    stream->rtp_info = info;
    if (info.result != 0) {
      const int32_t type = stream_media_type(*stream);
      report_info(type == 1 ? 24 : type == 2 ? 25 : 26);
    }
  } else {
    stream->rtcp_info = info;
  }
}

// Kinds 1 to 4 add no lines and are ready at once. Kinds 5 and 6 wait only for the update's new
// lines, otherwise the call's own are checked. An empty list is ready, and `first_not_ready` is
// written only when the result is false.
bool session_system::streams_ready(media_stream_ptr* first_not_ready) const {
  const int32_t kind = get_update_kind();
  if (kind >= 1 && kind <= 4) return true;
  const auto& checked = (kind == 5 || kind == 6) ? pending_update->streams : streams;
  for (const auto& s : checked) {
    if (!stream_is_ready(*s)) {
      if (first_not_ready) *first_not_ready = s;
      return false;
    }
  }
  return true;
}

void session_system::verify_stream_connection_info() {
  if (pending_update) return;
  for (size_t i = 0; i < streams.size();) {
    const media_stream& s = *streams[i];
    if (s.rtp_info && s.rtp_info->params.size() > 0) {
      ++i;
      continue;
    }
    kcl_log_info("kmsdk", kSysLog, "%s", "no connection for this media");
    // The error is posted before the line is destroyed, because `s` refers to that line and its
    // type is still needed. The index stays put afterwards, since the next line moves into this
    // place.
    queue.post(fsm::event::media_error(stream_media_type(s), 4));
    destroy_stream(i);
  }
}

void session_system::get_local_connection_list(media_connection_list& out) const {
  out.entries.clear();
  for (const auto& s : streams) {
    auto info = s->get_local_connection_info();
    if (!info) continue;
    // The upload limit from the settings replaces whatever bandwidth the line gave.
    info->bandwidth = create_info->values.upload_bw;
    out.entries.push_back(info);
  }
}

void session_system::to_peer_view(media_connection_list& list, const session_update_info* offer) const {
  // Peers that are not standard get the list with its sides flipped. For a standard peer only the
  // modes change, each worked out from the matching entry of its offer; without an offer the list
  // stays as it is.
  if (!standard_peer) {
    flip_connection_side(list);
    return;
  }
  if (!offer) return;
  for (auto& e : list.entries) {
    if (auto peer = find_connection_info(*offer, *e)) e->mode = standard_connection_mode(peer->mode, e->mode);
  }
}

// A media that receives (direction 2 or 4) without render devices plays on
// the defaults of its kind; an audio media that sends (3 or 4) without
// capture devices records from the audio defaults.
bool session_system::fill_default_devices(media_info& m) const {
  const bool receives = m.direction == 2 || m.direction == 4;
  const bool sends = m.direction == 3 || m.direction == 4;
  bool filled = false;
  // An empty default list fills nothing, so the result is true only if the description really
  // changed. Callers use that to decide whether their copy is needed.
  if (m.media_type == 2 && receives && m.render_devices.empty() && !video_render_devices.empty()) {
    m.render_devices = video_render_devices;
    filled = true;
  }
  if (m.media_type == 1 && receives && m.render_devices.empty() && !audio_render_devices.empty()) {
    m.render_devices = audio_render_devices;
    filled = true;
  }
  if (m.media_type == 1 && sends && m.capture_devices.empty() && !audio_capture_devices.empty()) {
    m.capture_devices = audio_capture_devices;
    filled = true;
  }
  return filled;
}

void session_system::set_desired_media(const media_info_list& list) {
  new_media.clear();
  for (const auto& m : list) {
    media_info_ptr copy;
    if (m && m->media_type == 1) copy = std::make_shared<audio_media_info>();
    if (m && m->media_type == 2) copy = std::make_shared<video_media_info>();
    if (copy) *copy = *m;  // the description; its kind stays the copy's
    // The copy is used only when defaults were filled in, so the application's own object is never
    // altered. Otherwise the original goes in, which also covers custom media and null entries.
    new_media.push_back(copy && fill_default_devices(*copy) ? copy : m);
  }
  media_committed = false;
}

void session_system::set_media(bool enable, const media_info_ptr& m) {
  if (!m) return;
  if (media_committed) {
    // The first change after a commit starts from the committed media, and later changes add to it
    // until the next commit. Without this step, enabling video could lose the audio already in the
    // call.
    new_media = media;
    media_committed = false;
  }
  if (!enable) {
    auto it = std::find_if(new_media.begin(), new_media.end(),
                           [&](const media_info_ptr& e) { return e && same_media(*e, *m); });
    if (it != new_media.end()) new_media.erase(it);
    return;
  }
  if (m->media_type == 2) {
    // The cast trusts `media_type`: an entry marked 2 must really be a video_media_info. Defaults
    // go into a copy so that the caller's object stays unchanged.
    auto copy = std::make_shared<video_media_info>(*static_cast<const video_media_info*>(m.get()));
    fill_default_devices(*copy);
    put_media_info(new_media, copy);
  } else if (m->media_type == 1) {
    auto copy = std::make_shared<audio_media_info>(*static_cast<const audio_media_info*>(m.get()));
    fill_default_devices(*copy);
    put_media_info(new_media, copy);
  } else {
    put_media_info(new_media, m);
  }
}

// Makes `new_media` the call's media. New lines first take the place of old ones of their type,
// then each line is matched with the wanted media and, during an update, with the peer's
// description. Lines that fail either test are destroyed.
void session_system::commit_media() {
  kcl_log_info("kmsdk", kSysLog, "%s", "enter");
  if (media_committed) {
    kcl_log_info("kmsdk", kSysLog, "%s", "media already commited");
    return;
  }
  if (pending_update) {
    for (const auto& incoming : pending_update->streams) {
      for (size_t i = 0; i < streams.size();) {
        if (stream_media_type(*streams[i]) == stream_media_type(*incoming))
          destroy_stream(i);
        else
          ++i;
      }
    }
    // The new lines join only after the old ones of their type are gone, so the loop above cannot
    // destroy them. They then pass the same checks as the others.
    for (auto& s : pending_update->streams) streams.push_back(std::move(s));
    pending_update->streams.clear();
  }
  for (size_t i = 0; i < streams.size();) {
    media_stream& s = *streams[i];
    const media_info_ptr* match = nullptr;
    // There is no early exit, so the last matching entry wins. `match` points into `new_media`,
    // which must not change while the loop runs.
    for (const auto& m : new_media)
      if (m && s.allocation.media && same_media(*m, *s.allocation.media)) match = &m;
    if (!match || (pending_update && !s.update_media(pending_update->update))) {
      destroy_stream(i);
      continue;
    }
    s.update_stream_media(*match);
    ++i;
  }
  media = new_media;
  if (pending_update) peer_media = std::make_shared<session_event_mid_session>(pending_update->update);
  media_committed = true;
  kcl_log_info("kmsdk", kSysLog, "%s", "exit");
}

void session_system::follow_peer_addresses(const session_update_info& accepted) {
  for (const auto& s : streams) s->follow_peer_address(accepted);
}

// Works once per session; later calls return at once. Without a peer description every line is
// removed.
void session_system::remove_unmatched_streams() {
  if (unmatched_removed) return;
  for (size_t i = 0; i < streams.size();) {
    if (!peer_media || !streams[i]->update_media(*peer_media))
      destroy_stream(i);
    else
      ++i;
  }
  unmatched_removed = true;
}

void session_system::start_streams(bool resume) {
  if (held_by_peer || held_locally) return;
  media_stream_ptr video, audio;
  for (const auto& s : streams) {
    // Lines not yet connected are passed over, as are those already running and not held, so this
    // can be called again whenever another line connects.
    if (!s->connected || (s->started && !s->held)) continue;
    const media_info* entry = s->allocation.media ? find_same(media, *s->allocation.media) : nullptr;
    if (!entry) continue;
    const int32_t type = stream_media_type(*s);
    // The line is given the committed object itself, so it starts with the devices and direction
    // of the last commit. find_same() returns a bare pointer, so the loop looks up the shared one.
    for (const auto& m : media)
      if (m.get() == entry) s->allocation.media = m;
    try {
      if (resume)
        s->resume_media();
      else
        s->start_media();
      report_info(type == 2 ? 49 : 50);
      (type == 2 ? video : audio) = s;
    } catch (const std::exception&) {
      // A failure is reported for this line alone, and the others still get their turn. Video uses
      // 49 and 8, other types 50 and 7.
      report_info(type == 2 ? 8 : 7);
    }
  }
  // Lip synchronisation joins the started video line to the audio line's
  // channel; the video line does it when it starts with an audio peer.
  (void)video;
  // The audio line's channel has the sound devices open now.
  if (audio) ring_devices.clear();
}

void session_system::destroy_stream(size_t position) {
  if (position >= streams.size()) return;
  // This copy keeps the line alive once it has left the list. It is removed before destroy(), so
  // callbacks arriving meanwhile no longer pass owns_stream().
  media_stream_ptr s = streams[position];
  streams.erase(streams.begin() + static_cast<std::ptrdiff_t>(position));
  s->destroy();
  fsm::event::stream_destroyed e;
  e.stream = s;
  queue.post(e);
}

void session_system::destroy_stream(const media_stream_ptr& stream) {
  auto it = std::find(streams.begin(), streams.end(), stream);
  if (it != streams.end()) destroy_stream(static_cast<size_t>(it - streams.begin()));
}

// Without a handler the report is dropped, not kept for later.
void session_system::report(int32_t code, const kcl::smx::event& record) const {
  if (on_report) on_report(code, record);
}

void session_system::report_info(int32_t code) const {
  fsm::event::notify_session_info e;
  e.code = code;
  report(cb_session_info, e);
}

void session_system::report_state(int32_t state) const {
  fsm::event::notify_session_state e;
  e.state = state;
  report(cb_session_state, e);
}

}  // namespace kmsdk
