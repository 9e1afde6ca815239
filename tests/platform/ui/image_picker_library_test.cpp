// The image picker's library: a folder's pictures in a grid, picked by a tap,
// and the Cancel of its bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "fnd/paths.h"
#include "ui/button.h"
#include "ui/media_services.h"
#include "support/picker_watch.h"
#include "support/ui_fixture.h"
#include "window_taps.h"

namespace ui {
namespace {

// A camera's JPEG of w x h: red grows to the right, blue carries a texture.
std::vector<uint8_t> cameraPhoto(int w, int h) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[static_cast<size_t>(y) * w + x] = 0xff000000u | (uint32_t(x * 255 / w) << 16) | uint32_t((x ^ y) & 0xff);
  return Image::fromPixels(w, h, std::move(px)).encodeJPEG(0.8);
}

void writeFile(const std::filesystem::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class ImagePickerLibrary : public testing::UiFixture {
 protected:
  ImagePickerLibrary() : folder_(fnd::Paths::tmp() / "picker-library") {
    std::filesystem::create_directories(folder_);
    ImagePickerController::setLibraryFolder(folder_);
  }
  ~ImagePickerLibrary() override {
    ImagePickerController::setLibraryFolder({});
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::filesystem::path folder_;
};

TEST_F(ImagePickerLibrary, AFoldersPicturesInAGridPickedByATap) {
  for (int i = 0; i < 5; ++i) {
    const Image picture = testing::drawnPortrait(Color::rgb255(40 * i, 90, 200 - 30 * i));
    ASSERT_TRUE(picture.writePNG(folder_ / ("photo-" + std::to_string(i) + ".png")));
  }
  std::ofstream(folder_ / "notes.txt") << "not a picture";
  std::ofstream(folder_ / "broken.jpg") << "not a jpeg either";
  EXPECT_EQ(ImagePickerController::libraryPictures().size(), 6u);  // by name: the broken one is listed

  auto picker = std::make_shared<ImagePickerController>();
  auto watch = std::make_shared<testing::PickerWatch>();
  picker->setDelegate(watch);
  picker->setAllowsEditing(true);
  auto host = std::make_shared<ViewController>();
  window->setRootViewController(host);
  host->presentModalViewController(picker, false);
  driver->runUntilIdle();
  const auto& buttons = picker->libraryButtons();
  ASSERT_EQ(buttons.size(), 6u);
  // Four across, 75 points with 4 between, under the 44-point bar.
  EXPECT_EQ(buttons[1]->frame().minX() - buttons[0]->frame().minX(), 79);
  EXPECT_EQ(buttons[4]->frame().minY() - buttons[0]->frame().minY(), 79);
  EXPECT_EQ(buttons[0]->frame().width(), 75);

  // The tap serves the loop until it is idle: the picture may be back by
  // the tap's end, or still on its way.
  ASSERT_TRUE(driver->tap(*buttons[5]));  // photo-4
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !picker->isPicking(); }, fnd::Ms(60000)));
  ASSERT_EQ(watch->picked.size(), 1u);
  EXPECT_EQ(watch->picked[0].originalImage.pixel(2, 2), Color::rgb255(160, 90, 80));
  EXPECT_TRUE(watch->picked[0].editedImage);
  EXPECT_TRUE(picker->pickLibraryPicture(0));  // broken.jpg cannot be read: nothing is picked
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !picker->isPicking(); }, fnd::Ms(60000)));
  EXPECT_EQ(watch->picked.size(), 1u);
  EXPECT_FALSE(picker->pickLibraryPicture(6));
  // Two picks before either came back: the last one is picked, once.
  EXPECT_TRUE(picker->pickLibraryPicture(1));
  EXPECT_TRUE(picker->pickLibraryPicture(2));
  EXPECT_TRUE(picker->isPicking()) << "a pick decoded on the window's thread";
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !picker->isPicking(); }, fnd::Ms(60000)));
  driver->runUntilIdle();
  ASSERT_EQ(watch->picked.size(), 2u);
  EXPECT_EQ(watch->picked[1].originalImage.pixel(2, 2), Color::rgb255(40, 90, 170));
  EXPECT_TRUE(driver->tapText("Cancel"));
  EXPECT_EQ(watch->cancels, 1);
  window->setRootViewController(nullptr);
}

