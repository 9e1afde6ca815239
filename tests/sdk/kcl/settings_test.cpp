// Settings access over the application preferences.
#include <gtest/gtest.h>

#include "kcl/settings.h"
#include "support/log_capture.h"

namespace {

using kcltest::ScopedPrefs;

// Each test gets its own open section. A test's ScopedPrefs is a local of the test body, so its
// keys are removed before the destructor closes the section.
class Settings : public ::testing::Test {
 protected:
  Settings() { kcl::settings::open_section(section, "CallService"); }
  ~Settings() override { kcl::settings::close_section(section); }
  kcl::settings::section section;
};

// The return value tells whether the key exists, not whether it could be read as a number: the
// text "1" gives true, yet the value is the default 42.
TEST_F(Settings, IntegersReadFirstThenBooleans) {
  struct Row {
    const char* name;
    std::optional<fnd::Value> stored;
    bool exists;
    int expected;
  };
  const Row rows[] = {
      {"integer 1", fnd::Value(1), true, 1},
      {"integer -7", fnd::Value(-7), true, -7},
      {"boolean true", fnd::Value(true), true, 1},
      {"boolean false", fnd::Value(false), true, 0},
      {"absent", std::nullopt, false, 42},
      {"a text keeps the default", fnd::Value("1"), true, 42},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Built anew for each row, so the value of one row is gone before the next; otherwise "absent"
    // would find the boolean stored before it.
    ScopedPrefs prefs{};
    if (r.stored) prefs.set("UseMainRunLoop", *r.stored);
    // No row expects -1, so a match proves that read_int wrote the output, also when the key is
    // absent.
    int value = -1;
    EXPECT_EQ(kcl::settings::read_int(section, "UseMainRunLoop", value, 42), r.exists);
    EXPECT_EQ(value, r.expected);
  }
}

TEST_F(Settings, StringsReadInFullOrKeepTheDefault) {
  ScopedPrefs prefs{{"Logs_Path", "/var/cache/app/voice.log"}, {"CsTurnPort", 443}, {"Odd", fnd::Array{1, 2}}};
  std::string text = "default";
  EXPECT_TRUE(kcl::settings::read_string(section, "Logs_Path", text, "default"));
  EXPECT_EQ(text, "/var/cache/app/voice.log");
  EXPECT_TRUE(kcl::settings::read_string(section, "CsTurnPort", text, nullptr));
  EXPECT_EQ(text, "443");
  // An array has no text form here: the key counts as found, but the default replaces the "443"
  // left by the previous read.
  EXPECT_TRUE(kcl::settings::read_string(section, "Odd", text, "kept"));
  EXPECT_EQ(text, "kept");
  text = "untouched";
  // With a null default a missing key leaves the output as it was.
  EXPECT_FALSE(kcl::settings::read_string(section, "Missing", text, nullptr));
  EXPECT_EQ(text, "untouched");
}

TEST_F(Settings, WriteIntTellsWhetherAnIntegerWasThereAndRemoveForgets) {
  ScopedPrefs prefs{};
  // Setting through prefs also records the key, so the integers written below are cleaned up even
  // if the test ends early.
  prefs.set("UploadBW", fnd::Value(true));
  kcl::settings::remove_value(section, "UploadBW");
  // The boolean is gone by now, so no integer is found and the result is false; the next write
  // finds 512 and returns true.
  EXPECT_FALSE(kcl::settings::write_int(section, "UploadBW", 512));
  EXPECT_TRUE(kcl::settings::write_int(section, "UploadBW", 640));
  int value = 0;
  EXPECT_TRUE(kcl::settings::read_int(section, "UploadBW", value, 0));
  EXPECT_EQ(value, 640);
  auto stored = kcl::preferences::object("UploadBW");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->isInteger());
  EXPECT_TRUE(kcl::settings::remove_value(section, "UploadBW"));
  EXPECT_FALSE(kcl::settings::read_int(section, "UploadBW", value, 3));
  EXPECT_EQ(value, 3);
}

TEST(Locale, DefaultsToUsAndReadsIntl) {
  EXPECT_EQ(kcl::get_locale(), "us");
  ScopedPrefs prefs{{"intl", "fr"}};
  EXPECT_EQ(kcl::get_locale(), "fr");
}

}  // namespace
