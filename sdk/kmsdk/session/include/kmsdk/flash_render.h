// A video picture shown in a Flash movie that a player on this device loads
// from the renderer itself: a small TCP server on 127.0.0.1 serves the
// movie, its socket policy file and the page "renderer.html", and then
// streams each new picture (width and height as 32-bit big-endian words,
// then the picture with every 32-bit word byte-swapped) to the client that
// sent the cookie.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kcl/sys/sync.h"
#include "knet/socket.h"
#include "kmsdk/video_pins.h"

namespace kmsdk {

// The description a Flash renderer is made from; the format in the video
// service's numbering.
struct flash_render_desc {
  rmc_video_pixel_format format = 0;
  uint16_t port = 0;
  std::string movie_path;
  std::string policy_path;
  std::string cookie;
};

}  // namespace kmsdk

namespace rmc::video {

// What a client's first chunk asks for (read as text up to its first zero
// byte): the policy file, the movie, the page, the picture stream (the
// chunk equals the cookie) or nothing.
enum class flash_request { policy, movie, page, stream, invalid };
flash_request classify_flash_request(std::string_view chunk, std::string_view cookie);

class flash_render {
 public:
  // Local: the camera picture of `service`; else the remote picture.
  // The page served for "renderer.html" is the application's own, from
  // the resources' "video" folder.
  flash_render(tag_service_handle* service, event_callback cb, const kmsdk::flash_render_desc& desc, bool local);
  virtual ~flash_render();
  flash_render(const flash_render&) = delete;
  flash_render& operator=(const flash_render&) = delete;

  virtual void start();
  // Ends the server thread whether or not a client is connected.
  virtual void stop();

  // The external renderer's callbacks (the video engine's render thread).
  static void on_frame_size(unsigned width, unsigned height, unsigned third, void* context);
  static void new_frame(unsigned char* bytes, int length, void* context);

  // Copies `length` bytes with every complete 32-bit word byte-swapped (a
  // trailing partial word as it is); `from` may be `to`.
  static void copy_swapped(const uint8_t* from, uint8_t* to, size_t length);
  // The HTTP header of a file of `length` bytes and `content_type`.
  static std::string http_header(size_t length, const char* content_type);

  // The port the server listens on (the description's, or the one the
  // system chose for port 0).
  uint16_t port() const { return port_; }

 private:
  void serve();
  void answer(const std::string& request);
  void stream_pictures();
  bool send_frame_data(std::vector<uint8_t>& bytes);
  void send_file(const std::vector<uint8_t>& file, const char* content_type, const char* what);
  void close_client();
  static std::vector<uint8_t> load(const std::string& path);

  kmsdk::flash_render_desc desc_;
  std::unique_ptr<video_pin> device_;
  std::vector<uint8_t> movie_;
  std::vector<uint8_t> policy_;
  std::vector<uint8_t> page_;
  knet::socket::FileDescPtr server_sock_;
  knet::socket::FileDescPtr client_sock_;
  // The latest picture, already byte-swapped, when has_frame_; the buffer
  // is reused from picture to picture.
  std::vector<uint8_t> frame_;
  bool has_frame_ = false;
  std::vector<uint8_t> send_buffer_;
  std::atomic<bool> running_{false};
  std::atomic<bool> streaming_{false};
  bool local_;
  std::thread server_thread_;
  kcl::sys::event frame_event_{false, "flash"};
  std::recursive_mutex lock_;
  std::atomic<uint32_t> width_{0};
  std::atomic<uint32_t> height_{0};
  uint32_t frame_count_ = 0;
  // The size of the picture in frame_ / send_buffer_ (a picture is always
  // sent with the size it was rendered at).
  uint32_t frame_width_ = 0, frame_height_ = 0;
  uint32_t send_width_ = 0, send_height_ = 0;
  std::string category_;
  uint16_t port_ = 0;
};

}  // namespace rmc::video
