// A fixture for view tests: a manual clock, a fresh application state and a
// phone-sized key window with a test driver.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "allowed_cuts.h"
#include "source_tree.h"
#include "ui/application.h"
#include "ui/graphics_context.h"
#include "ui/path.h"
#include "ui/test_driver.h"
#include "ui/window.h"

namespace ui::testing {

class UiFixture : public ::testing::Test {
 protected:
  UiFixture() {
    Application::shared().resetForTesting();
    window = Window::create();
    window->makeKeyAndVisible();
    driver = std::make_unique<TestDriver>(window, clock);
  }
  ~UiFixture() override {
    driver.reset();
    window.reset();
    Application::shared().resetForTesting();
    // Timers left by a test fire harmlessly into expired weak references.
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }

  fnd::ManualClock clock;
  std::shared_ptr<Window> window;
  std::unique_ptr<TestDriver> driver;
};

// Where tests leave images for a person to look at: the build folder's
// test-output folder.
inline std::filesystem::path outputPath(const std::string& name) { return testsupport::outputPath(name); }

// A simple drawn portrait, 40 x 40: a head and shoulders on a coloured
// ground, so picture tests need no files.
inline Image drawnPortrait(Color ground) {
  ImageContext ic({40, 40});
  auto& g = ic.context();
  g.setFillColor(ground);
  g.fillRect(Rect(0, 0, 40, 40));
  g.setFillColor(Color::rgb255(250, 220, 180));
  Path head;
  head.arc({20, 16}, 8, 0, 2 * M_PI, true);
  head.closePath();
  g.addPath(head);
  g.fillPath();
  g.fillRect(Rect(8, 28, 24, 12));
  return ic.makeImage();
}

}  // namespace ui::testing
