// The application's hold on the shared audio session: ambient sound while
// no call runs, and the session's interruptions passed on to the calls as
// notifications. One shared instance, made at launch. Main thread.
#pragma once

#include "fnd/notification.h"
#include "ui/system_services.h"

namespace calls {

// Posted (object nil) when an interruption of the audio session begins and ends.
inline constexpr const char* kAudioSessionInterruptionBegin = "kAudioSessionInterruptionBegin";
inline constexpr const char* kAudioSessionInterruptionEnd = "kAudioSessionInterruptionEnd";

// The category the session returns to after each call.
inline constexpr const char* kAudioSessionCategoryAmbient = "Ambient";

class AudioSessionManager : public ui::AudioSessionDelegate {
 public:
  static AudioSessionManager& sharedInstance();
  // Lets the next sharedInstance() make a new one (tests that launch again
  // after the session was reset).
  static void resetSharedInstanceForTesting();

  // Becomes the session's delegate, sets the ambient category and follows
  // the end of calls.
  AudioSessionManager();
  // Stops being the delegate (when it still is) and stops following calls.
  ~AudioSessionManager() override;
  AudioSessionManager(const AudioSessionManager&) = delete;
  AudioSessionManager& operator=(const AudioSessionManager&) = delete;

  void beginInterruption() override;
  void endInterruption() override;
  void endInterruptionWithFlags(unsigned flags) override;
  void inputIsAvailableChanged(bool available) override;

  // A call ended: back to the ambient category.
  void callEnded();
  // Activates the session, or deactivates it telling other audio it may resume.
  void setAudioSessionActive(bool active);

 private:
  fnd::ObserverHandle callEndedObserver_;
};

}  // namespace calls
