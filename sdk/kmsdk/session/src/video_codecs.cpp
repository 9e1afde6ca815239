#include "kmsdk/video_codecs.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "kcl/exception.h"
#include "kcl/log.h"
#include "kcl/settings.h"
#include "kcl/text.h"

namespace kmsdk::video_codecs {
namespace {

constexpr const char* kVideoCodecsContext = "kmsdk::video_stream";

bool listed_by_peer(const codec_list& peer, const media_codec& c) {
  if (c.payload_type() > 96) return find_codec_by_name(peer, c.name()) != peer.codecs.end();
  return find_codec_by_payload_type(peer, c.payload_type()) != peer.codecs.end();
}

// H.264 as the engine carries it: packetization mode 1 (single NAL units
// and FU-A fragments out; STAP-A read too), constrained baseline up to level
// 3.1. A standard agent that reads no packetization mode takes mode 0, which
// forbids the fragments the engine sends.
constexpr const char* kH264Parameters = "packetization-mode=1;profile-level-id=42e01f;";

bool is_h264(const media_codec& c) { return kcl::to_upper(c.name()) == "H264"; }

// The packetization mode an H.264 fmtp names; 0 (its default) when none.
int h264_packetization_mode(const std::string& parameters) {
  korvi_extension_helper fmtp;
  fmtp.set_param(parameters, "fmtp", "");
  int mode = 0;
  return fmtp.get_int_param("fmtp", "packetization-mode", mode) ? mode : 0;
}

// The peer's entry for a codec: by name for a dynamic payload type, by
// number for a static one. Of several H.264 entries, the first in mode 1
// (the only one the engine sends), else the first.
media_codec_ptr peer_entry_for(const codec_list& peer, const media_codec& c) {
  if (c.payload_type() <= 96) {
    const auto it = find_codec_by_payload_type(peer, c.payload_type());
    return it == peer.codecs.end() ? nullptr : *it;
  }
  media_codec_ptr first;
  const std::string wanted = kcl::to_upper(c.name());
  for (const auto& p : peer.codecs) {
    if (kcl::to_upper(p->name()) != wanted) continue;
    if (!is_h264(*p)) return p;
    if (h264_packetization_mode(p->format_parameters()) == 1) return p;
    if (!first) first = p;
  }
  return first;
}

// The H.264 fmtp text `mode_1_text` with packetization mode 0 instead.
std::string in_mode_0(std::string mode_1_text) {
  constexpr std::string_view kMode1 = "packetization-mode=1";
  const size_t at = mode_1_text.find(kMode1);
  if (at != std::string::npos) mode_1_text.replace(at, kMode1.size(), "packetization-mode=0");
  return mode_1_text;
}

// An offer lists H.264 twice (RFC 6184): in mode 1 and, right after it under
// a dynamic number of its own, in mode 0, which a standard agent that reads
// single NAL units only can answer. A peer reading both answers mode 1.
void add_h264_mode_0(codec_list& rcv) {
  const auto h264 = std::find_if(rcv.codecs.begin(), rcv.codecs.end(), [](const media_codec_ptr& c) { return is_h264(*c); });
  if (h264 == rcv.codecs.end()) return;
  auto used = [&](int pt) {
    return std::any_of(rcv.codecs.begin(), rcv.codecs.end(), [pt](const media_codec_ptr& c) { return c->payload_type() == pt; });
  };
  // 125 and down: numbers no codec of the engine is known by.
  int pt = 125;
  while (pt >= 96 && used(pt)) --pt;
  if (pt < 96) return;
  auto mode_0 = std::make_shared<video_codec>(static_cast<const video_codec&>(**h264));
  mode_0->set_payload_type(pt);
  mode_0->set_format_parameters(in_mode_0(mode_0->format_parameters()));
  rcv.codecs.insert(h264 + 1, std::move(mode_0));
}

void log_video_codecs(const char* title, const codec_list& list) {
  kcl_log_info("kmsdk", kVideoCodecsContext, "%s", title);
  for (const auto& c : list.codecs) {
    kcl_log_info("kmsdk", kVideoCodecsContext, "name=[%s], id=[%d]", c->name().c_str(), c->base_payload_type());
  }
}

}  // namespace

void get_codec_priority_map(const line& l, codec_priority_map& map) {
  const int index = l.computer_peer ? 0 : (l.values.profile == 1 ? 2 : 4);
  kcl_log_info("kmsdk", kVideoCodecsContext, "rcv codec map used = [%d]", index);
  static const std::vector<int> a_computer = {123, 34, 126};
  static const std::vector<int> a_other = {123, 127, 126, 34, 130};
  static const std::vector<int> b_all = {126, 34, 130};
  const auto& row = l.values.video_engine_type != 0 ? b_all : (index == 0 ? a_computer : a_other);
  for (size_t i = 0; i < row.size(); ++i) map[row[i]] = static_cast<int32_t>(i);
}

void get_supported_codecs(const line& l, codec_list& list) {
  codec_priority_map priority;
  get_codec_priority_map(l, priority);
  if (!l.service) return;
  const int count = rmc_video_count_codecs(l.service);
  for (int i = 0; i < count; ++i) {
    rmc_video_codec_capability cap{};
    if (!rmc_video_get_codec_capability(l.service, i, &cap)) continue;
    const std::string name(cap.plname, strnlen(cap.plname, sizeof cap.plname));
    const int pt = video_codec_payload_type(l.values, name);
    if (pt == -1 || !find_video_codec(l.values, name, cap.pltype)) continue;
    list.codecs.push_back(std::make_shared<video_codec>(cap, pt));
  }
  auto rank = [&](const media_codec_ptr& c) {
    const auto it = priority.find(c->base_payload_type());
    return std::make_pair(listed_by_peer(l.negotiated, *c) ? 0 : 1, it == priority.end() ? INT32_MAX : it->second);
  };
  std::stable_sort(list.codecs.begin(), list.codecs.end(),
                   [&](const media_codec_ptr& a, const media_codec_ptr& b) { return rank(a) < rank(b); });
}

void configure_rcv_codecs(const line& l, codec_list& rcv) {
  rcv.codecs.clear();
  get_supported_codecs(l, rcv);
  kcl_log_info("kmsdk", kVideoCodecsContext, "%s", "List of rcv video codecs:");
  for (const auto& c : rcv.codecs) {
    auto& v = static_cast<video_codec&>(*c);
    v.set_format_parameters(std::string(is_h264(v) ? kH264Parameters : "") + "frame_rate=" +
                            std::to_string(v.desc.frameRate) + ";width=" + std::to_string(v.desc.width) +
                            ";height=" + std::to_string(v.desc.height) + ";");
  }
  // To an offer of H.264 in mode 0 only (single NAL units, which the engine
  // reads too) the answer takes that mode.
  const bool offered_h264 = std::any_of(l.negotiated.codecs.begin(), l.negotiated.codecs.end(),
                                        [](const media_codec_ptr& p) { return is_h264(*p); });
  const bool offered_mode_1 = std::any_of(l.negotiated.codecs.begin(), l.negotiated.codecs.end(),
                                          [](const media_codec_ptr& p) {
                                            return is_h264(*p) && h264_packetization_mode(p->format_parameters()) == 1;
                                          });
  if (offered_h264 && !offered_mode_1) {
    for (const auto& c : rcv.codecs) {
      if (is_h264(*c)) c->set_format_parameters(in_mode_0(c->format_parameters()));
    }
  }
  if (l.negotiated.codecs.empty()) add_h264_mode_0(rcv);
  // As an answer, each codec goes under the offer's number for it; of H.264
  // only an entry in the mode answered is the same codec.
  number_as_offered(rcv, l.negotiated, [&](const media_codec& c) -> media_codec_ptr {
    for (const auto& p : l.negotiated.codecs) {
      if (p->payload_type() < 96 || kcl::to_upper(p->name()) != kcl::to_upper(c.name())) continue;
      if (is_h264(c) &&
          h264_packetization_mode(p->format_parameters()) != h264_packetization_mode(c.format_parameters()))
        continue;
      return p;
    }
    return nullptr;
  });
  for (const auto& c : rcv.codecs) {
    kcl_log_info("kmsdk", kVideoCodecsContext, "name=[%s], id=[%d]", c->name().c_str(), c->base_payload_type());
  }
}

void configure_send_codecs(const line& l, const media_connection_info& peer, codec_list& send) {
  send.codecs.clear();
  codec_list supported(1);
  get_supported_codecs(l, supported);
  for (const auto& c : supported.codecs) {
    const media_codec_ptr match = peer_entry_for(peer.codecs, *c);
    if (!match) continue;
    auto& v = static_cast<video_codec&>(*c);
    v.set_payload_type(match->payload_type());
    if (!match->format_parameters().empty()) {
      v.set_format_parameters(match->format_parameters());
      korvi_extension_helper fmtp;
      fmtp.set_param(match->format_parameters(), "fmtp", "");
      auto cap = [&](const char* name, int32_t& field) {
        int value = 0;
        if (fmtp.get_int_param("fmtp", name, value) && value < field) field = value;
      };
      cap("frame_rate", v.desc.frameRate);
      cap("width", v.desc.width);
      cap("height", v.desc.height);
    }
    // A peer that reads H.264 in mode 0 only gets single NAL units: the
    // engine learns so from the codec's configuration text.
    if (is_h264(v) && h264_packetization_mode(match->format_parameters()) == 0) {
      constexpr std::string_view kMode0 = "packetization-mode=0";
      std::memset(v.desc.configParameters, 0, sizeof v.desc.configParameters);
      std::memcpy(v.desc.configParameters, kMode0.data(), kMode0.size());
      v.desc.configParameterSize = static_cast<int32_t>(kMode0.size());
    }
    send.codecs.push_back(c);
    break;
  }
  log_video_codecs("List of send video codecs:", send);
}

void get_recording_codec(const codec_list& rcv, rmc_video_codec_info& out) {
  out = rmc_video_codec_info{};
  if (rcv.codecs.empty()) KCL_RAISE("kmsdk", kVideoCodecsContext, "%s", "there no receive video codec in the list");
  kcl::settings::section s;
  kcl::settings::open_section(s, "CallService");
  kcl::string wanted;
  kcl::settings::read_string(s, "UseVideoCodecForRecording", wanted, "LSVX");
  kcl::settings::close_section(s);
  std::string name(wanted);
  if (name != "LSVX" && name != "I420") name = "LSVX";
  for (const auto& c : rcv.codecs) {
    const auto* v = dynamic_cast<const video_codec*>(c.get());
    if (!v || v->desc.name != name) continue;
    const video_codec_desc& d = v->desc;
    out.pltype = static_cast<uint8_t>(d.payload_type);
    std::strncpy(out.plname, d.name.c_str(), sizeof out.plname - 1);
    out.bitRate = d.bitRate;
    out.maxBitRate = d.maxBitRate;
    out.frameRate = static_cast<uint8_t>(d.frameRate);
    out.height = static_cast<uint16_t>(d.height);
    out.width = static_cast<uint16_t>(d.width);
    out.quality = static_cast<int8_t>(d.quality);
    out.codecSpecific = static_cast<int8_t>(d.codecSpecific);
    out.configParameterSize = static_cast<uint8_t>(d.configParameterSize);
    std::memcpy(out.configParameters, d.configParameters, sizeof out.configParameters);
    return;
  }
  KCL_RAISE("kmsdk", kVideoCodecsContext, "%s", "could not find recording codec format");
}

}  // namespace kmsdk::video_codecs
