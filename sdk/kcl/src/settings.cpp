// Settings sections and typed readers over the application preferences.
#include "kcl/settings.h"

#include <climits>

namespace kcl {

// Reads and writes typed values in the one shared preference store. A section does not separate
// keys, so the same key in two sections is the same value.
void settings::open_section(section& s, const char* name) {
  (void)name;  // every section lives in the same store
  s.set = false;
}

void settings::close_section(section& s) { s.set = false; }

// True means that the key exists, not that its value could be converted: a value that is neither
// integer nor bool leaves def in out. A bool reads as 1 or 0.
bool settings::read_int(const section&, const char* key, int& out, int def) {
  out = def;
  preferences::synchronize();
  auto value = preferences::object(key);
  if (!value) return false;
  if (auto i = value->asInteger()) {
    out = static_cast<int>(*i);
  } else if (auto b = value->asBool()) {
    out = *b ? 1 : 0;
  }
  return true;
}

bool settings::read_string(const section&, const char* key, kcl::string& out, const char* def) {
  // With a null def and no stored value, out keeps what the caller had in it.
  if (def) out = def;
  auto value = preferences::object(key);
  if (!value) return false;
  if (const std::string* text = value->asString()) {
    out = *text;
  } else if (value->isNumber() || value->isBool()) {
    out = value->toString();
  }
  return true;
}

// The result tells whether the key held an integer before, so the first write of a key returns
// false.
bool settings::write_int(const section&, const char* key, int value) {
  auto before = preferences::object(key);
  bool wasInteger = before && before->isInteger();
  preferences::set(key, fnd::Value(value));
  preferences::synchronize();
  return wasInteger;
}

bool settings::remove_value(const section&, const char* key) {
  preferences::remove(key);
  preferences::synchronize();
  return true;
}

std::string get_locale() {
  settings::section s;
  settings::open_section(s, "Locale");
  std::string locale = "us";
  settings::read_string(s, "intl", locale, "us");
  settings::close_section(s);
  return locale;
}

}  // namespace kcl
