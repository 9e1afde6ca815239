// The engine's life cycle, channel table, devices and its two clocks.
#include "core/engine.h"

#include <time.h>

#include <algorithm>
#include <cstring>

#include "core/channel.h"
#include "core/last_error.h"
#include "core/sub_apis.h"
#include "core/trace.h"
#include "fnd/clock.h"

namespace vox::core {
namespace {

// Engines that tick on the manual clock. Recursive: a call out made during a
// step may initialise or terminate another engine.
struct SteppedEngines {
  std::recursive_mutex mutex;
  std::vector<Engine*> engines;
};
SteppedEngines& stepped() {
  static SteppedEngines* s = new SteppedEngines;  // engines may outlive statics
  return *s;
}

constexpr int64_t kTickMs = 10;

}  // namespace

Engine::Engine() : apis_(std::make_unique<SubApis>(*this)) {
  captureName_ = defaultCaptureDeviceName();
  renderName_ = defaultRenderDeviceName();
  lastRender_.assign(kTickSamples, 0);
  countEngine(1);
}

Engine::~Engine() {
  terminate();
  countEngine(-1);
}

void Engine::releaseRef() {
  // fetch_sub returns the count from before, so 1 means this was the last reference. The engine is
  // deleted here only if destroy() has already been called.
  if (refs_.fetch_sub(1) == 1 && deleted_.load()) delete this;
}

// Stops the engine in any case; only the freeing of its memory may wait. True means the object is
// gone and must not be touched, false that the last releaseRef deletes it.
bool Engine::destroy(bool ignoreRefCounters) {
  terminate();
  deleted_ = true;
  if (refs_.load() == 0 || ignoreRefCounters) {
    delete this;
    return true;
  }
  trace("Delete: %d interface references still held; freed at the last Release", refs_.load());
  return false;
}

int Engine::setObserver(VoxVoiceEngineObserver& observer, bool deRegister) {
  if (injectedFailure("SetObserver")) return -1;
  std::shared_ptr<CallGate> gate;
  {
    std::lock_guard lock(mutex_);
    if (deRegister) {
      if (observer_ != &observer) return fail(kVoxErrInvalidArgument);
      observer_ = nullptr;
      gate = observerGate_;
    } else {
      observer_ = &observer;
    }
  }
  // Closed after mutex_ is released, so that a callback which needs this lock is not held up by
  // the thread closing the gate.
  if (gate) gate->close();
  return 0;
}

// Both devices are opened before anything is replaced, and outside tickMutex_. Ticks go on with
// the old pair meanwhile, and a failure leaves that pair in place.
bool Engine::openDevices() {
  auto capture = openCaptureDevice(captureName_);
  auto render = openRenderDevice(renderName_);
  if (!capture || !render) {
    trace("device open failed: capture '%s' %s, render '%s' %s", captureName_.c_str(),
          capture ? "ok" : "failed", renderName_.c_str(), render ? "ok" : "failed");
    return false;
  }
  std::lock_guard tickLock(tickMutex_);
  capture_ = std::move(capture);
  render_ = std::move(render);
  countDeviceOpening();
  // The voice processing is set up again for the new capture.
  vqeVersion_ = -1;
  return true;
}

int Engine::init() {
  if (injectedFailure("Init")) return -1;
  {
    std::lock_guard lock(mutex_);
    if (initialized_) return 0;
  }
  if (!openDevices()) return fail(kVoxErrDevice);
  {
    std::lock_guard lock(mutex_);
    initialized_ = true;
  }
  if (fnd::Clock::isManual()) {
    std::lock_guard lock(stepped().mutex);
    stepped_ = true;
    // The schedule starts at the present time, so the first tick falls due 10 ms later.
    nextTickMs_ = fnd::Clock::monotonicMs();
    stepped().engines.push_back(this);
  } else {
    ticking_ = true;
    tickThread_ = std::thread([this] { tickThread(); });
  }
  trace("Init: capture '%s', render '%s', %s clock", captureName_.c_str(), renderName_.c_str(),
        stepped_ ? "manual" : "real-time");
  return 0;
}

void Engine::stopTicks() {
  if (stepped_) {
    std::lock_guard lock(stepped().mutex);
    auto& list = stepped().engines;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    stepped_ = false;
  }
  if (tickThread_.joinable()) {
    // Cleared before the join, since tickThread leaves its loop only when it sees this flag.
    ticking_ = false;
    if (tickThread_.get_id() == std::this_thread::get_id()) {
      tickThread_.detach();  // terminated from its own call out: the thread ends after it
    } else {
      tickThread_.join();
    }
  }
}

// The order matters: the ticks stop first, so none runs on channels or devices being taken down.
// Calling it again is harmless, as the channel table is then empty and the devices are null; the
// destructor relies on this after destroy().
int Engine::terminate() {
  stopTicks();
  std::map<int, std::unique_ptr<Channel>> channels;
  {
    std::lock_guard lock(mutex_);
    // Moves the channels out under the lock, so that lookups fail from here on while the gates are
    // closed and the channels destroyed without holding it.
    channels.swap(channels_);
    initialized_ = false;
  }
  for (auto& [id, channel] : channels) channel->closeGates();
  channels.clear();
  {
    std::lock_guard tickLock(tickMutex_);
    capture_.reset();
    render_.reset();
  }
  callbacks_.flush();
  return 0;
}

int Engine::createChannel() {
  if (injectedFailure("CreateChannel")) return -1;
  std::lock_guard lock(mutex_);
  if (!initialized_) return fail(kVoxErrNotInitialized);
  // Neither deleteChannel nor terminate winds this counter back, so an id kept from a deleted
  // channel does not come to mean a newer one.
  int id = nextChannelId_++;
  channels_[id] = std::make_unique<Channel>(id, *this);
  return id;
}

int Engine::deleteChannel(int channel) {
  if (injectedFailure("DeleteChannel")) return -1;
  // Declared outside the locked block, so the channel's gates are closed and the channel destroyed
  // after mutex_ is released.
  std::unique_ptr<Channel> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return fail(kVoxErrInvalidChannel);
    gone = std::move(it->second);
    channels_.erase(it);
  }
  gone->closeGates();
  return 0;
}

