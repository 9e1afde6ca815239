// The audio line's codec choice: engine capabilities filtered by the
// settings, packet sizes, the preference order and the peer's codecs.
#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <string>
#include <tuple>

#include "kcl/log.h"
#include "kcl/text.h"
#include "kmsdk/audio_stream.h"
#include "kmsdk/settings.h"

namespace kmsdk {
namespace {

constexpr const char* kCodecsContext = "kmsdk::audio_stream";

// Milliseconds of `samples` at `freq` Hz (0 for no clock rate).
int packet_ms(int samples, int freq) { return freq > 0 ? static_cast<int>(samples * 1000.0 / freq) : 0; }

bool size_allowed(const rmc_audio_size_entry& e, int size) {
  return e.is_range ? e.value <= size && e.max >= size : e.value == size;
}

// A dynamic type is known by its name and clock rate (speex at 8 and 16 kHz
// are two codecs), a static one by its number.
bool same_dynamic_codec(const media_codec& peer, const audio_codec& local) {
  const auto* a = dynamic_cast<const audio_codec*>(&peer);
  return a && kcl::to_upper(peer.name()) == kcl::to_upper(local.name()) &&
         (a->desc.freq == 0 || a->desc.freq == local.desc.freq);
}

bool on_peer_list(const codec_list& peer, const media_codec& c) {
  if (c.payload_type() > 96) {
    const auto& local = static_cast<const audio_codec&>(c);
    return std::any_of(peer.codecs.begin(), peer.codecs.end(),
                       [&](const media_codec_ptr& p) { return same_dynamic_codec(*p, local); });
  }
  return find_codec_by_payload_type(peer, c.payload_type()) != peer.codecs.end();
}

// Named events and comfort noise travel beside a voice codec; neither is
// ever a call's voice.
bool is_voice_codec(const media_codec& c) {
  const std::string upper = kcl::to_upper(c.name());
  return upper != "TELEPHONE-EVENT" && upper != "CN";
}

bool is_telephone_event(const media_codec& c) { return kcl::to_upper(c.name()) == "TELEPHONE-EVENT"; }

// The receive codecs as an answer to the peer's codecs: each dynamic codec
// under the peer's number for it. Telephone events run at the clock of the
// voice they go with, so they take the peer's rate when the peer has none at
// their own.
void answer_peer_numbers(codec_list& rcv, const codec_list& peer) {
  if (peer.codecs.empty()) return;
  for (const auto& c : rcv.codecs) {
    auto& local = static_cast<audio_codec&>(*c);
    if (!is_telephone_event(local)) continue;
    const auto same_rate = std::find_if(peer.codecs.begin(), peer.codecs.end(),
                                        [&](const media_codec_ptr& p) { return same_dynamic_codec(*p, local); });
    if (same_rate != peer.codecs.end()) continue;
    for (const auto& p : peer.codecs) {
      const auto* pa = dynamic_cast<const audio_codec*>(p.get());
      if (pa && pa->desc.freq > 0 && is_telephone_event(*p)) {
        local.desc.freq = pa->desc.freq;
        break;
      }
    }
  }
  number_as_offered(rcv, peer, [&](const media_codec& c) -> media_codec_ptr {
    const auto& local = static_cast<const audio_codec&>(c);
    for (const auto& p : peer.codecs) {
      if (p->payload_type() >= 96 && same_dynamic_codec(*p, local)) return p;
    }
    return nullptr;
  });
}

// The format parameters of a Speex codec (RFC 5574) sent at `rate` bit/s:
// constant bit rate, in the mode of that rate (the highest whose rate it
// reaches: narrow-band modes 1 to 7, wide-band qualities 0 to 10), and any
// mode received, as the decoder reads every one.
std::string speex_parameters(int freq, int rate) {
  static const int narrow[] = {0, 2150, 5950, 8000, 11000, 15000, 18200, 24600};
  static const int wide[] = {3950, 5750, 7750, 9800, 12800, 16800, 20600, 23800, 27800, 34200, 42200};
  const bool is_wide = freq == 16000;
  const int* table = is_wide ? wide : narrow;
  const int count = is_wide ? std::size(wide) : std::size(narrow);
  int mode = is_wide ? 0 : 1;
  for (int m = mode; m < count; ++m) {
    if (table[m] <= rate) mode = m;
  }
  return "mode=\"" + std::to_string(mode) + ",any\";vbr=off";
}

// The longest packet a standard agent is sent: what its `ptime` (the packet
// time it asks for) and `maxptime` (the longest it takes) allow, the lower of
// the two when it gives both, else 20 ms. A receiver that announces neither
// reads the default packetization of RFC 3551 (one 20 ms frame) and may play
// only the first frame of a longer packet.
int standard_packet_limit_ms(const media_connection_info& peer) {
  constexpr int kDefaultPacketMs = 20;
  const int wanted = peer.ptime > 0 ? peer.ptime : 0;
  const int most = peer.max_ptime > 0 ? peer.max_ptime : 0;
  if (wanted && most) return std::min(wanted, most);
  if (wanted || most) return wanted ? wanted : most;
  return kDefaultPacketMs;
}

// Comfort noise the voice engine can send beside a voice codec of `freq`:
// at the voice's clock rate, under the payload type the engine gives it (13
// in narrow band, 105 in wide band).
bool is_comfort_noise_sent_at(const media_codec& c, int freq) {
  const auto* a = dynamic_cast<const audio_codec*>(&c);
  return a && kcl::to_upper(c.name()) == "CN" && a->desc.freq == freq && c.payload_type() == (freq == 16000 ? 105 : 13);
}

// A codec entry of the peer's description that names `local`: a dynamic one
// by name and clock rate, a static one by its number.
bool on_peer_description(const codec_list& peer, const audio_codec& local) {
  if (local.base_payload_type() >= 96) {
    return std::any_of(peer.codecs.begin(), peer.codecs.end(),
                       [&](const media_codec_ptr& p) { return same_dynamic_codec(*p, local); });
  }
  return find_codec_by_payload_type(peer, local.base_payload_type()) != peer.codecs.end();
}

// The Annex B (G.729) or Annex A (G.723.1) silence frames the peer refuses
// with "annexb=no" or "annexa=no" on the codec's entry; `peer_entry` may be
// null.
bool silence_annex_refused(int payload_type, const media_codec* peer_entry) {
  if (!peer_entry) return false;
  if (payload_type == 18) return !is_fmtp_param_enabled(peer_entry->format_parameters(), "annexb");
  if (payload_type == 4) return !is_fmtp_param_enabled(peer_entry->format_parameters(), "annexa");
  return false;
}

// An answer to a standard agent lists only what its offer listed, and says
// for G.729 what the offer said of Annex B: both sides then send what both
// descriptions allow. Without a voice codec in common the list stays whole.
void answer_only_offered(codec_list& rcv, const codec_list& peer) {
  const auto offered = [&](const media_codec_ptr& c) {
    return on_peer_description(peer, static_cast<const audio_codec&>(*c));
  };
  const bool shared_voice = std::any_of(rcv.codecs.begin(), rcv.codecs.end(), [&](const media_codec_ptr& c) {
    return is_voice_codec(*c) && offered(c);
  });
  if (!shared_voice) return;
  std::erase_if(rcv.codecs, [&](const media_codec_ptr& c) { return !offered(c); });
  for (const auto& c : rcv.codecs) {
    const int type = c->base_payload_type();
    const auto entry = find_codec_by_payload_type(peer, type);
    if (entry != peer.codecs.end() && silence_annex_refused(type, entry->get()))
      c->set_format_parameters(type == 18 ? "annexb=no" : "annexa=no");
  }
}

void log_codecs(const char* title, const codec_list& list) {
  kcl_log_info("kmsdk", kCodecsContext, "%s", title);
  for (const auto& c : list.codecs) {
    const auto& a = static_cast<const audio_codec&>(*c);
    kcl_log_info("kmsdk", kCodecsContext, "name=[%s], id=[%d], freq=[%d], ptime=[%d], channels=[%d]", a.name().c_str(),
                 a.base_payload_type(), a.desc.freq, a.desc.ptime, a.desc.channels);
  }
}

}  // namespace

bool is_fmtp_param_enabled(const std::string& fmtp, const std::string& name) {
  const std::string wanted = kcl::to_lower(name);
  std::string token;
  int pos = 0;
  while ((pos = kcl::next_token(token, fmtp, pos, " :=")) != -1) {
    if (kcl::to_lower(token) != wanted) continue;
    std::string value;
    if (kcl::next_token(value, fmtp, pos, " \r\n\t") == -1 && value.empty()) return true;
    return kcl::to_lower(value) != "no";
  }
  return true;
}

void audio_stream::get_codec_priority_map(codec_priority_map& map) const {
  const settings* s = allocation.session_settings;
  const int row = allocation.end_point_type ? 0 : (s && s->profile == 1 ? 2 : 4);
  kcl_log_info("kmsdk", kCodecsContext, "rcv codec map used = [%d]", row);
  static const std::vector<int> computer = {98, 106, 18, 0, 8, 100, 97, 13, 105, 101};
  static const std::vector<int> phone = {103, 18, 97, 98, 0, 8, 13, 105, 101};
  const auto& types = row == 0 ? computer : phone;
  for (size_t i = 0; i < types.size(); ++i) map[types[i]] = static_cast<int32_t>(i);
}

media_codec_ptr audio_stream::codec_from_capability(const rmc_audio_codec_capability& cap, int limit_ms,
                                                    int payload_type) {
  const rmc_audio_codec_info& info = cap.codec;
  const int count = std::clamp(cap.packet_size_count, 0, 20);
  int size = info.pacsize;
  if (payload_type == 97) {
    for (int i = 0; i < count; ++i) {
      if (size_allowed(cap.packet_sizes[i], 320)) {
        size = 320;
        break;
      }
    }
  }
  if (limit_ms != 0 && packet_ms(size, info.plfreq) > limit_ms) {
    size = info.pacsize;
    for (int i = 0; i < count; ++i) {
      const rmc_audio_size_entry& e = cap.packet_sizes[i];
      if (e.is_range) continue;
      const int ms = packet_ms(e.value, info.plfreq);
      if (ms >= 1 && ms < limit_ms) size = e.value;
    }
  }
  const std::string name(info.plname, strnlen(info.plname, sizeof info.plname));
  return std::make_shared<audio_codec>(name, payload_type, payload_type, info.plfreq, info.channels, size, info.rate,
                                       cap);
}

const std::vector<rmc_audio_codec_capability>& audio_stream::codec_capabilities() {
  if (!capabilities_read_ && channel_) {
    // Each query is a round trip to the audio service's thread; the engine's
    // set does not change while the channel lives.
    const int count = rmc_audio_count_codecs(channel_->handle());
    for (int i = 0; i < count; ++i) {
      rmc_audio_codec_capability cap{};
      if (rmc_audio_get_codec_capability(channel_->handle(), i, &cap)) capabilities_.push_back(cap);
    }
    capabilities_read_ = true;
  }
  return capabilities_;
}

void audio_stream::get_supported_codecs(codec_list& list, int limit_ms) {
  if (!channel_) return;
  codec_priority_map priority;
  get_codec_priority_map(priority);
  const settings fallback;
  const settings& s = allocation.session_settings ? *allocation.session_settings : fallback;
  for (const rmc_audio_codec_capability& cap : codec_capabilities()) {
    const std::string name(cap.codec.plname, strnlen(cap.codec.plname, sizeof cap.codec.plname));
    if (!find_audio_codec(s, name, cap.codec.pltype, cap.codec.plfreq)) continue;
    const int pt = audio_codec_payload_type(s, name, cap.codec.plfreq);
    if (pt == -1) continue;
    list.codecs.push_back(codec_from_capability(cap, limit_ms, pt));
  }
  const codec_list& peer = negotiated.codecs;
  // The voice codecs the peer has come first, then its events and noise,
  // then the rest; with no voice codec in common the voice codecs lead.
  const bool shared_voice = std::any_of(list.codecs.begin(), list.codecs.end(), [&](const media_codec_ptr& c) {
    return is_voice_codec(*c) && on_peer_list(peer, *c);
  });
  auto rank = [&](const media_codec_ptr& c) {
    const auto it = priority.find(c->base_payload_type());
    return std::make_tuple(shared_voice && !on_peer_list(peer, *c) ? 1 : 0, is_voice_codec(*c) ? 0 : 1,
                           it == priority.end() ? INT32_MAX : it->second);
  };
  std::stable_sort(list.codecs.begin(), list.codecs.end(),
                   [&](const media_codec_ptr& a, const media_codec_ptr& b) { return rank(a) < rank(b); });
}

void audio_stream::configure_rcv_codecs() {
  rcv_codecs.codecs.clear();
  const settings fallback;
  const settings& s = allocation.session_settings ? *allocation.session_settings : fallback;
  if (is_tcp_connection()) {
    max_ptime = s.audio_tcp_maxptime;
    ptime = s.audio_tcp_ptime;
  } else {
    max_ptime = s.audio_udp_maxptime;
    ptime = s.audio_udp_ptime;
  }
  if (ptime == 0 && s.profile == 1 && !allocation.end_point_type) ptime = 30;
  get_supported_codecs(rcv_codecs, max_ptime);
  for (const auto& c : rcv_codecs.codecs) {
    const auto& a = static_cast<const audio_codec&>(*c);
    if (kcl::to_upper(a.name()) == "SPEEX") c->set_format_parameters(speex_parameters(a.desc.freq, a.desc.rate));
  }
  answer_peer_numbers(rcv_codecs, negotiated.codecs);
  if (allocation.standard_peer && !negotiated.codecs.codecs.empty()) answer_only_offered(rcv_codecs, negotiated.codecs);
  if (max_ptime != 0 && static_cast<uint32_t>(max_ptime) < static_cast<uint32_t>(ptime)) ptime = max_ptime;
  log_codecs("List of rcv audio codecs:", rcv_codecs);
}

void audio_stream::configure_send_codecs(const media_connection_info& peer) {
  send_codecs.codecs.clear();
  codec_list supported;
  // Two copies of the program send each other Speex narrow band two frames
  // to a packet, which both read whatever the SDP says; a standard agent gets
  // the packet time its description allows.
  get_supported_codecs(supported, allocation.standard_peer ? standard_packet_limit_ms(peer) : peer.max_ptime);
  const settings fallback;
  const settings& s = allocation.session_settings ? *allocation.session_settings : fallback;
  media_codec_ptr first;
  media_codec_ptr first_peer;
  bool noise = false;
  for (const auto& c : supported.codecs) {
    const auto& local = static_cast<const audio_codec&>(*c);
    media_codec_ptr match;
    if (c->payload_type() > 96) {
      const std::string upper = kcl::to_upper(c->name());
      for (const auto& p : peer.codecs.codecs) {
        const auto* pa = dynamic_cast<const audio_codec*>(p.get());
        if (pa && kcl::to_upper(p->name()) == upper && pa->desc.freq == local.desc.freq) {
          match = p;
          break;
        }
      }
    } else {
      const auto it = find_codec_by_payload_type(peer.codecs, c->payload_type());
      if (it != peer.codecs.codecs.end()) match = *it;
    }
    if (!match) continue;
    const bool comfort_noise = c->base_payload_type() == 13 || c->base_payload_type() == 105;
    if (comfort_noise) {
      if (!s.rtp_enable_vad) continue;
      c->set_payload_type(match->payload_type());
      send_codecs.codecs.push_back(c);
      noise = true;
      continue;
    }
    c->set_payload_type(match->payload_type());
    send_codecs.codecs.push_back(c);
    if (!first && is_voice_codec(*c)) {
      first = c;
      first_peer = match;
    }
  }
  // The first entry is the one sent: without a voice codec in common there
  // is nothing to send.
  if (!first) {
    send_codecs.codecs.clear();
  } else if (send_codecs.codecs.front() != first) {
    std::erase(send_codecs.codecs, first);
    send_codecs.codecs.insert(send_codecs.codecs.begin(), first);
  }
  if (first && channel_) {
    // The voice engine sends the silence its DTX finds as comfort noise: only
    // where the peer takes comfort noise at the voice's clock rate under the
    // number the engine sends it with, or the silence would go under a
    // payload type the answer does not list. Without it the voice codec keeps
    // its packets through silence.
    const int freq = static_cast<const audio_codec&>(*first).desc.freq;
    const bool noise_at_rate =
        noise && std::any_of(send_codecs.codecs.begin(), send_codecs.codecs.end(),
                             [&](const media_codec_ptr& c) { return is_comfort_noise_sent_at(*c, freq); });
    // The engine's VAD is a codec's own annex where it has one (bit 0 of the
    // class: the codec's silence frames; bit 1: the engine's comfort noise
    // beside it). A peer that refuses the annex ("annexb=no" for G.729,
    // "annexa=no" for G.723.1) gets neither: its codec keeps its packets
    // through silence.
    const int flags = static_cast<const audio_codec&>(*first).capability.codec_class;
    const bool refused = silence_annex_refused(first->payload_type(), first_peer.get());
    silence_as_noise_ = s.rtp_enable_vad && noise_at_rate && (flags & 3) && !refused;
    rmc_audio_vad_info vad;
    vad.enabled_ = silence_as_noise_ ? s.rtp_enable_vad : 0;
    vad.mode_ = silence_as_noise_ ? s.rtp_vad_mode : 0;
    vad.disableDTX_ = silence_as_noise_ ? static_cast<uint8_t>(s.vad_flag) : 1;
    rmc_audio_set_vad_info(channel_->handle(), &vad);
  }
  log_codecs("List of send audio codecs:", send_codecs);
}

}  // namespace kmsdk
