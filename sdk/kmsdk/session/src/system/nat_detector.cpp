// NAT-type detection after a login.
#include "kcl/log.h"
#include "kmsdk/detectors.h"
#include "kmsdk/events.h"

namespace kmsdk {

st_stun_client::st_stun_client(const std::string& local_address, kcl::smx::event_queue& q)
    : queue_(&q), client_(std::make_shared<p2p::P2PCEStunClient>()) {
  prepared_ = true;
  client_->initialize(local_address, 0, this, prepared_);
}

st_stun_client::~st_stun_client() { release_client(); }

// Sets the flag under the lock, so a report in progress finishes first and later ones are dropped,
// then lets go of the client without holding the lock. It may run twice, as it does when a
// nat_detector is destroyed.
void st_stun_client::release_client() {
  {
    std::lock_guard<std::mutex> lock(report_lock_);
    released_ = true;
  }
  client_.reset();
}

void st_stun_client::deliver(const std::function<void()>& report) {
  std::lock_guard<std::mutex> lock(report_lock_);
  // The report runs under the lock, so it must not call release_client() or destroy this object.
  if (!released_) report();
}

nat_detector::nat_detector(const std::string& stun_server, const std::string& local_address, kcl::smx::event_queue& q)
    : st_stun_client(local_address, q) {
  static constexpr const char* kPlace =
      "kmsdk::nat_detector::nat_detector(const kmsdk::string&, const kmsdk::string&, kmsdk::queue&)";
  kcl_log_info("kmsdk", kPlace, "%s", "enter");
  // Started from this constructor's body, when the object is already a nat_detector, so a result
  // arriving at once reaches the override below.
  client_->detectNATType(stun_server, prepared_);
  kcl_log_info("kmsdk", kPlace, "%s", "exit");
}

nat_detector::~nat_detector() {
  static constexpr const char* kPlace = "virtual kmsdk::nat_detector::~nat_detector()";
  kcl_log_info("kmsdk", kPlace, "%s", "enter");
  // Has to happen here and not only in the base destructor: by then the nat_detector part, with
  // its onNatTypeDetected, is gone.
  release_client();
  kcl_log_info("kmsdk", kPlace, "%s", "exit");
}

void nat_detector::onNatTypeDetected(const p2p::P2PCENatType& type, p2p::P2PString mapped, const bool& ok) {
  // Capturing by reference works because deliver() runs the report before it returns, or not at
  // all.
  deliver([&] {
    if (!ok) {
      queue_->post(fsm::event::nat_type_detection_error());
      return;
    }
    fsm::event::nat_type_detected e;
    e.nat_type = type;
    e.text = std::move(mapped);
    queue_->post(std::move(e));
  });
}

void system_detectors::on_logged_in(settings& s, const std::string& address, uint16_t server_port, kcl::smx::event_queue& q) {
  local_address_ = address;
  // start_bw_detection reads this port, so the login has to be handled first.
  s.bw_port = server_port;
  // Ends the old detector before the new one is built; assignment alone would let both run for a
  // while.
  nat_.reset();
  nat_ = std::make_unique<nat_detector>(s.stun_server, local_address_, q);
}

void system_detectors::start_bw_detection(const settings& s, kcl::smx::event_queue& q) {
  bw_.reset();
  bw_ = std::make_unique<bw_detector>(s.bw_server, s.bw_port, q);
}

}  // namespace kmsdk
