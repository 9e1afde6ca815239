// Small helpers shared by the media lines, the session core and the SDK
// system: picture-format maps and render-target descriptions between the C
// interface and the video media service, custom-parameter lookup, capture devices made from a device
// description, the audio device choice, and the peer's client version.
#pragma once

#include <memory>
#include <string>

#include "kcl/extension_helper.h"
#include "kmsdk/media_info.h"
#include "rmc_video/rmc_video.h"
#include "st_protocol/st_protocol_records.h"

namespace kmsdk {

// A ringing player: plays until the object is destroyed.
class audio_player {
 public:
  virtual ~audio_player() = default;
  // Stops the sound; the sound devices it opened stay open until the player
  // is destroyed.
  virtual void silence() {}
};
class rtttl_player {
 public:
  virtual ~rtttl_player() = default;
};

// The devices the session layer uses, behind one interface the session layer
// owns. The default reads the media components' device lists; the SDK's
// device manager installs its own.
class media_devices {
 public:
  virtual ~media_devices() = default;

  struct audio_device {
    std::string name;
    uint32_t flag = 0;  // bit 0 default device, bit 1 the system's mapper
  };
  // type 0 input, 1 output.
  virtual int count_audio_devices(int type) = 0;
  // The device at `index`; throws when it cannot be opened.
  virtual audio_device audio_device_info(int type, int index) = 0;
  // Mute state of a device; false when it cannot be asked.
  virtual bool audio_device_is_muted(int type, const std::string& name, bool& muted) = 0;
  virtual bool audio_device_mute(int type, const std::string& name, bool mute) = 0;
  // An audio device service for the named device (the default one for an
  // empty name); null when there is none.
  virtual tag_service_handle* open_audio_device(int type, const std::string& name) = 0;
  virtual void close_audio_device(tag_service_handle* device) = 0;

  virtual int count_capture_devices() = 0;
  // A capture device service for `index`, or null.
  virtual tag_service_handle* create_capture_device(int index) = 0;
  // The name the camera is known by; empty when unreadable.
  virtual std::string capture_device_name(tag_service_handle* device) = 0;
  virtual void destroy_capture_device(tag_service_handle* device) = 0;
  // 0-3: 0, 90, 180, 270 degrees.
  virtual void set_capture_rotation(int rotation) = 0;

  // The ringing players: a sound file on an audio device (the option goes
  // to the player), an RTTTL melody file (looped with `loop`). Null where
  // this platform has no player, so that the ringing plays nothing; an
  // audio player that cannot be made raises.
  virtual std::shared_ptr<audio_player> create_audio_player(const media_device_info&, const std::string&, int) {
    return nullptr;
  }
  virtual std::shared_ptr<rtttl_player> create_rtttl_player(const std::string&, bool) { return nullptr; }
};

// The installed devices (the default when none is installed).
media_devices& current_media_devices();
// Installs `devices` (null: the default again). The caller keeps it alive.
void install_media_devices(media_devices* devices);

}  // namespace kmsdk

namespace kmdm::video {

// One video capture device service; destroyed with the object by the
// devices that made it, whichever are installed by then.
class device {
 public:
  // By index: "Unable to create the device by index" when it cannot be made.
  explicit device(int index);
  // By name: "No video devices found", "Unable to create the video device
  // service", "Unable to find the device".
  explicit device(const std::string& name);
  ~device();
  device(const device&) = delete;
  device& operator=(const device&) = delete;

  tag_service_handle* handle() const { return handle_; }

 private:
  kmsdk::media_devices* devices_ = nullptr;
  tag_service_handle* handle_ = nullptr;
};

}  // namespace kmdm::video

namespace rmc::video {
struct window_render_device_info;  // kmsdk/video_pins.h
}  // namespace rmc::video

namespace kmsdk {

struct flash_render_desc;  // kmsdk/flash_render.h

using kmdm_video_device_ptr = std::shared_ptr<kmdm::video::device>;

// C interface formats 0-11 to 1-12; anything else 0.
rmc_video_pixel_format to_rmc_pixel_format(unsigned format);
// 2-12 to 1-11; anything else (1 included) 0.
unsigned from_rmc_pixel_format(unsigned format);
// The video service's descriptions of a window and of a Flash render target.
std::unique_ptr<rmc::video::window_render_device_info> window_render_info(const video_render_window& window);
flash_render_desc flash_desc(const video_render_flash& flash);
// The first entry of the custom contents whose name equals `name`, or null.
const tag_st_pair* find_custom_param(const std::string& name, const st_custom_params& custom);
// Type 3: the camera named by the device id; others: the camera of index 0.
// A device name "rotation:0|90|180|270" sets the rotation.
kmdm_video_device_ptr create_kmdm_video_device(const media_device_info& info, bool unused = false);
// The requested device when it exists, else the first with flag bit 1, else
// the first with bit 0, else the first; empty without devices.
std::string find_audio_device_name(const std::string& requested, bool capture);
// The version after "Korvi Voice," in a user-agent text; 0.0 when absent.
void parse_peer_version(int& major, int& minor, const std::string& user_agent);
// Older than 1.4 (a text without a version is old).
bool is_old_peer_version(const std::string& user_agent);
// A standard SIP agent: a peer whose name does not carry this program's
// marker. A copy of the program always names itself, so an empty name (an
// agent that sends no User-Agent, a service that does not name it) is a
// standard agent's.
bool is_standard_peer(const std::string& user_agent);
// The name a call goes by for its peer, from the service's name for it
// (K-Peer-User-Agent) and the peer's own (its User-Agent or Server): the
// one that carries this program's marker, else the service's when it gives
// one, else the peer's own.
std::string peer_name_of(const std::string& service_name, const std::string& own_name);
// The peer's own name, which the signalling service gives among the headers
// of a report that carries the peer's description (a request's User-Agent, a
// response's Server), taken out of them: they are the peer's extension
// headers again. Empty when the peer named nothing.
std::string take_sender_name(korvi_extension_helper& headers);
// Whether a request of the peer carries a header only this program writes
// into its requests to a peer (K-Invite-Type): positive evidence of a copy.
bool has_program_headers(const korvi_extension_helper& headers);

}  // namespace kmsdk
