// The application's media descriptions as the session layer holds them:
// media kind and direction, the capture and render device lists, and for
// video the render descriptions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcl/text.h"

struct tag_service_handle;

namespace kmsdk {

// The application's picture callback: (code, record, context).
using video_render_callback = void (*)(int code, void* record, void* context);

struct video_render_external {
  int32_t format = 0;  // the C interface's picture format 0-11
  video_render_callback callback = nullptr;
  void* context = nullptr;
};
struct video_render_window {
  void* view = nullptr;
  int32_t z_order = 0;
  float left = 0, top = 0, right = 1, bottom = 1;
};
struct video_render_file {
  std::string path;
};
struct video_render_flash {
  int32_t format = 0;
  int32_t port = 0;
  std::string movie_path;
  std::string policy_path;
  std::string cookie;
};

// kind 0 external, 1 window, 2 file, 3 Flash.
struct video_render {
  int32_t kind = 0;
  std::shared_ptr<video_render_external> external;
  std::shared_ptr<video_render_window> window;
  std::shared_ptr<video_render_file> file;
  std::shared_ptr<video_render_flash> flash;
};

struct media_device_info {
  int32_t device_type = 0;
  std::string device_id;
  std::shared_ptr<video_render> render;
  std::string device_name;
};
using media_device_list = std::vector<media_device_info>;

// media type 1 audio, 2 video, 3 custom; direction 1 inactive, 2 receive
// only, 3 send only, 4 send and receive.
class media_info {
 public:
  media_info(int32_t type, int32_t dir) : media_type(type), direction(dir) {}
  virtual ~media_info() = default;
  // The media service the application supplied, or null.
  virtual tag_service_handle* media_service() const { return service; }

  int32_t media_type;
  int32_t direction;
  int32_t flag = 0;
  tag_service_handle* service = nullptr;
  media_device_list capture_devices;
  media_device_list render_devices;
};

class audio_media_info : public media_info {
 public:
  explicit audio_media_info(int32_t dir = 4) : media_info(1, dir) {}
};
class video_media_info : public media_info {
 public:
  explicit video_media_info(int32_t dir = 4) : media_info(2, dir) {}
};
class custom_media_info : public media_info {
 public:
  custom_media_info(std::string n, int32_t pt, int32_t dir = 4) : media_info(3, dir), name(std::move(n)), payload_type(pt) {}
  // Same custom media: same name, letter case aside.
  bool same_as(const custom_media_info& other) const { return kcl::to_lower(name) == kcl::to_lower(other.name); }

  std::string name;
  int32_t payload_type;
};

using media_info_ptr = std::shared_ptr<media_info>;
using media_info_list = std::vector<media_info_ptr>;

// Adds `info` to `list`, replacing an entry of the same media type (for
// custom media, of the same name).
void put_media_info(media_info_list& list, const media_info_ptr& info);

}  // namespace kmsdk
