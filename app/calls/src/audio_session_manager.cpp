/*
 * Sets the shared audio session to the ambient category at construction and again whenever the
 * call-stopped notification arrives, and turns the session's interruption callbacks into
 * notifications. The manager is built on first use and is the session's delegate from then on.
 */
#include "calls/audio_session_manager.h"

#include "calls/call_notifications.h"

namespace calls {
namespace {

// Never destroyed at exit: the session may still name it as delegate.
AudioSessionManager*& sharedAudioSessionManagerSlot() {
  static AudioSessionManager* manager = nullptr;
  return manager;
}

}  // namespace

AudioSessionManager& AudioSessionManager::sharedInstance() {
  // Bound by reference, so the assignment below fills the slot itself and later calls find the
  // same manager.
  AudioSessionManager*& manager = sharedAudioSessionManagerSlot();
  if (!manager) manager = new AudioSessionManager;
  return *manager;
}

// References taken earlier dangle after this; the next sharedInstance() builds and registers a new
// manager. With an empty slot it does nothing.
void AudioSessionManager::resetSharedInstanceForTesting() {
  delete sharedAudioSessionManagerSlot();
  sharedAudioSessionManagerSlot() = nullptr;
}

AudioSessionManager::AudioSessionManager() {
  auto& session = ui::AudioSession::shared();
  session.setDelegate(this);
  session.setCategory(kAudioSessionCategoryAmbient);
  auto& center = fnd::NotificationCenter::defaultCenter();
  callEndedObserver_ = fnd::ObserverHandle(
      center, center.addObserver(kVLMediaControllerDelegateDidStopCallingNotification, nullptr, [this](const fnd::Notification&) { callEnded(); }));
}

AudioSessionManager::~AudioSessionManager() {
  // First: a call end delivered on another thread meanwhile has returned
  // before anything of this manager goes.
  callEndedObserver_.reset();
  auto& session = ui::AudioSession::shared();
  // A delegate set since by someone else keeps its place.
  if (session.delegate() == this) session.setDelegate(nullptr);
}

void AudioSessionManager::beginInterruption() {
  fnd::NotificationCenter::defaultCenter().post(kAudioSessionInterruptionBegin);
}

void AudioSessionManager::endInterruption() {
  fnd::NotificationCenter::defaultCenter().post(kAudioSessionInterruptionEnd);
}

// The flags are dropped, so both forms post the same notification.
void AudioSessionManager::endInterruptionWithFlags(unsigned /*flags*/) { endInterruption(); }

void AudioSessionManager::inputIsAvailableChanged(bool /*available*/) {}

void AudioSessionManager::callEnded() { ui::AudioSession::shared().setCategory(kAudioSessionCategoryAmbient); }

void AudioSessionManager::setAudioSessionActive(bool active) {
  // Passing false deactivates with notifyOthersOnDeactivation true; passing true sends false.
  ui::AudioSession::shared().setActive(active, /*notifyOthersOnDeactivation=*/!active);
}

}  // namespace calls
