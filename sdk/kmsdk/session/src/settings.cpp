/*
 * Looks up codec numbers, checks codecs against the disabled lists of the settings and keeps a
 * media list free of duplicates. The payload type functions search fixed tables and ignore the
 * settings passed to them. The two find functions answer whether a codec may be used, so true
 * means that no disabled entry matched. Codec names are compared in upper case throughout.
 */
#include "kmsdk/settings.h"

#include <algorithm>

#include "kcl/text.h"
#include "kmsdk/codecs.h"
#include "kmsdk/media_info.h"

namespace kmsdk {

std::string sound_path(const settings& s) { return s.sound_directory + "/" + s.sounds.disconnect; }

int audio_codec_payload_type(const settings&, const std::string& name, int freq) {
  // freq 0: the name alone decides.
  struct known {
    const char* name;
    int freq;
    int pt;
  };
  static const known table[] = {{"SPEEX", 16000, 100}, {"SPEEX", 8000, 97},  {"PCMU", 0, 0},     {"PCMA", 0, 8},
                                {"G729", 0, 18},       {"ILBC", 0, 98},      {"ISAC", 0, 103},   {"CN", 16000, 105},
                                {"CN", 8000, 13},      {"TELEPHONE-EVENT", 0, 101}, {"IPCMWB", 0, 106},
                                {"EG711U", 0, 102},    {"EG711A", 0, 104}};
  const std::string upper = kcl::to_upper(name);
  for (const auto& k : table) {
    // Entries with a rate need that rate: "speex" at 16000 gives 100 and at 8000 gives 97, but at
    // 44100 or 0 it gives -1. "pcmu" gives 0 at every rate.
    if (upper == k.name && (k.freq == 0 || k.freq == freq)) return k.pt;
  }
  return -1;
}

bool find_audio_codec(const settings& s, const std::string& name, int payload_type, int freq) {
  const std::string upper = kcl::to_upper(name);
  for (const auto& c : s.disabled_audio_codecs) {
    const auto* audio = dynamic_cast<const audio_codec*>(c.get());
    // An entry that is not an audio_codec gets rate 0 and so matches by name at every rate.
    const int entry_freq = audio ? audio->desc.freq : 0;
    const bool rate_fits = entry_freq == 0 || entry_freq == freq;
    // Numbers are compared only below 97; from there on the name has to decide. A disabled entry
    // with payload type 8 thus blocks 8 under whatever name it comes.
    if (payload_type < 97 && c->payload_type() == payload_type) return false;
    if (rate_fits && kcl::to_upper(c->name()) == upper) return false;
  }
  return true;
}

bool find_video_codec(const settings& s, const std::string& name, int payload_type) {
  const std::string upper = kcl::to_upper(name);
  for (const auto& c : s.disabled_video_codecs) {
    const bool same_name = kcl::to_upper(c->name()) == upper;
    // The same limit of 97 as for audio, but there is no rate to tell entries of one name apart.
    if (same_name || (payload_type < 97 && c->base_payload_type() == payload_type)) return false;
  }
  return true;
}

int video_codec_payload_type(const settings&, const std::string& name) {
  struct known {
    const char* name;
    int pt;
  };
  static const known table[] = {{"LSVX", 123}, {"LSVX-S", 122}, {"VP71", 127},    {"H263", 34},
                                {"H264", 126}, {"I420", 130},   {"H264-SVC", 128}};
  const std::string upper = kcl::to_upper(name);
  for (const auto& k : table) {
    if (upper == k.name) return k.pt;
  }
  return -1;
}

// Keeps one entry for each media type, except type 3, where several may stand side by side if
// same_as tells them apart. A match is replaced in place, so the order of the list stays. info
// must not be null.
void put_media_info(media_info_list& list, const media_info_ptr& info) {
  auto same = [&info](const media_info_ptr& e) {
    if (e->media_type != info->media_type) return false;
    if (info->media_type != 3) return true;
    const auto* a = dynamic_cast<const custom_media_info*>(e.get());
    const auto* b = dynamic_cast<const custom_media_info*>(info.get());
    return a && b && a->same_as(*b);
  };
  auto it = std::find_if(list.begin(), list.end(), same);
  if (it != list.end()) {
    *it = info;
  } else {
    list.push_back(info);
  }
}

}  // namespace kmsdk
