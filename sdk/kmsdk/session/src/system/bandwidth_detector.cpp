// One bandwidth test against the bandwidth-test server.
#include "kcl/log.h"
#include "kmsdk/detectors.h"
#include "kmsdk/system_events.h"

namespace kmsdk {

// Starts the test straight away. result_ is set in the initialiser list, before detect() is given
// this object, so it is ready however early a report comes.
st_bw_client::st_bw_client(const std::string& server, uint16_t port, result_fn result) : result_(std::move(result)) {
  kcl_log_info("st_bw_client", "st_bw_client::st_bw_client", "%s", "Enter");
  detector_ = std::make_shared<p2p::P2PCEBwDetector>();
  detector_->detect(this, server, port);
  kcl_log_info("st_bw_client", "st_bw_client::st_bw_client", "%s", "Exit");
}

st_bw_client::~st_bw_client() {
  kcl_log_info("st_bw_client", "st_bw_client::~st_bw_client", "%s", "Enter");
  {
    // Taking the lock waits for a report in progress, and later ones see closing_ and return. It
    // is released before close(), so a report waiting for the lock can't hold up the shutdown.
    std::lock_guard<std::mutex> lock(report_lock_);
    closing_ = true;
  }
  detector_->close();
  detector_.reset();
  kcl_log_info("st_bw_client", "st_bw_client::~st_bw_client", "%s", "Exit");
}

void st_bw_client::onBandwidthDetected(int down, int up, bool ok) {
  std::lock_guard<std::mutex> lock(report_lock_);
  if (closing_) return;
  // Runs with report_lock_ held, so the result function must not destroy this client: its
  // destructor takes the same lock.
  result_(static_cast<unsigned>(down), static_cast<unsigned>(up), ok);
}

bw_detector::bw_detector(const std::string& server, const uint16_t& port, kcl::smx::event_queue& q) : queue_(&q) {
  client_ = std::make_shared<st_bw_client>(
      server, port, [this](unsigned down, unsigned up, bool ok) { on_bw_result(down, up, ok); });
}

void bw_detector::on_bw_result(unsigned download, unsigned upload, bool success) {
  queue_->post(fsm::event::api::detect_bw_result(download, upload, success));
}

}  // namespace kmsdk
