// The image store: entries per identity and type, stored absences, expiry
// on the manual clock, the memory layers of 100 and 10 pictures and the
// memory warning.
#include "model/vl_data_cache_images.h"

#include "fnd/clock.h"
#include "store_test_support.h"

namespace model {
namespace {

using testing::kim;
using testing::StoreTest;

// These tests follow pictures through the two layers of the image store, memory and disk. Adding a
// picture fills both, and a lookup asks memory first, then disk, and remembers what it found
// there. A posted memory warning empties the memory layer, so the tests use it to make sure the
// next answer comes from disk. Time moves only when a test advances the manual clock, which
// decides when a disk entry counts as expired.
constexpr int64_t kDayMs = 86400LL * 1000;

// Four pixels for 2 by 2, all of one colour, so comparing pixel (0, 0) is enough to tell pictures
// apart.
ui::Image picture(uint32_t argb) { return ui::Image::fromPixels(2, 2, std::vector<uint32_t>(4, argb)); }

std::optional<Url> url(const std::string& text) { return Url::parse(text); }

class VLDataCacheImagesTest : public StoreTest {
 protected:
  // The clock is never passed to the store; it works by existing, so it is created before any
  // entry gets its time.
  void SetUp() override {
    StoreTest::SetUp();
    clock = std::make_unique<fnd::ManualClock>();
    images = VLDataCacheImages::defaultCache();
    ASSERT_TRUE(images->hasDatabase());
  }
  // Undoes SetUp in reverse: the store reference goes before the base class cleans up, and the
  // clock outlives both.
  void TearDown() override {
    images.reset();
    StoreTest::TearDown();
    clock.reset();
  }

  // Goes through the process-wide notification centre, the way the application announces it; the
  // tests rely on the layers being empty as soon as this returns.
  void memoryWarning() {
    fnd::NotificationCenter::defaultCenter().post(kApplicationDidReceiveMemoryWarningNotification);
  }

