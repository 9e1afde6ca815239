// The pinhole detector over the connection engine's STUN client: one
// detection on a client of its own, reported once.
#include <mutex>

#include "kcl/log.h"
#include "p2p/stun_client.h"
#include "st_reg/config.h"

namespace st_reg {

namespace {

constexpr const char* kDetectorContext = "st_reg::reg_pinhole_detector::reg_pinhole_detector";

class reg_pinhole_detector final : public pinhole_detector, private p2p::IP2PCEStunClientCB {
 public:
  // result_ is set before the client gets `this` as its callback, so an early report finds it. If
  // setup fails, the failure is reported from inside this constructor, which means the result
  // function can run before the caller holds the detector.
  reg_pinhole_detector(const pinhole_request& request, pinhole_result_fn result) : result_(std::move(result)) {
    kcl_log_info("st_reg", kDetectorContext, "%s", "enter");
    bool ok = true;
    client_.initialize(request.local_address, 0, this, ok);
    if (ok) {
      client_.detectPinholeDuration(request.minimum, request.maximum, request.step, request.server, request.port,
                                    !request.tcp, ok);
    }
    kcl_log_info("st_reg", kDetectorContext,
                 "reg_pinhole_detector minDuration=%u, maxDuration=%u, step=%u, isTCP=%d, LocalIP=<%s>, ServerAdr=<%s>",
                 request.minimum, request.maximum, request.step, request.tcp ? 1 : 0, request.local_address.c_str(),
                 request.server.c_str());
    if (!ok) report(0, false);
    kcl_log_info("st_reg", kDetectorContext, "%s", "exit");
  }
  ~reg_pinhole_detector() override {
    {
      // Taking the lock waits for a report in progress, and clearing result_ silences later ones.
      // The lock is released before close(), so a callback waiting for it can finish while the
      // client closes.
      std::lock_guard lock(mutex_);
      result_ = nullptr;
    }
    client_.close();
  }

 private:
  void onNatTypeDetected(const p2p::P2PCENatType&, p2p::P2PString, const bool&) override {}
  void onPinholeDetected(const unsigned int& seconds, const bool& ok) override { report(seconds, ok); }
  void report(uint32_t seconds, bool ok) {
    std::lock_guard lock(mutex_);
    // The result function runs with the mutex held, so it must not destroy the detector: the
    // destructor locks the same mutex.
    if (result_) result_(seconds, ok);
  }

  std::mutex mutex_;
  pinhole_result_fn result_;
  p2p::P2PCEStunClient client_;
};

}  // namespace

std::unique_ptr<pinhole_detector> make_stun_pinhole_detector(const pinhole_request& request, pinhole_result_fn result) {
  return std::make_unique<reg_pinhole_detector>(request, std::move(result));
}

}  // namespace st_reg