// A library of camera photos: the picker opens with grey thumbnails while a
// second thread taps the window every 50 ms, each tap taken within 100 ms;
// each thumbnail appears when decoded.
TEST_F(ImagePickerLibrary, ALibraryOfCameraPhotosOpensWhileTheWindowAnswers) {
  {
    const std::vector<uint8_t> jpeg = cameraPhoto(4032, 3024);
    for (int i = 0; i < 8; ++i) writeFile(folder_ / ("camera-" + std::to_string(i) + ".jpg"), jpeg);
  }
  auto picker = std::make_shared<ImagePickerController>();
  auto host = std::make_shared<ViewController>();
  window->setRootViewController(host);
  {
    testsupport::WindowTaps tapping(fnd::Ms(50), fnd::Ms(3000), nullptr);
    host->presentModalViewController(picker, false);
    driver->runUntilIdle();
    fnd::RunLoop::main().runUntil([&] { return tapping.taken() >= 10 || tapping.blocked(); }, fnd::Ms(60000));
    tapping.stop();
    EXPECT_FALSE(tapping.blocked()) << "the window waited for the decodes";
    EXPECT_LE(tapping.slowest().count(), 100) << "the slowest tap, in ms";
  }
  const auto& buttons = picker->libraryButtons();
  ASSERT_EQ(buttons.size(), 8u);
  auto shown = [&] {
    return std::all_of(buttons.begin(), buttons.end(), [](const auto& b) {
      return bool(std::static_pointer_cast<Button>(b)->currentBackgroundImage());
    });
  };
  ASSERT_TRUE(fnd::RunLoop::main().runUntil(shown, fnd::Ms(120000)));
  for (const auto& b : buttons) {
    const Image thumb = std::static_pointer_cast<Button>(b)->currentBackgroundImage();
    EXPECT_EQ(thumb.size().width, 75);
    EXPECT_EQ(thumb.size().height, 75);
    EXPECT_NEAR(thumb.pixel(thumb.pixelWidth() / 2, 0).r, 0.5, 0.05) << "the photo's middle column";
  }
  window->setRootViewController(nullptr);
}

// A 12-megapixel photo picked while a second thread taps the window every
// 50 ms: each tap is taken within 100 ms, and the photo comes decoded at no
// more than the picker's largest side, its aspect kept.
TEST_F(ImagePickerLibrary, APickedTwelveMegapixelPhotoIsDecodedWhileTheWindowAnswers) {
  writeFile(folder_ / "camera.jpg", cameraPhoto(4000, 3000));
  auto picker = std::make_shared<ImagePickerController>();
  auto watch = std::make_shared<testing::PickerWatch>();
  picker->setDelegate(watch);
  auto host = std::make_shared<ViewController>();
  window->setRootViewController(host);
  host->presentModalViewController(picker, false);
  driver->runUntilIdle();
  ASSERT_EQ(picker->libraryButtons().size(), 1u);
  {
    testsupport::WindowTaps tapping(fnd::Ms(50), fnd::Ms(3000), nullptr);
    ASSERT_TRUE(driver->tap(*picker->libraryButtons()[0]));
    tapping.serveUntil([&] { return !picker->isPicking(); }, 5);
    EXPECT_FALSE(tapping.blocked()) << "the window waited for the picked photo";
    EXPECT_LE(tapping.slowest().count(), 100) << "the slowest tap, in ms";
  }
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !picker->isPicking(); }, fnd::Ms(120000)));
  ASSERT_EQ(watch->picked.size(), 1u);
  const Image& photo = watch->picked[0].originalImage;
  EXPECT_EQ(photo.pixelWidth(), ImagePickerController::kMostPickedPixelSide);
  EXPECT_EQ(photo.pixelHeight(), ImagePickerController::kMostPickedPixelSide * 3 / 4);
  EXPECT_NEAR(photo.pixel(photo.pixelWidth() / 2, 0).r, 0.5, 0.05) << "the photo's middle column";
  window->setRootViewController(nullptr);
}

TEST_F(ImagePickerLibrary, TheCameraShowsNoLibrary) {
  std::ofstream(folder_ / "a.png") << "x";
  auto picker = std::make_shared<ImagePickerController>();
  picker->setSourceType(ImagePickerSource::Camera);
  picker->view();
  EXPECT_TRUE(picker->libraryButtons().empty());
}

}  // namespace
}  // namespace ui
