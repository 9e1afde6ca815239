// VLBackendPollSchedule: when the messenger backend asks the web service for
// notifications. It owns the one-shot poll timer on the main run loop, the
// growing interval (8, 14, 20, 26, 32, 32 ... s), the rules that bring the
// next poll forward (activity, file transfer, push) and the hourly keep-alive.
// The backend supplies what to do through the hooks; nothing here talks to
// the network.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace fnd {
class Timer;
}

namespace messaging {

class VLBackendPollSchedule {
 public:
  struct Hooks {
    std::function<void()> requestNotifications;  // issue one poll
    std::function<void()> sendKeepAlive;         // the keep-alive request
    std::function<bool()> isInBackground;        // no timer while true
    std::function<double()> lastKeepAliveSince1970;  // 0 when never sent
  };

  static constexpr uint32_t kFirstInterval = 8;  // seconds
  static constexpr uint32_t kIntervalStep = 6;
  static constexpr uint32_t kLongestInterval = 32;
  static constexpr double kKeepAliveAfter = 3600;  // seconds, strictly more
  // While a file transfer's next step is to come in a notification.
  static constexpr uint32_t kFileTransferInterval = 1;  // seconds

  explicit VLBackendPollSchedule(Hooks hooks);
  ~VLBackendPollSchedule();
  VLBackendPollSchedule(const VLBackendPollSchedule&) = delete;
  VLBackendPollSchedule& operator=(const VLBackendPollSchedule&) = delete;

  // Restarts the loop: first poll now, then the interval from 8 s. The caller
  // checks that it is connected; the background check is made here.
  bool beginPeriodicals();
  void endPeriodicals();  // drops the timer
  void pollForNotifications();
  void scheduleNextPoll();

  void resetPollingScheduleForActivityEvent();
  void resetPollingScheduleForFileTransferEvent() { pollInterval_ = kFirstInterval; }
  // A file transfer waits for its next step, which comes in a notification
  // (the other side's answer, the relay's token): polls come every
  // kFileTransferInterval seconds for `seconds` from now (a later end asked
  // before stands), the next one within that interval, so that a photo is
  // under way seconds after its Accept. Afterwards the interval goes on
  // growing from where it stood. There is no push channel to wait for.
  void pollOftenForFileTransferFor(double seconds);
  bool isPollingOftenForFileTransfer() const;
  void resetPollingScheduleForPushNotification();

  bool isFirstPoll() const { return firstPoll_; }
  void setFirstPoll(bool first) { firstPoll_ = first; }
  bool receivingPushNotifications() const { return receivingPush_; }
  uint32_t pollInterval() const { return pollInterval_; }
  bool hasScheduledPoll() const;
  // Seconds until the scheduled poll fires; negative when none is scheduled.
  double secondsUntilNextPoll() const;
  double pollDateSince1970() const { return pollDate_; }

 private:
  void dropTimer();

  Hooks hooks_;
  std::shared_ptr<fnd::Timer> pollTimer_;
  double pollDate_ = 0;  // wall seconds since 1970 of the last request
  uint32_t pollInterval_ = kFirstInterval;
  double oftenUntil_ = 0;  // wall seconds since 1970 until which polls come often
  bool firstPoll_ = false;
  bool receivingPush_ = false;
};

}  // namespace messaging
