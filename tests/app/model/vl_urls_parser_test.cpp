// The URL parser: which words are addresses, their UTF-16 ranges in a text,
// and the recent-links list.
#include "model/vl_urls_parser.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/app_preferences.h"
#include "base/user_name_source.h"
#include "fnd/bundle.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"

namespace model {
namespace {

TEST(VLURLsParser, RecognisesAddressWords) {
  struct Case {
    const char* word;
    const char* address;  // nullptr: not an address
    // Not read for a refused word, whose row leaves it null. An accepted word without an authority
    // part, such as a mailto address, expects an empty host.
    const char* host;
  };
  const Case cases[] = {
      {"http://example.org/a?b=c#d", "http://example.org/a?b=c#d", "example.org"},
      {"https://user:pw@host.example:8443/p", "https://user:pw@host.example:8443/p", "host.example"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x", "[::1]"},
      {"www.example.org", "http://www.example.org", "www.example.org"},
      {"www.example.org.", "http://www.example.org.", "www.example.org."},  // the full stop stays
      {"ftp.example.org/pub", "ftp://ftp.example.org/pub", "ftp.example.org"},
      {"mailto:ann@example.org", "mailto:ann@example.org", ""},
      {"(http://example.org)", "(http://example.org)", ""},  // taken whole, as a relative reference
      {"see:http://example.org", "see:http://example.org", ""},
      {"http://a.org/%20x", "http://a.org/%20x", "a.org"},
      // not addresses
      {"WWW.example.org", nullptr, nullptr},
      {"xwww.example.org", nullptr, nullptr},
      {"Mailto:ann@example.org", nullptr, nullptr},
      {"example.org", nullptr, nullptr},
      {"http:/example.org", nullptr, nullptr},
      // refused by the URL syntax
      {"http://exa\"mple.org", nullptr, nullptr},
      {"http://<example>.org", nullptr, nullptr},
      {"http://a.org/%zz", nullptr, nullptr},
      {"http://a.org/#x#y", nullptr, nullptr},
      {"http://a.org/[x]", nullptr, nullptr},
      {"http://m\xC3\xBCnchen.de", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // Names the word in every failure below, which would otherwise show only the line number
    // shared by all rows.
    SCOPED_TRACE(c.word);
    std::optional<Url> url = VLURLsParser::identifyURL(c.word);
    if (!c.address) {
      EXPECT_FALSE(url);
      continue;
    }
    // The assertion comes before the two dereferences and ends the whole test on failure, so the
    // rows after a wrongly refused word are not tried.
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), c.address);
    EXPECT_EQ(url->host(), c.host);
  }
}

// The text literal is split after \x9F because a hex escape takes every hex digit that follows,
// and the "e" of the word would be read as part of it. Counted in bytes the first address would
// start at 13 instead of 9.
TEST(VLURLsParser, RangesCountUtf16UnitsInTextOrder) {
  VLURLsParser parser;
  // "Grüße" is 5 units and the emoji 2, so the address starts at 9.
  auto ranges = parser.urlInfoRangesForText(
      "Gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x98\x80 www.a.org\tand\nhttp://b.org/x. end");
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].location, 9u);
  EXPECT_EQ(ranges[0].length, 9u);
  EXPECT_EQ(ranges[0].url.absoluteString(), "http://www.a.org");
  // The first address ends at 18; the tab, "and" and the line end fill 18 to 22, so the second
  // starts at 23. Its 15 units include the closing full stop, which stays in the address as well.
  EXPECT_EQ(ranges[1].location, 23u);
  EXPECT_EQ(ranges[1].length, 15u);
  EXPECT_EQ(ranges[1].url.absoluteString(), "http://b.org/x.");

  EXPECT_TRUE(parser.urlInfoRangesForText("").empty());
  EXPECT_TRUE(parser.urlInfoRangesForText(" \t \n ").empty());
  EXPECT_TRUE(parser.urlInfoRangesForText("no links here").empty());
}

