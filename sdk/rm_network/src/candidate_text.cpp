// Candidate texts: the local component list from the engine's candidates and
// the remote candidates from the peer's list.
#include "rm_network/system.h"
#include "common.h"

#include <charconv>
#include <cstring>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "kcl/log.h"

namespace rm_network {
namespace {

constexpr const char* kBuildFn =
    "void rm_network::system::build_component_list(const P2PCEConnectInfoList*, rm_network::comp_info&)";
constexpr const char* kRemoteFn =
    "bool rm_network::system::set_remote_component_list(const rm_network::comp_info&, int)";
constexpr const char* kDecodeFn = "void rm_network::system::decode_component(rm_network::ice_comp_info&, const char*)";
constexpr const char* kAddFn =
    "void rm_network::system::add_component(P2PCEConnectInfoList&, const rm_network::ice_comp_info*, "
    "P2PCEChannelType, RelayRequestType)";

// A decimal number from the start of `s` (leading digits only; no digits
// read 0), capped so that a long run of digits cannot overflow.
uint64_t leading_number(std::string_view s) {
  uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return value;
  }
  return value;
}

// Walks a text field by field: a field ends at the next blank, and the
// blanks after it are skipped.
class fields {
 public:
  explicit fields(std::string_view text) : text_(text) {}
  // The next field when a blank follows it; nothing when the text ends
  // first. Fields are a few characters long: a plain walk finds their ends.
  bool next_followed_by_blank(std::string_view& field) {
    size_t blank = pos_;
    while (blank < text_.size() && text_[blank] != ' ') ++blank;
    if (blank == text_.size()) return false;
    field = text_.substr(pos_, blank - pos_);
    pos_ = blank + 1;
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
    return true;
  }
  // The rest up to the next blank or the end.
  std::string_view last() const {
    const size_t blank = text_.find(' ', pos_);
    return text_.substr(pos_, blank == std::string_view::npos ? std::string_view::npos : blank - pos_);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// The wildcard address a socket is bound to: no peer can reach it.
bool is_wildcard(const std::string& host) { return host.empty() || host == "0.0.0.0" || host == "::"; }

void add_param(comp_info& out, const char* name, std::string value) {
  kcl_log_info(kCategory, kBuildFn, "rm_network::system::buildComponentList attr %s  : %s", name, value.c_str());
  out.params.set_param(std::move(value), name, "");
}

// The candidate's text with `host` in place of its own: its length counted
// first, then written in one piece into a string made that long.
std::string text_of_candidate(const p2p::P2PCEConnectInfo& candidate, const std::string& host, int comp, int code) {
  char numbers[3][12];
  auto number = [&](int index, int value) {
    const auto r = std::to_chars(numbers[index], numbers[index] + sizeof numbers[index], value);
    return std::string_view(numbers[index], static_cast<size_t>(r.ptr - numbers[index]));
  };
  const std::string_view pieces[] = {candidate.tid,  " ",  number(0, comp), " ",
                                     candidate.password, " UDP 1 ", host, " ",
                                     number(1, candidate.port), " channel-type ", number(2, code)};
  size_t length = 0;
  for (const auto& piece : pieces) length += piece.size();
  std::string text(length, ' ');
  char* at = text.data();
  for (const auto& piece : pieces) {
    std::memcpy(at, piece.data(), piece.size());
    at += piece.size();
  }
  return text;
}

}  // namespace

std::string system::candidate_text(const p2p::P2PCEConnectInfo& candidate, int comp, int code) {
  return text_of_candidate(candidate, candidate.host, comp, code);
}

void system::build_component_list(const p2p::P2PCEConnectInfoList* local, comp_info& out) {
  // Assigned in place: the list's and its texts' room from the last build is reused.
  if (local) {
    local_candidates = *local;
  } else {
    local_candidates.clear();
  }
  bool relay_taken = false;
  for (const auto& c : local_candidates) {
    const std::string* host = &c.host;
    int code = CANDIDATE_NONE;
    switch (c.channelType) {
      case p2p::PCT_LocalUdp:
        // A socket on the wildcard address is published at the interface's
        // address, or not at all when that is unknown.
        if (is_wildcard(c.host)) {
          if (is_wildcard(profile.host_.local_ip_)) continue;
          host = &profile.host_.local_ip_;
        }
        code = CANDIDATE_HOST;
        if (default_port == 0) {
          default_port = c.port;
          default_address = *host;
        }
        break;
      case p2p::PCT_Stun:
        code = CANDIDATE_STUN;
        if (!relay_taken) {
          default_port = c.port;
          default_address = c.host;
        }
        break;
      case p2p::PCT_RelayTcp:
      case p2p::PCT_RelayUdp:
        if (relay_owner) continue;  // only a system's first relay candidate is published
        relay_owner = true;
        relay_taken = true;
        default_port = c.port;
        default_address = c.host;
        session_id = c.sessionID;
        add_param(out, component == ST_MEDIA_COMPONENT_RTP ? "sid1" : "sid2", session_id);
        code = CANDIDATE_RELAY;
        break;
      default:
        continue;
    }
    add_param(out, "candidate", text_of_candidate(c, *host, component, code));
  }
  out.text = default_address;
  out.port = default_port;
}

void system::decode_component(ice_comp_info& out, const char* text) {
  if (text == nullptr) return;
  fields f{std::string_view(text)};
  std::string_view field;
  if (!f.next_followed_by_blank(field)) return;
  out.user.assign(field);

  out.component = -1;
  if (!f.next_followed_by_blank(field)) {
    kcl_log_error(kCategory, kDecodeFn, "component invalid");
    return;
  }
  out.component = leading_number(field) == 1 ? 1 : 2;

  if (!f.next_followed_by_blank(field)) {
    kcl_log_error(kCategory, kDecodeFn, "password invalid");
    return;
  }
  out.key.assign(field);

  out.transport = -1;
  if (!f.next_followed_by_blank(field)) {
    kcl_log_error(kCategory, kDecodeFn, "transport invalid");
    return;
  }
  out.transport = field == "UDP" ? 0 : field == "TCP" ? 1 : -1;

  out.priority = 0;
  if (!f.next_followed_by_blank(field)) {
    kcl_log_error(kCategory, kDecodeFn, "qvalue invalid");
    return;
  }
  float priority = 0;
  std::from_chars(field.data(), field.data() + field.size(), priority);
  out.priority = priority;

  if (!f.next_followed_by_blank(field)) {
    kcl_log_error(kCategory, kDecodeFn, "ip invalid");
    return;
  }
  out.address.assign(field);

  out.port = 0;
  if (!f.next_followed_by_blank(field)) {
    kcl_log_error(kCategory, kDecodeFn, "port invalid");
    return;
  }
  out.port = static_cast<uint16_t>(leading_number(field));

  if (!f.next_followed_by_blank(field)) {
    kcl_log_error(kCategory, kDecodeFn, "channel type invalid");
    return;
  }
  const std::string_view code = f.last();
  if (code.empty()) {
    kcl_log_error(kCategory, kDecodeFn, "channel type  value invalid");
    return;
  }
  const uint64_t value = leading_number(code);
  if (value >= CANDIDATE_HOST && value <= CANDIDATE_RELAY) out.code = static_cast<int32_t>(value);
}

void system::add_component(p2p::P2PCEConnectInfoList& list, const ice_comp_info* candidate,
                           p2p::P2PCEChannelType type, p2p::RelayRequestType relay) {
  p2p::P2PCEConnectInfo info;
  info.channelType = type;
  info.host = candidate->address;
  info.port = candidate->port;
  info.tid = candidate->user;
  info.password = candidate->key;
  info.sessionID = session_id;
  info.relayInfo = relay;
  info.state = p2p::PCS_None;
  list.push_back(info);
  kcl_log_info(kCategory, kAddFn,
               "rm_network::system::add_component relayInfo=%d, channelType=%d, remoteHost=%s:%d, tid=%s,sessionID=%s",
               relay, static_cast<int>(type), info.host.c_str(), info.port, info.tid.c_str(), info.sessionID.c_str());
}

bool system::set_remote_component_list(const comp_info& remote, int tag) {
  // A private copy: exporting points into the set it was made from.
  korvi_extension_helper params(remote.params);
  tag_st_list list;
  params.export_list(list);
  kcl_log_info(kCategory, kRemoteFn, "rm_network::system::buildComponentList entries=%d", static_cast<int>(list.count));

  const p2p::P2PCEConnectInfoList old = remote_candidates;
  remote_candidates.clear();
  use_ice = true;
  connect_tag = tag;

  std::vector<ice_comp_info> decoded;
  for (uint32_t i = 0; i < list.count; ++i) {
    const std::string_view name = kcl::to_view(list.entries[i].name);
    const std::string value(kcl::to_view(list.entries[i].value));
    if ((name == "sid1" && component == ST_MEDIA_COMPONENT_RTP) ||
        (name == "sid2" && component == ST_MEDIA_COMPONENT_RTCP)) {
      session_id = value;
    } else if (name == "candidate") {
      ice_comp_info candidate;
      decode_component(candidate, value.c_str());
      decoded.push_back(std::move(candidate));
    }
  }

  if (!decoded.empty()) {
    for (const auto& c : decoded) {
      if (c.component != component) {
        kcl_log_info(kCategory, kRemoteFn, "rm_network::system::buildComponentList current type=%d, list type=%d",
                     c.component, component);
        continue;
      }
      switch (c.code) {
        case CANDIDATE_RELAY: {
          const p2p::RelayRequestType relay = profile.local_profile_.is_callee_ ? 4 : 0;
          add_component(remote_candidates, &c, p2p::PCT_RelayTcp, relay);
          kcl_log_info(kCategory, kRemoteFn, "rm_network::system::set_remote_component_list relayType=%d relayFlag=%d",
                       static_cast<int>(p2p::PCT_RelayTcp), relay);
          break;
        }
        case CANDIDATE_STUN:
          add_component(remote_candidates, &c, p2p::PCT_Stun, 0);
          kcl_log_info(kCategory, kRemoteFn, "rm_network::system::set_remote_component_list PCT_Stun");
          break;
        case CANDIDATE_HOST:
          add_component(remote_candidates, &c, p2p::PCT_LocalUdp, 0);
          kcl_log_info(kCategory, kRemoteFn, "rm_network::system::set_remote_component_list PCT_LocalUdp rType=%d", 0);
          break;
        default:
          break;
      }
    }
  } else if (remote.port != 0) {
    // A peer without ICE: its default address, RTCP on the next port.
    ice_comp_info c;
    c.component = component;
    c.code = CANDIDATE_HOST;
    c.address = remote.text;
    c.port = static_cast<uint16_t>(remote.port + (component == ST_MEDIA_COMPONENT_RTCP ? 1 : 0));
    add_component(remote_candidates, &c, p2p::PCT_LocalUdp, 5);
    use_ice = false;
    kcl_log_info(kCategory, kRemoteFn, "rm_network::system::set_remote_component_list PCT_LocalUdp rType=%d", component);
  }

  if (remote.port == 0 || remote_candidates.size() != old.size()) return true;
  for (size_t i = 0; i < old.size(); ++i) {
    const auto& a = remote_candidates[i];
    const auto& b = old[i];
    if (a.channelType != b.channelType || a.port != b.port || a.host != b.host || a.tid != b.tid) return true;
  }
  return false;
}

}  // namespace rm_network
