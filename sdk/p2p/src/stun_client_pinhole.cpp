// Pinhole-lifetime detection: one request, then requests after idle
// intervals that grow by `step` up to `maxDuration`. Each request probes
// whether the path survived the interval before it; the last interval that
// was answered is reported (maxDuration when every answer came).
#include <algorithm>
#include <cerrno>

#include "kcl/sys/system.h"
#include "p2p/stun_client.h"
#include "p2p_log.h"

namespace p2p {

namespace ks = knet::socket;

// Needs callback_ set beforehand: without one it returns -1 and nothing is reported, while the
// later failures report maxDuration_ with false and then return -1. A return of 0 only means that
// the connect was issued. From there, processPinholeEvent sends the first request and starts the
// timer, and pinholeTimerStep sends the later ones until reportPinhole ends the run.
int P2PCEStunClient::startPinholeDetection() {
  if (!callback_) {
    P2P_LOGD("%s", "returning; callback=null");
    return -1;
  }
  if (pinholeServer_.empty()) {
    P2P_LOGD("%s", "*** ERROR ***invalid server address");
    reportPinhole(maxDuration_, false);
    return -1;
  }
  pinholeSocket_ = makePinholeSocket(udp_);
  // Tag 1 becomes the first byte of the message ID. The encoded bytes stay in request_ and are
  // resent unchanged for each probe.
  StunRecord request = buildBindingRequest({}, false, false, 1);
  request_.assign(2048, 0);
  // Shrinks the buffer to the encoded length, because sendPinholeMessage takes the size of
  // request_ as the message length.
  request_.resize(encodeStunRecord(request, request_.data(), request_.size(), {}));

  ks::NetAddr to;
  // The null test comes first, so ok can be true only when there is a socket to connect.
  bool ok = pinholeSocket_ != nullptr && P2PCESocketImp_NSPR::stringToAddress(pinholeServer_, pinholePort_, to);
  if (ok) pinholeSocket_->connect(to, false, ok);
  if (!ok) {
    P2P_LOGD("*** ERROR ***connect failed to %s", pinholeServer_.c_str());
    reportPinhole(maxDuration_, false);
    return -1;
  }
  // The callback is set before processing starts, so that no event can arrive while the socket has
  // no receiver.
  pinholeSocket_->setCallback(this);
  manager_->startProcessing(pinholeSocket_.get());
  answerReceived_ = false;
  // A stream that connected at once gets no connected event: go on as for one.
  if (udp_ || pinholeSocket_->state() == PSS_CONNECTED) {
    P2P_LOGD("%s", "connect success");
    processPinholeEvent(PSE_CONNECTED);
  }
  return 0;
}

bool P2PCEStunClient::sendPinholeMessage() {
  const int length = static_cast<int>(request_.size());
  const int written = pinholeSocket_->send(reinterpret_cast<const char*>(request_.data()), length);
  // A partial write counts as failure, and the rest of the message is not sent later.
  if (written == length) {
    P2P_LOGD("sent pinhole message at time=%d", static_cast<int>(kcl::sys::get_time_ms()));
    return true;
  }
  P2P_LOGD("*** ERROR *** failed to send full message len=%d, written=%d", length, written);
  return false;
}

void P2PCEStunClient::processPinholeEvent(int event) {
  switch (event) {
    case PSE_DATA_READY: {
      P2P_LOGD("%s", "recd read event");
      char buffer[2048];
      int n = pinholeSocket_->recv(buffer, sizeof buffer);
      // One byte is enough to count as an answer; the content is not parsed. A result of 0 falls
      // through to the disconnect path below.
      if (n >= 1) {
        P2P_LOGD("recd respons at %d", static_cast<int>(kcl::sys::get_time_ms()));
        answerReceived_ = true;
        return;
      }
      // Nothing to read after all is not a disconnect.
      if (n < 0 && (ks::GetError() == EAGAIN || ks::GetError() == EWOULDBLOCK)) return;
      P2P_LOGD("%s", "read reported disconnect");
      break;
    }
    case PSE_CONNECTED:
      P2P_LOGD("%s", "recd connect event");
      answerReceived_ = false;
      if (!sendPinholeMessage()) {
        // Nothing was probed yet: report failure rather than wait for ever.
        P2P_LOGD("first pinhole request not sent; reporting %d to app", maxDuration_);
        reportPinhole(maxDuration_, false);
        return;
      }
      P2P_LOGD("resetting pinhole timer to %d seconds", currentDuration_);
      // Durations are held in seconds and the timer takes milliseconds, so 30 becomes 30000.
      manager_->startTimer(static_cast<int>(currentDuration_ * 1000), this);
      return;
    case PSE_CONNECT_FAILED:
      // The connection never existed: nothing was measured.
      P2P_LOGD("%s", "recd disconnect/error event");
      P2P_LOGD("connection failure before any request; reporting %d to app", maxDuration_);
      reportPinhole(maxDuration_, false);
      return;
    case PSE_CONNECTION_LOST:
      P2P_LOGD("%s", "recd disconnect/error event");
      break;
    default:
      return;
  }
  // After a report callback_ is null, so a late loss event stops here and leaves the durations
  // alone.
  if (!callback_) return;
  shortenByStep();
  currentDuration_ = std::min(currentDuration_, maxDuration_);
  P2P_LOGD("connection failure pinhole duration=%d; reporting to app", currentDuration_);
  reportPinhole(currentDuration_, true);
}

void P2PCEStunClient::pinholeTimerStep() {
  P2P_LOGD("%s", "recd timer event");
  if (answerReceived_) {
    P2P_LOGD("current=%d max=%d", currentDuration_, maxDuration_);
    // At the maximum there is nothing longer to try, so control drops to the report at the end
    // with the duration unshortened.
    if (currentDuration_ < maxDuration_) {
      // Cleared before sending, so that the answer to the previous request cannot pass for an
      // answer to this one.
      answerReceived_ = false;
      if (sendPinholeMessage()) {
        unsigned int next = currentDuration_ + step_;
        if (next > maxDuration_) {
          // The step shrinks with the last, clipped interval so that shortenByStep can undo
          // exactly that growth. With current 90, step 30 and maximum 100, the step becomes 10 and
          // the next interval 100; a missing answer then gives 90, where the old step would give
          // 70.
          step_ = maxDuration_ - currentDuration_;
          next = maxDuration_;
        }
        currentDuration_ = next;
        P2P_LOGD("resetting pinhole timer to %d seconds", currentDuration_);
        manager_->startTimer(static_cast<int>(currentDuration_ * 1000), this);
        return;
      }
      // The send failed before the duration grew, so this goes back one step from the interval
      // just waited: 60 with step 30 reports 30.
      shortenByStep();
    }
  } else {
    P2P_LOGD("pinhole response not received time=%d", static_cast<int>(kcl::sys::get_time_ms()));
    shortenByStep();
  }
  if (!callback_) {
    P2P_LOGD("%s", "returning; callback=null");
    return;
  }
  // Caps the report when the starting duration was already above the maximum.
  currentDuration_ = std::min(currentDuration_, maxDuration_);
  P2P_LOGD("detected pinhole duration=%d; reporting to app", currentDuration_);
  reportPinhole(currentDuration_, true);
}

void P2PCEStunClient::shortenByStep() {
  // The values are unsigned, so a step larger than the duration would wrap round. An equal step is
  // skipped too: 30 with step 30 stays 30 and does not become 0.
  if (currentDuration_ > step_) currentDuration_ -= step_;
}

void P2PCEStunClient::reportPinhole(unsigned int seconds, bool ok) {
  IP2PCEStunClientCB* cb = callback_;
  // Cleared before the call, so one run reports at most once, even if another event follows. The
  // callback itself runs last, when timer and socket are stopped, and no member is touched after
  // it.
  callback_ = nullptr;
  manager_->stopTimer(this);
  if (pinholeSocket_) manager_->stopProcessing(pinholeSocket_.get());
  if (cb) cb->onPinholeDetected(seconds, ok);
}

}  // namespace p2p
