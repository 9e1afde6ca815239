// System stand-ins: audio session, volume view, sounds, proximity, local notifications.
#include "ui/system_services.h"

#include <algorithm>
#include <cmath>

#include "fnd/audio_session.h"
#include "fnd/notification.h"
#include "ui/device.h"
#include "ui/graphics_context.h"
#include "ui/services.h"

namespace ui {

AudioSession& AudioSession::shared() {
  static AudioSession session;
  return session;
}

void AudioSession::setOutputVolume(double v) {
  v = std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
  if (v == volume_) return;
  volume_ = v;
  auto copy = listeners_;  // a listener may remove itself
  for (auto& [id, l] : copy) l(v);
}

int AudioSession::addVolumeListener(Listener l) {
  listeners_.emplace_back(nextId_, std::move(l));
  return nextId_++;
}

void AudioSession::removeVolumeListener(int id) {
  std::erase_if(listeners_, [id](auto& e) { return e.first == id; });
}

namespace {

// The shared session's category codes by name.
constexpr std::pair<const char*, uint32_t> kCategoryCodes[] = {
    {"Ambient", fnd::fourCharCode("ambi")},       {"SoloAmbient", fnd::kAudioSessionCategory_SoloAmbient},
    {"MediaPlayback", fnd::fourCharCode("medi")}, {"RecordAudio", fnd::fourCharCode("reca")},
    {"PlayAndRecord", fnd::kAudioSessionCategory_PlayAndRecord}, {"AudioProcessing", fnd::fourCharCode("proc")},
};
// What the screens' session is called as a client of the shared one.
const void* screensClient() { return &AudioSession::shared(); }

}  // namespace

std::string AudioSession::category() const {
  const uint32_t code = fnd::AudioSession::shared().category();
  for (const auto& [name, c] : kCategoryCodes)
    if (c == code) return name;
  return otherCategory_;
}

void AudioSession::setCategory(std::string c) {
  uint32_t code = 0;
  for (const auto& [name, known] : kCategoryCodes)
    if (c == name) code = known;
  otherCategory_ = code ? std::string() : std::move(c);
  fnd::AudioSession::shared().setProperty(fnd::kAudioSessionProperty_AudioCategory, sizeof code, &code);
}

bool AudioSession::isActive() const { return fnd::AudioSession::shared().isActive(); }

void AudioSession::setActive(bool a, bool notifyOthersOnDeactivation) {
  fnd::AudioSession::shared().setActive(a, screensClient(), notifyOthersOnDeactivation);
  notifiedOthers_ = !a && notifyOthersOnDeactivation;
}

int AudioSession::overrideOutputAudioRoute(AudioRouteOverride o) {
  fnd::AudioSession::shared().setSpeakerOverride(o == AudioRouteOverride::Speaker);
  return 0;
}

AudioRouteOverride AudioSession::outputRouteOverride() const {
  return fnd::AudioSession::shared().speakerOverride() ? AudioRouteOverride::Speaker : AudioRouteOverride::None;
}

std::optional<std::string> AudioSession::currentRoute() const {
  if (!routeReadable_) return std::nullopt;
  return outputRouteOverride() == AudioRouteOverride::Speaker ? "SpeakerAndMicrophone" : "ReceiverAndMicrophone";
}

void AudioSession::beginInterruptionForTesting() {
  interrupted_ = true;
  // The interruption takes the audio away.
  fnd::AudioSession::shared().setActive(false, screensClient());
  if (delegate_) delegate_->beginInterruption();
}

void AudioSession::endInterruptionForTesting(std::optional<unsigned> flags) {
  interrupted_ = false;
  if (!delegate_) return;
  if (flags) {
    delegate_->endInterruptionWithFlags(*flags);
  } else {
    delegate_->endInterruption();
  }
}

void AudioSession::setInputAvailableForTesting(bool available) {
  if (available == inputAvailable_) return;
  inputAvailable_ = available;
  if (delegate_) delegate_->inputIsAvailableChanged(available);
}

void AudioSession::resetForTesting() {
  volume_ = 0.5;
  // The screens' part of the shared session; engines keep theirs.
  setCategory("SoloAmbient");
  fnd::AudioSession::shared().setActive(false, screensClient());
  fnd::AudioSession::shared().setSpeakerOverride(false);
  notifiedOthers_ = false;
  listeners_.clear();
  delegate_ = nullptr;
  interrupted_ = false;
  inputAvailable_ = true;
  routeReadable_ = true;
}

std::shared_ptr<VolumeView> VolumeView::create(const Rect& frame) { return std::make_shared<VolumeView>(frame); }

VolumeView::VolumeView(const Rect& frame) : View(frame) {
  setOpaque(false);
  listener_ = AudioSession::shared().addVolumeListener([this](double) { setNeedsDisplay(); });
}

VolumeView::~VolumeView() { AudioSession::shared().removeVolumeListener(listener_); }

void VolumeView::follow(const Touch& t) {
  const Rect b = bounds();
  if (b.width() <= 0) return;
  AudioSession::shared().setOutputVolume((t.locationInView(this).x - b.minX()) / b.width());
}

void VolumeView::touchesMoved(const std::vector<Touch*>& touches, const Event&) {
  if (!touches.empty()) follow(*touches.front());
}

void VolumeView::touchesEnded(const std::vector<Touch*>& touches, const Event&) {
  if (!touches.empty()) follow(*touches.front());
}

void VolumeView::draw(GraphicsContext& g, const Rect&) {
  const Rect b = bounds();
  const double v = AudioSession::shared().outputVolume();
  Rect track(b.minX(), b.midY() - 4, b.width(), 8);
  g.setFillColor(Color::white(0.3));
  g.beginPath();
  g.addPath(Path::roundedRect(track, 4));
  g.fillPath();
  g.setFillColor(Color::rgb255(60, 120, 220));
  g.beginPath();
  g.addPath(Path::roundedRect(Rect(track.minX(), track.minY(), track.width() * v, track.height()), 4));
  g.fillPath();
  g.setFillColor(Color::white(0.95));
  g.beginPath();
  g.addPath(Path::roundedRect(Rect(track.minX() + track.width() * v - 11, b.midY() - 11, 22, 22), 11));
  g.fillPath();
}

namespace {

std::shared_ptr<SoundPlayer>& soundPlayer() {
  static std::shared_ptr<SoundPlayer> p = std::make_shared<RecordingSoundPlayer>();
  return p;
}

std::shared_ptr<LocalNotifications>& notifications() {
  static std::shared_ptr<LocalNotifications> n = std::make_shared<RecordingLocalNotifications>();
  return n;
}

}  // namespace

SoundPlayer& SoundPlayer::current() { return *soundPlayer(); }
void SoundPlayer::install(std::shared_ptr<SoundPlayer> p) {
  soundPlayer() = p ? std::move(p) : std::make_shared<RecordingSoundPlayer>();
}

SoundPlayer::SoundId RecordingSoundPlayer::create(const std::string& path) {
  if (missingFiles || path.empty()) return 0;
  sounds_.emplace_back(next_, path);
  return next_++;
}

void RecordingSoundPlayer::play(SoundId id, std::function<void()> completion) {
  auto it = std::find_if(sounds_.begin(), sounds_.end(), [id](auto& s) { return s.first == id; });
  if (it == sounds_.end()) return;
  played.push_back(it->second);
  std::erase_if(timers_, [](auto& t) { return !t->isValid(); });
  if (completion)
    timers_.push_back(fnd::RunLoop::main().performAfter(fnd::Ms(std::lround(soundSeconds * 1000)), std::move(completion)));
}

void RecordingSoundPlayer::dispose(SoundId id) {
  std::erase_if(sounds_, [id](auto& s) { return s.first == id; });
}

LocalNotifications& LocalNotifications::current() { return *notifications(); }
void LocalNotifications::install(std::shared_ptr<LocalNotifications> s) {
  notifications() = s ? std::move(s) : std::make_shared<RecordingLocalNotifications>();
}

Proximity& Proximity::shared() {
  static Proximity p;
  return p;
}

void Proximity::setMonitoringEnabled(bool on) {
  monitoring_ = on && !Device::current().isPad();
  if (!monitoring_) near_ = false;
}

void Proximity::setState(bool nearFace) {
  if (!monitoring_ || nearFace == near_) return;
  near_ = nearFace;
  fnd::NotificationCenter::defaultCenter().post(kProximityStateDidChangeNotification, this);
}

void Proximity::resetForTesting() { monitoring_ = near_ = false; }

namespace services {

void resetForTesting() {
  PhotoAlbum::install(nullptr);
  SoundPlayer::install(nullptr);
  LocalNotifications::install(nullptr);
  AudioSession::shared().resetForTesting();
  Proximity::shared().resetForTesting();
}

}  // namespace services

}  // namespace ui
