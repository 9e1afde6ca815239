#include "messaging/vl_backend_poll_schedule.h"

#include <algorithm>
#include <cmath>

#include "fnd/clock.h"
#include "fnd/run_loop.h"

namespace messaging {

VLBackendPollSchedule::VLBackendPollSchedule(Hooks hooks) : hooks_(std::move(hooks)) {}

VLBackendPollSchedule::~VLBackendPollSchedule() { dropTimer(); }

void VLBackendPollSchedule::dropTimer() {
  if (pollTimer_) pollTimer_->invalidate();
  pollTimer_.reset();
}

bool VLBackendPollSchedule::hasScheduledPoll() const { return pollTimer_ && pollTimer_->isValid(); }

double VLBackendPollSchedule::secondsUntilNextPoll() const {
  if (!hasScheduledPoll()) return -1;
  return static_cast<double>(pollTimer_->remainingMs()) / 1000.0;
}

bool VLBackendPollSchedule::beginPeriodicals() {
  if (hooks_.isInBackground && hooks_.isInBackground()) return false;
  firstPoll_ = true;
  pollInterval_ = kFirstInterval;
  receivingPush_ = false;
  pollForNotifications();
  return true;
}

void VLBackendPollSchedule::endPeriodicals() { dropTimer(); }

void VLBackendPollSchedule::pollForNotifications() {
  dropTimer();
  pollDate_ = fnd::Clock::secondsSince1970();
  if (hooks_.requestNotifications) hooks_.requestNotifications();
}

void VLBackendPollSchedule::scheduleNextPoll() {
  dropTimer();
  if (hooks_.isInBackground && hooks_.isInBackground()) return;
  // The timer holds no strong reference to this object; the destructor
  // invalidates it before the object goes.
  const bool often = isPollingOftenForFileTransfer();
  const uint32_t seconds = often ? std::min(pollInterval_, kFileTransferInterval) : pollInterval_;
  pollTimer_ = fnd::Timer::schedule(fnd::RunLoop::main(), fnd::Ms(int64_t{seconds} * 1000), fnd::Ms(0),
                                    [this](fnd::Timer&) { pollForNotifications(); });
  if (!often && pollInterval_ < kLongestInterval) pollInterval_ += kIntervalStep;
  double last = hooks_.lastKeepAliveSince1970 ? hooks_.lastKeepAliveSince1970() : 0;
  if (fnd::Clock::secondsSince1970() - last > kKeepAliveAfter && hooks_.sendKeepAlive) hooks_.sendKeepAlive();
}

void VLBackendPollSchedule::resetPollingScheduleForActivityEvent() {
  if (!hasScheduledPoll()) {
    pollInterval_ = kFirstInterval;
    return;
  }
  if (secondsUntilNextPoll() > kFirstInterval) {
    pollInterval_ = kFirstInterval;
    scheduleNextPoll();
  }
}

bool VLBackendPollSchedule::isPollingOftenForFileTransfer() const {
  return fnd::Clock::secondsSince1970() < oftenUntil_;
}

void VLBackendPollSchedule::pollOftenForFileTransferFor(double seconds) {
  oftenUntil_ = std::max(oftenUntil_, fnd::Clock::secondsSince1970() + seconds);
  // No timer: a poll is under way (its reply schedules the next one), or
  // the loop is not running.
  if (hasScheduledPoll() && secondsUntilNextPoll() > kFileTransferInterval) scheduleNextPoll();
}

void VLBackendPollSchedule::resetPollingScheduleForPushNotification() {
  receivingPush_ = true;
  if (!hasScheduledPoll()) {
    pollInterval_ = kFirstInterval;
    return;
  }
  double elapsed = fnd::Clock::secondsSince1970() - pollDate_;
  if (elapsed >= kFirstInterval) {
    pollForNotifications();
  } else if (secondsUntilNextPoll() > kFirstInterval) {
    double left = std::trunc(kFirstInterval - elapsed);
    pollInterval_ = left > 0 ? static_cast<uint32_t>(left) : 0;
    scheduleNextPoll();
  }
}

}  // namespace messaging
