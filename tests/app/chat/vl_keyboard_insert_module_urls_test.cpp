// The links module: its rows' texts, the site icons fetched from a loopback
// server (one load per icon address, none for a link without a host, none
// for an icon already stored, every load cancelled when the module goes),
// and a chosen link inserted into the bar.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include "chat/vl_chat_input_bar.h"
#include "chat/vl_keyboard_insert_modules.h"
#include "doubles/server_thread.h"
#include "fnd/run_loop.h"
#include "source_tree.h"
#include "stalling_picture_decoder.h"
#include "toolkit/picture_decodes.h"
#include "ui_fixture.h"
#include "window_taps.h"

namespace chat {
namespace {

TEST(LinkRowTexts, DomainAndPathOrTheMusicStoreSearch) {
  struct Case {
    const char* link;
    const char* domain;
    const char* path;
  };
  const Case cases[] = {
      {"http://www.example.org/news/today.html", "www.example.org", "/news/today.html"},
      {"http://www.example.org/find?q=cats&n=2", "www.example.org", "/find?q=cats&n=2"},
      {"http://www.example.org?q=1", "www.example.org", "?q=1"},
      {"http://www.example.org", "www.example.org", ""},
      {"http://itunes.apple.com/search?term=the%20blue%20album", "iTunes Music Store", "the blue album"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    auto cell = VLKeyboardInsertModuleURLsTableCell::create("VLURLInsertionCell");
    cell->setURL(model::Url::parse(c.link));
    EXPECT_EQ(cell->siteDomain()->text(), c.domain);
    EXPECT_EQ(cell->sitePath()->text(), c.path);
    EXPECT_EQ(cell->favIcon()->frame(), ui::Rect(10, 5, 16, 16));
  }
  EXPECT_EQ(VLKeyboardInsertModuleURLs::favIconURLForLink("https://a.org:8443/x?y"), "http://a.org:8443/favicon.ico");
  EXPECT_FALSE(VLKeyboardInsertModuleURLs::favIconURLForLink("mailto:ann@a.org"));
}

std::string iconBytes() {
  ui::ImageContext ic({16, 16});
  ic.context().setFillColor(ui::Color::rgb(0.9, 0.2, 0.2));
  ic.context().fillRect({0, 0, 16, 16});
  const auto png = ic.makeImage().encodePNG();
  return std::string(png.begin(), png.end());
}

class LinksModuleTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    icon = iconBytes();
    server.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock lock(mutex);
      ++requests[req.path];
      changed.notify_all();
      changed.wait(lock, [this] { return !holding; });
      if (req.path == "/favicon.ico") res.set_content(icon, "image/x-icon");
      else res.status = 404;
    });
    port = serverThread.start();
    ASSERT_GT(port, 0);
    bar = VLChatInputBar::create({0, 416, 320, 64});
    window->addSubview(bar);
  }
  void TearDown() override {
    release();
    serverThread.stop();
  }
  std::string link(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  int requestsFor(const std::string& path) {
    std::lock_guard lock(mutex);
    return requests[path];
  }
  void release() {
    std::lock_guard lock(mutex);
    holding = false;
    changed.notify_all();
  }
  bool waitForRequest(const std::string& path) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return requests[path] > 0; });
  }
  VLKeyboardInsertModuleURLs::IconStore memoryStore() {
    VLKeyboardInsertModuleURLs::IconStore store;
    store.lookup = [this](const model::Url& url) {
      model::VLDataCacheImages::Lookup found;
      if (auto at = stored.find(url.absoluteString()); at != stored.end()) {
        found.image = at->second;
        found.isCached = true;
      }
      return found;
    };
    store.add = [this](const ui::Image& image, const model::Url& url) { stored[url.absoluteString()] = image; };
    return store;
  }
  std::shared_ptr<VLKeyboardInsertModuleURLs> module(std::vector<std::string> links) {
    auto m = VLKeyboardInsertModuleURLs::create({0, 0, 300, 171}, memoryStore());
    m->setUrls(std::move(links));
    window->addSubview(m->tableView());
    m->tableView()->reloadData();
    m->tableView()->layoutIfNeeded();
    return m;
  }

  std::string icon;
  httplib::Server server;
  doubles::ServerThread serverThread{server};
  int port = 0;
  std::mutex mutex;
  std::condition_variable changed;
  bool holding = false;
  std::map<std::string, int> requests;
  std::map<std::string, ui::Image> stored;
  std::shared_ptr<VLChatInputBar> bar;
};

