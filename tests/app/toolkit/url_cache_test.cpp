// The response cache: lifetimes on a manual clock, lookups by cache policy,
// the memory and disk bounds, the idle writer and the index, scaled images
// and redirect equivalence.
#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "fnd/clock.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/text.h"
#include "toolkit/drawables.h"
#include "toolkit/url_cache.h"
#include "ui/graphics_context.h"

using namespace toolkit;

namespace {

fnd::HttpRequest cacheRequest(const std::string& url) {
  fnd::HttpRequest request;
  request.url = url;
  return request;
}

// Leaving out the last argument sends no Cache-Control header at all, which is a different case
// from an empty one.
CachedURLResponse cacheResponse(const std::string& body, const std::string& mime,
                                std::optional<std::string> cacheControl = std::nullopt) {
  CachedURLResponse response;
  response.data = body;
  response.mimeType = mime;
  if (cacheControl) response.headers.add("Cache-Control", *cacheControl);
  return response;
}

// The whole picture is opaque, so a test can tell from a pixel's alpha alone whether it lies
// inside the picture.
std::string cachePngBytes(int width, int height) {
  ui::ImageContext ic({double(width), double(height)});
  ic.context().setFillColor(ui::Color::rgb(0.2, 0.4, 0.9));
  ic.context().fillRect({0, 0, double(width), double(height)});
  auto bytes = ic.makeImage().encodePNG();
  return std::string(bytes.begin(), bytes.end());
}

// Bytes of every file in a folder.
uint64_t folderBytes(const std::filesystem::path& folder, bool withIndex) {
  // Without the index the sum can be held against currentDiskUsage(), which counts bodies only.
  uint64_t total = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder))
    if (withIndex || item.path().filename() != URLCache::kIndexName) total += item.file_size();
  return total;
}

size_t bodyFileCount(const std::filesystem::path& folder) {
  size_t count = 0;
  for (const auto& item : std::filesystem::directory_iterator(folder))
    if (isCacheFileName(item.path().filename().string())) ++count;
  return count;
}

// Gives each test a folder of its own under a fresh UUID, so nothing stored by one test can be
// found by another. The cache is opened by the test itself, because the bounds differ from case to
// case.
class UrlCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fnd::Paths::tmp() / ("urlcache-" + fnd::uuidString());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The cache goes before its folder does, so it never works on a directory that has been
    // deleted. The error code keeps a failed removal from throwing out of the teardown.
    cache.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void open(uint64_t memory = 1 << 20, uint64_t disk = 4 << 20) {
    // The old cache is destroyed before the new one is built. Assigning directly would construct
    // the new cache while the old one was still alive over the same folder, and a simulated
    // restart would then read the index too early.
    cache.reset();
    cache = std::make_unique<URLCache>(memory, disk, dir);
  }
  // Running the main loop for zero time is enough for the idle writer to empty its whole queue,
  // not just one body.
  void drainIdle() { fnd::RunLoop::main().runFor(fnd::Ms(0)); }
  // A miss gives nullopt, so it can be told apart from a stored body that is empty.
  std::optional<std::string> body(const std::string& url, CachePolicy policy = CachePolicy::UseProtocolCachePolicy) {
    auto response = cache->cachedResponseForRequest(cacheRequest(url), policy);
    if (!response) return std::nullopt;
    return response->data;
  }
  void store(const std::string& url, const CachedURLResponse& response) {
    cache->storeCachedResponse(response, cacheRequest(url));
  }

  // Time stands still unless a test advances it, which lets expiry times be compared for exact
  // equality.
  fnd::ManualClock clock;
  std::filesystem::path dir;
  std::unique_ptr<URLCache> cache;
};

TEST(UrlCacheControl, PartsAreReadInOrder) {
  struct Row {
    const char* header;
    std::optional<int64_t> maxAge;
    bool noCache;
  };
  // Parts are taken from left to right and a later max-age replaces an earlier one. Reading stops
  // at no-cache: after "max-age=60, no-cache" the 60 is kept, but in "no-cache, max-age=60" it is
  // never reached. A value that is not a number counts as 0, one too large for the type is capped
  // at 100 years of 365 days, and an upper-case name is not recognised.
  const Row rows[] = {
      {"max-age=60", 60, false},          {"public, max-age=30 , max-age=60", 60, false},
      {"max-age=60, no-cache", 60, true}, {"no-cache, max-age=60", std::nullopt, true},
      {"max-age=abc", 0, false},          {"max-age=99999999999999999999999", 100LL * 365 * 24 * 3600, false},
      {"MAX-AGE=5", std::nullopt, false}, {"", std::nullopt, false},
      {",,,", std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.header);
    const CacheControl control = parseCacheControl(row.header);
    EXPECT_EQ(control.maxAge, row.maxAge);
    EXPECT_EQ(control.noCache, row.noCache);
  }
}

