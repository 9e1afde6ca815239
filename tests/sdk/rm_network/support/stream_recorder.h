// Plays the session layer for rm_network tests: one stream (an RTP and an
// RTCP service) with a recorder per component that keeps what the callbacks
// report, and the peer info made from a component's published list.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kcl/types.h"
#include "rm_network/rm_network.h"

namespace rmtest {

class ComponentRecorder {
 public:
  struct Status {
    int tag;
    std::string reason;
    int code;
  };

  // Media packets start with an RTP version byte, then "pkt".
  static void callback(int code, void* data, void* context);

  int infos() const;
  int info_status() const;
  std::string info_error() const;
  std::string info_text() const;
  std::vector<std::pair<std::string, std::string>> params() const;
  std::vector<std::string> values(const std::string& name) const;
  std::vector<Status> statuses() const;
  int packets() const { return packets_.load(); }
  int channel_reports() const { return channel_reports_.load(); }
  // Packets starting 0x80 "ans" received: answers sent from the peer's callbacks.
  int answers() const { return answers_.load(); }

  // From now on every media packet is answered from inside the packet
  // callback, and every channel report from inside the status callback, by a
  // send on `handle`; answered_* count the sends that returned.
  void answer_from_callbacks(tag_service_handle* handle) { answer_handle_.store(handle); }
  int answered_packets() const { return answered_packets_.load(); }
  int answered_statuses() const { return answered_statuses_.load(); }

  // The next callback with `code` (RM_NETWORK_CHANNEL_STATUS or
  // RM_NETWORK_DATA) runs `action` from inside it, on the thread that
  // delivers it; acted() once the action has returned.
  void act_inside(int code, std::function<void()> action);
  bool acted() const { return acted_.load(); }

  // The peer info that hands this component's list to the other side.
  tag_rm_network_peer_info peer_info(int tag);

 private:
  // Sends `bytes` on the answer handle, when one is set, and counts it.
  void answer(const std::string& bytes, std::atomic<int>& answered);
  // Runs the action waiting for `code`, once.
  void act(int code);

  mutable std::mutex mutex_;
  int infos_ = 0;
  int status_ = -1;
  std::string error_;
  std::string text_;
  uint16_t port_ = 0;
  std::vector<std::pair<std::string, std::string>> params_;
  std::vector<Status> statuses_;
  std::vector<tag_st_pair> view_;
  std::atomic<int> packets_{0};
  std::atomic<int> channel_reports_{0};
  std::atomic<int> answers_{0};
  std::atomic<tag_service_handle*> answer_handle_{nullptr};
  std::atomic<int> answered_packets_{0};
  std::atomic<int> answered_statuses_{0};
  int action_code_ = 0;
  std::function<void()> action_;
  std::atomic<bool> acted_{false};
};

// Both services of one stream, registered with recorders.
struct Stream {
  explicit Stream(const tag_rm_network_create_info& info);
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  tag_service_handle* handle(int component) const { return component == 1 ? rtp : rtcp; }
  ComponentRecorder& recorder(int component) { return component == 1 ? rtp_rec : rtcp_rec; }
  // Stops (RTCP, then RTP), unregisters and releases; idempotent.
  void end();

  tag_service_handle* rtp = nullptr;
  tag_service_handle* rtcp = nullptr;
  ComponentRecorder rtp_rec;
  ComponentRecorder rtcp_rec;
  rm_network_registration* rtp_reg = nullptr;
  rm_network_registration* rtcp_reg = nullptr;
};

// A create info over owned texts.
struct CreateInfo {
  CreateInfo(bool callee, uint16_t stun_port, int mode);
  CreateInfo(const CreateInfo&) = delete;
  CreateInfo& operator=(const CreateInfo&) = delete;
  tag_rm_network_create_info info;
  std::string relay = "relay.test";
  std::string stun = "127.0.0.1";
  std::string local = "127.0.0.1";
  std::string token = "token";
  std::string keep_alive = std::string(12, '\0');
};

}  // namespace rmtest
