#include "kmsdk/settings.h"

#include <algorithm>

#include "kcl/text.h"
#include "kmsdk/codecs.h"
#include "kmsdk/media_info.h"

namespace kmsdk {

std::string sound_path(const settings& s) { return s.sound_directory + "/" + s.session_sound; }

int audio_codec_payload_type(const settings&, const std::string& name, int freq) {
  struct known {
    const char* name;
    int freq;
    int pt;
  };
  static const known table[] = {{"PCMU", 8000, 0},   {"PCMA", 8000, 8},    {"CN", 8000, 13},
                                {"G729", 8000, 18},  {"SPEEX", 8000, 97},  {"ILBC", 8000, 98},
                                {"TELEPHONE-EVENT", 8000, 101}, {"ISAC", 16000, 103}, {"CN", 16000, 105},
                                {"IPCMWB", 16000, 106}};
  const std::string upper = kcl::to_upper(name);
  for (const auto& k : table) {
    if (kcl::to_upper(k.name) == upper && k.freq == freq) return k.pt;
  }
  return -1;
}

bool find_audio_codec(const settings& s, const std::string& name, int payload_type, int) {
  for (const auto& c : s.disabled_audio_codecs) {
    if (payload_type < 97 ? c->payload_type() == payload_type : c->name() == name) return false;
  }
  return true;
}

bool find_video_codec(const settings& s, const std::string& name, int payload_type) {
  const std::string upper = kcl::to_upper(name);
  for (const auto& c : s.disabled_video_codecs) {
    const bool same_name = kcl::to_upper(c->name()) == upper;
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
