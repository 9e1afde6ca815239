// Remote images from a loopback server, and the whole bubble drawn two ways
// and compared with a golden picture.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>

#include "doubles/server_thread.h"
#include "fnd/run_loop.h"
#include "source_tree.h"
#include "stalling_picture_decoder.h"
#include "toolkit/picture_decodes.h"
#include "toolkit/image_loader.h"
#include "toolkit/request_additions.h"
#include "toolkit/rich_text_view.h"
#include "ui/renderer.h"
#include "window_taps.h"

using namespace toolkit;

namespace {

// Serves one generated picture, one body that is no image and a 404 for other paths, and checks
// what the image drawables of a rich-text view hold after loading. A test adds images by address,
// flushes the line so that the drawables are placed in the current div, and turns the main loop
// until the view reports no loading. The server's handler runs away from the test's thread, so
// request counts and agents are written under a mutex. The picture is drawn at 120 by 80, written
// to a temporary file, read back as bytes and deleted; the tests recognise it by that size.
std::string pictureBytes() {
  ui::ImageContext ic({120, 80});
  auto& g = ic.context();
  g.drawLinearGradient(ui::Gradient::twoStop(ui::Color::rgb(0.2, 0.5, 0.8), ui::Color::rgb(0.9, 0.6, 0.2)), {0, 0},
                       {0, 80});
  g.setFillColor(ui::Color::whiteColor());
  g.fillRect({20, 20, 30, 30});
  auto path = std::filesystem::temp_directory_path() / "toolkit_picture.png";
  ic.makeImage().writePNG(path);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return bytes;
}

class ImageServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made before the server starts, since the handler reads it without taking the lock.
    picture = pictureBytes();
    server.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mutex);
        ++requests[req.path];
        agents.push_back(req.get_header_value("User-Agent"));
      }
      if (req.path == "/picture.png") res.set_content(picture, "image/png");
      else if (req.path == "/garbage.png") res.set_content("not an image at all", "image/png");
      else res.status = 404;
    });
    port = serverThread.start();
    ASSERT_GT(port, 0);
  }
  std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // Looking up a path that was not requested adds it with a count of 0, so the answer is 0 and not
  // an error.
  int requestsFor(const std::string& path) {
    std::lock_guard lock(mutex);
    return requests[path];
  }
  // Gives false when images are still loading after ten seconds. The wait has to turn the main
  // loop, because results are handed over there.
  bool waitForImages(RichTextView& view) {
    return fnd::RunLoop::main().runUntil([&] { return !view.isLoadingImages(); }, fnd::Ms(10000));
  }
  std::shared_ptr<RichTextView> openView(double width) {
    auto view = RichTextView::create(ui::Rect(0, 0, width, 0));
    view->pushLayoutUsingTheme(true);
    view->startBlock(-1, false);
    return view;
  }
  // Looks at the div's own drawables and not inside nested divs. The result shares ownership, so
  // images can outlive the view they came from.
  std::vector<std::shared_ptr<ImageDrawable>> images(const DivDrawable& div) {
    std::vector<std::shared_ptr<ImageDrawable>> out;
    for (const auto& d : div.drawables)
      if (auto i = std::dynamic_pointer_cast<ImageDrawable>(d)) out.push_back(i);
    return out;
  }

  std::string picture;
  // What the handler writes is declared before the server: the server (and
  // a handler still running) is gone before these are.
  std::mutex mutex;
  std::map<std::string, int> requests;
  std::vector<std::string> agents;
  httplib::Server server;
  doubles::ServerThread serverThread{server};
  int port = 0;
};

}  // namespace

// The second image joins the first one's loader, which is why two drawables cost a single request.
TEST_F(ImageServer, OneLoaderAndOneRequestPerAddress) {
  auto view = openView(300);
  view->addImageFromString(url("/picture.png"), {50, 40}, std::nullopt, nullptr, 0);
  view->addImageFromString(url("/picture.png"), {50, 40}, std::nullopt, nullptr, 0);
  EXPECT_EQ(view->imageLoaders().size(), 1u);
  EXPECT_EQ(view->imageLoaders().begin()->second->drawables().size(), 2u);
  EXPECT_TRUE(view->isLoadingImages());
  view->flushLineBox();
  ASSERT_TRUE(waitForImages(*view));
  EXPECT_FALSE(view->isLoadingImages());
  EXPECT_EQ(requestsFor("/picture.png"), 1);
  auto placed = images(*view->currentDiv());
  ASSERT_EQ(placed.size(), 2u);
  for (const auto& image : placed) EXPECT_EQ(image->storedImage.size(), (ui::Size{120, 80}));
  EXPECT_EQ(agents.front(), userAgentString());
}

