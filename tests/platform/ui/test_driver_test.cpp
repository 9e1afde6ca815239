// The test driver's searches, dump and snapshot.
#include "ui/test_driver.h"

#include <gtest/gtest.h>

#include "support/ui_fixture.h"
#include "ui/image.h"

namespace ui {
namespace {

using testing::UiFixture;

class Caption : public View {
 public:
  explicit Caption(std::string text) : View(Rect(10, 10, 100, 20)), text_(std::move(text)) {}
  std::string describeContents() const override { return text_; }

 private:
  std::string text_;
};

class TestDriverTest : public UiFixture {};

TEST_F(TestDriverTest, DumpShowsTheVisibleTree) {
  auto panel = View::create(Rect(0, 20, 320, 100));
  panel->setTag(3);
  panel->setAlpha(0.5);
  panel->setAccessibilityLabel("panel");
  panel->addSubview(std::make_shared<Caption>("Hello"));
  auto hidden = View::create(Rect(0, 0, 5, 5));
  hidden->setHidden(true);
  window->addSubview(panel);
  window->addSubview(hidden);
  EXPECT_EQ(driver->dump(),
            "Window (0, 0, 320, 480)\n"
            "  View (0, 20, 320, 100) tag=3 alpha=0.50 label=\"panel\"\n"
            "    Caption (10, 10, 100, 20) text=\"Hello\"\n");
  EXPECT_EQ(driver->findTag(3), panel);
  EXPECT_EQ(driver->findLabel("panel"), panel);
  EXPECT_EQ(driver->findLabel("none"), nullptr);
  EXPECT_EQ(driver->visibleTexts(), std::vector<std::string>{"Hello"});
  EXPECT_EQ(driver->find([](const View& v) { return v.frame().width() == 5; }).size(), 0u);  // hidden
}

TEST_F(TestDriverTest, SnapshotWritesAPng) {
  window->setBackgroundColor(Color::whiteColor());
  auto box = View::create(Rect(100, 100, 50, 50));
  box->setBackgroundColor(Color::red());
  window->addSubview(box);
  auto file = testing::outputPath("driver_snapshot.png");
  ASSERT_TRUE(driver->snapshot(file, 2));
  Image img = Image::load(file);
  ASSERT_TRUE(img);
  EXPECT_EQ(img.pixelWidth(), 640);
  EXPECT_EQ(img.pixel(250, 250), Color::red());
  EXPECT_EQ(img.pixel(10, 10), Color::whiteColor());
}

}  // namespace
}  // namespace ui
