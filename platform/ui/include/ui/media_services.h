// Media stand-ins: the image picker (a controller whose result a test or
// fixture supplies), the photo album (a recording fake by default) and the
// movie player (plays in virtual time, finishing after its duration or when
// told). Main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fnd/run_loop.h"
#include "ui/image.h"
#include "ui/view_controller.h"

namespace ui {

enum class ImagePickerSource { PhotoLibrary, Camera, SavedPhotosAlbum };
inline constexpr const char* kMediaTypeImage = "public.image";
inline constexpr const char* kMediaTypeMovie = "public.movie";

struct PickedMedia {
  std::string mediaType = kMediaTypeImage;
  Image originalImage;
  Image editedImage;
  std::string mediaURL;  // movies: a file path
};

class Button;
class ImageView;
class ImagePickerController;

// A camera's moving picture, for the picker's camera screen. Made, started
// and stopped on the main thread; pictures come there too.
class CameraFeed {
 public:
  using PictureHandler = std::function<void(const Image&)>;
  virtual ~CameraFeed() = default;
  // Starts the camera: each new picture is handed to `picture` on the main
  // loop until stop() or the feed's end. False when the camera cannot start.
  virtual bool start(PictureHandler picture) = 0;
  // No picture is handed on once this returns.
  virtual void stop() = 0;
};
using CameraFeedMaker = std::function<std::unique_ptr<CameraFeed>()>;

class ImagePickerDelegate {
 public:
  virtual ~ImagePickerDelegate() = default;
  virtual void didFinishPickingMedia(ImagePickerController& /*picker*/, const PickedMedia& /*media*/) {}
  virtual void didCancel(ImagePickerController& /*picker*/) {}
};

class ImagePickerController : public ViewController {
 public:
  // The library always; the camera when the device has one.
  static bool isSourceTypeAvailable(ImagePickerSource source);
  // Images from every source; movies from the camera only when it records them.
  static std::vector<std::string> availableMediaTypes(ImagePickerSource source);

  ImagePickerSource sourceType() const { return source_; }
  void setSourceType(ImagePickerSource s) { source_ = s; }
  const std::vector<std::string>& mediaTypes() const { return mediaTypes_; }
  void setMediaTypes(std::vector<std::string> t) { mediaTypes_ = std::move(t); }
  bool allowsEditing() const { return allowsEditing_; }
  void setAllowsEditing(bool a) { allowsEditing_ = a; }
  void setDelegate(std::weak_ptr<ImagePickerDelegate> d) { delegate_ = std::move(d); }

  // The person's choice, as a fixture supplies it. A media type the picker
  // was not asked for is refused (false). Without editing, the edited image is dropped.
  bool finishPicking(PickedMedia media);
  void cancel();

  // ---- the photo library ----
  // The library is a folder's pictures (PNG, JPEG, GIF), by file name, at
  // most kMaxLibraryPictures of them: <home>/Pictures unless set (empty
  // restores that).
  static constexpr size_t kMaxLibraryPictures = 200;
  static void setLibraryFolder(std::filesystem::path folder);
  static std::filesystem::path libraryFolder();
  static std::vector<std::filesystem::path> libraryPictures();
  // Shown from the library (or the saved photos), the picker's view is a
  // bar with "Photos" and Cancel over a grid of thumbnails, four across; a
  // tap on one picks that picture (also as the edited one when editing is
  // allowed). The grid's buttons, in library order, once the view loaded;
  // each shows grey until its thumbnail, decoded away from the window's
  // thread, arrives on the main loop.
  const std::vector<std::shared_ptr<View>>& libraryButtons() const { return libraryButtons_; }
  // Picks the library picture at the index as a tap does (false out of
  // range): it is decoded away from the window's thread, straight at no more
  // than kMostPickedPixelSide pixels a side, and the pick finishes on the
  // main loop when it comes; nothing is picked when it cannot be read. A
  // later pick replaces one still being decoded.
  static constexpr int kMostPickedPixelSide = 2048;
  bool pickLibraryPicture(size_t index);
  // A pick's picture is being decoded.
  bool isPicking() const { return picked_ != picks_; }
  void loadView() override;

