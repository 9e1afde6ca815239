// Loads through the URL manager with a shared cache installed, and the
// markup-page handler, against lighttpd (real ETags and Cache-Control) and a
// loopback server for the replies lighttpd does not give (202, redirects).
// The last test is a page whose image comes from lighttpd, then from the
// cache with lighttpd stopped, then expires.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "doubles/server_thread.h"
#include "fnd/clock.h"
#include "fnd/paths.h"
#include "fnd/reachability.h"
#include "fnd/run_loop.h"
#include "fnd/text.h"
#include "proxy_daemon.h"
#include "toolkit/image_loader.h"
#include "toolkit/rich_text_view.h"
#include "toolkit/url_cache.h"
#include "toolkit/vandrel_url_handler.h"
#include "ui/graphics_context.h"
#include "ui/renderer.h"

using namespace toolkit;

namespace {

// A load delegate that records what it was told; `retries` only when it
// takes retry requests.
class PageRecorder : public URLManagerLoadDelegate {
 public:
  // The marker keeps a load without data apart from a load with an empty body.
  void managerDidLoadData(const std::optional<std::string>& data, const std::string&) override {
    loaded.push_back(data.value_or("<none>"));
  }
  void managerDidFailWithError(const fnd::ErrorPtr& error) override { failures.push_back(error); }
  std::vector<std::string> loaded;
  std::vector<fnd::ErrorPtr> failures;
};

// One retry request as the delegate was told it. Location and reason stay empty when the reply
// gave none.
struct RetryCall {
  std::optional<std::string> location;
  int64_t after = 0;
  std::optional<std::string> reason;
};

// Adds the retry interface to the recorder. A test picks this class or the plain one to choose
// whether the delegate can be asked to retry.
class RetryRecorder : public PageRecorder, public URLManagerRetryDelegate {
 public:
  void retryLocation(const std::optional<std::string>& location, int64_t after,
                     const std::optional<std::string>& reason) override {
    retries.push_back({location, after, reason});
  }
  std::vector<RetryCall> retries;
};

// Draws an orange field of 40 by 30 with a blue bar from (10, 10) to (30, 20), so a point near a
// corner is known to be orange.
std::string loadingPng() {
  ui::ImageContext ic({40, 30});
  ic.context().setFillColor(ui::Color::rgb(0.9, 0.3, 0.1));
  ic.context().fillRect({0, 0, 40, 30});
  ic.context().setFillColor(ui::Color::rgb(0.1, 0.3, 0.9));
  ic.context().fillRect({10, 10, 20, 10});
  auto bytes = ic.makeImage().encodePNG();
  return std::string(bytes.begin(), bytes.end());
}

class CachedLoading : public ::testing::Test {
 protected:
  // Fixes the network status, so that the loads do not depend on the state of the machine, and
  // gives the run loop a turn before the test begins.
  void SetUp() override {
    fnd::Reachability::forceStatus(fnd::Reachability::ReachableViaWiFi);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    // The unique name keeps runs at the same time, or remains of an earlier run, out of each
    // other's files.
    root = fnd::Paths::tmp() / ("cached-loading-" + fnd::uuidString());
    std::filesystem::create_directories(root / "www" / "img");
    std::filesystem::create_directories(root / "www" / "nocache");
    picture = loadingPng();
    // Both files hold the same bytes, so a difference in caching can only come from the headers
    // each folder is served with.
    for (const char* path : {"www/img/pic.png", "www/nocache/pic.png"}) std::ofstream(root / path) << picture;
    std::ofstream(root / "www" / "page.html") << "<p>page</p>";
    std::ofstream(root / "www" / "plain.txt") << "plain";

    // The full form of a 202: where to go, how long to wait, and a reason inside XML beside
    // another element.
    server.Get("/accepted", [](const httplib::Request&, httplib::Response& res) {
      res.status = 202;
      res.set_header("Location", "http://elsewhere/queue/7");
      res.set_header("Retry-After", "5");
      res.set_content("<reply><other>x</other><reason>Page is being built</reason></reply>", "text/xml");
    });
    // Has a waiting time but no location, and a body from which no reason can be read.
    server.Get("/accepted-text", [](const httplib::Request&, httplib::Response& res) {
      res.status = 202;
      res.set_header("Retry-After", "12");
      res.set_content("not xml at all", "text/plain");
    });
    // Has no Retry-After, which is what sets it apart from the other two.
    server.Get("/accepted-now", [](const httplib::Request&, httplib::Response& res) {
      res.status = 202;
      res.set_header("Location", "http://elsewhere/queue/8");
      res.set_content("<reply><reason>ignored</reason></reply>", "text/xml");
    });
    // The location is relative, so it has to be resolved against the address that was asked for.
    server.Get("/hop", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/target.png");
    });
    server.Get("/target.png", [this](const httplib::Request&, httplib::Response& res) {
      res.set_header("Cache-Control", "max-age=60");
      res.set_content(picture, "image/png");
    });
    port = serverThread.start();
    ASSERT_GT(port, 0);

