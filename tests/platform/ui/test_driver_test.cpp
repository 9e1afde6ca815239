// The test driver's searches, dump and snapshot.
#include "ui/test_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/ui_fixture.h"
#include "ui/image.h"
#include "ui/image_view.h"
#include "ui/label.h"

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

// A golden test of the driver's own comparison: the references it makes are
// not to be rewritten by a run that updates the real ones.
class GoldenCheckTest : public TestDriverTest {
 protected:
  void SetUp() override {
    TestDriverTest::SetUp();
    for (const char* name : {"UI_UPDATE_REFERENCE", "UI_UPDATE_TEXTS"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    TestDriverTest::TearDown();
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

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

// The texts drawn, with their boxes in window points: a label's, a button's
// title, one in a turned view; none of a hidden view, a transparent one or
// one scrolled off the window.
TEST_F(TestDriverTest, DrawnTextsListEveryTextShownWithItsBox) {
  auto label = Label::create(Rect(20, 40, 200, 30));
  label->setText("carol");
  window->addSubview(label);
  auto panel = View::create(Rect(0, 100, 320, 100));
  window->addSubview(panel);
  auto inner = Label::create(Rect(10, 10, 100, 20));
  inner->setText("In a panel");
  panel->addSubview(inner);
  for (const char* text : {"hidden", "transparent", "off the window"}) {
    auto other = Label::create(Rect(10, 300, 100, 20));
    other->setText(text);
    window->addSubview(other);
    if (std::string(text) == "hidden") other->setHidden(true);
    if (std::string(text) == "transparent") other->setAlpha(0);
    if (std::string(text) == "off the window") other->setFrame(Rect(400, 300, 100, 20));
  }
  const auto texts = driver->drawnTexts();
  ASSERT_EQ(texts.size(), 2u) << TestDriver::textListing(texts);
  EXPECT_EQ(texts[0].text, "carol");
  EXPECT_TRUE(Rect(20, 40, 200, 30).contains(texts[0].frame)) << toString(texts[0].frame);
  EXPECT_EQ(texts[1].text, "In a panel");
  EXPECT_TRUE(Rect(10, 110, 100, 20).contains(texts[1].frame)) << toString(texts[1].frame);
  inner->setText("two\tlines\nand a \\");
  EXPECT_NE(TestDriver::textListing(driver->drawnTexts()).find("\ttwo\\tlines\\nand a \\\\\n"), std::string::npos)
      << TestDriver::textListing(driver->drawnTexts());
}

// A golden fails by name on one character changed, gone or added, though
// the pictures hardly differ; and without the list beside the reference.
TEST_F(GoldenCheckTest, AGoldenComparesTheTextsDrawnWithTheListBesideItsReference) {
  window->setBackgroundColor(Color::whiteColor());
  auto name = Label::create(Rect(20, 40, 200, 30));
  name->setText("carol");
  window->addSubview(name);
  auto digits = Label::create(Rect(20, 100, 200, 30));
  digits->setText("5551234");
  window->addSubview(digits);
  const auto reference = testing::outputPath("driver_golden_reference.png");
  const auto shot = testing::outputPath("driver_golden.png");
  auto listBeside = reference;
  listBeside.replace_extension(".texts");
  std::filesystem::remove(listBeside);
  ASSERT_TRUE(driver->snapshot(reference));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(driver->snapshotMatches(shot, reference));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no list of texts beside the reference"), std::string::npos);
  {
    std::ofstream out(listBeside);
    out << TestDriver::textListing(driver->drawnTexts());
  }
  EXPECT_TRUE(driver->snapshotMatches(shot, reference));

  struct Case {
    const char* name;
    const char* digits;
    const char* says;
  };
  for (const Case& c : {Case{"caro", "5551234", "\"carol\" is now \"caro\""},
                        Case{"carol", "5551284", "\"5551234\" is now \"5551284\""},
                        Case{"carol!", "5551234", "\"carol\" is now \"carol!\""},
                        Case{"", "5551234", "text gone from"}}) {
    SCOPED_TRACE(c.says);
    name->setText(c.name);
    digits->setText(c.digits);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(driver->snapshotMatches(shot, reference));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("driver_golden.png: "), std::string::npos) << said;
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
  }
  // A text where none was is named as new.
  name->setText("carol");
  digits->setText("5551234");
  auto extra = Label::create(Rect(20, 160, 200, 30));
  extra->setText("x");
  window->addSubview(extra);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(driver->snapshotMatches(shot, reference));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("text new at"), std::string::npos);
  extra->removeFromSuperview();
  EXPECT_TRUE(driver->snapshotMatches(shot, reference));
}

// A picture looked up under a name that is not among the resources, made
// at run time and without its extension, fails the next golden by name.
TEST_F(GoldenCheckTest, AGoldenNamesAPictureLookedUpButMissing) {
  window->setBackgroundColor(Color::whiteColor());
  const auto reference = testing::outputPath("driver_pictures_reference.png");
  const auto shot = testing::outputPath("driver_pictures.png");
  auto listBeside = reference;
  listBeside.replace_extension(".texts");
  ASSERT_TRUE(driver->snapshot(reference));
  std::ofstream(listBeside).close();
  Image::takeMissedNames();
  EXPECT_TRUE(driver->snapshotMatches(shot, reference));
  const std::string made = std::string("no_such_") + "picture";
  auto view = ImageView::create(Image::named(made));
  window->addSubview(view);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(driver->snapshotMatches(shot, reference));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("not among the resources: \"no_such_picture.png\""),
            std::string::npos);
  EXPECT_TRUE(driver->snapshotMatches(shot, reference)) << "named once";
  TestDriver::allowMissingImages({"no_such_picture.png"});
  Image::named(made);
  EXPECT_TRUE(driver->snapshotMatches(shot, reference)) << "allowed";
}

}  // namespace
}  // namespace ui