  // ---- the camera ----
  // Where the device's camera is (the program installs it; null: none). The
  // camera screen shows the camera's picture full size over a bar with
  // Cancel and the shutter; the feed runs while the screen shows, and the
  // shutter, once a picture came, picks the picture shown (as an image, also
  // the edited one when editing is allowed). Without a feed, or before its
  // first picture, the screen says so and only Cancel acts.
  static void setCameraFeedMaker(CameraFeedMaker maker);
  // The camera screen's picture (empty before one came) and its controls.
  Image cameraPicture() const { return cameraPicture_; }
  const std::shared_ptr<Button>& shutterButton() const { return shutter_; }
  const std::shared_ptr<Button>& cancelButton() const { return cancelButton_; }
  // The shutter's press: false (nothing picked) before a picture came.
  bool takePicture();
  bool isCameraRunning() const { return camera_ != nullptr; }
  ~ImagePickerController() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 private:
  void loadCameraView();
  void startCamera();
  void stopCamera();
  std::shared_ptr<Button> makeCancelButton(const Rect& frame);

  std::unique_ptr<CameraFeed> camera_;
  Image cameraPicture_;
  std::shared_ptr<ImageView> cameraPreview_;
  std::shared_ptr<View> noPicture_;
  std::shared_ptr<Button> shutter_;
  std::shared_ptr<Button> cancelButton_;
  static void loadThumbnail(const std::filesystem::path& file, const std::shared_ptr<Button>& thumb);

  std::vector<std::filesystem::path> shownPictures_;
  // The picks begun and the last one whose decode came back.
  uint64_t picks_ = 0;
  uint64_t picked_ = 0;
  std::vector<std::shared_ptr<View>> libraryButtons_;
  ImagePickerSource source_ = ImagePickerSource::PhotoLibrary;
  std::vector<std::string> mediaTypes_{kMediaTypeImage};
  bool allowsEditing_ = false;
  std::weak_ptr<ImagePickerDelegate> delegate_;
};

// Saving to the photo album. The default records what it is given.
class PhotoAlbum {
 public:
  using Completion = std::function<void(bool saved)>;
  virtual ~PhotoAlbum() = default;
  virtual void saveImage(const Image& image, Completion done) = 0;
  virtual void saveVideo(const std::string& path, Completion done) = 0;

  static PhotoAlbum& current();
  // Replaces the album (null restores a fresh recording one).
  static void install(std::shared_ptr<PhotoAlbum> album);
};

class RecordingPhotoAlbum : public PhotoAlbum {
 public:
  // Completions run on the main loop's next turn, as the system's do.
  void saveImage(const Image& image, Completion done) override;
  void saveVideo(const std::string& path, Completion done) override;
  std::vector<Image> images;
  std::vector<std::string> videos;
  bool fail = false;  // knob: every save reports failure and keeps nothing
};

// Posted through the default notification centre with the player as sender.
inline constexpr const char* kMoviePlayerPlaybackDidFinishNotification = "MoviePlayerPlaybackDidFinishNotification";

enum class MovieControlStyle { None, Embedded, Fullscreen, Default };
enum class PlaybackState { Stopped, Playing, Paused };

class MoviePlayer : public std::enable_shared_from_this<MoviePlayer> {
 public:
  explicit MoviePlayer(std::string url) : url_(std::move(url)) {}
  ~MoviePlayer();
  const std::string& contentURL() const { return url_; }
  MovieControlStyle controlStyle() const { return controlStyle_; }
  void setControlStyle(MovieControlStyle s) { controlStyle_ = s; }
  // Virtual seconds the movie runs when played (0: until finish() is called).
  void setDuration(double seconds) { duration_ = seconds; }
  PlaybackState playbackState() const { return state_; }
  void play();
  void pause();
  void stop();
  // The movie ends now: stopped, then the did-finish notification.
  void finish();

 private:
  std::string url_;
  MovieControlStyle controlStyle_ = MovieControlStyle::Default;
  double duration_ = 0;
  PlaybackState state_ = PlaybackState::Stopped;
  std::shared_ptr<fnd::Timer> timer_;
};

// The controller form: a full-screen player.
class MoviePlayerViewController : public ViewController {
 public:
  explicit MoviePlayerViewController(std::string url) : player_(std::make_shared<MoviePlayer>(std::move(url))) {
    player_->setControlStyle(MovieControlStyle::Fullscreen);
  }
  const std::shared_ptr<MoviePlayer>& moviePlayer() const { return player_; }

 private:
  std::shared_ptr<MoviePlayer> player_;
};

}  // namespace ui
