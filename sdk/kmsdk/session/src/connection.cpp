/*
 * Converts lists of media connections between the C structures of the interface and shared C++
 * entries, and works out which way each stream may flow. A mode is seen from one side: 0 sends, 1
 * receives, 2 does both and 3 neither. Lists come in through assign and go out through
 * to_st_params, while the functions below translate codes, turn a peer's view into this side's and
 * compare two lists. Copying a list shares its entries, so a change made through one copy shows in
 * the other.
 */
#include "kmsdk/connection.h"

#include "kcl/types.h"

namespace kmsdk {

// Only the entries are taken over. The C array stays behind, because it backs what this list's own
// to_st_params has handed out.
media_connection_list& media_connection_list::operator=(const media_connection_list& other) {
  if (this != &other) entries = other.entries;
  return *this;
}

// The result points into c_entries_, so it holds only until the next export or assign, or until
// the list is destroyed. An empty list gives a count of zero and no items.
void media_connection_list::to_st_params(st_session_media_params& out) {
  out.media.medias = st_item_list{};
  if (entries.empty()) return;
  std::vector<st_media_info> c;
  c.reserve(entries.size());
  for (const auto& e : entries) {
    st_media_info m{};
    m.type = e->media_type;
    e->codecs.to_st_list(m.codecs);
    e->params.export_list(m.attributes);
    m.direction = e->mode;
    m.address = kcl::to_pod(e->address);
    m.port = e->port;
    m.bandwidth = static_cast<uint32_t>(e->bandwidth);
    m.ptime = static_cast<uint32_t>(e->ptime);
    m.max_ptime = static_cast<uint32_t>(e->max_ptime);
    c.push_back(m);
  }
  c_entries_ = std::move(c);
  out.media.medias = {static_cast<uint32_t>(c_entries_.size()), sizeof(st_media_info), c_entries_.data()};
}

void media_connection_list::assign(const st_session_media_params& in) {
  c_entries_.clear();
  entries.clear();
  const st_item_list& medias = in.media.medias;
  // By now the old entries are gone, so a null array means an empty list, not an unchanged one.
  if (medias.items == nullptr) return;
  const auto* c = static_cast<const st_media_info*>(medias.items);
  for (uint32_t i = 0; i < medias.count; ++i) {
    const st_media_info& m = c[i];
    auto e = std::make_shared<media_connection_info>(m.type);
    e->codecs.assign(m.type, m.codecs, static_cast<int>(m.ptime));
    e->params.import_list(m.attributes);
    e->mode = m.direction;
    if (m.address.length != 0) e->address = std::string(kcl::to_view(m.address));
    if ((m.type == 0 || m.type == 1) && e->address == "0.0.0.0") e->mode = 3;
    e->port = m.port;
    e->bandwidth = static_cast<int32_t>(m.bandwidth);
    e->ptime = static_cast<int32_t>(m.ptime);
    e->max_ptime = static_cast<int32_t>(m.max_ptime);
    entries.push_back(std::move(e));
  }
}

session_update_info& session_update_info::operator=(const session_update_info& o) {
  if (this != &o) {
    connections = o.connections;
    params = o.params;
    headers = o.headers;
    agent = o.agent;
  }
  return *this;
}

// Not fully reversible: unknown types become 5, and connection_type_to_media_type turns 5 into 0.
int32_t media_type_to_connection_type(int32_t type) {
  switch (type) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 3;
    default: return 5;
  }
}

int32_t connection_type_to_media_type(int32_t type) {
  switch (type) {
    case 0: return 1;
    case 1: return 2;
    case 3: return 3;
    default: return 0;
  }
}

// Anything but 2, 3 and 4 gives -1, which standard_connection_mode takes as not set. Mode 3
// therefore does not survive a round trip: it goes out as 1 and comes back as -1.
int32_t media_direction_to_connection_direction(int32_t direction) {
  switch (direction) {
    case 4: return 2;
    case 3: return 0;
    case 2: return 1;
    default: return -1;
  }
}

int32_t connection_direction_to_media_direction(int32_t mode) {
  switch (mode) {
    case 0: return 3;
    case 1: return 2;
    case 2: return 4;
    case 3: return 1;
    default: return 0;
  }
}

int32_t stream_direction_to_connection_direction(int32_t direction) {
  return direction >= 0 && direction <= 2 ? direction : 3;
}

// The first entry of type 0 wins, even with an empty address. Only without one does the first
// entry that has an address count. If there is none either, the address is empty and the port 0.
std::string get_primary_connection_address(const media_connection_list& list, uint16_t& port) {
  port = 0;
  for (const auto& e : list.entries) {
    if (e->media_type == 0) {
      port = e->port;
      return e->address;
    }
  }
  for (const auto& e : list.entries) {
    if (!e->address.empty()) {
      port = e->port;
      return e->address;
    }
  }
  return {};
}

// What one side sends the other receives, so 0 and 1 change places; 2 and 3 read the same from
// both sides. This changes the shared entries themselves, which is why own_view_of copies them
// first.
void flip_connection_side(media_connection_list& list) {
  for (auto& e : list.entries) {
    if (e->mode == 0) {
      e->mode = 1;
    } else if (e->mode == 1) {
      e->mode = 0;
    }
  }
}

media_connection_list own_view_of(const media_connection_list& peer, bool standard_peer) {
  media_connection_list out;
  for (const auto& e : peer.entries)
    out.entries.push_back(e ? std::make_shared<media_connection_info>(*e) : e);
  if (standard_peer) flip_connection_side(out);
  return out;
}

namespace {

// A mode as what it lets this side do: bit 1 send, bit 2 receive.
int32_t mode_bits(int32_t mode) {
  switch (mode) {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    default: return 0;
  }
}

// Inverse of mode_bits; no bits left means mode 3.
int32_t bits_mode(int32_t bits) {
  switch (bits) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    default: return 3;
  }
}

}  // namespace

// Keeps only the directions both sides permit. With a peer that only sends (0) and an own mode of
// both (2), allowed is 1, the bits are 2 & 3 = 2, and the result is 1: receive. If this side only
// wanted to send (0), 2 & 1 = 0 gives 3.
int32_t standard_connection_mode(int32_t peer_mode, int32_t own_mode) {
  const bool own_set = own_mode >= 0 && own_mode <= 2;
  if (peer_mode < 0 || peer_mode > 3) return own_set ? own_mode : 3;
  // The agent's "sendonly" lets this side receive, its "recvonly" send.
  const int32_t allowed = peer_mode == 0 ? 1 : peer_mode == 1 ? 0 : peer_mode;
  if (!own_set) return allowed;
  return bits_mode(mode_bits(allowed) & mode_bits(own_mode));
}

// Returns the first entry of the same type, or null. It is the update's own entry, not a copy.
media_connection_info_ptr find_connection_info(const session_update_info& update, const media_connection_info& entry) {
  for (const auto& e : update.connections.entries) {
    if (e->media_type == entry.media_type) return e;
  }
  return nullptr;
}

// Entries are matched by type, so their order does not matter. Address, port and codecs are not
// compared: lists that differ only there count as the same. Of several local entries with one
// type, only the first is looked at.
bool same_connection_modes(const media_connection_list& local, const media_connection_list& update) {
  if (local.entries.size() != update.entries.size()) return false;
  for (const auto& u : update.entries) {
    media_connection_info_ptr match;
    for (const auto& l : local.entries) {
      if (l->media_type == u->media_type) {
        match = l;
        break;
      }
    }
    if (!match || match->mode != u->mode) return false;
  }
  return true;
}

}  // namespace kmsdk
