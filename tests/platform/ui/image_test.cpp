// Image decoding, named resources, stretchable caps, scaling and PNG encoding.
#include "ui/image.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fstream>

#include "fnd/paths.h"
#include "source_tree.h"
#include "ui/graphics_context.h"

namespace ui {
namespace {

const std::filesystem::path kData = testsupport::sourcePath("tests/platform/ui/data");

bool near(Color a, Color b, double tol = 0.04) {
  return std::fabs(a.r - b.r) <= tol && std::fabs(a.g - b.g) <= tol && std::fabs(a.b - b.b) <= tol &&
         std::fabs(a.a - b.a) <= tol;
}

TEST(Image, DecodesPngJpegAndGif) {
  struct Row {
    const char* file;
    int w, h;
  } rows[] = {{"two_colors.png", 8, 6}, {"two_colors.jpg", 16, 12}, {"two_colors.gif", 4, 2}};
  for (const Row& r : rows) {
    Image img = Image::load(kData / r.file);
    ASSERT_TRUE(img) << r.file;
    EXPECT_EQ(img.pixelWidth(), r.w) << r.file;
    EXPECT_EQ(img.pixelHeight(), r.h) << r.file;
    EXPECT_TRUE(near(img.pixel(0, 0), Color::red(), 0.1)) << r.file;
    EXPECT_TRUE(near(img.pixel(r.w - 1, 0), Color::blue(), 0.1)) << r.file;
  }
  // Straight alpha survives the premultiplied store.
  EXPECT_TRUE(near(Image::load(kData / "two_colors.png").pixel(1, 5), Color::rgb(0, 1, 0, 128 / 255.0)));
}

TEST(Image, RefusesWhatIsNotAnImage) {
  const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_FALSE(Image::decode(junk));
  EXPECT_FALSE(Image::decode({}));
  EXPECT_FALSE(Image::load(kData / "missing.png"));
  // A truncated PNG is refused, not half-decoded.
  std::ifstream in(kData / "two_colors.png", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.resize(bytes.size() / 2);
  EXPECT_FALSE(Image::decode(bytes));
}

TEST(Image, PngRoundTripKeepsPixels) {
  Image img = Image::load(kData / "two_colors.png");
  Image back = Image::decode(img.encodePNG());
  ASSERT_TRUE(back);
  for (int y = 0; y < img.pixelHeight(); ++y)
    for (int x = 0; x < img.pixelWidth(); ++x) EXPECT_TRUE(near(img.pixel(x, y), back.pixel(x, y), 0.01));
}

TEST(Image, NamedImagesComeFromTheResourceFolder) {
  auto dir = fnd::Paths::tmp() / "resources";
  std::filesystem::create_directories(dir / "images");
  std::filesystem::copy_file(kData / "two_colors.png", dir / "images" / "dot.png",
                             std::filesystem::copy_options::overwrite_existing);
  fnd::Paths::setResources(dir);
  Image::clearNamedCache();
  Image a = Image::named("dot.png");
  ASSERT_TRUE(a);
  EXPECT_EQ(Image::named("dot").data(), a.data());  // cached, extension optional
  EXPECT_FALSE(Image::named("nothing_here.png"));
  Image::clearNamedCache();
}

TEST(Image, StretchableImagesStretchOnlyTheMiddle) {
  // 11x3: 5 red, 1 green, 5 blue columns.
  std::vector<uint32_t> px;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 11; ++x) px.push_back(x < 5 ? 0xffff0000u : x == 5 ? 0xff00ff00u : 0xff0000ffu);
  Image img = Image::fromPixels(11, 3, px).stretchable(5, 0);
  ImageContext ic({100, 3});
  ic.context().drawImage(img, Rect(0, 0, 100, 3));
  Image out = ic.makeImage();
  EXPECT_TRUE(near(out.pixel(2, 1), Color::red()));
  EXPECT_TRUE(near(out.pixel(4, 1), Color::red()));
  EXPECT_TRUE(near(out.pixel(50, 1), Color::green()));
  EXPECT_TRUE(near(out.pixel(95, 1), Color::blue()));
  EXPECT_TRUE(near(out.pixel(97, 1), Color::blue()));
}

TEST(Image, ScalesToFitKeepingAspect) {
  Image img = Image::load(kData / "two_colors.jpg");  // 16x12
  Image fit = img.scaledToFit({8, 8});
  EXPECT_EQ(fit.pixelWidth(), 8);
  EXPECT_EQ(fit.pixelHeight(), 6);
  EXPECT_EQ(img.scaledToFit({100, 100}).data(), img.data());  // never scaled up
  Image s = img.scaledTo({4, 3});
  EXPECT_TRUE(near(s.pixel(0, 1), Color::red(), 0.1));
  EXPECT_TRUE(near(s.pixel(3, 1), Color::blue(), 0.1));
}

}  // namespace
}  // namespace ui
