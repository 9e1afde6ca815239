/*
 * Describes audio, video and custom codecs, and converts lists of them between the SDK's own
 * objects and two sets of plain records. A codec_list is filled by assign from an st_item_list,
 * turned back by to_st_list, or written out in the rmc form for audio or video. The list holds
 * shared codec objects, so a payload type changed through one list shows in every list that shares
 * the codec. The find functions search a list, and number_as_offered brings an answer's payload
 * types into line with an offer.
 */
#include "kmsdk/codecs.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "kcl/text.h"
#include "kcl/types.h"

namespace kmsdk {
namespace {

std::string codec_text_of(const tag_pod_string& s) { return std::string(kcl::to_view(s)); }

// Clears the whole field and copies at most 63 bytes, so the result is always terminated. A
// 70-character name keeps its first 63 bytes, and a short one leaves no old bytes behind.
void copy_codec_name(char (&dest)[64], const std::string& name) {
  std::memset(dest, 0, sizeof dest);
  std::memcpy(dest, name.data(), std::min(name.size(), sizeof dest - 1));
}

}  // namespace

// The first base argument is the codec's kind: 1 for audio, 2 for video, 3 for custom. This
// differs from codec_list::media_kind, where audio is 0, video 1 and custom 3.
audio_codec::audio_codec(std::string name, int payload_type, int freq) : media_codec(1, payload_type, {}) {
  desc.payload_type = payload_type;
  desc.name = std::move(name);
  desc.freq = freq;
}

// Made from a list entry: the base payload type is 0 and the real one goes into desc. The packet
// time comes from the caller, and the channel count is set to 1 whatever the entry says.
audio_codec::audio_codec(const st_audio_codec_info& entry, int ptime)
    : media_codec(1, 0, codec_text_of(entry.parameters)) {
  desc.payload_type = entry.payload_type;
  desc.name = codec_text_of(entry.name);
  desc.freq = entry.clock_rate;
  desc.ptime = ptime;
  desc.channels = 1;
}

// Keeps two numbers apart: base_payload_type goes to the base class, payload_type into desc. The
// two find functions search by one or the other.
audio_codec::audio_codec(std::string name, int base_payload_type, int payload_type, int freq, int channels, int ptime,
                         int rate, const rmc_audio_codec_capability& cap)
    : media_codec(1, base_payload_type, {}), capability(cap), has_capability(1) {
  desc.payload_type = payload_type;
  desc.name = std::move(name);
  desc.rate = rate;
  desc.freq = freq;
  desc.ptime = ptime;
  desc.channels = channels;
}

video_codec::video_codec(std::string name, int payload_type) : media_codec(2, payload_type, {}) {
  desc.name = std::move(name);
}

video_codec::video_codec(const st_video_codec_info& entry) : media_codec(2, 0, codec_text_of(entry.parameters)) {
  desc.payload_type = entry.payload_type;
  desc.name = codec_text_of(entry.name);
}

video_codec::video_codec(const rmc_video_codec_info& info, int base_payload_type)
    : media_codec(2, base_payload_type, {}) {
  desc.payload_type = info.pltype;
  // strnlen stops at the end of the array, so a name that fills plname without a terminator is
  // still read within bounds.
  desc.name.assign(info.plname, strnlen(info.plname, sizeof info.plname));
  desc.bitRate = info.bitRate;
  desc.maxBitRate = info.maxBitRate;
  desc.frameRate = info.frameRate;
  desc.height = info.height;
  desc.width = info.width;
  desc.quality = info.quality;
  desc.codecSpecific = info.codecSpecific;
  desc.configParameterSize = info.configParameterSize;
  std::memcpy(desc.configParameters, info.configParameters, sizeof desc.configParameters);
}

custom_codec::custom_codec(const st_custom_codec_info& entry)
    : media_codec(3, entry.payload_type, {}), value(entry.clock_rate) {}

// Custom codecs have no name. The empty string is static because a reference is returned and must
// outlive the call.
const std::string& custom_codec::name() const {
  static const std::string empty;
  return empty;
}

// Copies the pointers, not the codecs, so both lists then share the same objects. The entry arrays
// behind to_st_list are left out: records already handed out by this list point into its own
// arrays.
codec_list& codec_list::operator=(const codec_list& other) {
  if (this != &other) {
    codecs = other.codecs;
    media_kind = other.media_kind;
  }
  return *this;
}

// The result borrows memory from this list. It stays valid until the next assign, the next
// conversion of the same kind, or the end of the list. An empty list or an unknown kind gives a
// zeroed record.
void codec_list::to_st_list(st_item_list& out) {
  out = st_item_list{};
  if (codecs.empty()) return;
  const auto count = static_cast<uint32_t>(codecs.size());
  switch (media_kind) {
    case 0: {
      std::vector<st_audio_codec_info> entries;
      for (const auto& c : codecs) {
        const auto* a = dynamic_cast<const audio_codec*>(c.get());
        // An entry that is not an audio codec is still written, with a clock rate of 0, so count
        // always equals the number of codecs.
        entries.push_back({c->payload_type(), kcl::to_pod(c->name()), a ? a->desc.freq : 0, 0,
                           kcl::to_pod(c->format_parameters())});
      }
      // The entries must be in the member before data() is taken, because the local vector is gone
      // when the function returns.
      audio_entries_ = std::move(entries);
      out = {count, sizeof(st_audio_codec_info), audio_entries_.data()};
      return;
    }
    case 1: {
      std::vector<st_video_codec_info> entries;
      // Every RTP video format runs a 90 kHz clock; an rtpmap without it is
      // one a standard agent refuses the whole video media for.
      for (const auto& c : codecs) {
        entries.push_back(
            {c->payload_type(), kcl::to_pod(c->name()), kVideoClockRate, kcl::to_pod(c->format_parameters())});
      }
      video_entries_ = std::move(entries);
      out = {count, sizeof(st_video_codec_info), video_entries_.data()};
      return;
    }
    case 3: {
      std::vector<st_custom_codec_info> entries;
      for (const auto& c : codecs) {
        const auto* x = dynamic_cast<const custom_codec*>(c.get());
        entries.push_back({c->payload_type(), {}, x ? x->value : 0, {}});
      }
      custom_entries_ = std::move(entries);
      out = {count, sizeof(st_custom_codec_info), custom_entries_.data()};
      return;
    }
    default:
      return;
  }
}

// Replaces the whole content, and media_kind is set even when no items follow. The input must not
// point into this list's own entry arrays, as these are cleared before it is read.
void codec_list::assign(int32_t kind, const st_item_list& in, int ptime) {
  audio_entries_.clear();
  video_entries_.clear();
  custom_entries_.clear();
  codecs.clear();
  media_kind = kind;
  if (in.items == nullptr) return;
  for (uint32_t i = 0; i < in.count; ++i) {
    // The kind decides how the untyped items are read, so it must match the records really stored
    // there. An unknown kind leaves the list empty.
    switch (kind) {
      case 0:
        codecs.push_back(std::make_shared<audio_codec>(static_cast<const st_audio_codec_info*>(in.items)[i], ptime));
        break;
      case 1:
        codecs.push_back(std::make_shared<video_codec>(static_cast<const st_video_codec_info*>(in.items)[i]));
        break;
      case 3:
        codecs.push_back(std::make_shared<custom_codec>(static_cast<const st_custom_codec_info*>(in.items)[i]));
        break;
      default:
        return;
    }
  }
}

// Writes at most 32 entries and skips codecs that are not audio, so numCodecs can be smaller than
// the list. Entries past numCodecs are left as they were.
void codec_list::to_rmc_audio_codec_list(rmc_audio_codec_list& out) const {
  int n = 0;
  for (const auto& c : codecs) {
    if (n == 32) break;
    const auto* a = dynamic_cast<const audio_codec*>(c.get());
    if (!a) continue;
    rmc_audio_codec_info& e = out.codecs[n++];
    e.pltype = a->desc.payload_type;
    copy_codec_name(e.plname, a->desc.name);
    e.plfreq = a->desc.freq;
    e.pacsize = a->desc.ptime;
    e.channels = a->desc.channels;
    e.rate = a->desc.rate;
  }
  out.numCodecs = n;
}

void codec_list::to_rmc_video_codec_list(rmc_video_codec_list& out) const {
  int n = 0;
  for (const auto& c : codecs) {
    if (n == 32) break;
    const auto* v = dynamic_cast<const video_codec*>(c.get());
    if (!v) continue;
    rmc_video_codec_info& e = out.codecs[n++];
    const video_codec_desc& d = v->desc;
    // The record's fields are narrower than the description's, so values are cut to 8 or 16 bits
    // here and in the casts below.
    e.pltype = static_cast<uint8_t>(d.payload_type);
    copy_codec_name(e.plname, d.name);
    e.bitRate = d.bitRate;
    e.maxBitRate = d.maxBitRate;
    e.frameRate = static_cast<uint8_t>(d.frameRate);
    e.height = static_cast<uint16_t>(d.height);
    e.width = static_cast<uint16_t>(d.width);
    e.quality = static_cast<int8_t>(d.quality);
    e.codecSpecific = static_cast<int8_t>(d.codecSpecific);
    e.configParameterSize = static_cast<uint8_t>(d.configParameterSize);
    std::memcpy(e.configParameters, d.configParameters, sizeof e.configParameters);
  }
  out.numCodecs = n;
}

// Returns the first match, or the end of list.codecs when there is none; callers must compare with
// that before using the iterator.
codec_iterator find_codec_by_payload_type(const codec_list& list, int value) {
  return std::find_if(list.codecs.begin(), list.codecs.end(),
                      [value](const media_codec_ptr& c) { return c->payload_type() == value; });
}

codec_iterator find_codec_by_base_payload_type(const codec_list& list, int value) {
  return std::find_if(list.codecs.begin(), list.codecs.end(),
                      [value](const media_codec_ptr& c) { return c->base_payload_type() == value; });
}

// Both sides are put in upper case, so "pcmu" finds "PCMU".
codec_iterator find_codec_by_name(const codec_list& list, const std::string& name) {
  const std::string wanted = kcl::to_upper(name);
  return std::find_if(list.codecs.begin(), list.codecs.end(),
                      [&wanted](const media_codec_ptr& c) { return kcl::to_upper(c->name()) == wanted; });
}

// Renumbers own's dynamic types (96 and up) to those of the offer. For example, own has A=96 and
// B=97, and the offer has A as 97: A becomes 97, B then clashes and moves to the free 96. The
// codec objects are changed in place, so other lists sharing them see the new numbers.
void number_as_offered(codec_list& own, const codec_list& offer,
                       const std::function<media_codec_ptr(const media_codec&)>& offered) {
  constexpr int kFirstDynamic = 96;
  constexpr int kLastDynamic = 127;
  std::set<int> taken;  // the offer's types and those given so far
  for (const auto& c : offer.codecs) taken.insert(c->payload_type());
  std::vector<bool> moved(own.codecs.size(), false);
  std::set<const media_codec*> answered;  // an offer entry names one codec of the answer
  for (size_t i = 0; i < own.codecs.size(); ++i) {
    media_codec& c = *own.codecs[i];
    if (c.payload_type() < kFirstDynamic) continue;
    const media_codec_ptr entry = offered(c);
    // insert fails when an earlier codec already took this offer entry. The second one is then
    // treated as unmatched, so two codecs never get the same number from one entry.
    if (!entry || !answered.insert(entry.get()).second) continue;
    c.set_payload_type(entry->payload_type());
    moved[i] = true;
  }
  // Runs after the matching, because a matched codec may have received a type below 96 from the
  // offer.
  for (const auto& c : own.codecs) {
    if (c->payload_type() < kFirstDynamic) taken.insert(c->payload_type());
  }
  std::vector<media_codec_ptr> kept;
  for (size_t i = 0; i < own.codecs.size(); ++i) {
    const media_codec_ptr& c = own.codecs[i];
    // Matched codecs hold a number from the offer on purpose and must be passed over, since every
    // offered type is in taken.
    if (!moved[i] && c->payload_type() >= kFirstDynamic && taken.count(c->payload_type())) {
      int free = kFirstDynamic;
      while (free <= kLastDynamic && taken.count(free)) ++free;
      // With 96 to 127 all in use the codec is dropped from the answer.
      if (free > kLastDynamic) continue;
      c->set_payload_type(free);
    }
    // Recording each number as it is given keeps later codecs off it. A later codec that already
    // had this number is moved in its own turn.
    taken.insert(c->payload_type());
    kept.push_back(c);
  }
  own.codecs = std::move(kept);
}

}  // namespace kmsdk
