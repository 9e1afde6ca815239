// A chat message laid out by the bubble sequence, with a remote picture from
// a loopback server, drawn by the renderer and from inside another view's
// drawing; both match each other and a golden picture a person has looked
// at. A second golden shows the drawable styles. MESSENGER_WRITE_GOLDEN set
// rewrites the goldens.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <fstream>

#include "doubles/server_thread.h"
#include "fnd/run_loop.h"
#include "source_tree.h"
#include "support/toolkit_golden.h"
#include "toolkit/rich_text_view.h"
#include "ui/renderer.h"

using namespace toolkit;
using toolkit::testing::checkGolden;
using toolkit::testing::differingPixels;

namespace {

// Lets a piece of text carry a non-empty action list, as a link does, without any effect when run.
class NoAction : public Action {
 public:
  void perform() override {}
};

// The image is written to a temporary file and read back because the writer takes a path, while
// the server needs the encoded bytes. The file is removed before returning.
std::string pngBytes(const ui::Image& image) {
  auto path = std::filesystem::temp_directory_path() / "toolkit_e2e.png";
  image.writePNG(path);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

// A blue gradient with a green triangle whose peak is at (60, 45). The shape is lopsided, so a
// flipped or shifted picture would not match the golden. It serves both as the remote picture and
// as the photo in the styles golden.
ui::Image landscape() {
  ui::ImageContext ic({160, 100});
  auto& g = ic.context();
  g.drawLinearGradient(ui::Gradient::twoStop(ui::Color::rgb(0.3, 0.55, 0.85), ui::Color::rgb(0.85, 0.9, 1)), {0, 0},
                       {0, 100});
  g.setFillColor(ui::Color::rgb(0.25, 0.55, 0.2));
  g.beginPath();
  g.moveTo({0, 100});
  g.lineTo({60, 45});
  g.lineTo({160, 100});
  g.closePath();
  g.fillPath();
  return ic.makeImage();
}

// Pixels equal within a rounding step (PNG stores premultiplied values).
class HostView : public ui::View {
 public:
  // Keeps a share of the content view, so the content lives as long as its host. It is not added
  // as a subview: it gets on screen only through the host's own drawing.
  HostView(const ui::Rect& frame, std::shared_ptr<RichTextView> content) : ui::View(frame), content_(std::move(content)) {}
  // Ignores the dirty rectangle and repaints everything. The white fill matches the page
  // background of the content's theme, so areas the content leaves bare can still agree with the
  // direct rendering.
  void draw(ui::GraphicsContext& context, const ui::Rect& dirty) override {
    (void)dirty;
    context.setFillColor(ui::Color::whiteColor());
    context.fillRect(bounds());
    content_->draw(context, bounds());
  }

 private:
  std::shared_ptr<RichTextView> content_;
};

}  // namespace

TEST(EndToEnd, BubbleMessageDrawsTheSameEverywhereAndMatchesItsGolden) {
  const std::string picture = pngBytes(landscape());
  httplib::Server server;
  // The handler holds the picture by reference. The bytes are declared before the server and its
  // thread, so they are destroyed after both.
  server.Get("/picture.png", [&](const httplib::Request&, httplib::Response& res) { res.set_content(picture, "image/png"); });
  doubles::ServerThread thread(server);
  int port = thread.start();
  ASSERT_GT(port, 0);

  // The view starts with height 0 and grows as content is laid out, so the height is read only
  // after the layout is closed.
  auto view = RichTextView::create(ui::Rect(0, 0, 250, 0));
  view->theme()->pageColorBackground = makeColor(ui::Color::whiteColor());
  view->theme()->fontSizeDefault = 14;
  // Layout, div and block are opened in this order and closed in reverse below: endBlock, popDiv,
  // popLayout.
  view->pushLayoutUsingTheme(true);
  view->setLeftPadding(10);
  view->setRightPadding(10);
  view->addVerticalSpace(8);
  view->setRectStyle(kRoundCorners | kDropShadow);
  auto bubble = std::make_shared<DivBubbleDrawable>();
  bubble->bubbleTickStyle = 1;
  view->pushDiv(bubble);
  // Five colours ask for the gloss: the first four are its stops and the fifth lies beneath, as
  // the gradient test for plain divs shows.
  bubble->gradientColors = {makeColor(ui::Color::rgb(0.93, 0.97, 1.0)), makeColor(ui::Color::rgb(0.82, 0.9, 0.98)),
                            makeColor(ui::Color::rgb(0.74, 0.85, 0.96)), makeColor(ui::Color::rgb(0.8, 0.9, 0.99)),
                            makeColor(ui::Color::rgb(0.74, 0.85, 0.96))};
  // The corners and shadow are meant for the bubble alone, so the style is back to 0 before the
  // text block inside it starts.
  view->setRectStyle(0);
  view->startBlock(-1, false);
  view->addVerticalSpace(10);
  view->addText("Hello, this is ");
  view->setFontStyle(1, true);
  view->addText("bold");
  view->setFontStyle(1, false);
  view->addText(" and a link to ");
  // The link colour is set just for the next text and put back right after it, because it would
  // otherwise stay for the text that follows.
  view->setColor(view->theme()->fontColorLinkOutsideModules);
  view->addText("example.com", std::make_shared<std::vector<std::shared_ptr<Action>>>(
                                   std::vector<std::shared_ptr<Action>>{std::make_shared<NoAction>()}));
  view->setColor(view->theme()->defaultColorOutsideModules);
  view->addText(" ");
  view->addImageFromString(testsupport::sourcePath("tests/app/toolkit/fixtures/smile.gif").string(), {19, 19},
                           std::nullopt, nullptr, 0);
  // The paddings leave at most 230 points of the 250, too little for this 45-letter word at size
  // 14, so the golden also covers a word that has to be split.
  view->addText(" and then Pneumonoultramicroscopicsilicovolcanoconiosis! ");
  view->addImageFromString("http://127.0.0.1:" + std::to_string(port) + "/picture.png", {160, 100}, std::nullopt,
                           nullptr, 0);
  view->addBreak();
  view->addVerticalSpace(10);
  view->endBlock(false, 0);
  view->addVerticalSpace(15);  // room for the tail
  view->popDiv();
  view->addVerticalSpace(8);
  view->popLayout();
  // The remote picture arrives through the main run loop, so the test has to run that loop before
  // rendering. After 10 seconds without it the test stops here instead of comparing an incomplete
  // picture.
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !view->isLoadingImages(); }, fnd::Ms(10000)));

  const double height = view->frame().height();
  EXPECT_GT(height, 150);
  ui::Image rendered = ui::Renderer::render(*view);
  auto host = std::make_shared<HostView>(ui::Rect(0, 0, 250, height), view);
  ui::Image hosted = ui::Renderer::render(*host);
  // Being drawn from inside another view's drawing must not change a single pixel, so no
  // difference is allowed here.
  EXPECT_EQ(differingPixels(rendered, hosted), 0);
  checkGolden(rendered, "bubble_message.png");
}

