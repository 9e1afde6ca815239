// The program's picker camera: the camera screen, shown over a window, takes
// the video engine's moving synthetic picture until it is dismissed.
#include <gtest/gtest.h>

#include <memory>

#include "camera_feed.h"
#include "fnd/run_loop.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/media_services.h"
#include "ui/window.h"

namespace {

TEST(PickerCamera, TheCameraScreenShowsTheEnginesMovingPictureUntilItGoes) {
  ui::Application::shared().resetForTesting();
  const ui::DeviceProfile saved = ui::Device::current().profile();
  ui::DeviceProfile profile = ui::DeviceProfile::phone();
  profile.frontCameraID = "synthetic:0";
  ui::Device::current().setProfile(profile);
  messenger::installPickerCamera();
  auto window = ui::Window::create();
  window->makeKeyAndVisible();
  auto host = std::make_shared<ui::ViewController>();
  window->setRootViewController(host);
  auto picker = std::make_shared<ui::ImagePickerController>();
  picker->setSourceType(ui::ImagePickerSource::Camera);
  host->presentModalViewController(picker, false);
  ASSERT_TRUE(picker->isCameraRunning());

  // A picture comes, then another that differs: the pattern moves.
  auto& loop = fnd::RunLoop::main();
  ASSERT_TRUE(loop.runUntil([&] { return static_cast<bool>(picker->cameraPicture()); }, fnd::Ms(60000)));
  const ui::Image first = picker->cameraPicture();
  EXPECT_EQ(first.pixelWidth(), 640);
  EXPECT_EQ(first.pixelHeight(), 480);
  ASSERT_TRUE(loop.runUntil([&] { return picker->cameraPicture().data() != first.data(); }, fnd::Ms(60000)));
  EXPECT_TRUE(picker->shutterButton()->isEnabled());

  // Dismissed, the camera stops, and no picture reaches the screen after.
  host->dismissModalViewController(false);
  EXPECT_FALSE(picker->isCameraRunning());
  const ui::Image last = picker->cameraPicture();
  loop.runFor(fnd::Ms(0));  // a hand-over posted before the dismissal takes nothing
  EXPECT_EQ(picker->cameraPicture().data(), last.data());

  ui::ImagePickerController::setCameraFeedMaker(nullptr);
  window->setRootViewController(nullptr);
  window.reset();
  ui::Device::current().setProfile(saved);
  ui::Application::shared().resetForTesting();
}

}  // namespace