    // The folder lies under the fresh root, so each test starts with nothing stored on disk.
    cache = std::make_shared<URLCache>(1 << 20, 4 << 20, root / "cache");
    URLCache::setShared(cache);
  }
  void TearDown() override {
    // The shared pointer is taken away and the cache released before its folder is deleted below.
    URLCache::setShared(nullptr);
    cache.reset();
    fnd::Reachability::forceStatus(std::nullopt);
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    // With an error code the removal does not throw, so a leftover file cannot break the teardown.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  // Started only by the tests that need it. On failure the reason is kept in why, and the test
  // skips itself with that text.
  bool startLighttpd() {
    web = p2ptest::lighttpd(root / "www");
    if (!web->start()) {
      why = web->why();
      return false;
    }
    return true;
  }
  // Stores an image body straight into the cache; the request for it.
  fnd::HttpRequest storeImage(const std::string& url, const std::string& body) {
    // Puts an entry in the cache without any load, so a test can tell by its content where an
    // answer came from.
    fnd::HttpRequest request;
    request.url = url;
    CachedURLResponse response;
    response.mimeType = "image/png";
    response.data = body;
    cache->storeCachedResponse(response, request);
    return request;
  }
  // Valid only after startLighttpd, since it reads the port from web.
  std::string webURL(const std::string& path) { return "http://127.0.0.1:" + std::to_string(web->port()) + path; }
  std::string localURL(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
  // Runs one load to its end. The reports the delegate already holds are counted first and the run
  // loop turns until there is one more, whether data, failure or retry, for at most ten seconds.
  // Because of that count a delegate can serve several loads in a row.
  template <typename Handler = URLHandler, typename Delegate>
  std::shared_ptr<Handler> load(const std::string& url, const std::shared_ptr<Delegate>& delegate) {
    fnd::HttpRequest request;
    request.url = url;
    auto handler = std::make_shared<Handler>(std::make_unique<URLStorageInMemory>(), request, delegate);
    const size_t before = delegate->loaded.size() + delegate->failures.size() + retried(*delegate);
    URLManager::shared().loadHandler(handler);
    EXPECT_TRUE(fnd::RunLoop::main().runUntil(
        [&] { return delegate->loaded.size() + delegate->failures.size() + retried(*delegate) > before; },
        fnd::Ms(10000)));
    // One more turn runs whatever the answer itself has queued, before the test looks at the
    // results.
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    return handler;
  }
  // The overload is chosen at compile time from the delegate's type. A RetryRecorder is also a
  // PageRecorder, but the exact match is preferred, so its retries are counted.
  static size_t retried(const PageRecorder&) { return 0; }
  static size_t retried(const RetryRecorder& r) { return r.retries.size(); }

  fnd::ManualClock clock;
  std::filesystem::path root;
  std::string picture;
  httplib::Server server;
  // Declared after the server it refers to, and so destroyed before it.
  doubles::ServerThread serverThread{server};
  int port = 0;
  std::unique_ptr<p2ptest::ProxyDaemon> web;
  std::string why;
  std::shared_ptr<URLCache> cache;
};

TEST_F(CachedLoading, LoadsAreStoredByTheirHeadersAndAnsweredWithoutConnecting) {
  if (!startLighttpd()) GTEST_SKIP() << why;
  const double start = fnd::Clock::secondsSince1970();
  auto first = std::make_shared<PageRecorder>();
  load(webURL("/img/pic.png"), first);
  load(webURL("/nocache/pic.png"), first);
  load(webURL("/plain.txt"), first);
  ASSERT_EQ(first->loaded.size(), 3u);
  EXPECT_EQ(first->loaded[0], picture);
  // Three loads but one entry: only the reply for /img/pic.png had headers that allow storing it.
  ASSERT_EQ(cache->diskEntries().size(), 1u);
  // The image is served with a lifetime of 60 seconds. The exact comparison works because the
  // manual clock does not move during the loads.
  EXPECT_EQ(cache->diskEntries().at(webURL("/img/pic.png")).expiry, start + 60);

  // From here on a successful answer can come only from the cache.
  web->stop();
  auto second = std::make_shared<PageRecorder>();
  auto handler = load(webURL("/img/pic.png"), second);
  // False means that the handler never opened a connection.
  EXPECT_FALSE(handler->started()) << "answered from the cache";
  EXPECT_EQ(second->loaded, std::vector<std::string>{picture});
  load(webURL("/nocache/pic.png"), second);
  ASSERT_EQ(second->failures.size(), 1u) << "not cached, and the server is gone";

  // The handler removes the entry of its own request, which was the only one.
  handler->removeCachedResponseForRequest();
  EXPECT_TRUE(cache->diskEntries().empty());
}

TEST_F(CachedLoading, ACancelledCachedAnswerReportsNothingAndStops) {
  // The server has no page at this path, so the text "cached" could come only from the entry
  // stored here.
  const fnd::HttpRequest request = storeImage(localURL("/never-asked.png"), "cached");
  auto delegate = std::make_shared<PageRecorder>();
  auto handler = std::make_shared<URLHandler>(std::make_unique<URLStorageInMemory>(), request, delegate);
  URLManager::shared().loadHandler(handler);
  EXPECT_TRUE(handler->answersFromCache());
  // An answer from the cache is not delivered inside loadHandler. The handler counts as running
  // until a later turn, and that leaves room to cancel it.
  EXPECT_EQ(URLManager::shared().runningCount(), 1u);
  handler->cancel();
  EXPECT_EQ(URLManager::shared().runningCount(), 0u);
  // Gives an answer that was still queued its chance to arrive, so the empty list below means
  // something.
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_TRUE(delegate->loaded.empty());
  EXPECT_FALSE(handler->started());
}

TEST_F(CachedLoading, ARedirectStoresUnderTheAddressAskedFor) {
  auto delegate = std::make_shared<PageRecorder>();
  load(localURL("/hop"), delegate);
  ASSERT_EQ(delegate->loaded, std::vector<std::string>{picture});
  // The picture is filed under /hop, the address of the request, although the bytes came from
  // /target.png.
  EXPECT_EQ(cache->diskEntries().count(localURL("/hop")), 1u);
  // The target's own address now stands for the first one.
  storeImage(localURL("/target.png"), "other");
  fnd::HttpRequest first;
  first.url = localURL("/hop");
  // The picture was stored under /hop, so getting "other" shows that the lookup went on to the
  // redirect's target.
  auto stored = cache->cachedResponseForRequest(first);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data, "other");
}

TEST_F(CachedLoading, MarkupHandlerKeepsTheEntityTagWithoutQuotes) {
  if (!startLighttpd()) GTEST_SKIP() << why;
  auto delegate = std::make_shared<RetryRecorder>();
  auto handler = load<VandrelURLHandler>(webURL("/page.html"), delegate);
  EXPECT_EQ(delegate->loaded, std::vector<std::string>{"<p>page</p>"});
  EXPECT_EQ(handler->statusCode(), 200);
  // The entity tag is kept in timestamp. HTTP sends it in quotes, and they must be gone here.
  ASSERT_TRUE(handler->timestamp());
  EXPECT_FALSE(handler->timestamp()->empty());
  EXPECT_EQ(handler->timestamp()->find('"'), std::string::npos);
}

TEST_F(CachedLoading, MarkupHandlerTurnsA202IntoARetry) {
  struct Row {
    const char* path;
    bool retry;  // else delivered as loaded data
    std::optional<std::string> location;
    int64_t after;
    std::optional<std::string> reason;
    // The status the handler reports at the end: 202 if it asked for a retry, but 0 if the body
    // was delivered as data.
    long statusAfter;
  };
  // Retry-After decides. With it the delegate is asked to retry, even if location and reason are
  // missing. Without it the body counts as an ordinary answer, although the location is still
  // read, and the reason in the body is not reported.
  const Row rows[] = {
      {"/accepted", true, "http://elsewhere/queue/7", 5, "Page is being built", 202},
      {"/accepted-text", true, std::nullopt, 12, std::nullopt, 202},
      {"/accepted-now", false, "http://elsewhere/queue/8", 0, std::nullopt, 0},
  };
  for (const auto& row : rows) {
    // Names the path in each failure message, since all rows run through the same checks.
    SCOPED_TRACE(row.path);
    auto delegate = std::make_shared<RetryRecorder>();
    auto handler = load<VandrelURLHandler>(localURL(row.path), delegate);
    EXPECT_TRUE(delegate->failures.empty());
    EXPECT_EQ(handler->statusCode(), row.statusAfter);
    EXPECT_EQ(handler->location(), row.location);
    if (row.retry) {
      ASSERT_EQ(delegate->retries.size(), 1u);
      EXPECT_EQ(delegate->retries[0].location, row.location);
      EXPECT_EQ(delegate->retries[0].after, row.after);
      EXPECT_EQ(delegate->retries[0].reason, row.reason);
      EXPECT_TRUE(delegate->loaded.empty()) << "the body is never delivered";
    } else {
      EXPECT_TRUE(delegate->retries.empty());
      EXPECT_EQ(delegate->loaded, std::vector<std::string>{"<reply><reason>ignored</reason></reply>"});
    }
  }
  // No handler may stay behind in the manager, whichever way its load ended.
  EXPECT_EQ(URLManager::shared().runningCount(), 0u);
}

TEST_F(CachedLoading, A202ToADelegateWithoutRetryEndsSilently) {
  // This delegate lacks the retry interface, so there is nobody to pass the request on to.
  auto delegate = std::make_shared<PageRecorder>();
  fnd::HttpRequest request;
  request.url = localURL("/accepted");
  auto handler = std::make_shared<VandrelURLHandler>(std::make_unique<URLStorageInMemory>(), request, delegate);
  URLManager::shared().loadHandler(handler);
  // The load helper would not do here: it waits for a report, and none comes. The manager's count
  // is the only sign that the load is over.
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return URLManager::shared().runningCount() == 0; }, fnd::Ms(10000)));
  EXPECT_EQ(handler->statusCode(), 202);
  // The handler has still read the reply, even though it told the delegate nothing.
  EXPECT_EQ(handler->retryAfter(), 5);
  EXPECT_TRUE(delegate->loaded.empty());
  EXPECT_TRUE(delegate->failures.empty());
}