TEST(EndToEnd, DrawableStylesGolden) {
  ui::ImageContext ic({320, 300});
  auto& g = ic.context();
  g.setFillColor(ui::Color::white(0.95));
  g.fillRect({0, 0, 320, 300});
  // Builds a div at page coordinates. The draws below pass zero offsets, so x and y are the
  // position in the golden. An empty colour list leaves the look to the style bits alone.
  auto div = [](double x, double y, double w, double h, std::vector<ui::Color> colours, uint16_t style) {
    auto d = std::make_shared<DivDrawable>();
    d->setX(x);
    d->setY(y);
    d->setWidth(w);
    d->setHeight(h);
    for (auto c : colours) d->gradientColors.push_back(makeColor(c));
    d->style = style;
    return d;
  };
  // Covers the whole canvas, so none of the drawables lies outside the rectangle to be drawn.
  ui::Rect all(0, 0, 320, 300);
  const uint16_t rounded = kRoundCorners | kBorderEdges;
  div(10, 10, 90, 40, {ui::Color::rgb(0.9, 0.3, 0.3)}, rounded)->draw(all, g, 0, 0, 0, 0);
  div(115, 10, 90, 40, {ui::Color::whiteColor(), ui::Color::rgb(0.6, 0.7, 0.9)}, kBorderEdges)->draw(all, g, 0, 0, 0, 0);
  div(220, 10, 90, 40,
      {ui::Color::rgb(0.95, 0.98, 1), ui::Color::rgb(0.8, 0.88, 0.97), ui::Color::rgb(0.6, 0.75, 0.93),
       ui::Color::rgb(0.75, 0.86, 0.98), ui::Color::rgb(0.6, 0.75, 0.93)},
      rounded | kDropShadow)->draw(all, g, 0, 0, 0, 0);
  div(10, 65, 90, 40, {}, kSilverBackground | kSilverLook | rounded | kDropShadow)->draw(all, g, 0, 0, 0, 0);
  div(115, 65, 90, 40, {}, kHeaderLevel1)->draw(all, g, 0, 0, 0, 0);
  auto pressed = div(220, 65, 90, 40, {ui::Color::whiteColor()}, rounded);
  pressed->submenu = true;
  auto label = std::make_shared<StringDrawable>();
  label->string = "Pressed";
  label->font = ui::Font::named("Helvetica-Bold", 14);
  label->setX(8);
  label->setY(12);
  label->setWidth(70);
  pressed->drawables.push_back(label);
  pressed->setState(1);
  pressed->draw(all, g, 0, 0, 0, 0);
  for (int tick : {0, 1}) {
    DivBubbleDrawable bubble;
    // The left-tailed bubble starts at x 10 and the right-tailed one at 10 + 155 = 165, so the
    // second ends at 305, inside the 320-point canvas.
    bubble.setX(10 + tick * 155);
    bubble.setY(120);
    bubble.setWidth(140);
    bubble.setHeight(70);
    bubble.style = kRoundCorners | kDropShadow | kBorderEdges;
    bubble.bubbleTickStyle = tick;
    bubble.gradientColors = {makeColor(tick ? ui::Color::rgb(0.75, 0.9, 0.6) : ui::Color::whiteColor())};
    bubble.draw(all, g, 0, 0, 0, 0);
  }
  ui::Image photo = landscape();
  for (int effect = 0; effect < 3; ++effect) {
    ImageDrawable image;
    // Scaled to exactly the size of the drawable, half the original, so any difference between the
    // three pictures comes from the effect value.
    image.storedImage = photo.scaledTo({80, 50});
    image.setX(20 + effect * 100);
    image.setY(215);
    image.setWidth(80);
    image.setHeight(50);
    image.effect = uint8_t(effect);
    image.draw(all, g, 0, 0, 0, 0);
  }
  // No image is stored, so this shows the placeholder. It ends at y 295, just inside the canvas.
  ImageDrawable placeholder;
  placeholder.setX(10);
  placeholder.setY(275);
  placeholder.setWidth(60);
  placeholder.setHeight(20);
  placeholder.draw(all, g, 0, 0, 0, 0);
  checkGolden(ic.makeImage(), "drawable_styles.png");
}
