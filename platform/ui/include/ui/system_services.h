// System stand-ins: the audio session and its volume, the volume view,
// system sounds (with vibrate), the proximity sensor and local
// notifications. Each service is an interface with a recording fake as the
// default; tests install their own or turn the fakes' knobs. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd/run_loop.h"
#include "fnd/value.h"
#include "ui/view.h"

namespace ui {

// Told of the session's interruptions (another sound source, such as a
// phone call, taking the audio away and giving it back) and of changes of
// input availability. Main thread.
class AudioSessionDelegate {
 public:
  virtual ~AudioSessionDelegate() = default;
  virtual void beginInterruption() {}
  virtual void endInterruption() {}
  // The end of an interruption with flags (kAudioSessionInterruptionFlagShouldResume);
  // by default the plain end.
  virtual void endInterruptionWithFlags(unsigned /*flags*/) { endInterruption(); }
  virtual void inputIsAvailableChanged(bool /*available*/) {}
};

// Set in the flags of an interruption's end when the audio may resume.
inline constexpr unsigned kAudioSessionInterruptionFlagShouldResume = 1;

// Where the output goes while the route is not overridden, and with the override.
enum class AudioRouteOverride { None, Speaker };

// The output volume (0..1) and listeners for its changes; category and
// active flag; the delegate told of interruptions; the output route with
// its speaker override; whether audio input is available. The category, the
// active state and the speaker override are those of the process-wide
// session (fnd::AudioSession) that the voice engines share: a change made
// through either is read by both.
class AudioSession {
 public:
  using Listener = std::function<void(double volume)>;
  static AudioSession& shared();
  double outputVolume() const { return volume_; }
  // As the hardware buttons change it: clamped, listeners told when it moves.
  void setOutputVolume(double v);
  // Returns an id for removeVolumeListener.
  int addVolumeListener(Listener l);
  void removeVolumeListener(int id);
  // The category by name ("Ambient", "SoloAmbient", "PlayAndRecord", ...).
  std::string category() const;
  void setCategory(std::string c);
  // Active while the screens or any voice engine hold the session active.
  bool isActive() const;
  void setActive(bool a) { setActive(a, false); }
  // Deactivating with this set tells other audio it may resume.
  void setActive(bool a, bool notifyOthersOnDeactivation);
  bool notifiedOthersOnDeactivation() const { return notifiedOthers_; }

  // Not owned; the delegate clears itself before it goes.
  AudioSessionDelegate* delegate() const { return delegate_; }
  void setDelegate(AudioSessionDelegate* d) { delegate_ = d; }
  bool isInterrupted() const { return interrupted_; }

  // The route override; 0 on success.
  int overrideOutputAudioRoute(AudioRouteOverride o);
  AudioRouteOverride outputRouteOverride() const;
  // The current route's name: "SpeakerAndMicrophone" with the speaker
  // override, otherwise "ReceiverAndMicrophone"; nothing when the route
  // cannot be read.
  std::optional<std::string> currentRoute() const;

  bool inputIsAvailable() const { return inputAvailable_; }

  // Test knobs: an interruption begins or ends (the delegate is told), the
  // microphone comes or goes, the route cannot be read.
  void beginInterruptionForTesting();
  void endInterruptionForTesting(std::optional<unsigned> flags = std::nullopt);
  void setInputAvailableForTesting(bool available);
  void setRouteReadableForTesting(bool readable) { routeReadable_ = readable; }
  void resetForTesting();

 private:
  double volume_ = 0.5;
  // A category name the shared session has no code for, kept as given.
  std::string otherCategory_;
  bool notifiedOthers_ = false;
  std::vector<std::pair<int, Listener>> listeners_;
  int nextId_ = 1;
  AudioSessionDelegate* delegate_ = nullptr;
  bool interrupted_ = false;
  bool inputAvailable_ = true;
  bool routeReadable_ = true;
};

// The system volume slider: shows the session's volume; a drag sets it.
class VolumeView : public View {
 public:
  static std::shared_ptr<VolumeView> create(const Rect& frame = {});
  explicit VolumeView(const Rect& frame = {});
  ~VolumeView() override;
  void touchesMoved(const std::vector<Touch*>& touches, const Event& event) override;
  void touchesEnded(const std::vector<Touch*>& touches, const Event& event) override;
  void draw(GraphicsContext& ctx, const Rect& dirty) override;

 private:
  void follow(const Touch& t);
  int listener_ = 0;
};

// System sounds: short files played by id, with a completion, and vibration.
class SoundPlayer {
 public:
  using SoundId = int;
  virtual ~SoundPlayer() = default;
  // 0 when the file cannot be used.
  virtual SoundId create(const std::string& path) = 0;
  virtual void play(SoundId id, std::function<void()> completion = {}) = 0;
  virtual void dispose(SoundId id) = 0;
  virtual void vibrate() = 0;

  static SoundPlayer& current();
  static void install(std::shared_ptr<SoundPlayer> player);
};

class RecordingSoundPlayer : public SoundPlayer {
 public:
  SoundId create(const std::string& path) override;
  // Records the play; the completion runs after `soundSeconds` of virtual time.
  void play(SoundId id, std::function<void()> completion = {}) override;
  void dispose(SoundId id) override;
  void vibrate() override { ++vibrations; }

  std::vector<std::string> played;  // paths, in order
  int vibrations = 0;
  double soundSeconds = 0.5;  // knob
  bool missingFiles = false;  // knob: create() fails

 private:
  std::vector<std::pair<SoundId, std::string>> sounds_;
  SoundId next_ = 1;
  std::vector<std::shared_ptr<fnd::Timer>> timers_;
};

// Posted through the default notification centre when the state changes while monitoring.
inline constexpr const char* kProximityStateDidChangeNotification = "ProximityStateDidChangeNotification";

class Proximity {
 public:
  static Proximity& shared();
  // Monitoring turns on only where the device has the sensor (phones).
  bool isMonitoringEnabled() const { return monitoring_; }
  void setMonitoringEnabled(bool on);
  bool state() const { return near_; }
  // The sensor's reading, as a test sets it.
  void setState(bool nearFace);
  void resetForTesting();

 private:
  bool monitoring_ = false;
  bool near_ = false;
};

struct LocalNotification {
  std::string alertBody;
  std::string alertAction;
  bool hasAction = true;
  std::string soundName;
  int applicationIconBadgeNumber = 0;
  fnd::Dict userInfo;
};

class LocalNotifications {
 public:
  virtual ~LocalNotifications() = default;
  virtual void presentNow(const LocalNotification& n) = 0;
  virtual void cancelAll() = 0;
  static LocalNotifications& current();
  static void install(std::shared_ptr<LocalNotifications> service);
};

class RecordingLocalNotifications : public LocalNotifications {
 public:
  void presentNow(const LocalNotification& n) override { presented.push_back(n); }
  void cancelAll() override {
    ++cancellations;
    presented.clear();
  }
  std::vector<LocalNotification> presented;  // still showing, oldest first
  int cancellations = 0;
};

}  // namespace ui