// A remote image that arrives while the decoder never answers leaves the
// window answering taps, its drawables waiting with no picture and its
// loader listed; released, they show it. A view gone meanwhile takes
// nothing.
TEST_F(ImageServer, ARemoteImageIsDecodedAwayFromTheWindow) {
  for (const bool viewGoes : {false, true}) {
    SCOPED_TRACE(viewGoes ? "the view goes first" : "the view stays");
    fakes::StallingPictureDecoder decoder;
    // Stalled before the image is added, so that the decode cannot finish before the checks on the
    // waiting state.
    decoder.stall();
    auto view = openView(300);
    view->addImageFromString(url("/picture.png"), {50, 40}, std::nullopt, nullptr, 0);
    view->flushLineBox();
    auto placed = images(*view->currentDiv());
    ASSERT_EQ(placed.size(), 1u);
    {
      testsupport::WindowTaps tapping(fnd::Ms(50), fnd::Ms(3000), [&decoder] { decoder.release(); });
      tapping.serveUntil([&] { return decoder.waiting() == 1; }, 5);
      ASSERT_FALSE(tapping.blocked()) << "the window waited for the decoder";
      EXPECT_LE(tapping.slowest().count(), 100) << "the slowest tap, in ms";
    }
    EXPECT_TRUE(view->isLoadingImages());
    EXPECT_FALSE(placed[0]->storedImage);
    // Watches the view without owning it: expired below means that neither the loader nor the
    // pending decode kept it alive.
    std::weak_ptr<RichTextView> gone = view;
    if (viewGoes) view.reset();
    decoder.release();
    if (view) {
      ASSERT_TRUE(waitForImages(*view));
      EXPECT_EQ(placed[0]->storedImage.size(), (ui::Size{120, 80}));
    } else {
      // With the view gone nothing can report loading, so the wait is for the decodes themselves.
      // One more turn of the loop lets a late delivery show up before the drawable is checked.
      fnd::RunLoop::main().runUntil([] { return PictureDecodes::pending() == 0; }, fnd::Ms(60000));
      fnd::RunLoop::main().runFor(fnd::Ms(0));
      EXPECT_TRUE(gone.expired());
      EXPECT_FALSE(placed[0]->storedImage);
    }
  }
}

TEST_F(ImageServer, FailuresAndUndecodableBodiesShowTheMissingPicture) {
  auto view = openView(300);
  // Added with 1 and 2 as its last arguments, and found below with effect and fill style both 0.
  // The requested size chooses the missing picture: 20 by 20 gets the small one, 100 by 100 the
  // large one.
  view->addImageFromString(url("/absent.png"), {20, 20}, std::nullopt, nullptr, 1, 2);
  view->addImageFromString(url("/garbage.png"), {100, 100}, std::nullopt, nullptr, 0);
  view->flushLineBox();
  ASSERT_TRUE(waitForImages(*view));
  auto placed = images(*view->currentDiv());
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0]->storedImage.size(), ImageLoader::missingSmall().size());
  EXPECT_EQ(placed[0]->effect, 0);
  EXPECT_EQ(placed[0]->fillStyle, 0);
  EXPECT_EQ(placed[1]->storedImage.size(), ImageLoader::missingLarge().size());
}

TEST_F(ImageServer, RefusedDrawablesAreNotUpdatedAndOtherSchemesLoadNothing) {
  auto view = RichTextView::create(ui::Rect(0, 0, 100, 0));
  view->pushLayoutUsingTheme(true);
  // One line in a view 100 wide: the text takes it, so the image 90 wide finds no room. Its loader
  // is still made, but with no drawable to update.
  view->startBlock(1, false);
  view->addText("fills the only line");
  view->addImageFromString(url("/picture.png"), {90, 40}, std::nullopt, nullptr, 0);  // needs a second line
  EXPECT_EQ(view->maxLines(), 0);
  ASSERT_EQ(view->imageLoaders().size(), 1u);
  EXPECT_TRUE(view->imageLoaders().begin()->second->drawables().empty());
  ASSERT_TRUE(waitForImages(*view));
  view->addImageFromString("https://example.invalid/x.png", {10, 10}, std::nullopt, nullptr, 0);
  view->addImageFromString("ftp://example.invalid/x.png", {10, 10}, std::nullopt, nullptr, 0);
  EXPECT_FALSE(view->isLoadingImages());
}