TEST_F(LinksModuleTest, OneLoadPerIconAndNoneOnceStored) {
  const size_t before = toolkit::URLLoader::liveLoaders();
  auto links = module({link("/a.html"), link("/b?x=1"), "mailto:ann@a.org"});
  // Two links of one site share one load; the address without a host has none.
  EXPECT_EQ(links->activeLoaders().size(), 1u);
  EXPECT_EQ(toolkit::URLLoader::liveLoaders(), before + 1);
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return links->activeLoaders().empty(); }, fnd::Ms(10000)));
  EXPECT_EQ(requestsFor("/favicon.ico"), 1);
  ASSERT_EQ(stored.size(), 1u);
  // The rows show the stored icon as it comes, and no second load starts.
  links->tableView()->layoutIfNeeded();
  auto row = std::dynamic_pointer_cast<VLKeyboardInsertModuleURLsTableCell>(links->tableView()->cellForRow({0, 1}));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->favIcon()->image().data(), stored.begin()->second.data());
  EXPECT_TRUE(links->activeLoaders().empty());
  auto mail = std::dynamic_pointer_cast<VLKeyboardInsertModuleURLsTableCell>(links->tableView()->cellForRow({0, 2}));
  EXPECT_EQ(mail->favIcon()->image().data(), ui::Image::named("favicon_default.png").data());
  // A chosen link goes into the bar.
  auto panel = VLKeyboardInsertion::create({0, 264, 320, 216});
  panel->setTextInput(bar);
  links->setKeyboard(panel.get());
  ASSERT_TRUE(driver->selectRow(*links->tableView(), 0, 0));
  EXPECT_EQ(bar->text(), link("/a.html") + " ");
}

TEST_F(LinksModuleTest, LoadsStillRunningAreCancelledWhenTheModuleGoes) {
  {
    std::lock_guard lock(mutex);
    holding = true;
  }
  const size_t before = toolkit::URLLoader::liveLoaders();
  auto links = module({link("/a.html")});
  ASSERT_TRUE(waitForRequest("/favicon.ico"));
  EXPECT_EQ(toolkit::URLLoader::liveLoaders(), before + 1);
  links->tableView()->removeFromSuperview();
  links.reset();
  EXPECT_EQ(toolkit::URLLoader::liveLoaders(), before);
  release();
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_TRUE(stored.empty());
}

