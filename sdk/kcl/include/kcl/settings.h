// Settings access: named sections over the application's preferences. On this
// platform every section maps to the same store and keys are global, so the
// section name only documents where a key belongs ("CallService", "Locale").
//
// The pattern of every caller: open a section, read each key into a variable
// that already holds its default, close the section. Readers never fail: a
// missing key leaves the default. Any thread.
#pragma once

#include <optional>
#include <string>

#include "fnd/value.h"
#include "kcl/types.h"

namespace kcl {

class settings {
 public:
  // A section handle; nothing is created when a section is opened.
  struct section {
    bool set = false;
  };

  static void open_section(section& s, const char* name);
  static void close_section(section& s);

  // out := def; synchronises the preferences; an integer value (cut to 32
  // bits) or else a boolean (1 or 0) replaces it. True when the key exists.
  static bool read_int(const section& s, const char* key, int& out, int def);
  // out := def when one is given; a text value (numbers and booleans in their
  // text form) replaces it. True when the key exists.
  static bool read_string(const section& s, const char* key, kcl::string& out, const char* def);
  // Stores a 32-bit integer and synchronises; true when the key held an integer before.
  static bool write_int(const section& s, const char* key, int value);
  // Removes the key and synchronises; true.
  static bool remove_value(const section& s, const char* key);
};

// "intl" of section "Locale", "us" when absent.
std::string get_locale();

// The application preference store as the settings see it: the foundation's
// user defaults. Any thread.
namespace preferences {
std::optional<fnd::Value> object(const std::string& key);
void set(const std::string& key, fnd::Value value);
void remove(const std::string& key);
void synchronize();
}  // namespace preferences

}  // namespace kcl