TEST(MarkupRetryReaders, RetryAfterAndReason) {
  struct Row {
    const char* text;
    int64_t seconds;
  };
  // Leading blanks are skipped and text after the digits is ignored. A negative number or no
  // number gives 0, and a value too large for 64 bits is held at 86400, one day in seconds.
  const Row rows[] = {{"5", 5}, {"  17 seconds", 17}, {"-3", 0}, {"soon", 0}, {"", 0}, {"99999999999999999999", 86400}};
  for (const auto& row : rows) EXPECT_EQ(parseRetryAfter(row.text), row.seconds) << row.text;
  EXPECT_EQ(retryReason("<r><reason>why</reason></r>"), "why");
  // Only a direct child of the root counts. One level deeper, or as the root itself, the element
  // is not taken.
  EXPECT_EQ(retryReason("<r><x><reason>deep</reason></x></r>"), std::nullopt);
  EXPECT_EQ(retryReason("<reason>root</reason>"), std::nullopt);
  EXPECT_EQ(retryReason("{\"json\": 1}"), std::nullopt);
}

// The page: one remote image, laid out and drawn.
std::shared_ptr<RichTextView> cachedImagePage(const std::string& url) {
  auto view = RichTextView::create(ui::Rect(0, 0, 80, 0));
  view->theme()->pageColorBackground = makeColor(ui::Color::whiteColor());
  view->pushLayoutUsingTheme(true);
  view->startBlock(-1, false);
  // The size equals that of the picture from loadingPng, so the offsets used below fall on known
  // parts of it.
  view->addImageWithURL(url, {40, 30}, std::nullopt, nullptr, 0, 0);
  view->addBreak();
  view->endBlock(false, 0);
  view->popLayout();
  return view;
}

