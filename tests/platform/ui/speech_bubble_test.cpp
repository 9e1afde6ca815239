// A speech bubble drawn with the whole drawing toolkit (tangent-arc corners
// and tail, gloss gradient over a base fill, blurred drop shadow, wrapped and
// truncated text with a text shadow, a picture clipped to rounded corners),
// written to speech_bubble.png for a person to look at and compared with the
// checked-in reference within a small tolerance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "source_tree.h"
#include "support/ui_fixture.h"
#include "ui/graphics_context.h"

namespace ui {
namespace {

const std::filesystem::path kBubbleData = testsupport::sourcePath("tests/platform/ui/data");

// The bubble's outline: a rounded body with a tail leaving its left edge
// near the bottom, every corner a tangent arc.
Path bubblePath(const Rect& body, double radius, Point tailTip) {
  Path p;
  p.moveTo({body.midX(), body.minY()});
  p.arcTo({body.maxX(), body.minY()}, {body.maxX(), body.midY()}, radius);
  p.arcTo({body.maxX(), body.maxY()}, {body.midX(), body.maxY()}, radius);
  p.arcTo({body.minX(), body.maxY()}, {tailTip.x, tailTip.y}, 4);
  p.arcTo(tailTip, {body.minX(), body.maxY() - 22}, 2);
  p.lineTo({body.minX(), body.maxY() - 22});
  p.arcTo({body.minX(), body.minY()}, {body.midX(), body.minY()}, radius);
  p.closePath();
  return p;
}

Image drawBubble() {
  ImageContext ic({320, 170}, 2);
  GraphicsContext& g = ic.context();
  const Rect body(24, 14, 272, 124);
  const Path outline = bubblePath(body, 14, {8, 150});

  // Base fill with a soft shadow below.
  g.save();
  g.setShadow({0, 3}, 5, Color::rgb(0, 0, 0, 0.45));
  g.setFillColor(Color::rgb255(160, 205, 245));
  g.addPath(outline);
  g.fillPath();
  g.restore();

  // Gloss: a 4-stop gradient over the upper half, inside the outline.
  g.save();
  g.addPath(outline);
  g.clip();
  Gradient gloss{{{0, Color::white(1, 0.75)},
                  {0.4, Color::white(1, 0.35)},
                  {0.41, Color::white(1, 0.12)},
                  {1, Color::white(1, 0)}}};
  g.drawLinearGradient(gloss, {0, body.minY()}, {0, body.midY() + 10});
  g.restore();

  g.setStrokeColor(Color::rgb255(70, 120, 170));
  g.setLineWidth(1);
  g.addPath(outline);
  g.strokePath();

  // A picture with rounded corners.
  Image picture = Image::load(kBubbleData / "two_colors.png");
  g.save();
  g.addPath(Path::roundedRect(Rect(36, 26, 40, 40), 6));
  g.clip();
  g.drawImage(picture, Rect(36, 26, 40, 40));
  g.restore();

  // Texts with a one-point white shadow below: a bold name cut at 150
  // points and a message wrapped into three lines with a tail ellipsis.
  g.save();
  g.setShadow({0, 1}, 0, Color::white(1, 0.9));
  g.setFillColor(Color::rgb255(20, 40, 70));
  g.drawText("Alexandra Konstantinopoulou", Point{86, 24}, 150, *Font::named("Helvetica-Bold", 14),
             LineBreak::TailTruncation);
  Font message = *Font::named("Helvetica-Oblique", 13);
  g.drawText("Are we still meeting at the caf\u00e9 tomorrow? I will bring the photos from the trip \u2605 and "
             "the map \u27B2 so we can plan the next one, and then some more words that do not fit.",
             Rect(86, 46, 196, 3 * message.lineHeight()), message, LineBreak::TailTruncation);
  g.restore();
  return ic.makeImage();
}

struct Difference {
  double mean = 0;       // mean absolute channel difference, 0..1
  double offShare = 0;   // share of pixels differing by more than 24/255
};

Difference compare(const Image& a, const Image& b) {
  Difference d;
  long off = 0;
  double sum = 0;
  for (int y = 0; y < a.pixelHeight(); ++y)
    for (int x = 0; x < a.pixelWidth(); ++x) {
      Color p = a.pixel(x, y), q = b.pixel(x, y);
      // Compare premultiplied values so invisible colour differences do not count.
      double diffs[4] = {std::fabs(p.r * p.a - q.r * q.a), std::fabs(p.g * p.a - q.g * q.a),
                         std::fabs(p.b * p.a - q.b * q.a), std::fabs(p.a - q.a)};
      double worst = 0;
      for (double v : diffs) {
        sum += v;
        worst = std::max(worst, v);
      }
      if (worst > 24 / 255.0) ++off;
    }
  const double n = double(a.pixelWidth()) * a.pixelHeight();
  d.mean = sum / (4 * n);
  d.offShare = off / n;
  return d;
}

TEST(SpeechBubble, MatchesTheReferenceImage) {
  Image bubble = drawBubble();
  ASSERT_TRUE(bubble);
  ASSERT_TRUE(bubble.writePNG(testing::outputPath("speech_bubble.png")));
  if (std::getenv("UI_UPDATE_REFERENCE")) {
    ASSERT_TRUE(bubble.writePNG(kBubbleData / "speech_bubble.png"));
  }

  Image reference = Image::load(kBubbleData / "speech_bubble.png");
  ASSERT_TRUE(reference) << "missing reference " << kBubbleData / "speech_bubble.png";
  ASSERT_EQ(reference.pixelWidth(), bubble.pixelWidth());
  ASSERT_EQ(reference.pixelHeight(), bubble.pixelHeight());
  Difference d = compare(bubble, reference);
  EXPECT_LT(d.mean, 1.0 / 255) << "see " << testing::outputPath("speech_bubble.png");
  EXPECT_LT(d.offShare, 0.002) << "see " << testing::outputPath("speech_bubble.png");
}

TEST(SpeechBubble, ComparisonCatchesAVisibleChange) {
  // The tolerance is small enough that moving the text by one point fails.
  Image bubble = drawBubble();
  ImageContext ic({320, 170}, 2);
  ic.context().drawImage(bubble, Rect(0, 1, 320, 170));
  EXPECT_GT(compare(bubble, ic.makeImage()).offShare, 0.002);
}

}  // namespace
}  // namespace ui