// Records what the parser keeps, standing in for the per-user preference.
class RecordingStore : public VLURLStore {
 public:
  std::optional<std::vector<std::string>> storedURLs() override { return urls; }
  // Replaces the whole list on each call, so `writes` counts saves and not links.
  void setStoredURLs(std::vector<std::string> list) override {
    urls = std::move(list);
    ++writes;
    if (!fnd::RunLoop::isMainThread()) ++writesOffTheMainThread;
  }
  // Empty until the first save, which lets a test tell "never stored" from a stored list.
  std::optional<std::vector<std::string>> urls;
  int writes = 0;
  int writesOffTheMainThread = 0;
};

class RecentLinks : public ::testing::Test {
 protected:
  // The store is shared with the parser, so a test can look at what was saved without asking the
  // parser for it.
  RecentLinks() : store_(std::make_shared<RecordingStore>()) { parser_.setStore(store_); }
  ~RecentLinks() override { fnd::Bundle::resetOverrides(); }

  // Dereferences the result unchecked: the word must be one that identifyURL accepts.
  void store(const char* word) { parser_.storeURL(*VLURLsParser::identifyURL(word)); }

  VLURLsParser parser_;
  std::shared_ptr<RecordingStore> store_;
};

TEST_F(RecentLinks, DefaultsUntilTheFirstLinkIsStored) {
  // The override stands for one entry of the "URLs" table, and its value leads the default list
  // below. It is process-wide state, hence the reset in the fixture's destructor.
  fnd::Bundle::setLocalized("URLs", "http://www.korvi.com/", "http://127.0.0.1:8080/");
  std::vector<std::string> defaults = {"http://127.0.0.1:8080/", "http://www.photoshare.example/",
                                       "http://www.devicemaker.example/"};
  EXPECT_EQ(parser_.storedURLStrings(), defaults);

  store("www.a.org");
  std::vector<std::string> expected = {"http://www.a.org"};
  // The first stored link goes in front of the defaults and does not replace them.
  expected.insert(expected.end(), defaults.begin(), defaults.end());
  EXPECT_EQ(parser_.storedURLStrings(), expected);
}

TEST_F(RecentLinks, NewestFirstWithoutDuplicatesAndAtMostTwenty) {
  // Of site0 to site24 the newest twenty remain, site24 down to site5. The defaults that stood
  // behind the first link have been pushed out as well.
  for (int i = 0; i < 25; ++i) store(("http://site" + std::to_string(i) + ".org/").c_str());
  std::vector<std::string> list = parser_.storedURLStrings();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front(), "http://site24.org/");
  EXPECT_EQ(list.back(), "http://site5.org/");

  // site10 is already in the full list, so storing it again moves it to the front and drops
  // nothing else.
  store("http://site10.org/");
  list = parser_.storedURLStrings();
  EXPECT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front(), "http://site10.org/");
  EXPECT_EQ(std::count(list.begin(), list.end(), "http://site10.org/"), 1);
}

TEST_F(RecentLinks, RedirectLinksAreNotKeptButMailAddressesAre) {
  store("http://rds.korvi.com/go?u=x");
  // A refused link causes no save at all, not even one of an unchanged list.
  EXPECT_EQ(store_->writes, 0);
  store("mailto:ann@example.org");
  ASSERT_TRUE(store_->urls);
  EXPECT_EQ(store_->urls->front(), "mailto:ann@example.org");
}

TEST_F(RecentLinks, ScanningStoresOnlyWhileAsked) {
  parser_.urlInfoRangesForText("www.a.org www.b.org");
  EXPECT_EQ(store_->writes, 0);
  parser_.setAutomaticallyStoresURLs(true);
  parser_.urlInfoRangesForText("www.a.org www.b.org");
  ASSERT_TRUE(store_->urls);
  // The words are stored in text order, each in front of the one before, so the last address of
  // the text ends up first.
  EXPECT_EQ((*store_->urls)[0], "http://www.b.org");
  EXPECT_EQ((*store_->urls)[1], "http://www.a.org");
}

