// The image picker's photo library: a folder's pictures as a grid of
// thumbnails under a bar with Cancel.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "fnd/operation_queue.h"
#include "fnd/paths.h"
#include "fnd/thread.h"
#include "ui/button.h"
#include "ui/device.h"
#include "ui/font.h"
#include "ui/label.h"
#include "ui/media_services.h"
#include "ui/scroll_view.h"

namespace ui {

namespace {

constexpr double kLibraryBarHeight = 44;
constexpr double kLibraryThumbSide = 75;
constexpr double kLibraryThumbGap = 4;
constexpr int kLibraryColumns = 4;

std::mutex& libraryFolderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::filesystem::path& libraryFolderSlot() {
  static std::filesystem::path folder;
  return folder;
}

// Thumbnails are decoded here, never on the window's thread: a library of
// camera photos would hold it for each. Made once and never destroyed, so
// a decode under way at the program's end is not waited for.
fnd::OperationQueue& thumbnailQueue() {
  static auto* queue = new fnd::OperationQueue("ImagePickerThumbnails", 2);
  return *queue;
}

// A picked picture is decoded here, away from the window's thread, and
// apart from the thumbnails so that it never waits behind a library's worth
// of them.
fnd::OperationQueue& pickQueue() {
  static auto* queue = new fnd::OperationQueue("ImagePickerPicks", 1);
  return *queue;
}

// The library's picture decoded straight at no more than fit x fit pixels
// (aspect kept, never up); none when it cannot be read.
Image libraryPictureFitted(const std::filesystem::path& file, int fit) {
  const std::vector<uint8_t> bytes = Image::fileBytes(file);
  if (bytes.empty()) return {};
  return Image::decodeToFit(bytes, fit, fit, INT64_MAX, {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif});
}

// The library's picture scaled into a thumbnail, decoded no larger than a
// few times the thumbnail's pixels; none when it cannot be read.
Image thumbnailOf(const std::filesystem::path& file, double side, double scale) {
  const Image picture = libraryPictureFitted(file, static_cast<int>(std::ceil(side * scale)) * 4);
  return picture ? picture.scaledTo({side, side}) : Image();
}

bool isLibraryPictureName(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".gif";
}

}  // namespace

void ImagePickerController::setLibraryFolder(std::filesystem::path folder) {
  std::lock_guard lock(libraryFolderMutex());
  libraryFolderSlot() = std::move(folder);
}

std::filesystem::path ImagePickerController::libraryFolder() {
  std::lock_guard lock(libraryFolderMutex());
  return libraryFolderSlot().empty() ? fnd::Paths::home() / "Pictures" : libraryFolderSlot();
}

std::vector<std::filesystem::path> ImagePickerController::libraryPictures() {
  std::vector<std::filesystem::path> pictures;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(libraryFolder(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && isLibraryPictureName(it->path())) pictures.push_back(it->path());
  }
  std::sort(pictures.begin(), pictures.end());
  if (pictures.size() > kMaxLibraryPictures) pictures.resize(kMaxLibraryPictures);
  return pictures;
}

void ImagePickerController::loadThumbnail(const std::filesystem::path& file, const std::shared_ptr<Button>& thumb) {
  // The button shows its grey until its picture is decoded; a button gone
  // by then (the picker closed) takes nothing.
  std::weak_ptr<Button> weak = thumb;
  const double scale = Screen::main().scale();
  thumbnailQueue().add([file, weak, scale] {
    if (weak.expired()) return;
    Image picture = thumbnailOf(file, kLibraryThumbSide, scale);
    if (!picture) return;
    fnd::MainThread::post([weak, picture = std::move(picture)] {
      if (auto button = weak.lock()) button->setBackgroundImage(picture);
    });
  });
}

bool ImagePickerController::pickLibraryPicture(size_t index) {
  if (index >= shownPictures_.size()) return false;
  // The last pick is the one finished; a picker gone by then finishes none.
  const uint64_t pick = ++picks_;
  std::weak_ptr<ImagePickerController> weak = std::static_pointer_cast<ImagePickerController>(shared_from_this());
  pickQueue().add([file = shownPictures_[index], weak, pick] {
    if (weak.expired()) return;
    Image picture = libraryPictureFitted(file, kMostPickedPixelSide);
    fnd::MainThread::post([weak, pick, picture = std::move(picture)] {
      auto self = weak.lock();
      if (!self || pick != self->picks_) return;
      self->picked_ = pick;
      if (!picture) return;
      PickedMedia media;
      media.originalImage = picture;
      media.editedImage = picture;
      self->finishPicking(std::move(media));
    });
  });
  return true;
}

void ImagePickerController::loadView() {
  ViewController::loadView();
  auto root = view();
  root->setBackgroundColor(Color::whiteColor());
  libraryButtons_.clear();
  shownPictures_.clear();
  if (source_ == ImagePickerSource::Camera) {
    loadCameraView();
    return;
  }

  const double width = root->bounds().width();
  auto bar = View::create(Rect(0, 0, width, kLibraryBarHeight));
  bar->setBackgroundColor(Color::rgb255(109, 132, 162));
  bar->setAutoresizingMask(kFlexibleWidth);
  root->addSubview(bar);
  auto title = Label::create(Rect(0, 0, width, kLibraryBarHeight));
  title->setText("Photos");
  title->setFont(Font::boldSystem(20));
  title->setTextColor(Color::whiteColor());
  title->setTextAlignment(TextAlign::Center);
  title->setAutoresizingMask(kFlexibleWidth);
  bar->addSubview(title);
  bar->addSubview(makeCancelButton(Rect(width - 75, 7, 68, 30)));
  std::weak_ptr<ImagePickerController> weak = std::static_pointer_cast<ImagePickerController>(shared_from_this());

  auto grid = ScrollView::create(Rect(0, kLibraryBarHeight, width, root->bounds().height() - kLibraryBarHeight));
  grid->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
  grid->setBackgroundColor(Color::whiteColor());
  root->addSubview(grid);
  shownPictures_ = libraryPictures();
  const double step = kLibraryThumbSide + kLibraryThumbGap;
  const double left = std::max(0.0, (width - (kLibraryColumns * step - kLibraryThumbGap)) / 2);
  for (size_t i = 0; i < shownPictures_.size(); ++i) {
    const double x = left + static_cast<double>(i % kLibraryColumns) * step;
    const double y = kLibraryThumbGap + static_cast<double>(i / kLibraryColumns) * step;
    auto thumb = Button::create(Rect(x, y, kLibraryThumbSide, kLibraryThumbSide));
    loadThumbnail(shownPictures_[i], thumb);
    thumb->setBackgroundColor(Color::white(0.85));
    thumb->setAccessibilityLabel(shownPictures_[i].filename().string());
    thumb->addTarget(weak_from_this(),
                     [weak, i](Control&, const Event*) {
                       if (auto self = weak.lock()) self->pickLibraryPicture(i);
                     },
                     kTouchUpInside);
    grid->addSubview(thumb);
    libraryButtons_.push_back(thumb);
  }
  const size_t rows = (shownPictures_.size() + kLibraryColumns - 1) / kLibraryColumns;
  grid->setContentSize({width, kLibraryThumbGap + static_cast<double>(rows) * step});
}

}  // namespace ui
