// UserDefaults: typed round trips across a restart, the registration domain,
// coercions, erase, concurrent writers, corrupt files and cheap synchronize.
#include "fnd/user_defaults.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

#include "fnd/paths.h"
#include "fnd/text.h"

namespace fnd {
namespace {

// Exercises UserDefaults against a real file, mostly by setting values, calling synchronize and
// opening a second store on the same path to stand for a restart. The fixture gives each test its
// own folder, while readAll and writeAll reach the raw bytes behind the store's back. The last
// test works on the process-wide standard store instead and has to put the home folder back when
// it is done.
std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the text is on disk before a store
// opens the file.
void writeAll(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

class UserDefaultsTest : public ::testing::Test {
 protected:
  // Only the folder is made, not the file, so a store opened first in a test finds nothing to
  // load. The unique name keeps tests running side by side apart.
  void SetUp() override {
    dir_ = Paths::tmp() / ("defaults-" + uuidString());
    std::filesystem::create_directories(dir_);
    file_ = dir_ / "preferences.json";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_, file_;
};

TEST_F(UserDefaultsTest, EveryKindSurvivesARestartExactly) {
  // Picks values whose kind plain JSON would lose: 1 beside 1.0 and true, infinity, bytes and a
  // date, also nested inside containers.
  const Dict stored{
      {"flag", true},
      {"off", false},
      {"one", 1},
      {"zero", 0},
      {"big", std::numeric_limits<int64_t>::min()},
      {"whole real", 1.0},
      {"real", 0.1},
      {"infinite", std::numeric_limits<double>::infinity()},
      {"text", "h\xc3\xa9llo \"quoted\""},
      {"empty text", ""},
      {"bytes", Data{0, 1, 0xfe, 0xff}},
      {"when", Date{379'000'000.25}},
      {"list", Array{true, 1, "1", 1.5, Array{}, Value()}},
      {"map", Dict{{"z", 1}, {"a", false}, {"m", Dict{{"deep", Data{}}}}}},
  };
  {
    // The inner scope ends the first store before the second opens, so what comes back can only
    // have come through the file.
    UserDefaults first(file_);
    for (const auto& [key, value] : stored) ASSERT_TRUE(first.set(key, value)) << key;
    ASSERT_TRUE(first.synchronize());
  }
  UserDefaults second(file_);
  for (const auto& [key, value] : stored) {
    SCOPED_TRACE(key);
    Value back = second.object(key);
    EXPECT_EQ(back.kind(), value.kind());
    EXPECT_EQ(back, value);
    // Equality alone is too weak here, as it treats 1 and 1.0 as equal; their JSON text, 1 and
    // 1.0, differs at every depth.
    EXPECT_EQ(toJson(back), toJson(value));  // same kinds all the way down
  }
  // Dictionaries compare equal in any order, so the order of keys needs its own check.
  EXPECT_EQ(second.dict("map")->keys(), (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_TRUE(second.object("flag").isBool());
  EXPECT_TRUE(second.object("one").isInteger());
  EXPECT_TRUE(second.object("whole real").isReal());

  // NaN does not equal itself and so cannot sit in the table above. The explicit reload matters
  // because synchronize does not read back the store's own write.
  second.set("nan", std::nan(""));
  second.synchronize();
  second.reloadFromDisk();
  EXPECT_TRUE(second.object("nan").isReal());
  EXPECT_TRUE(std::isnan(second.real("nan")));
}

TEST_F(UserDefaultsTest, RegistrationDomainNeverOverwritesAndIsNeverSaved) {
  UserDefaults d(file_);
  d.set("stored", 5);
  // Registering after the set shows that the order of the calls does not matter: the stored 5 wins
  // over the registered 1.
  d.registerDefaults(Dict{{"stored", 1}, {"only registered", "default"}, {"flag", true}});
  EXPECT_EQ(d.integer("stored"), 5);
  EXPECT_EQ(d.string("only registered"), "default");
  EXPECT_TRUE(d.boolean("flag"));

  d.set("flag", false);
  EXPECT_FALSE(d.boolean("flag"));
  d.remove("flag");
  EXPECT_TRUE(d.boolean("flag"));  // falls back to the registered value

  ASSERT_TRUE(d.synchronize());
  EXPECT_EQ(readAll(file_).find("only registered"), std::string::npos);
  UserDefaults restarted(file_);
  EXPECT_EQ(restarted.integer("stored"), 5);
  // Registered values live in the store object alone, so each new store has to register them
  // again.
  EXPECT_TRUE(restarted.object("only registered").isNull());
  EXPECT_TRUE(restarted.object("flag").isNull());
}

TEST_F(UserDefaultsTest, TypedReadsCoerceLikeFoundation) {
  UserDefaults d(file_);
  d.set("int", 42);
  d.set("bool", true);
  d.set("real", 2.5);
  d.set("numeric text", " 17");
  d.set("yes text", "YES");
  d.set("word", "hello");
  d.set("list", Array{1});
  d.set("date", Date{3});
  struct Case {
    const char* key;
    // nullopt means the value has no text form at all, which an empty string could not express.
    std::optional<std::string> text;
    int64_t integer;
    bool boolean;
    double real;
  } cases[] = {
      {"int", "42", 42, true, 42},
      {"bool", "1", 1, true, 1},
      {"real", "2.5", 2, true, 2.5},
      {"numeric text", " 17", 17, true, 17},
      {"yes text", "YES", 0, true, 0},
      {"word", "hello", 0, false, 0},
      {"list", std::nullopt, 0, false, 0},
      {"date", std::nullopt, 0, false, 0},
      {"missing", std::nullopt, 0, false, 0},
  };
  // Each key is read in all four ways. For example 2.5 truncates to integer 2, and YES is true as
  // a boolean yet 0 as a number.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(d.string(c.key), c.text);
    EXPECT_EQ(d.integer(c.key), c.integer);
    EXPECT_EQ(d.boolean(c.key), c.boolean);
    EXPECT_DOUBLE_EQ(d.real(c.key), c.real);
  }
  EXPECT_EQ(d.date("date"), Date{3});
  EXPECT_FALSE(d.date("int"));
  EXPECT_EQ(d.array("list"), Array{1});
  EXPECT_FALSE(d.array("word"));
  EXPECT_FALSE(d.dict("list"));
  EXPECT_FALSE(d.data("word"));  // text is not data
}

TEST_F(UserDefaultsTest, NullRemovesAndObjectsAreRefused) {
  UserDefaults d(file_);
  d.set("k", 1);
  // Storing null counts as a success and acts as a removal, unlike the refused objects below,
  // where set returns false.
  EXPECT_TRUE(d.set("k", Value()));
  EXPECT_TRUE(d.object("k").isNull());
  auto object = std::make_shared<Object>();
  EXPECT_FALSE(d.set("obj", object));
  // The object sits two levels down, inside a dictionary in an array, so set has to look through
  // the whole value and then store none of it.
  EXPECT_FALSE(d.set("nested", Array{1, Dict{{"o", object}}}));
  EXPECT_TRUE(d.object("obj").isNull());
  EXPECT_TRUE(d.object("nested").isNull());
}

TEST_F(UserDefaultsTest, ResetErasesMemoryAndFile) {
  UserDefaults d(file_);
  d.set("Credential", "secret");
  d.set("old", 1);
  ASSERT_TRUE(d.synchronize());
  ASSERT_TRUE(std::filesystem::exists(file_));

  d.resetPersistentDomain();
  EXPECT_FALSE(std::filesystem::exists(file_));
  EXPECT_TRUE(d.object("Credential").isNull());
  EXPECT_TRUE(d.synchronize());
  EXPECT_FALSE(std::filesystem::exists(file_));  // nothing pending, nothing written

  // Writing after the erase brings back none of the old values.
  d.set("fullPresenceState", 0);
  // This save recreates the file from what is in memory, so the restart below would show any old
  // value the reset had left behind.
  ASSERT_TRUE(d.synchronize());
  UserDefaults restarted(file_);
  EXPECT_TRUE(restarted.object("Credential").isNull());
  EXPECT_TRUE(restarted.object("old").isNull());
  EXPECT_TRUE(restarted.object("fullPresenceState").isInteger());
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  constexpr int kPerThread = 1000;
  UserDefaults d(file_);
  // The prefixes keep the two writers on separate keys, so neither can overwrite the other and
  // every key has one right value.
  auto writer = [&d](const std::string& prefix) {
    for (int i = 0; i < kPerThread; ++i) d.set(prefix + std::to_string(i), i);
  };
  std::atomic<bool> done{false};
  // Saves overlap with the sets on purpose: a value that arrives while a save is under way must
  // stay pending for the next one.
  std::thread syncer([&] {
    while (!done) d.synchronize();
  });
  std::thread a(writer, "a"), b(writer, "b");
  a.join();
  b.join();
  done = true;
  syncer.join();
  // Picks up whatever was set after the syncer's last pass. A lost a7 would then read as 0 instead
  // of 7.
  ASSERT_TRUE(d.synchronize());

  UserDefaults restarted(file_);
  for (int i = 0; i < kPerThread; ++i) {
    ASSERT_EQ(restarted.integer("a" + std::to_string(i)), i);
    ASSERT_EQ(restarted.integer("b" + std::to_string(i)), i);
  }
}

TEST_F(UserDefaultsTest, CorruptFileIsMovedAsideAndStoreStartsEmpty) {
  // Covers empty, unparsable and cut-off text, a wrong format or version, and single entries with
  // a bad value or type. One bad entry condemns the whole file; it is not skipped on its own.
  const std::string corrupt[] = {
      "",
      "not json at all",
      R"({"format":"messenger-preferences","version":1,"values":{"k":{"type":"int","value":)",
      R"({"some":"other json"})",
      R"({"format":"messenger-preferences","version":2,"values":{}})",
      R"({"format":"messenger-preferences","version":1,"values":{"k":{"type":"int","value":"7"}}})",
      R"({"format":"messenger-preferences","version":1,"values":{"k":{"type":"data","value":"*"}}})",
      R"({"format":"messenger-preferences","version":1,"values":{"k":{"type":"alien","value":1}}})",
  };
  std::filesystem::path aside = file_;
  // Appends to the file name itself, giving preferences.json.corrupt beside the original; /= would
  // have started a new path component.
  aside += ".corrupt";
  for (const auto& text : corrupt) {
    SCOPED_TRACE(text);
    writeAll(file_, text);
    UserDefaults d(file_);
    EXPECT_TRUE(d.object("k").isNull());
    EXPECT_FALSE(std::filesystem::exists(file_));
    // From the second round on, a copy from the round before is already there, so moving aside
    // must replace it.
    EXPECT_EQ(readAll(aside), text);
    d.set("fresh", true);
    ASSERT_TRUE(d.synchronize());
    EXPECT_TRUE(UserDefaults(file_).boolean("fresh"));
    EXPECT_EQ(readAll(aside), text);  // the damaged copy is kept
  }
}

TEST_F(UserDefaultsTest, SynchronizeRereadsOnlyWhenTheFileChanged) {
  UserDefaults d(file_);
  EXPECT_EQ(d.loadCount(), 0u);  // no file yet: nothing parsed
  d.set("mine", 1);
  ASSERT_TRUE(d.synchronize());
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(d.synchronize());
  EXPECT_EQ(d.loadCount(), 0u);  // its own write is not read back

  {
    UserDefaults other(file_);
    other.set("theirs", "x");
    other.set("mine", 100);
    ASSERT_TRUE(other.synchronize());
  }
  d.set("mine", 2);  // unsaved here: wins over the other writer's value
  // The file changed since the last save, so it is parsed once and merged: theirs comes in, while
  // the pending 2 beats the 100 on disk. The merged result is then written, and that write is not
  // read back either.
  ASSERT_TRUE(d.synchronize());
  EXPECT_EQ(d.loadCount(), 1u);
  EXPECT_EQ(d.string("theirs"), "x");
  EXPECT_EQ(d.integer("mine"), 2);
  ASSERT_TRUE(d.synchronize());
  EXPECT_EQ(d.loadCount(), 1u);
  EXPECT_EQ(UserDefaults(file_).integer("mine"), 2);
}

TEST(UserDefaultsStandard, FollowsTheHomeFolder) {
  const std::filesystem::path original = Paths::home();
  UserDefaults& first = UserDefaults::standard();
  EXPECT_EQ(&first, &UserDefaults::standard());
  EXPECT_EQ(first.file(), Paths::preferences() / "preferences.json");

  const std::filesystem::path other = Paths::tmp() / ("home-" + uuidString());
  Paths::setHome(other);
  UserDefaults& second = UserDefaults::standard();
  // Each home folder has its own store, and the earlier one stays alive, so references taken
  // before the switch remain usable.
  EXPECT_NE(&first, &second);
  EXPECT_EQ(second.file(), other / "Library" / "Preferences" / "preferences.json");
  second.set("here", 1);
  EXPECT_TRUE(second.synchronize());
  EXPECT_TRUE(std::filesystem::exists(second.file()));
  second.resetPersistentDomain();

  // The home folder is global to the process; leaving it changed would send later tests to the
  // temporary one.
  Paths::setHome(original);
  EXPECT_EQ(&first, &UserDefaults::standard());
  EXPECT_TRUE(first.object("here").isNull());
}

}  // namespace
}  // namespace fnd