// Searches depth first, since blocks nest their drawables in further divs. Gives null if there is
// no image at any level.
std::shared_ptr<ImageDrawable> firstImage(const DivDrawable& div) {
  for (const auto& d : div.drawables) {
    if (auto image = std::dynamic_pointer_cast<ImageDrawable>(d)) return image;
    if (auto inner = std::dynamic_pointer_cast<DivDrawable>(d))
      if (auto found = firstImage(*inner)) return found;
  }
  return nullptr;
}

TEST_F(CachedLoading, APageDrawsItsImageFromTheCacheUntilItExpires) {
  if (!startLighttpd()) GTEST_SKIP() << why;
  const std::string url = webURL("/img/pic.png");
  auto first = cachedImagePage(url);
  // Building the page already starts the load, because the cache has no entry for the image yet.
  ASSERT_TRUE(first->isLoadingImages());
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !first->isLoadingImages(); }, fnd::Ms(10000)));
  ASSERT_EQ(cache->diskEntries().count(url), 1u) << "the first view downloaded and stored";
  ui::Image downloaded = ui::Renderer::render(*first);
  auto shown = firstImage(*first->topDrawable());
  ASSERT_TRUE(shown);
  // Three points in from the image's corner lies the orange field, whose red is 0.9, clear of the
  // blue bar that starts at 10.
  const int pictureX = shown->x() + 3, pictureY = 3;
  EXPECT_GT(downloaded.pixel(pictureX, pictureY).r, 0.8) << "the picture, not a placeholder";

  web->stop();
  // The cache is asked while the page is built, so with an entry present no load begins and the
  // stopped server does not matter.
  auto second = cachedImagePage(url);
  EXPECT_FALSE(second->isLoadingImages()) << "nothing to load: the cache holds it";
  ui::Image fromCache = ui::Renderer::render(*second);
  ASSERT_EQ(fromCache.pixelWidth(), downloaded.pixelWidth());
  for (int y = 0; y < fromCache.pixelHeight(); ++y)
    for (int x = 0; x < fromCache.pixelWidth(); ++x) ASSERT_EQ(fromCache.pixel(x, y), downloaded.pixel(x, y));

  // One second more than the 60 for which the image may be kept.
  clock.advance(fnd::Ms(61'000));
  std::vector<std::string> lines;
  // The sink refers to the local list, so it is taken away again right after the drawing.
  setToolkitLogSink([&](std::string_view line) { lines.emplace_back(line); });
  // The layout is unchanged and only the drawing is repeated. The image is looked up again while
  // drawing, so the expired entry now gives the placeholder and a log line.
  second->setNeedsDisplay();
  ui::Image expired = ui::Renderer::render(*second);
  setToolkitLogSink(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"VRERROR, image " + url + " not in cache"});
  EXPECT_NE(expired.pixel(pictureX, pictureY), downloaded.pixel(pictureX, pictureY)) << "the placeholder";

  auto third = cachedImagePage(url);
  ASSERT_TRUE(third->isLoadingImages()) << "expired: loaded again, and the server is gone";
  // The load ends by failing, since nothing listens any more; loading is over either way.
  ASSERT_TRUE(fnd::RunLoop::main().runUntil([&] { return !third->isLoadingImages(); }, fnd::Ms(10000)));
  auto image = firstImage(*third->topDrawable());
  ASSERT_TRUE(image);
  // Comparing the data pointers shows that the drawable holds one of the loader's two shared
  // pictures for a missing image.
  EXPECT_TRUE(image->storedImage.data() == ImageLoader::missingLarge().data() ||
              image->storedImage.data() == ImageLoader::missingSmall().data());
  // With the request address cleared, the drawable rests on the picture it holds and no longer
  // refers to the cache.
  EXPECT_FALSE(image->requestURL);
}

}  // namespace
