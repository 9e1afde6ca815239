// The SDK system's two short-lived detectors: the NAT detector (NAT type and
// mapped address through the connection engine's STUN client, after every
// login) and the bandwidth detector (one test against the bandwidth-test
// server per api::detect_bw). Results are posted to the system's queue as
// events, never acted on where they arrive (the engine's network threads).
// Once a detector is being destroyed, a late result of its run is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "kcl/smx/event_queue.h"
#include "kmsdk/settings.h"
#include "p2p/bw_detector.h"
#include "p2p/stun_client.h"

namespace kmsdk {


// Owns the engine's STUN client, prepared on a local address and any port.
class st_stun_client : public p2p::IP2PCEStunClientCB {
 public:
  st_stun_client(const std::string& local_address, kcl::smx::event_queue& q);
  ~st_stun_client() override;
  st_stun_client(const st_stun_client&) = delete;
  st_stun_client& operator=(const st_stun_client&) = delete;

 protected:
  // Stops the client; no result reaches the subclass afterwards.
  void release_client();
  // Runs `report` unless the client is being released.
  void deliver(const std::function<void()>& report);

  kcl::smx::event_queue* queue_;
  std::shared_ptr<p2p::P2PCEStunClient> client_;
  bool prepared_ = false;

 private:
  std::mutex report_lock_;
  bool released_ = false;
};

// Starts NAT-type detection against the STUN server ("host" or
// "host:port"); posts nat_type_detected (type, mapped address) or
// nat_type_detection_error once.
class nat_detector : public st_stun_client {
 public:
  nat_detector(const std::string& stun_server, const std::string& local_address, kcl::smx::event_queue& q);
  ~nat_detector() override;

  void onNatTypeDetected(const p2p::P2PCENatType& type, p2p::P2PString mapped, const bool& ok) override;
  void onPinholeDetected(const unsigned int&, const bool&) override {}
};

// Owns the engine's bandwidth detector for one test.
class st_bw_client : public p2p::IP2PCEBwDetectorCB {
 public:
  using result_fn = std::function<void(unsigned download, unsigned upload, bool success)>;

  st_bw_client(const std::string& server, uint16_t port, result_fn result);
  // Closes the test; a result it produces while closing is dropped.
  ~st_bw_client() override;
  st_bw_client(const st_bw_client&) = delete;
  st_bw_client& operator=(const st_bw_client&) = delete;

  void onBandwidthDetected(int down, int up, bool ok) override;

 private:
  result_fn result_;
  std::shared_ptr<p2p::P2PCEBwDetector> detector_;
  std::mutex report_lock_;
  bool closing_ = false;
};

// One bandwidth test; posts api::detect_bw_result (download, upload,
// success) to the queue.
class bw_detector {
 public:
  bw_detector(const std::string& server, const uint16_t& port, kcl::smx::event_queue& q);
  virtual ~bw_detector() = default;
  virtual void on_bw_result(unsigned download, unsigned upload, bool success);

 private:
  std::shared_ptr<st_bw_client> client_;
  kcl::smx::event_queue* queue_;
};

// What the system keeps of its detectors: at most one of each, the local
// address of the last login, and the login's effect on the settings.
class system_detectors {
 public:
  // The login step: keeps the address, sends later bandwidth tests to the
  // login's server port, and replaces the NAT detector (the old one is gone
  // before the new one starts).
  void on_logged_in(settings& s, const std::string& address, uint16_t server_port, kcl::smx::event_queue& q);
  // Replaces any running bandwidth test by a new one.
  void start_bw_detection(const settings& s, kcl::smx::event_queue& q);
  void end_nat_detection() { nat_.reset(); }
  void end_bw_detection() { bw_.reset(); }

  const std::string& local_address() const { return local_address_; }
  const nat_detector* nat() const { return nat_.get(); }
  const bw_detector* bw() const { return bw_.get(); }

 private:
  std::string local_address_;
  std::unique_ptr<nat_detector> nat_;
  std::unique_ptr<bw_detector> bw_;
};

}  // namespace kmsdk