std::string servedIconFile(const char* name, const char* folder = "tests/platform/ui/data/") {
  std::ifstream in(testsupport::sourcePath(std::string(folder) + name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The site-icon fuzz target's seeds: small icons that cost far more than
// their size, or never arrived whole.
std::string costlyIcon(const char* name) { return servedIconFile(name, "fuzz/seeds/icon/"); }

// What a site serves as its icon, as the links module stores it: an icon
// file gives its entry nearest the 16 points drawn; pictures whose headers
// claim 4000 x 4000 (a 44-byte GIF, an icon whose bitmap lies about its
// size) are refused before anything that size is allocated; so are icons
// that would cost more than their size justifies or never arrived whole,
// and pictures in formats sites do not serve as icons (BMP, TIFF).
TEST_F(LinksModuleTest, SiteIconsAreStoredAtTheDrawnSizeAndLyingHeadersAreRefused) {
  // GIF89a, a 4000 x 4000 screen with a 4-colour table and one 4 x 2 frame.
  std::string gif = servedIconFile("claims_2562x17408.gif");
  ASSERT_EQ(gif.size(), 44u);
  gif[6] = '\xa0';
  gif[7] = '\x0f';
  gif[8] = '\xa0';
  gif[9] = '\x0f';
  struct Case {
    const char* what;
    std::string bytes;
    int side;  // 0: nothing stored
  };
  const Case cases[] = {
      {"an icon file of a 16 and a 32 point entry", servedIconFile("site_icon.ico"), 16},
      {"a 44-byte GIF claiming 4000 x 4000", gif, 0},
      {"an icon whose bitmap claims 4000 x 4000", servedIconFile("icon_bitmap_claims_4000x4000.ico"), 0},
      {"a 54-byte BMP claiming 0xFFFFFFFF colours", costlyIcon("bmp_wild_colour_count.bmp"), 0},
      {"a 1 x 1 PNG with two text chunks of 7.9 MB", costlyIcon("png_text_chunks.png"), 0},
      {"an icon file whose PNG entry has two text chunks of 7.9 MB", costlyIcon("ico_png_text_chunks.ico"), 0},
      {"a 512 x 512 progressive JPEG of 5000 scans", costlyIcon("jpeg_many_scans.jpg"), 0},
      {"a 54-byte BMP of 512 x 512: no pixels", costlyIcon("bmp_missing_pixels.bmp"), 0},
      {"a PNG of 300 x 300 with empty image data", costlyIcon("png_empty_image_data.png"), 0},
      {"an icon file whose bitmap entry has no pixels", costlyIcon("ico_bitmap_missing_pixels.ico"), 0},
      {"an 8 x 6 BMP", servedIconFile("two_colors.bmp"), 0},
      {"an 8 x 6 TIFF", servedIconFile("two_colors.tif"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    {
      std::lock_guard lock(mutex);
      icon = c.bytes;
      requests.clear();
    }
    stored.clear();
    auto links = module({link("/a.html")});
    ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return links->activeLoaders().empty(); }, fnd::Ms(10000)));
    EXPECT_EQ(requestsFor("/favicon.ico"), 1);
    if (c.side == 0) {
      EXPECT_TRUE(stored.empty());
    } else {
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored.begin()->second.pixelWidth(), c.side);
      EXPECT_EQ(stored.begin()->second.pixelHeight(), c.side);
    }
    links->tableView()->removeFromSuperview();
  }
}

// A site icon that arrives while the decoder never answers leaves the
// window answering taps; its rows keep the default icon and its load stays
// listed (no second load starts). Released, the icon is stored and shown;
// for a module gone by then nothing is stored.
TEST_F(LinksModuleTest, AnIconIsDecodedAwayFromTheWindowAndDroppedWhenTheModuleGoes) {
  for (const bool moduleGoes : {false, true}) {
    SCOPED_TRACE(moduleGoes ? "the module goes first" : "the module stays");
    stored.clear();
    fakes::StallingPictureDecoder decoder;
    decoder.stall();
    auto links = module({link("/a.html")});
    {
      testsupport::WindowTaps tapping(fnd::Ms(50), fnd::Ms(3000), [&decoder] { decoder.release(); });
      tapping.serveUntil([&] { return decoder.waiting() == 1; }, 5);
      ASSERT_FALSE(tapping.blocked()) << "the window waited for the decoder";
      EXPECT_LE(tapping.slowest().count(), 100) << "the slowest tap, in ms";
    }
    EXPECT_EQ(links->activeLoaders().size(), 1u);
    auto row = std::dynamic_pointer_cast<VLKeyboardInsertModuleURLsTableCell>(links->tableView()->cellForRow({0, 0}));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->favIcon()->image().data(), ui::Image::named("favicon_default.png").data());
    if (moduleGoes) {
      links->tableView()->removeFromSuperview();
      links.reset();
    }
    decoder.release();
    fnd::RunLoop::main().runUntil(
        [&] { return (links && links->activeLoaders().empty()) || toolkit::PictureDecodes::pending() == 0; },
        fnd::Ms(60000));
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    EXPECT_EQ(stored.size(), moduleGoes ? 0u : 1u);
    EXPECT_EQ(requestsFor("/favicon.ico"), 1);
    if (links) links->tableView()->removeFromSuperview();
    std::lock_guard lock(mutex);
    requests.clear();
  }
}

}  // namespace
}  // namespace chat