TEST_F(RecentLinks, AStoreAskedForOnAnotherThreadIsDoneOnTheMainThread) {
  std::thread other([this] {
    store("http://one.example/");
    store("http://two.example/");
  });
  other.join();
  // The other thread has ended by now, so a count of zero shows that storeURL only queued its work
  // there.
  EXPECT_EQ(store_->writes, 0);
  // One turn of the main run loop carries out both queued stores in the order they were asked for,
  // which leaves two.example in front.
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(store_->writes, 2);
  EXPECT_EQ(store_->writesOffTheMainThread, 0);
  ASSERT_TRUE(store_->urls);
  EXPECT_EQ((*store_->urls)[0], "http://two.example/");
  EXPECT_EQ((*store_->urls)[1], "http://one.example/");
}

// Without a store of its own the parser keeps the list in the signed-in
// user's preference: it outlives the process and is not another user's.
class RecentLinksInPreferences : public ::testing::Test {
 protected:
  // The counter gives each test a home of its own, so no list from an earlier test is found. The
  // old home is remembered before it is replaced.
  void SetUp() override {
    static int counter = 0;
    previousHome_ = fnd::Paths::home();
    fnd::Paths::setHome(previousHome_ / ("recent-links-" + std::to_string(++counter)));
    signIn("ann");
  }
  void TearDown() override {
    base::VLAppPreferences::dispose();
    // The source set by signIn captures this fixture, so it has to go before the fixture does.
    base::setUserNameSource(nullptr);
    fnd::Paths::setHome(previousHome_);
  }
  void signIn(std::string name) {
    user_ = std::move(name);
    // The name is read from `user_` at each call, so signing in as another user takes effect
    // without a new parser.
    base::setUserNameSource([this] { return std::optional<std::string>(user_); });
  }
  // As a restarted process: the preferences file read again, a new parser.
  void restart() {
    // Saved first, since what is in memory is dropped next; the reload then makes the list come
    // from the file.
    base::VLAppPreferences::sharedPreferences()->save();
    base::VLAppPreferences::dispose();
    fnd::UserDefaults::standard().reloadFromDisk();
    parser_ = std::make_unique<VLURLsParser>();
  }

  // Built before SetUp has set the home and the user, so the parser has to look both up when it is
  // used.
  std::unique_ptr<VLURLsParser> parser_ = std::make_unique<VLURLsParser>();
  std::filesystem::path previousHome_;
  std::string user_;
};

TEST_F(RecentLinksInPreferences, ListSurvivesARestartAndBelongsToItsUser) {
  const std::vector<std::string> defaults = parser_->storedURLStrings();
  parser_->storeURL(*VLURLsParser::identifyURL("www.a.org"));
  EXPECT_EQ(base::VLAppPreferences::sharedPreferences()->arrayForUserKey("storedURLs")[0],
            fnd::Value("http://www.a.org"));

  restart();
  std::vector<std::string> list = parser_->storedURLStrings();
  ASSERT_EQ(list.size(), defaults.size() + 1);
  EXPECT_EQ(list.front(), "http://www.a.org");

  signIn("bob");
  // The same parser object now answers for bob and finds nothing of ann's list.
  EXPECT_EQ(parser_->storedURLStrings(), defaults);
  parser_->storeURL(*VLURLsParser::identifyURL("www.b.org"));
  signIn("ann");
  EXPECT_EQ(parser_->storedURLStrings().front(), "http://www.a.org");

  // A value that is no list of texts reads as nothing stored.
  base::VLAppPreferences::sharedPreferences()->setObjectForUserKey(fnd::Value("garbage"), "storedURLs");
  EXPECT_EQ(parser_->storedURLStrings(), defaults);
}

}  // namespace
}  // namespace model
