// One media line of a call: its two network channel services (RTP and
// RTCP), their reports turned into rm_network:: events in the session's
// queue, the local description for the offer or answer, the peer's
// description applied, and the flags that say whether its media runs.
// Audio and video lines derive from it; the application-data line is
// custom_stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "kcl/smx/event_queue.h"
#include "kmsdk/connection.h"
#include "kmsdk/generic_service.h"
#include "rm_network/rm_network.h"

namespace kmsdk {

// The owner of one network channel service: the callback registration and
// the service's release.
class rm_network_w {
 public:
  using handler = std::function<void(int code, void* data)>;

  // Raises "unable to create the service" for a null handle and "unable to
  // register the service callback" (releasing the service) when refused.
  rm_network_w(tag_service_handle* handle, handler on_report);
  ~rm_network_w();
  rm_network_w(const rm_network_w&) = delete;
  rm_network_w& operator=(const rm_network_w&) = delete;

  tag_service_handle* handle() const { return handle_; }

 private:
  static void trampoline(int code, void* data, void* context);

  tag_service_handle* handle_;
  handler on_report_;
  tag_service_registration* registration_ = nullptr;
};
using rm_network_w_ptr = std::shared_ptr<rm_network_w>;

class media_stream : public std::enable_shared_from_this<media_stream> {
 public:
  media_stream(kcl::smx::event_queue& queue, const stream_allocation_info& allocation, int32_t thread_priority);
  virtual ~media_stream();
  media_stream(const media_stream&) = delete;
  media_stream& operator=(const media_stream&) = delete;

  virtual void destroy() {}
  // Copies the peer entry (when given) into `negotiated` and asks both
  // services to build their channels toward it.
  virtual void start_local_discovery(const media_connection_info* peer, int timeout_ms);
  virtual media_connection_info_ptr get_local_connection_info();
  virtual void start_media() { started = true; }
  virtual void stop_media() { started = false; }
  virtual void hold_media() { held = true; }
  virtual void resume_media() { held = false; }
  virtual void update_stream_media(const media_info_ptr& media);
  virtual void play_ringback(const session_update_info&, const std::string&) {}
  virtual void stop_ringback() {}
  virtual void play_local_sound() {}
  virtual void stop_local_sound() {}
  virtual bool send_dtmf(int) { return true; }
  // Received packets, on the network thread.
  virtual void on_read_rtp_data(size_t, const uint8_t*) {}
  virtual void on_read_rtcp_data(size_t, const uint8_t*) {}

  // Creates and starts the two network services from the allocation.
  // Raises "Unable to create RTP service".
  void create_rm_network(bool caller, int32_t spare);
  void destroy_rm_network();
  // Applies the peer's entry of this line's media type; false when the
  // update has none (`connected` is cleared either way).
  bool update_media(const session_update_info& update);
  // A standard agent's line whose address or port moved in `update` (an
  // accepted offer or answer that keeps the line): both services send to
  // the new address from now on. A line at the null address, or without a
  // port, keeps the address it has (nothing is sent to the null address).
  // True when the line moved.
  bool follow_peer_address(const session_update_info& update);
  // The new mode from the peer's mode and the media's own direction, for a
  // peer that writes each line's direction from the reader's side.
  static int32_t negotiate_mode(int32_t peer_mode, int32_t own_mode);
  // The mode this line takes with the peer's entry and the media's own
  // direction: by negotiate_mode with a copy of the program, by
  // standard_connection_mode with a standard agent.
  int32_t mode_with(const media_connection_info& peer) const;

  void set_connection_type(int32_t value) { connection_type = value; }
  bool is_tcp_connection() const { return connection_type == 4; }
  // The media type in connection numbering.
  int32_t connection_media_type() const;
  // A network report of one component (codes 0 to 3).
  void on_network_report(bool rtcp, int code, void* data);
  // Posts a report of a service's thread that names this stream, its
  // reference handed straight to the queue: the report's thread never holds
  // the last one, or the stream would be torn down inside the service's own
  // handler, where the service can be neither stopped nor released. A report
  // that races the stream's last release is dropped.
  template <class E>
  void post_report(E e) {
    e.stream = weak_from_this().lock();
    if (e.stream) queue.post(std::move(e));
  }

  stream_allocation_info allocation;
  int32_t thread_priority;
  std::optional<stream_connection_info> rtp_info;
  std::optional<stream_connection_info> rtcp_info;
  kcl::smx::event_queue& queue;
  std::atomic<bool> started{false};
  std::atomic<bool> held{false};
  std::atomic<bool> connected{false};
  // RTP and RTCP packets received from the peer (any version-2 packet; the
  // channels' own keep-alives are not counted): the call's sign of life.
  std::atomic<uint64_t> packets_heard{0};
  rm_network_w_ptr rtp_service;
  rm_network_w_ptr rtcp_service;
  codec_list rcv_codecs;
  codec_list send_codecs;
  int32_t ptime = 0;
  int32_t max_ptime = 0;
  media_connection_info negotiated{5};
  int32_t mode;
  // While the line plays what the peer's hold sends (receiving only), the
  // mode it goes back to; -1 otherwise.
  int32_t mode_after_hold = -1;
  int32_t connection_type = 4;

 private:
  void connect_services(const media_connection_info& peer, bool build, int timeout_ms);
};
using media_stream_ptr = std::shared_ptr<media_stream>;

// The application-data line: one custom codec from the media's name and
// payload type, no network services.
class custom_stream : public media_stream {
 public:
  custom_stream(kcl::smx::event_queue& queue, const stream_allocation_info& allocation, int32_t thread_priority);
};

}  // namespace kmsdk
