/*
 * Small helpers that adapt call data for media and signalling code, plus the owner of a video
 * capture handle. Pixel formats and render descriptions are translated field by field, and devices
 * are looked up through the shared object current_media_devices() returns. The user-agent helpers
 * all search for one marker text, so they agree on which peers run this program. Lookups report a
 * miss by null, zero or an empty string, while opening a capture device throws.
 */
#include "kmsdk/helpers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "kcl/log.h"
#include "kcl/types.h"
#include "kmsdk/flash_render.h"
#include "kmsdk/video_pins.h"

namespace kmsdk {

// Shifts the format up by one so that 0 is left to mean out of range: 0 gives 1, 11 gives 12, and
// 12 gives 0.
rmc_video_pixel_format to_rmc_pixel_format(unsigned format) {
  return format <= 11 ? static_cast<rmc_video_pixel_format>(format + 1) : 0;
}

// Undoes the shift, but 0 is ambiguous here: 1 is format 0, while 0 and 13 are out of range, and
// all three return 0.
unsigned from_rmc_pixel_format(unsigned format) { return format >= 2 && format <= 12 ? format - 1 : 0; }

std::unique_ptr<rmc::video::window_render_device_info> window_render_info(const video_render_window& window) {
  auto info = std::make_unique<rmc::video::window_render_device_info>();
  info->view = window.view;
  info->z_order = window.z_order;
  info->left = window.left;
  info->top = window.top;
  info->right = window.right;
  info->bottom = window.bottom;
  return info;
}

flash_render_desc flash_desc(const video_render_flash& flash) {
  flash_render_desc desc;
  desc.format = to_rmc_pixel_format(static_cast<unsigned>(flash.format));
  desc.port = static_cast<uint16_t>(flash.port);
  desc.movie_path = flash.movie_path;
  desc.policy_path = flash.policy_path;
  desc.cookie = flash.cookie;
  return desc;
}

const tag_st_pair* find_custom_param(const std::string& name, const st_custom_params& custom) {
  const st_name_value_list& list = custom.contents;
  if (list.entries == nullptr) return nullptr;
  // With duplicate names the first entry wins; the pointer returned points into the caller's list.
  for (uint32_t i = 0; i < list.count; ++i) {
    if (kcl::to_view(list.entries[i].name) == name) return &list.entries[i];
  }
  return nullptr;
}

kmdm_video_device_ptr create_kmdm_video_device(const media_device_info& info, bool) {
  kmdm_video_device_ptr device;
  if (info.device_type == 3) {
    kcl_log_info("kmsdk", "kmsdk::create_kmdm_video_device()", "creating KMDM device: [%s]", info.device_id.c_str());
    device = std::make_shared<kmdm::video::device>(info.device_id);
  } else {
    device = std::make_shared<kmdm::video::device>(0);
  }
  // The device name can also carry a rotation. The array index is what gets passed on, not the
  // degrees: "rotation:180" sets 2.
  static const char* const rotations[] = {"rotation:0", "rotation:90", "rotation:180", "rotation:270"};
  for (int i = 0; i < 4; ++i) {
    if (info.device_name == rotations[i]) {
      current_media_devices().set_capture_rotation(i);
      break;
    }
  }
  return device;
}

std::string find_audio_device_name(const std::string& requested, bool capture) {
  media_devices& devices = current_media_devices();
  const int type = capture ? 0 : 1;
  std::string result;
  bool took_default = false;
  bool took_mapper = false;
  const int count = devices.count_audio_devices(type);
  for (int i = 0; i < count; ++i) {
    media_devices::audio_device d;
    try {
      d = devices.audio_device_info(type, i);
    } catch (const std::exception&) {
      continue;
    }
    if (result.empty()) result = d.name;
    // Bit 2 outranks bit 1 whatever the order, and either outranks the first readable device.
    // Flags 0, 2, 1 pick the second device: the third is refused because took_mapper is set.
    if (!took_default && !took_mapper && (d.flag & 1u)) {
      result = d.name;
      took_default = true;
    }
    if (!took_mapper && (d.flag & 2u)) {
      result = d.name;
      took_mapper = true;
    }
    // An exact match ends the search at once; a requested name that is not found falls back to the
    // choice above.
    if (!requested.empty() && requested == d.name) return requested;
  }
  return result;
}

// What precedes the version in a user-agent text of this program.
constexpr char kProgramMarker[] = "Korvi Voice,";

void parse_peer_version(int& major, int& minor, const std::string& user_agent) {
  major = 0;
  minor = 0;
  const auto at = user_agent.find(kProgramMarker);
  if (at == std::string::npos) return;
  // sizeof counts the terminating zero, hence the minus one to land just after the comma.
  const std::string rest = user_agent.substr(at + sizeof kProgramMarker - 1);
  int a = 0;
  int b = 0;
  // Fields that fail to parse stay 0: " 1.4" gives 1 and 4, "2" gives 2 and 0.
  const int got = std::sscanf(rest.c_str(), "%d.%d", &a, &b);
  if (got >= 1) major = a;
  if (got >= 2) minor = b;
}

bool is_old_peer_version(const std::string& user_agent) {
  int major = 0;
  int minor = 0;
  parse_peer_version(major, minor, user_agent);
  // Major 0 also covers a missing marker or unreadable number, so such peers count as old. 1.3 is
  // old; 1.4 and 2.0 are not.
  return major <= 0 || (major == 1 && minor < 4);
}

bool is_standard_peer(const std::string& user_agent) { return user_agent.find(kProgramMarker) == std::string::npos; }

std::string peer_name_of(const std::string& service_name, const std::string& own_name) {
  if (service_name.find(kProgramMarker) != std::string::npos) return service_name;
  if (own_name.find(kProgramMarker) != std::string::npos) return own_name;
  return service_name.empty() ? own_name : service_name;
}

std::string take_sender_name(korvi_extension_helper& headers) {
  static constexpr std::string_view kNames[] = {"Server", "User-Agent"};
  std::string name;
  for (std::string_view header : kNames) {
    if (headers.get_param(name, header, "")) break;
  }
  // The headers are rebuilt without both names, including the one not used for the result.
  korvi_extension_helper rest;
  for (const auto& [header, value] : headers.headers()) {
    if (std::find(std::begin(kNames), std::end(kNames), header) == std::end(kNames)) rest.set_param(value, header, "");
  }
  headers = std::move(rest);
  return name;
}

bool has_program_headers(const korvi_extension_helper& headers) {
  std::string type;
  return headers.get_param(type, "K-Invite-Type", "");
}

}  // namespace kmsdk

namespace kmdm::video {

device::device(int index) : devices_(&kmsdk::current_media_devices()) {
  handle_ = devices_->create_capture_device(index);
  if (!handle_) throw std::runtime_error("Unable to create the device by index");
}

device::device(const std::string& name) : devices_(&kmsdk::current_media_devices()) {
  kmsdk::media_devices& devices = *devices_;
  const int count = devices.count_capture_devices();
  if (count <= 0) throw std::runtime_error("No video devices found");
  for (int i = 0; i < count; ++i) {
    tag_service_handle* h = devices.create_capture_device(i);
    if (!h) throw std::runtime_error("Unable to create the video device service");
    if (devices.capture_device_name(h) == name) {
      handle_ = h;
      return;
    }
    // Only a matching handle reaches handle_, and a throwing constructor runs no destructor, so
    // each rejected handle is released here.
    devices.destroy_capture_device(h);
  }
  throw std::runtime_error("Unable to find the device");
}

device::~device() {
  if (handle_) devices_->destroy_capture_device(handle_);
}

}  // namespace kmdm::video