int Engine::setConferenceStatus(int channel, bool enable, bool includeCSRCs, bool includeVoiceLevel) {
  return withChannel("SetConferenceStatus", channel, [&](Channel& c) {
    c.setConference(enable, includeCSRCs, includeVoiceLevel);
    return 0;
  });
}

// Only stores the name. It takes effect when openDevices next runs, through init or
// resetAudioDevice.
int Engine::setDevice(bool capture, const char* name) {
  if (injectedFailure(capture ? "SetRecordingDevice" : "SetPlayoutDevice")) return -1;
  if (!name || !*name) return fail(kVoxErrInvalidArgument);
  std::lock_guard lock(mutex_);
  (capture ? captureName_ : renderName_) = name;
  return 0;
}

int Engine::resetAudioDevice() {
  if (injectedFailure("ResetAudioDevice")) return -1;
  {
    std::lock_guard lock(mutex_);
    if (!initialized_) return fail(kVoxErrNotInitialized);
  }
  return openDevices() ? 0 : fail(kVoxErrDevice);
}

// The lock is held while `op` runs, so deleteChannel cannot remove the channel under it. The
// reference must not be kept beyond the call.
int Engine::withChannel(const char* operation, int channel, const std::function<int(Channel&)>& op) {
  if (injectedFailure(operation)) return -1;
  std::lock_guard lock(mutex_);
  auto it = channels_.find(channel);
  if (it == channels_.end()) return fail(kVoxErrInvalidChannel);
  return op(*it->second);
}

int Engine::withSettings(const char* operation, const std::function<int(EngineSettings&)>& op) {
  if (injectedFailure(operation)) return -1;
  std::lock_guard lock(mutex_);
  int result = op(settings_);
  // The version moves on only when `op` returns 0, so an `op` that fails should leave the settings
  // as they were.
  if (result == 0) ++settings_.version;
  return result;
}

void Engine::postError(int error, int channel) {
  // Called under the lock: the observer is read here, called later through its gate.
  VoxVoiceEngineObserver* observer = observer_;
  if (!observer) return;
  trace("error %d (%s) on channel %d", error, VoxErrorName(error), channel);
  postCallback(observerGate_, observerGate_->ticket(),
               [observer, error, channel] { observer->CallbackOnError(error, channel); });
}

// The ticket dates from when the call was posted, but the gate is asked when it runs, so a gate
// closed in between can stop it. The closure shares ownership of the gate, which therefore
// outlives the channel it came from if need be.
void Engine::postCallback(std::shared_ptr<CallGate> gate, uint64_t ticket, std::function<void()> call) {
  callbacks_.post([gate = std::move(gate), ticket, call = std::move(call)] {
    GatePass pass(*gate, ticket);
    if (pass.ok()) call();
  });
}

