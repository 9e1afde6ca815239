// The image picker's camera: the camera's picture over a bar with Cancel and
// the shutter.
#include <mutex>

#include "ui/button.h"
#include "ui/font.h"
#include "ui/image_view.h"
#include "ui/label.h"
#include "ui/media_services.h"

namespace ui {

namespace {

constexpr double kCameraBarHeight = 72;
constexpr double kShutterSide = 56;

// Made on first use, so a maker can be set even while other files' statics are still being
// initialised.
std::mutex& cameraMakerMutex() {
  static std::mutex mutex;
  return mutex;
}

// The reference is to shared state: hold cameraMakerMutex() for as long as it is read or written.
CameraFeedMaker& cameraMakerSlot() {
  static CameraFeedMaker maker;
  return maker;
}

}  // namespace

void ImagePickerController::setCameraFeedMaker(CameraFeedMaker maker) {
  std::lock_guard lock(cameraMakerMutex());
  cameraMakerSlot() = std::move(maker);
}

// By now no weak pointer to the picker can be locked, so a picture handed over during this stop is
// dropped by the feed's handler.
ImagePickerController::~ImagePickerController() { stopCamera(); }

std::shared_ptr<Button> ImagePickerController::makeCancelButton(const Rect& frame) {
  auto button = Button::buttonWithType(ButtonType::RoundedRect);
  button->setFrame(frame);
  button->setTitle("Cancel");
  button->setTitleFont(Font::boldSystem(12));
  // Held weakly so that the button's handler does not keep the picker alive. shared_from_this()
  // needs the picker to be owned by a shared_ptr already.
  std::weak_ptr<ImagePickerController> weak = std::static_pointer_cast<ImagePickerController>(shared_from_this());
  button->addTarget(weak_from_this(),
                    [weak](Control&, const Event*) {
                      if (auto self = weak.lock()) self->cancel();
                    },
                    kTouchUpInside);
  cancelButton_ = button;
  return button;
}

// Runs from loadView() once the root view exists. A picture may already be held from an earlier
// showing, so the preview, the label and the shutter all start from cameraPicture_, in the same
// state the feed's handler would leave them.
void ImagePickerController::loadCameraView() {
  auto root = view();
  root->setBackgroundColor(Color::black());
  const double width = root->bounds().width();
  const double height = root->bounds().height();
  cameraPreview_ = ImageView::create(Rect(0, 0, width, height - kCameraBarHeight));
  cameraPreview_->setContentMode(ContentMode::ScaleAspectFit);
  cameraPreview_->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  cameraPreview_->setImage(cameraPicture_);
  root->addSubview(cameraPreview_);
  auto waiting = Label::create(Rect(0, (height - kCameraBarHeight) / 2 - 15, width, 30));
  waiting->setText("No picture from the camera");
  waiting->setTextColor(Color::white(0.7));
  waiting->setBackgroundColor(Color::clear());
  waiting->setTextAlignment(TextAlign::Center);
  waiting->setAutoresizingMask(kFlexibleWidth | kFlexibleTopMargin | kFlexibleBottomMargin);
  waiting->setHidden(static_cast<bool>(cameraPicture_));
  root->addSubview(waiting);
  noPicture_ = waiting;

  auto bar = View::create(Rect(0, height - kCameraBarHeight, width, kCameraBarHeight));
  bar->setBackgroundColor(Color::white(0.15));
  bar->setAutoresizingMask(kFlexibleWidth | kFlexibleTopMargin);
  root->addSubview(bar);
  bar->addSubview(makeCancelButton(Rect(12, (kCameraBarHeight - 30) / 2, 68, 30)));
  // Centred in the bar: at a width of 320 it sits at x 132, y 8, and a corner radius of 28 on a
  // side of 56 makes it a circle.
  shutter_ = Button::create(
      Rect((width - kShutterSide) / 2, (kCameraBarHeight - kShutterSide) / 2, kShutterSide, kShutterSide));
  shutter_->setBackgroundColor(Color::whiteColor());
  shutter_->layer().cornerRadius = kShutterSide / 2;
  shutter_->layer().borderWidth = 4;
  shutter_->layer().borderColor = Color::white(0.55);
  shutter_->setAccessibilityLabel("Shutter");
  shutter_->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleRightMargin);
  shutter_->setEnabled(static_cast<bool>(cameraPicture_));
  std::weak_ptr<ImagePickerController> weak = std::static_pointer_cast<ImagePickerController>(shared_from_this());
  shutter_->addTarget(weak_from_this(),
                      [weak](Control&, const Event*) {
                        if (auto self = weak.lock()) self->takePicture();
                      },
                      kTouchUpInside);
  bar->addSubview(shutter_);
}

void ImagePickerController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  if (source_ == ImagePickerSource::Camera) startCamera();
}

void ImagePickerController::viewDidDisappear(bool animated) {
  stopCamera();
  ViewController::viewDidDisappear(animated);
}

// Does nothing while a feed is running. With no maker, no feed or a failed start, camera_ stays
// empty, so the next appearance tries again.
void ImagePickerController::startCamera() {
  if (camera_) return;
  CameraFeedMaker maker;
  {
    // The lock covers only the copy; the maker is called after it is released, so a maker that
    // itself calls setCameraFeedMaker() does not deadlock.
    std::lock_guard lock(cameraMakerMutex());
    maker = cameraMakerSlot();
  }
  std::unique_ptr<CameraFeed> feed = maker ? maker() : nullptr;
  if (!feed) return;
  std::weak_ptr<ImagePickerController> weak = std::static_pointer_cast<ImagePickerController>(shared_from_this());
  const bool started = feed->start([weak](const Image& picture) {
    auto self = weak.lock();
    // An empty picture is ignored, which keeps the last good one on screen and the shutter
    // enabled.
    if (!self || !picture) return;
    self->cameraPicture_ = picture;
    if (self->cameraPreview_) self->cameraPreview_->setImage(picture);
    if (self->noPicture_) self->noPicture_->setHidden(true);
    if (self->shutter_) self->shutter_->setEnabled(true);
  });
  // A feed that failed to start is destroyed on return without stop() being called on it.
  if (started) camera_ = std::move(feed);
}

// Harmless to repeat: the move leaves camera_ null, so the destructor finds nothing to stop after
// viewDidDisappear() has run.
void ImagePickerController::stopCamera() {
  // Taken out first: a feed that hands over a last picture while stopping
  // finds the screen without a camera.
  std::unique_ptr<CameraFeed> feed = std::move(camera_);
  if (feed) feed->stop();
}

// Takes the last picture the feed delivered, not a new exposure; it stays available after the feed
// stops. Nothing is edited here, so both fields get the same picture.
bool ImagePickerController::takePicture() {
  if (!cameraPicture_) return false;
  PickedMedia media;
  media.originalImage = cameraPicture_;
  media.editedImage = cameraPicture_;
  return finishPicking(std::move(media));
}

}  // namespace ui