TEST_F(UrlCacheTest, LifetimesFollowTheHeaderAndTheMimeType) {
  struct Row {
    const char* name;
    std::optional<std::string> header;
    const char* mime;
    std::optional<int64_t> lifetime;  // none: not stored
  };
  // An image with no lifetime, or a lifetime of 0, gets 864,000 seconds, which is ten days. Text
  // in the same position is not stored. The no-cache row shows that this default does not rescue
  // an image whose header forbids caching.
  const Row rows[] = {
      {"max-age", "max-age=60", "text/plain", 60},
      {"last max-age wins", "max-age=600, max-age=60", "text/html", 60},
      {"no-cache", "max-age=60, no-cache", "image/png", std::nullopt},
      {"image without header", std::nullopt, "image/png", 864000},
      {"image with max-age 0", "max-age=0", "image/gif", 864000},
      {"text without header", std::nullopt, "text/plain", std::nullopt},
      {"text with max-age 0", "max-age=0", "text/plain", std::nullopt},
  };
  open();
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string url = "http://h/" + std::to_string(++n);
    const double start = fnd::Clock::secondsSince1970();
    store(url, cacheResponse("old", "image/png"));  // an older entry the store replaces or removes
    store(url, cacheResponse("body", row.mime, row.header));
    if (!row.lifetime) {
      EXPECT_FALSE(body(url)) << "not stored, and the older entry is gone";
      EXPECT_EQ(cache->diskEntries().count(url), 0u);
      continue;
    }
    EXPECT_EQ(body(url), "body");
    // The clock has not moved since start was read, so the sum is exact and needs no tolerance.
    EXPECT_EQ(cache->diskEntries().at(url).expiry, start + double(*row.lifetime));
  }
  // Lifetimes run on the clock: 60 s lives through second 60, not 61.
  clock.advance(fnd::Ms(60'000));
  // Exactly 60 seconds after the store the entry is still valid; one second more ends it. Entry 4
  // is an image with the ten-day default, so it outlives both steps.
  EXPECT_EQ(body("http://h/1"), "body");
  clock.advance(fnd::Ms(1'000));
  EXPECT_FALSE(body("http://h/1"));
  EXPECT_EQ(body("http://h/4"), "body");
}

TEST_F(UrlCacheTest, PoliciesDecideWhatALookupMayUse) {
  open();
  store("http://h/a", cacheResponse("fresh", "text/plain", "max-age=60"));
  // Both reload policies refuse an entry that is still fresh, and the existence check must agree
  // with the lookup.
  for (auto policy : {CachePolicy::ReloadIgnoringLocalCacheData, CachePolicy::ReloadIgnoringLocalAndRemoteCacheData}) {
    EXPECT_FALSE(body("http://h/a", policy));
    EXPECT_FALSE(cache->cachedResponseExistsForRequest(cacheRequest("http://h/a"), policy));
  }
  EXPECT_TRUE(cache->cachedResponseExistsForRequest(cacheRequest("http://h/a")));
  clock.advance(fnd::Ms(120'000));
  // Expired in memory: served only to a request that will not load.
  EXPECT_FALSE(body("http://h/a"));
  // The expired entry is refused but not deleted by the lookup before this one, otherwise nothing
  // would be left to serve here.
  EXPECT_EQ(body("http://h/a", CachePolicy::ReturnCacheDataDontLoad), "fresh");
  // Expired on disk with memory cold (a new cache over the same folder).
  drainIdle();
  // The drain has put the body and the index on disk. The new cache starts with empty memory, so
  // the answers below can come only from there.
  open();
  EXPECT_FALSE(cache->cachedResponseExistsForRequest(cacheRequest("http://h/a")));
  // This policy may still go to the network, so the expired body is not used. Only the policy that
  // forbids loading accepts it.
  EXPECT_FALSE(body("http://h/a", CachePolicy::ReturnCacheDataElseLoad));
  EXPECT_TRUE(cache->cachedResponseExistsForRequest(cacheRequest("http://h/a"), CachePolicy::ReturnCacheDataDontLoad));
  auto answer = cache->cachedResponseForRequest(cacheRequest("http://h/a"), CachePolicy::ReturnCacheDataDontLoad);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->data, "fresh");
  EXPECT_EQ(answer->url, "http://h/a");
  // An index entry holds a size, a file name and two dates. The MIME type and expected length are
  // not among them, so an answer from disk has an empty type and a length of -1.
  EXPECT_EQ(answer->mimeType, "");
  EXPECT_EQ(answer->expectedContentLength, -1);
}

TEST_F(UrlCacheTest, EveryStoreReplacesTheMemoryEntry) {
  open();
  store("http://h/a", cacheResponse("long-lived", "text/plain", "max-age=600"));
  store("http://h/a", cacheResponse("newer", "text/plain", "max-age=60"));
  EXPECT_EQ(cache->memoryEntryCount(), 1u);
  // "newer" is 5 bytes. Had the 10 bytes of "long-lived" still been counted, the usage would be
  // 15. The second store also has the shorter lifetime, so a later expiry does not protect the
  // older entry.
  EXPECT_EQ(cache->currentMemoryUsage(), 5u);
  EXPECT_EQ(body("http://h/a"), "newer");
  cache->removeCachedResponseForRequest(cacheRequest("http://h/a"));
  EXPECT_FALSE(body("http://h/a"));
  EXPECT_EQ(cache->currentMemoryUsage(), 0u);
}

TEST_F(UrlCacheTest, MemoryListDropsTheLeastRecentlyUsed) {
  // Memory holds 10 bytes. The first two bodies take 8, and the third would make 12, so one has to
  // leave. The read of a in between makes b the older one, and dropping it brings the usage back
  // to 8.
  open(10, 1 << 20);
  store("http://h/a", cacheResponse("aaaa", "image/png"));
  store("http://h/b", cacheResponse("bbbb", "image/png"));
  EXPECT_EQ(body("http://h/a"), "aaaa");  // a is now the most recent
  store("http://h/c", cacheResponse("cccc", "image/png"));
  EXPECT_EQ(cache->memoryEntryCount(), 2u);
  EXPECT_EQ(cache->currentMemoryUsage(), 8u);
  // Taken before the read, to show that serving b from the disk store does not queue its body for
  // writing again.
  const uint64_t writes = cache->pendingWrites();
  EXPECT_EQ(body("http://h/b"), "bbbb") << "b left memory but is still served from the disk store";
  EXPECT_EQ(cache->pendingWrites(), writes);
}

TEST_F(UrlCacheTest, ABodyLargerThanMemoryGoesToDiskOnly) {
  open(4, 1 << 20);
  store("http://h/big", cacheResponse("0123456789", "image/png"));
  EXPECT_EQ(cache->memoryEntryCount(), 0u);
  EXPECT_EQ(cache->currentDiskUsage(), 10u);
  // No idle moment has passed, so the body has no file yet, and memory was too small to take it.
  EXPECT_EQ(body("http://h/big"), "0123456789") << "answered from the write queue";
  drainIdle();
  EXPECT_EQ(body("http://h/big"), "0123456789") << "answered from its file";
}

TEST_F(UrlCacheTest, ABodyLargerThanTheDiskStaysInMemoryOnly) {
  open(1 << 20, 8);
  store("http://h/small", cacheResponse("1234", "image/png"));
  store("http://h/huge", cacheResponse("0123456789", "image/png"));
  // The 10-byte body exceeds the bound of 8 by itself. Clearing the store would gain nothing, so
  // the 4 bytes already there stay.
  EXPECT_EQ(cache->currentDiskUsage(), 4u) << "the store is not cleared for a body that can never fit";
  EXPECT_EQ(cache->diskEntries().count("http://h/huge"), 0u);
  EXPECT_EQ(body("http://h/huge"), "0123456789");
}

TEST_F(UrlCacheTest, OverflowingTheDiskClearsItThenHoldsTheBodyAlone) {
  open(1 << 20, 10);
  store("http://h/a", cacheResponse("aaaa", "image/png"));
  store("http://h/b", cacheResponse("bbbb", "image/png"));
  drainIdle();
  // The store holds 8 bytes and 6 more would pass the bound of 10. Everything is cleared rather
  // than just the oldest entry, which leaves c alone with 6.
  store("http://h/c", cacheResponse("cccccc", "image/png"));
  EXPECT_EQ(cache->diskEntries().size(), 1u);
  EXPECT_EQ(cache->diskEntries().count("http://h/c"), 1u);
  EXPECT_EQ(cache->currentDiskUsage(), 6u);
  // Memory had ample room for a and b, so a miss here means that clearing the disk store drops
  // their memory entries too.
  EXPECT_FALSE(body("http://h/a"));
  EXPECT_FALSE(body("http://h/b"));
  drainIdle();
  // The files of a and b had been written by the first drain, so a count of one proves that they
  // were deleted and not merely forgotten.
  EXPECT_EQ(bodyFileCount(cache->dataDir()), 1u);
  EXPECT_EQ(body("http://h/c"), "cccccc");
}

TEST_F(UrlCacheTest, BodiesAreWrittenOneFilePerIdleMomentWithTheIndex) {
  open();
  for (int i = 0; i < 3; ++i) store("http://h/" + std::to_string(i), cacheResponse("body", "image/png"));
  EXPECT_EQ(cache->pendingWrites(), 3u);
  EXPECT_EQ(cache->indexWrites(), 0u) << "a store does not rewrite the index";
  EXPECT_EQ(body("http://h/1"), "body") << "served from memory before its write";
  // One call writes one body. The first also writes the index, which changed with the three
  // stores; the second finds it unchanged and writes a body only.
  cache->idleProcess();
  EXPECT_EQ(bodyFileCount(cache->dataDir()), 1u);
  EXPECT_EQ(cache->indexWrites(), 1u);
  cache->idleProcess();
  EXPECT_EQ(bodyFileCount(cache->dataDir()), 2u);
  EXPECT_EQ(cache->indexWrites(), 1u) << "the index had not changed";
  drainIdle();
  EXPECT_EQ(cache->pendingWrites(), 0u);
  EXPECT_EQ(bodyFileCount(cache->dataDir()), 3u);
  // Three bodies of 4 bytes were queued together before the first write, hence a peak of 12. The
  // peak stays after the queue has emptied.
  EXPECT_EQ(cache->peakPendingWriteBytes(), 12u);
}

TEST_F(UrlCacheTest, ElevenDiskHitsHaveTheIndexWritten) {
  open(0, 1 << 20);  // no memory: every hit reads the disk store
  store("http://h/a", cacheResponse("body", "image/png"));
  drainIdle();
  const unsigned before = cache->indexWrites();
  // Each hit on the disk store is counted, and ten of them are not enough to ask for an index
  // write. The eleventh is.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(body("http://h/a"), "body");
  EXPECT_EQ(cache->indexWrites(), before);
  EXPECT_EQ(cache->touchCount(), 10u);
  // Moves the clock so that the eleventh hit has a later access time than the ten before it.
  clock.advance(fnd::Ms(5'000));
  EXPECT_EQ(body("http://h/a"), "body");
  EXPECT_EQ(cache->indexWrites(), before) << "written at the next idle moment, not during the hit";
  drainIdle();
  EXPECT_EQ(cache->indexWrites(), before + 1);
  EXPECT_EQ(cache->touchCount(), 0u);
  open();
  // The reopened cache knows this time only from the index, so a match shows that the idle write
  // saved the latest hit.
  EXPECT_EQ(cache->diskEntries().at("http://h/a").lastAccess, fnd::Clock::secondsSince1970());
}

TEST_F(UrlCacheTest, ARestartReadsTheIndexAndRemovalsLast) {
  open();
  store("http://h/a", cacheResponse("alpha", "image/png"));
  store("http://h/b", cacheResponse("beta", "text/plain", "max-age=60"));
  // The address contains characters that XML reserves, so it comes back unchanged only if the
  // index escapes its keys.
  store("http://h/c&<x>", cacheResponse("gamma", "image/png"));
  drainIdle();
  // No drain follows this removal. It must still be on disk by the time the old cache is gone, or
  // the restart would bring b back.
  cache->removeCachedResponseForRequest(cacheRequest("http://h/b"));
  open();
  EXPECT_EQ(cache->diskEntries().size(), 2u);
  // The two that remain are "alpha" and "gamma", 5 bytes each.
  EXPECT_EQ(cache->currentDiskUsage(), 10u);
  EXPECT_EQ(cache->memoryEntryCount(), 0u);
  EXPECT_EQ(body("http://h/a"), "alpha");
  EXPECT_EQ(body("http://h/c&<x>"), "gamma");
  // The clock has not moved, so b is missing because it was removed and not because its 60 seconds
  // ran out.
  EXPECT_FALSE(body("http://h/b"));
  cache->removeAllCachedResponses();
  EXPECT_EQ(cache->currentDiskUsage(), 0u);
  EXPECT_EQ(bodyFileCount(cache->dataDir()), 0u);
  open();
  EXPECT_TRUE(cache->diskEntries().empty());
}

TEST_F(UrlCacheTest, RedirectTargetsStoreUnderTheFirstAddress) {
  open();
  // From here a response stored for the target is filed under the first address. Lookups are not
  // translated in the same way, so asking for the target itself finds nothing.
  cache->considerURL("http://h/target", "http://h/first");
  store("http://h/target", cacheResponse("moved", "image/png"));
  EXPECT_EQ(body("http://h/first"), "moved");
  EXPECT_FALSE(body("http://h/target"));
  // An address paired with itself must leave storing and finding as they were.
  cache->considerURL("http://h/same", "http://h/same");
  store("http://h/same", cacheResponse("kept", "image/png"));
  EXPECT_EQ(body("http://h/same"), "kept");
}

TEST_F(UrlCacheTest, StoragePolicyOtherThanAllowedRemoves) {
  open();
  store("http://h/a", cacheResponse("alpha", "image/png"));
  auto response = cacheResponse("beta", "image/png");
  response.storagePolicy = CacheStoragePolicy::AllowedInMemoryOnly;
  // The response is refused, and the entry stored earlier under the same address goes with it, so
  // no outdated body is served.
  store("http://h/a", response);
  EXPECT_FALSE(body("http://h/a"));
}

TEST_F(UrlCacheTest, ScaledImagesByStyle) {
  open();
  store("http://h/wide", cacheResponse(cachePngBytes(200, 100), "image/png"));
  store("http://h/tall", cacheResponse(cachePngBytes(100, 200), "image/png"));
  store("http://h/square", cacheResponse(cachePngBytes(90, 90), "image/png"));
  struct Row {
    const char* url;
    ui::Size wanted;
    uint8_t style;
    ui::Size bitmap;
    ui::Point painted;  // a pixel inside the picture
    ui::Point clear;    // a pixel outside it (negative: none)
  };
  // Style 1 keeps the proportions and returns a bitmap that fits inside the wanted size: 200 by
  // 100 into 50 by 50 gives 50 by 25. Style 2 returns the full wanted size with its corners
  // painted. Style 0 also returns the wanted size, but the 90 by 90 picture leaves the area near
  // the corner of the 120 by 100 bitmap clear.
  const Row rows[] = {
      {"http://h/wide", {50, 50}, 1, {50, 25}, {10, 10}, {-1, -1}},
      {"http://h/tall", {50, 50}, 1, {25, 50}, {10, 10}, {-1, -1}},
      {"http://h/square", {60, 40}, 1, {40, 40}, {39, 39}, {-1, -1}},
      // 33 * 100 / 200 = 16.5, truncated.
      {"http://h/wide", {33, 33}, 1, {33, 16}, {0, 15}, {-1, -1}},
      {"http://h/wide", {50, 50}, 2, {50, 50}, {0, 0}, {-1, -1}},
      {"http://h/tall", {60, 40}, 2, {60, 40}, {59, 39}, {-1, -1}},
      {"http://h/square", {40, 60}, 2, {40, 60}, {0, 59}, {-1, -1}},
      {"http://h/square", {120, 100}, 0, {120, 100}, {60, 50}, {5, 5}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.url) + " style " + std::to_string(row.style));
    ui::Image image = cache->cachedImageForRequest(cacheRequest(row.url), row.wanted, row.style);
    ASSERT_TRUE(image);
    EXPECT_EQ(image.size(), row.bitmap);
    // Bounds of 0.9 and 0.1 are used instead of 1 and 0, so slight blending from the scaling does
    // not fail the test.
    EXPECT_GT(image.pixel(int(row.painted.x), int(row.painted.y)).a, 0.9);
    if (row.clear.x >= 0) {
      EXPECT_LT(image.pixel(int(row.clear.x), int(row.clear.y)).a, 0.1);
    }
  }
}

TEST_F(UrlCacheTest, ScaledImagesAreKeptAndEvicted) {
  open();
  store("http://h/pic", cacheResponse(cachePngBytes(200, 100), "image/png"));
  ui::Image first = cache->cachedImageForRequest(cacheRequest("http://h/pic"), {100, 100}, 1);
  ui::Image again = cache->cachedImageForRequest(cacheRequest("http://h/pic"), {100, 100}, 1);
  EXPECT_EQ(first.data(), again.data()) << "the same image object";
  ui::Image other = cache->cachedImageForRequest(cacheRequest("http://h/pic"), {100, 100}, 2);
  EXPECT_NE(first.data(), other.data());
  EXPECT_EQ(cache->imageEntryCount(), 2u);
  // An entry is charged by the wanted size and not by its bitmap. Both cost 100 x 100 x 4 =
  // 40,000, although the style 1 picture is only 100 by 50.
  EXPECT_EQ(cache->usedImageCapacity(), 80000u);
  // 360 x 240 x 4 = 345,600: everything older goes.
  ui::Image large = cache->cachedImageForRequest(cacheRequest("http://h/pic"), {360, 240}, 1);
  ASSERT_TRUE(large);
  EXPECT_EQ(cache->imageEntryCount(), 1u);
  EXPECT_EQ(cache->usedImageCapacity(), 345600u);
  ui::Image back = cache->cachedImageForRequest(cacheRequest("http://h/pic"), {100, 100}, 1);
  // The variable first still holds the old image, so its memory cannot have been reused and a
  // different address really means a new image.
  EXPECT_NE(back.data(), first.data()) << "evicted, so drawn anew";

  std::vector<std::string> lines;
  // Each line is copied into a string, since a view need not outlive the call. The sink refers to
  // a local vector, so it is taken out again right after the lookup.
  setToolkitLogSink([&](std::string_view line) { lines.emplace_back(line); });
  EXPECT_FALSE(cache->cachedImageForRequest(cacheRequest("http://h/none"), {10, 10}, 1));
  setToolkitLogSink(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"Woah, can't find http://h/none in cache"});
}

// Random bodies into a small store with idle turns between: the folder never
// holds more than the capacity plus the index.
TEST_F(UrlCacheTest, DiskUseNeverPassesTheCapacity) {
  const uint64_t capacity = 1 << 20;
  open(256 << 10, capacity);
  // A fixed seed repeats the same sequence on each run, so a failure can be reproduced. Bodies
  // average about 32 KiB and the store holds 1 MiB, so 2,000 stores overflow it many times. With
  // 200 keys, entries are also replaced while others wait to be written.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> size(0, 64 << 10), key(0, 199), turns(0, 2);
  uint64_t worst = 0;
  for (int i = 0; i < 2000; ++i) {
    store("http://h/" + std::to_string(key(random)),
          cacheResponse(std::string(size_t(size(random)), 'x'), "image/png"));
    ASSERT_LE(cache->currentDiskUsage(), capacity);
    // Zero to two idle turns after each store let writes pile up at some times and catch up at
    // others.
    for (int t = turns(random); t > 0; --t) cache->idleProcess();
    // The counter checked above covers queued bodies as well. Measuring the folder separately
    // catches old files that are left behind when new ones are written.
    const uint64_t bodies = folderBytes(cache->dataDir(), false);
    worst = std::max(worst, bodies);
    ASSERT_LE(bodies, capacity) << "after store " << i;
  }
  drainIdle();
  EXPECT_LE(folderBytes(cache->dataDir(), false), capacity);
  // With the queue empty the counter and the real files must agree to the byte.
  EXPECT_EQ(folderBytes(cache->dataDir(), false), cache->currentDiskUsage());
  // Guards against an empty success: had hardly anything been written, the limits above would hold
  // trivially.
  EXPECT_GT(worst, capacity / 2);
}

TEST_F(UrlCacheTest, AStartDropsEntriesWithoutFilesAndFilesWithoutEntries) {
  open();
  store("http://h/kept", cacheResponse("kept", "image/png"));
  drainIdle();
  cache.reset();
  // As after a crash: the index names a body never written, and a body was
  // written whose entry never reached the index.
  std::ifstream in(dir / "VFURLCache" / "Dictionary.plist");
  // The cache has been destroyed first, so it cannot overwrite the index while the test edits it
  // by hand.
  URLCacheIndex index = readURLCacheIndex(std::string(std::istreambuf_iterator<char>(in), {}));
  ASSERT_EQ(index.size(), 1u);
  // A well-formed entry whose expiry lies far ahead, so the only reason to drop it is that its
  // file does not exist.
  index["http://h/lost"] = URLCacheDiskEntry{5, fnd::uuidString(), 1e10, 1e9};
  // Each temporary stream is closed at the end of its statement, so the contents are complete
  // before the cache opens again.
  std::ofstream(dir / "VFURLCache" / "Dictionary.plist") << writeURLCacheIndex(index);
  std::ofstream(dir / "VFURLCache" / fnd::uuidString()) << "orphan";
  std::ofstream(dir / "VFURLCache" / "stray.tmp") << "orphan";
  open();
  EXPECT_EQ(cache->diskEntries().size(), 1u);
  // Only the 4 bytes of "kept" count; the 5 claimed by the lost entry must not be added.
  EXPECT_EQ(cache->currentDiskUsage(), 4u);
  EXPECT_EQ(bodyFileCount(cache->dataDir()), 1u);
  EXPECT_FALSE(std::filesystem::exists(cache->dataDir() / "stray.tmp"));
  EXPECT_EQ(body("http://h/kept"), "kept");
}

TEST(UrlCacheIndex, MalformedTextAndEntriesAreDropped) {
  const std::string uuid = "0F8C2D3A-1B2C-4D5E-8F90-A1B2C3D4E5F6";
  // The order within an entry is size, file name, expiry and last access.
  const std::string good = "<array><integer>4</integer><string>" + uuid +
                           "</string><date>2030-01-01T00:00:00Z</date><date>2026-01-01T00:00:00Z</date></array>";
  auto wrap = [](const std::string& body) { return "<plist version=\"1.0\"><dict>" + body + "</dict></plist>"; };
  struct Row {
    const char* name;
    std::string text;
    size_t entries;
  };
  // An entry needs exactly four items, a size that is not negative, readable dates and a file name
  // in UUID form, which keeps a path from leading out of the folder. A bad entry is dropped by
  // itself and its neighbours stay. When two keys name one file only one survives, so removing an
  // entry cannot take away another's body.
  const Row rows[] = {
      {"good", wrap("<key>k</key>" + good), 1},
      {"empty text", "", 0},
      {"not xml", "garbage <<<", 0},
      {"no plist root", "<dict><key>k</key>" + good + "</dict>", 0},
      {"three items",
       wrap("<key>k</key><array><integer>4</integer><string>" + uuid +
            "</string><date>2030-01-01T00:00:00Z</date></array>"),
       0},
      {"five items",
       wrap("<key>k</key><array><integer>4</integer><string>" + uuid +
            "</string><date>2030-01-01T00:00:00Z</date><date>2030-01-01T00:00:00Z</date>"
            "<integer>1</integer></array>"),
       0},
      {"path as file name",
       wrap("<key>k</key><array><integer>4</integer><string>../../etc/passwd</string>"
            "<date>2030-01-01T00:00:00Z</date><date>2030-01-01T00:00:00Z</date></array>"),
       0},
      {"negative size",
       wrap("<key>k</key><array><integer>-4</integer><string>" + uuid +
            "</string><date>2030-01-01T00:00:00Z</date><date>2030-01-01T00:00:00Z</date></array>"),
       0},
      {"bad date",
       wrap("<key>k</key><array><integer>4</integer><string>" + uuid +
            "</string><date>tomorrow</date><date>2030-01-01T00:00:00Z</date></array>"),
       0},
      {"one bad among good", wrap("<key>bad</key><string>x</string><key>k</key>" + good), 1},
      {"two keys, one file", wrap("<key>a</key>" + good + "<key>b</key>" + good), 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(readURLCacheIndex(row.text).size(), row.entries);
  }
  // The two numbers are the starts of 2030 and 2026 in UTC. They are whole seconds, so the trip
  // through the text form must return them exactly.
  URLCacheIndex index{{"http://h/a?x=1&y=<2>", URLCacheDiskEntry{42, uuid, 1893456000, 1767225600}}};
  auto back = readURLCacheIndex(writeURLCacheIndex(index));
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back.begin()->first, "http://h/a?x=1&y=<2>");
  EXPECT_EQ(back.begin()->second.size, 42u);
  EXPECT_EQ(back.begin()->second.expiry, 1893456000);
  EXPECT_EQ(back.begin()->second.lastAccess, 1767225600);
}

}  // namespace
