// The stream channel builder and a component's connection handler.
//
// `rtp_helper`, one per stream and shared by its RTP and RTCP services,
// decides which local channels the stream offers, allocates the stream's
// relay when this side owns it, gives every channel fresh ICE values and
// answers each component with build_channel_ok or build_channel_fail.
//
// `connection_handler`, one per component, owns the component's engine
// connection: detection, connect, sending and keep-alive, and turns engine
// callbacks into machine events and owner callbacks.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "kcl/sys/sync.h"
#include "p2p/channel_factory.h"
#include "p2p/config.h"
#include "p2p/connection.h"
#include "p2p/connection_callbacks.h"
#include "rm_network/channel_lists.h"
#include "rm_network/profile.h"

struct tag_service_handle;

namespace rm_network {

class system;

class rtp_helper : public p2p::IP2PCEConnectionCB {
 public:
  // Where the answers go; the default posts build_channel_ok or
  // build_channel_fail into the service behind the handle.
  class sink {
   public:
    virtual ~sink() = default;
    virtual void build_ok(tag_service_handle* service, const p2p::P2PCEChannelList& channels) = 0;
    virtual void build_fail(tag_service_handle* service, int code, const std::string& reason) = 0;
  };

  rtp_helper(tag_service_handle* rtp, tag_service_handle* rtcp, const stream_profile& profile,
             std::shared_ptr<sink> answers = nullptr,
             std::shared_ptr<p2p::P2PCEChannelFactory> factory = p2p::P2PCEChannelFactory::standard());
  ~rtp_helper() override;
  rtp_helper(const rtp_helper&) = delete;
  rtp_helper& operator=(const rtp_helper&) = delete;

  // Each returns at once; the answer comes as build_channel_ok or
  // build_channel_fail in the asking component's queue.
  void buildRtp(unsigned int timeout_ms, bool remote_ice);
  void buildRtcp(unsigned int timeout_ms, bool remote_ice);
  void build(unsigned int timeout_ms, bool remote_ice);
  // Forgets the services and closes the relay connection; a second call
  // finds nothing left.
  virtual void close();

  // The end of the relay allocation (engine's network thread).
  void onLocalConnectInfo(int result, const p2p::P2PCEConnectInfoList* list) override;
  void onConnect(int) override {}
  void onData(const char*, int) override {}

  // Observers (tests).
  bool allocate_relay() const;
  int channel_mode() const;
  p2p::P2PCENatType local_nat_type() const;
  relay_addresses relays() const;
  channel_lists lists() const;

 private:
  void refresh_relay_address();
  void build_lists(bool relay_ready);
  void process_result();

  mutable kcl::sys::mutex lock_{"rtp_helper"};
  tag_service_handle* rtp_service_;
  tag_service_handle* rtcp_service_;
  bool rtp_detected_ = false;
  bool rtcp_detected_ = false;
  std::shared_ptr<p2p::P2PCEConnection> relay_connection_;
  bool detected_ = false;
  tag_service_handle* multiplexed_service_ = nullptr;  // never set
  relay_addresses relay_;
  bool relay_failed_ = false;
  channel_lists lists_;
  stream_profile profile_;
  bool allocate_relay_ = false;
  bool force_relay_ = false;
  p2p::proxy_info proxy_;
  std::shared_ptr<sink> sink_;
  std::shared_ptr<p2p::P2PCEChannelFactory> factory_;
};

class connection_handler : public p2p::IP2PCEConnectionCB {
 public:
  connection_handler(system* owner, int component, int selector, keep_alive ka,
                     std::shared_ptr<p2p::P2PCEChannelFactory> factory = p2p::P2PCEChannelFactory::standard());
  ~connection_handler() override;
  connection_handler(const connection_handler&) = delete;
  connection_handler& operator=(const connection_handler&) = delete;

  // False when detection did not start; detect_fail is then posted already.
  bool startDetection(const p2p::P2PCEChannelList& channels, int timeout_ms);
  // False when the connect was not issued; connect_fail is then posted already.
  bool connect(p2p::P2PCEConnectInfoList* list, bool ice, int timeout_ms);
  // The owner's packet (any thread), preceded by the keep-alive message when
  // one is pending. -1 without a connection.
  int send(int length, const char* bytes);
  void sendKeepAlive();
  void setKeepAlivePending() { keep_alive_pending_.store(true); }
  // Closes the connection and detaches the owner: later engine callbacks are
  // logged and ignored. An owner callback in progress on another thread is
  // waited for, so the owner outlives it.
  virtual void close();
  // Whether the calling thread is inside a packet or channel-status callback
  // fired to `owner`: a stop or release asked from there must not wait for
  // that callback to end.
  static bool inside_owner_callback(const system* owner);

  void onLocalConnectInfo(int result, const p2p::P2PCEConnectInfoList* list) override;
  void onConnect(int result) override;
  void onData(const char* data, int length) override;
  void channelStatus(int channelId, p2p::P2PCEChannelType type, bool connected, bool active) override;

  int content_type() const { return content_type_; }
  const p2p::P2PCEChannelList& channels() const { return channels_; }

 private:
  std::shared_ptr<p2p::P2PCEConnection> connection() const;
  // One owner callback fired outside the lock (the owner may send from
  // inside it): the owner, counted in flight for the scope.
  class owner_call;

  mutable std::mutex owner_lock_;  // guards owner_, the candidate lists, connection_ and in_flight_
  std::condition_variable idle_;   // in_flight_ went back to 0
  int in_flight_ = 0;
  system* owner_;
  p2p::P2PCEChannelList channels_;
  p2p::P2PCEConnectInfoList local_candidates_;
  p2p::P2PCEConnectInfoList remote_candidates_;
  std::shared_ptr<p2p::P2PCEConnection> connection_;
  int component_;
  int content_type_;
  keep_alive keep_alive_;
  std::atomic<bool> keep_alive_pending_{false};
  std::shared_ptr<p2p::P2PCEChannelFactory> factory_;
};

}  // namespace rm_network