  std::unique_ptr<fnd::ManualClock> clock;
  std::shared_ptr<VLDataCacheImages> images;
};

TEST_F(VLDataCacheImagesTest, TypesOfOneIdentityAreSeparateEntries) {
  VLIdentityPtr bob = kim("bob");
  EXPECT_EQ(VLDataCacheImages::displayImageKey(*bob, "avatar"), bob->identifier() + "_avatar");
  // An empty type adds no underscore, so the key is the bare identifier, which is also the
  // beginning of the keys with a type.
  EXPECT_EQ(VLDataCacheImages::displayImageKey(*bob, ""), bob->identifier());
  images->addDisplayImageForIdentityType(picture(0xffff0000), *bob);
  images->addDisplayImageForIdentityType(picture(0xff00ff00), *bob, "avatar");
  images->addDisplayImageForIdentityType(picture(0xff0000ff), *bob, "custom");

  // Removes only the entry without a type. Matching by the beginning of the key would take
  // "avatar" and "custom" along.
  images->removeDisplayImageForIdentityType(*bob);
  EXPECT_FALSE(images->displayImageForIdentityTypeExpiration(*bob).isCached);
  memoryWarning();
  auto avatar = images->displayImageForIdentityTypeExpiration(*bob, "avatar");
  ASSERT_TRUE(avatar.isCached);
  EXPECT_EQ(avatar.image.pixel(0, 0), picture(0xff00ff00).pixel(0, 0));  // decoded from the stored PNG
  EXPECT_TRUE(images->displayImageForIdentityTypeExpiration(*bob, "custom").isCached);
}

TEST_F(VLDataCacheImagesTest, AStoredAbsenceIsKnownFromMemoryAndFromDisk) {
  VLIdentityPtr bob = kim("bob");
  // A null image records that the identity has no picture. Lookups then answer isCached with a
  // null image, while an unknown identity answers not cached.
  images->addDisplayImageForIdentityType(ui::Image(), *bob);
  auto fromMemory = images->displayImageFromMemoryForIdentityType(*bob);
  EXPECT_TRUE(fromMemory.isCached);
  EXPECT_TRUE(fromMemory.image.isNull());
  memoryWarning();
  // The miss in memory shows that the next answer has to come from disk.
  EXPECT_FALSE(images->displayImageFromMemoryForIdentityType(*bob).isCached);
  auto fromDisk = images->displayImageForIdentityTypeExpiration(*bob);
  EXPECT_TRUE(fromDisk.isCached);
  EXPECT_TRUE(fromDisk.image.isNull());

  // An unknown key is reported as such and nothing is remembered for it.
  size_t remembered = images->displayImagesInMemory();
  EXPECT_FALSE(images->displayImageForIdentityTypeExpiration(*kim("nobody")).isCached);
  EXPECT_EQ(images->displayImagesInMemory(), remembered);
}

TEST_F(VLDataCacheImagesTest, EntriesExpireAfterTheirIntervalOnlyWhenReadFromDisk) {
  struct Case {
    const char* what;
    int days;
    bool favIcon;
    double interval;  // display images only; 0: the short lookup's 14 days
    bool expired;
  };
  const Case cases[] = {
      {"site icon after 29 days", 29, true, 0, false},
      {"site icon after 31 days", 31, true, 0, true},
      {"display image after 13 days", 13, false, 0, false},
      {"display image after 15 days", 15, false, 0, true},
      {"own picture after 1 day of 2", 1, false, 2 * 86400, false},
      {"own picture after 3 days of 2", 3, false, 2 * 86400, true},
  };
  // Store and clock are shared by all cases, so each case gets its own identity and link; the
  // number goes up only after both have used it.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VLIdentityPtr identity = kim(("buddy" + std::to_string(n)).c_str());
    auto link = url("http://site" + std::to_string(n++) + ".example/favicon.ico");
    if (c.favIcon) {
      images->addFavIconWithURL(picture(0xff123456), link);
    } else {
      images->addDisplayImageForIdentityType(picture(0xff123456), *identity);
    }
    // The advances add up, but an entry's age counts from its own adding. The second case ends 60
    // days after the start (29 + 31), with an icon 31 days old.
    clock->advance(fnd::Ms(c.days * kDayMs));
    auto lookupNow = [&] {
      if (c.favIcon) return images->favIconWithURL(link);
      // The interval is in seconds: 2 * 86400 is 172800, which one day (86400) stays below and
      // three days (259200) exceed.
      return c.interval > 0 ? images->displayImageForIdentityTypeExpiration(*identity, "", c.interval)
                            : images->displayImageForIdentityTypeExpiration(*identity);
    };
    // From memory a picture is never expired.
    EXPECT_FALSE(lookupNow().isExpired);
    memoryWarning();
    auto fromDisk = lookupNow();
    EXPECT_TRUE(fromDisk.isCached);
    // Expiry is only a flag; the old picture is still delivered with it.
    EXPECT_FALSE(fromDisk.image.isNull());
    EXPECT_EQ(fromDisk.isExpired, c.expired);
    EXPECT_FALSE(lookupNow().isExpired);  // remembered again: memory answers
  }
}

TEST_F(VLDataCacheImagesTest, MemoryKeepsTheMostRecentlyUsedHundredDisplayImages) {
  for (int i = 0; i < 100; ++i) images->addDisplayImageForIdentityType(picture(0xff000000 + i), *kim(std::to_string(i).c_str()));
  // Used again just before the 101st arrives: the second one goes instead.
  EXPECT_TRUE(images->displayImageFromMemoryForIdentityType(*kim("0")).isCached);
  // The lookup moved "0" to the recent end, leaving "1" as the least recently used, so this entry
  // pushes "1" out.
  images->addDisplayImageForIdentityType(picture(0xffffffff), *kim("100"));
  EXPECT_EQ(images->displayImagesInMemory(), 100u);
  EXPECT_TRUE(images->displayImageFromMemoryForIdentityType(*kim("0")).isCached);
  // Asks memory alone; the full lookup would fetch the picture from disk and hide that it was
  // dropped.
  EXPECT_FALSE(images->displayImageFromMemoryForIdentityType(*kim("1")).isCached);
  // Gone from memory, still on disk.
  auto fromDisk = images->displayImageForIdentityTypeExpiration(*kim("1"));
  EXPECT_TRUE(fromDisk.isCached);
  EXPECT_FALSE(fromDisk.image.isNull());
}

TEST_F(VLDataCacheImagesTest, MemoryKeepsTenSiteIconsAndAWarningDropsEverything) {
  // Counts to 10 inclusive, which makes eleven icons, one more than memory holds; "s0" is the
  // oldest and goes.
  for (int i = 0; i <= 10; ++i) images->addFavIconWithURL(picture(0xff00ff00), url("http://s" + std::to_string(i) + ".example/"));
  EXPECT_EQ(images->favIconsInMemory(), 10u);
  EXPECT_FALSE(images->favIconFromMemoryWithURL(url("http://s0.example/")).isCached);
  EXPECT_TRUE(images->favIconFromMemoryWithURL(url("http://s10.example/")).isCached);
  EXPECT_TRUE(images->favIconWithURL(url("http://s0.example/")).isCached);

  images->addDisplayImageForIdentityType(picture(0xff00ff00), *kim("bob"));
  memoryWarning();
  EXPECT_EQ(images->favIconsInMemory(), 0u);
  EXPECT_EQ(images->displayImagesInMemory(), 0u);
  EXPECT_TRUE(images->displayImageForIdentityTypeExpiration(*kim("bob")).isCached);

  // The warning has already emptied memory, so the miss that follows shows the disk entry is gone
  // too.
  images->removeFavIconWithURL(url("http://s10.example/"));
  EXPECT_FALSE(images->favIconWithURL(url("http://s10.example/")).isCached);
  // Without a URL the icon is kept under the empty text.
  images->addFavIconWithURL(picture(0xff00ff00), std::nullopt);
  memoryWarning();
  EXPECT_TRUE(images->favIconWithURL(std::nullopt).isCached);
}

TEST_F(VLDataCacheImagesTest, MemoryOnlyOperationsLeaveTheDiskAlone) {
  VLIdentityPtr bob = kim("bob");
  images->memoryAddDisplayImageForIdentityType(picture(0xff00ff00), *bob);
  EXPECT_TRUE(images->displayImageFromMemoryForIdentityType(*bob).isCached);
  images->memoryRemoveDisplayImageForIdentityType(*bob);
  // The full lookup would also find a disk entry, so the miss shows that the memory-only add wrote
  // none.
  EXPECT_FALSE(images->displayImageForIdentityTypeExpiration(*bob).isCached);
  images->memoryAddFavIconWithURL(picture(0xff00ff00), url("http://a.example/"));
  EXPECT_TRUE(images->favIconFromMemoryWithURL(url("http://a.example/")).isCached);
  images->memoryRemoveFavIconWithURL(url("http://a.example/"));
  EXPECT_FALSE(images->favIconWithURL(url("http://a.example/")).isCached);
}

TEST_F(VLDataCacheImagesTest, ADisposedStoreNoLongerObservesTheWarning) {
  // The test's reference has to go first, or dispose() would leave the store alive and the warning
  // would still have a living receiver.
  images.reset();
  VLDataCacheImages::dispose();
  memoryWarning();  // reaches no released store
  images = VLDataCacheImages::defaultCache();
  images->addDisplayImageForIdentityType(picture(0xff00ff00), *kim("bob"));
  // The new store has to observe the warning on its own account, although the earlier one stopped
  // doing so.
  memoryWarning();
  EXPECT_EQ(images->displayImagesInMemory(), 0u);
}

}  // namespace
}  // namespace model
