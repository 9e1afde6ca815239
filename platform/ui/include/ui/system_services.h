// System stand-ins: the audio session and its volume, the volume view,
// system sounds (with vibrate), the proximity sensor and local
// notifications. Each service is an interface with a recording fake as the
// default; tests install their own or turn the fakes' knobs. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fnd/run_loop.h"
#include "fnd/value.h"
#include "ui/view.h"

namespace ui {

// The output volume (0..1) and listeners for its changes; category and active flag.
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
  const std::string& category() const { return category_; }
  void setCategory(std::string c) { category_ = std::move(c); }
  bool isActive() const { return active_; }
  void setActive(bool a) { active_ = a; }
  void resetForTesting();

 private:
  double volume_ = 0.5;
  std::string category_ = "SoloAmbient";
  bool active_ = false;
  std::vector<std::pair<int, Listener>> listeners_;
  int nextId_ = 1;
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