// Runs the calls in the order they were queued, each with its pass held until it returns, then
// empties the list for reuse.
void Engine::makeCalls(CallOuts& calls) {
  for (CallOut& c : calls) {
    GatePass pass(*c.gate, c.ticket);
    if (pass.ok()) c.call();
  }
  calls.clear();
}

void Engine::tickThread() {
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  while (ticking_.load()) {
    // The deadline moves by a fixed step from the last deadline, not from the present time, so the
    // time a tick takes does not add up to drift.
    next.tv_nsec += kTickMs * 1'000'000;
    if (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    // A signal can end the sleep early. The deadline is absolute, so sleeping again with the same
    // value is enough.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
    }
    if (!ticking_.load()) break;
    tick();
    // Far behind (a stalled machine): start the schedule again rather than
    // run a burst of ticks.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 4.950 s to 5.050 s it is 1 * 1000 - 900 = 100 ms.
    // Delays up to 200 ms are made up by ticks without a pause.
    int64_t lateMs = (now.tv_sec - next.tv_sec) * 1000 + (now.tv_nsec - next.tv_nsec) / 1'000'000;
    if (lateMs > 200) next = now;
  }
}

// Runs every whole tick due by nowMs and keeps the remainder: from 100 to 125 it ticks at 110 and
// 120 and stays at 120.
void Engine::stepTo(int64_t nowMs) {
  while (nextTickMs_ + kTickMs <= nowMs) {
    nextTickMs_ += kTickMs;
    tick();
  }
}

}  // namespace vox::core

namespace {

struct StepListeners {
  std::mutex mutex;
  std::vector<std::pair<const void*, std::function<void(int64_t)>>> list;
};
StepListeners& stepListeners() {
  static StepListeners listeners;
  return listeners;
}

void stepEachVoiceEngine(int64_t nowMs);

}  // namespace

void vox::AddStepListener(const void* owner, std::function<void(int64_t nowMs)> listener) {
  std::lock_guard lock(stepListeners().mutex);
  stepListeners().list.emplace_back(owner, std::move(listener));
}

void vox::RemoveStepListener(const void* owner) {
  std::lock_guard lock(stepListeners().mutex);
  std::erase_if(stepListeners().list, [&](const auto& entry) { return entry.first == owner; });
}

void vox::StepEngines(int64_t nowMs) {
  stepEachVoiceEngine(nowMs);
  std::lock_guard lock(stepListeners().mutex);
  // Listeners run after the engines have caught up, once per call however many ticks that took.
  // The mutex is held and is not recursive, so a listener must not add or remove listeners.
  for (auto& entry : stepListeners().list) entry.second(nowMs);
}

namespace {

void stepEachVoiceEngine(int64_t nowMs) {
  using namespace vox::core;
  std::lock_guard lock(stepped().mutex);
  // Each step ticks every engine once before the next, so that packets one
  // engine sends in tick t reach the other before its tick t+1.
  for (;;) {
    bool any = false;
    // A copy, because a call out made during a tick may start or terminate engines and so change
    // the list.
    std::vector<Engine*> list = stepped().engines;
    int64_t earliest = INT64_MAX;
    for (Engine* e : list) earliest = std::min(earliest, e->nextTickDue());
    // The empty case is tested first: `earliest` is then still INT64_MAX, and adding 10 would
    // overflow.
    if (list.empty() || earliest + 10 > nowMs) break;
    for (Engine* e : list) {
      // An engine terminated earlier in this round may already be freed, so its pointer is looked
      // up in the live list before it is used.
      if (std::find(stepped().engines.begin(), stepped().engines.end(), e) == stepped().engines.end()) continue;
      // Only the engines furthest behind tick in this round. With engines at 100 and 105 and nowMs
      // at 120, the rounds reach 110, 115 and 120; the second engine then stays at 115, as its
      // next tick is due at 125.
      if (e->nextTickDue() == earliest) {
        e->stepTo(earliest + 10);
        any = true;
      }
    }
    // If no engine ticked, the time has not moved, and another round could repeat without end.
    if (!any) break;
  }
  for (Engine* e : stepped().engines) e->flushCallbacks();
}

}  // namespace
