// The image picker's camera screen: the camera's picture with Cancel and the
// shutter, the camera running only while the screen shows.
#include <gtest/gtest.h>

#include "ui/button.h"
#include "ui/media_services.h"
#include "ui/renderer.h"
#include "support/picker_watch.h"
#include "support/ui_fixture.h"

namespace ui {
namespace {

// A camera the test hands pictures through; it counts its starts and stops.
struct FakeCamera {
  int starts = 0;
  int stops = 0;
  bool refuses = false;
  CameraFeed::PictureHandler handler;
  void show(const Image& picture) {
    if (handler) handler(picture);
  }
};

// The feed keeps no state of its own: counts and handler live in the FakeCamera it refers to, so a
// test can still read them once the feed is gone.
class FakeFeed : public CameraFeed {
 public:
  explicit FakeFeed(FakeCamera& camera) : camera_(camera) {}
  bool start(PictureHandler picture) override {
    // A refusal returns before the count and the handler are set, so starts stays 0 and show() has
    // nobody to call.
    if (camera_.refuses) return false;
    ++camera_.starts;
    camera_.handler = std::move(picture);
    return true;
  }
  void stop() override {
    ++camera_.stops;
    camera_.handler = nullptr;
  }

 private:
  FakeCamera& camera_;
};

Image solid(uint32_t argb) { return Image::fromPixels(64, 48, std::vector<uint32_t>(64 * 48, argb)); }

// The colour as 0xAARRGGBB, each part rounded to 8 bits.
uint32_t argbOf(Color c) {
  // Adding 0.5 before the cast rounds to nearest: 0x20 is 32/255, and a product of 31.9999 would
  // otherwise be cut to 31. Parts must lie in 0 to 1, since a larger one would spill into its
  // neighbour's bits.
  auto part = [](double v) { return static_cast<uint32_t>(v * 255 + 0.5); };
  return part(c.a) << 24 | part(c.r) << 16 | part(c.g) << 8 | part(c.b);
}

class ImagePickerCamera : public testing::UiFixture {
 protected:
  ImagePickerCamera() {
    ImagePickerController::setCameraFeedMaker([this] { return std::make_unique<FakeFeed>(camera); });
    host = std::make_shared<ViewController>();
    window->setRootViewController(host);
  }
  // The maker is static and its lambda holds this fixture's address, so it must be cleared before
  // the fixture goes.
  ~ImagePickerCamera() override { ImagePickerController::setCameraFeedMaker(nullptr); }
  std::shared_ptr<ImagePickerController> present() {
    auto picker = std::make_shared<ImagePickerController>();
    picker->setSourceType(ImagePickerSource::Camera);
    picker->setDelegate(watch);
    host->presentModalViewController(picker, true);
    driver->runUntilIdle();
    return picker;
  }
  // The colour at the middle of the window's camera picture.
  uint32_t shownInTheMiddle() {
    const Image frame = Renderer::render(*window);
    // The sample is half way across but a third of the way down; with solid pictures, any point
    // inside the picture gives the same colour.
    return argbOf(frame.pixel(frame.pixelWidth() / 2, frame.pixelHeight() / 3));
  }

  // Feeds hold a reference to this object, so it has to outlive them.
  FakeCamera camera;
  std::shared_ptr<testing::PickerWatch> watch = std::make_shared<testing::PickerWatch>();
  std::shared_ptr<ViewController> host;
};

TEST_F(ImagePickerCamera, ShowsTheCamerasPictureAndTheShutterPicksTheOneShown) {
  auto picker = present();
  ASSERT_EQ(camera.starts, 1);
  EXPECT_TRUE(picker->isCameraRunning());
  // Before a picture comes, the shutter takes nothing.
  ASSERT_TRUE(picker->shutterButton());
  EXPECT_FALSE(picker->shutterButton()->isEnabled());
  EXPECT_FALSE(picker->takePicture());
  EXPECT_EQ(shownInTheMiddle(), 0xff000000u);

  camera.show(solid(0xff2080c0u));
  driver->runUntilIdle();
  EXPECT_EQ(shownInTheMiddle(), 0xff2080c0u);
  camera.show(solid(0xffc04020u));
  driver->runUntilIdle();
  EXPECT_EQ(shownInTheMiddle(), 0xffc04020u);
  EXPECT_TRUE(picker->shutterButton()->isEnabled());

  ASSERT_TRUE(driver->tap(*picker->shutterButton()));
  ASSERT_EQ(watch->picked.size(), 1u);
  EXPECT_EQ(watch->picked[0].mediaType, kMediaTypeImage);
  ASSERT_TRUE(watch->picked[0].originalImage);
  // The second colour, not the first, shows that the pick is the latest picture.
  EXPECT_EQ(argbOf(watch->picked[0].originalImage.pixel(10, 10)), 0xffc04020u);
  EXPECT_FALSE(watch->picked[0].editedImage);  // editing not allowed

  // Dismissed, the camera stops; a picture after that reaches nothing.
  host->dismissModalViewController(true);
  // The loop is not run in between, so the stop has to happen within the dismiss call, animated or
  // not.
  EXPECT_EQ(camera.stops, 1);
  EXPECT_FALSE(picker->isCameraRunning());
  camera.show(solid(0xff00ff00u));
  EXPECT_EQ(watch->picked.size(), 1u);
}

TEST_F(ImagePickerCamera, CancelLeavesAndACameraThatCannotStartLeavesOnlyCancel) {
  struct Case {
    const char* name;
    bool installed;
    bool refuses;
  };
  const Case cases[] = {{"running", true, false}, {"refusing", true, true}, {"none installed", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets counts and handler in place, so the installed maker still hands out feeds on this
    // same object.
    camera = {};
    camera.refuses = c.refuses;
    // The maker is not put back afterwards, so this case has to stay last in the table.
    if (!c.installed) ImagePickerController::setCameraFeedMaker(nullptr);
    watch->cancels = 0;
    auto picker = present();
    EXPECT_EQ(picker->isCameraRunning(), c.installed && !c.refuses);
    ASSERT_TRUE(picker->cancelButton());
    EXPECT_FALSE(picker->shutterButton()->isEnabled());
    ASSERT_TRUE(driver->tap(*picker->cancelButton()));
    EXPECT_EQ(watch->cancels, 1);
    host->dismissModalViewController(true);
    // A feed whose start failed must not be stopped either, hence 0 for the refusing case.
    EXPECT_EQ(camera.stops, c.installed && !c.refuses ? 1 : 0);
  }
}

TEST_F(ImagePickerCamera, ACameraStillRunningWhenThePickerGoesIsStopped) {
  {
    // The block ends this local reference too, so the test itself no longer keeps the picker alive
    // when stops is read.
    auto picker = present();
    ASSERT_EQ(camera.starts, 1);
    // Taken away without a dismissal (its presenter dropped with it).
    window->setRootViewController(nullptr);
    host.reset();
  }
  driver->runUntilIdle();
  // Exactly 1 also rules out a second stop during teardown.
  EXPECT_EQ(camera.stops, 1);
}

}  // namespace
}  // namespace ui
