// Media stand-ins: picker results, the recording album, the virtual-time player.
#include "ui/media_services.h"

#include <algorithm>
#include <cmath>

#include "fnd/notification.h"
#include "ui/device.h"

namespace ui {

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSource source) {
  return source != ImagePickerSource::Camera || Device::current().profile().hasCamera;
}

std::vector<std::string> ImagePickerController::availableMediaTypes(ImagePickerSource source) {
  if (!isSourceTypeAvailable(source)) return {};
  std::vector<std::string> types{kMediaTypeImage};
  if (source != ImagePickerSource::Camera || Device::current().profile().cameraRecordsMovies)
    types.emplace_back(kMediaTypeMovie);
  return types;
}

// Returns false, without telling the delegate, when the medium's type is not among those the
// picker was set to accept.
bool ImagePickerController::finishPicking(PickedMedia media) {
  if (std::find(mediaTypes_.begin(), mediaTypes_.end(), media.mediaType) == mediaTypes_.end()) return false;
  if (!allowsEditing_) media.editedImage = Image();
  // Keeps the picker alive through the callback, in which the delegate may drop the last reference
  // to it. The picker must therefore be owned by a shared_ptr, or this throws.
  auto self = shared_from_this();
  if (auto d = delegate_.lock()) d->didFinishPickingMedia(*this, media);
  return true;
}

void ImagePickerController::cancel() {
  auto self = shared_from_this();
  if (auto d = delegate_.lock()) d->didCancel(*this);
}

namespace {

// Returns the shared pointer by reference so that install() can replace it.
std::shared_ptr<PhotoAlbum>& album() {
  static std::shared_ptr<PhotoAlbum> current = std::make_shared<RecordingPhotoAlbum>();
  return current;
}

// The result goes through the main run loop instead of being called from inside the save. An empty
// completion is skipped.
void later(PhotoAlbum::Completion done, bool ok) {
  if (done) fnd::RunLoop::main().perform([done = std::move(done), ok] { done(ok); });
}

}  // namespace

PhotoAlbum& PhotoAlbum::current() { return *album(); }

// Null puts back a new recording album. Do not keep a reference from current() across this call,
// as the old album may be destroyed.
void PhotoAlbum::install(std::shared_ptr<PhotoAlbum> a) {
  album() = a ? std::move(a) : std::make_shared<RecordingPhotoAlbum>();
}

void RecordingPhotoAlbum::saveImage(const Image& image, Completion done) {
  // An empty image fails just as the fail flag does: nothing is recorded and the completion gets
  // false.
  const bool ok = !fail && image;
  if (ok) images.push_back(image);
  later(std::move(done), ok);
}

void RecordingPhotoAlbum::saveVideo(const std::string& path, Completion done) {
  const bool ok = !fail && !path.empty();
  if (ok) videos.push_back(path);
  later(std::move(done), ok);
}

MoviePlayer::~MoviePlayer() {
  if (timer_) timer_->invalidate();
}

void MoviePlayer::play() {
  if (state_ == PlaybackState::Playing) return;
  state_ = PlaybackState::Playing;
  // With no duration there is no timer, and the player stays in Playing until pause(), stop() or
  // finish() is called.
  if (duration_ <= 0 || timer_) return;
  // The timer holds the player weakly, so a waiting end of playback does not keep it alive.
  std::weak_ptr<MoviePlayer> weak = weak_from_this();
  timer_ = fnd::RunLoop::main().performAfter(fnd::Ms(std::lround(duration_ * 1000)), [weak] {
    if (auto p = weak.lock()) {
      // Cleared first, so the stop() inside finish() does not invalidate the timer that is now
      // firing.
      p->timer_.reset();
      p->finish();
    }
  });
}

void MoviePlayer::pause() {
  if (state_ != PlaybackState::Playing) return;
  state_ = PlaybackState::Paused;
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void MoviePlayer::stop() {
  state_ = PlaybackState::Stopped;
  if (timer_) timer_->invalidate();
  timer_.reset();
}

void MoviePlayer::finish() {
  // Stops before posting, so handlers find the player stopped and may call play() again.
  stop();
  fnd::NotificationCenter::defaultCenter().post(kMoviePlayerPlaybackDidFinishNotification, this);
}

}  // namespace ui
