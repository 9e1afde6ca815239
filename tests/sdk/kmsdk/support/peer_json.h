// The report lines of the session peers: one flat JSON object a line, with
// text, number and true/false values. The peer writes them with `line`; the
// tests read them back with `parse`.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace peerjson {

// Builds a report line by appending quoted keys and rendered values to one string, and reads such
// a line back into a map from key to text. Values keep no type after parsing, so the caller picks
// the reading through str or num. The parser undoes just the escapes that quote writes, so a
// change to one side needs the same change to the other.
class line {
 public:
  line& put(const std::string& key, const std::string& value) { return raw(key, quote(value)); }
  // Without this overload a string literal would go to the bool one, since pointer to bool is a
  // built-in conversion and std::string needs a user-defined one.
  line& put(const std::string& key, const char* value) { return put(key, std::string(value)); }
  line& put(const std::string& key, bool value) { return raw(key, value ? "true" : "false"); }
  line& put(const std::string& key, int value) { return raw(key, std::to_string(value)); }
  line& put(const std::string& key, int64_t value) { return raw(key, std::to_string(value)); }
  line& put(const std::string& key, double value) {
    // JSON has no spelling for infinity or NaN.
    if (!std::isfinite(value)) return raw(key, "null");
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.3f", value);
    return raw(key, buf);
  }
  std::string text() const { return "{" + body_ + "}"; }
  // Writes the line to stdout and flushes it.
  void emit() const {
    std::fputs((text() + "\n").c_str(), stdout);
    // Stdout to a pipe is normally fully buffered, so an unflushed report could leave its reader
    // waiting.
    std::fflush(stdout);
  }

  static std::string quote(const std::string& s) {
    std::string out = "\"";
    // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and pass for control
    // characters.
    for (unsigned char c : s) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  }

 private:
  line& raw(const std::string& key, const std::string& value) {
    if (!body_.empty()) body_ += ",";
    body_ += quote(key) + ":" + value;
    return *this;
  }
  std::string body_;
};

// One parsed report: every value as its text (strings unquoted).
struct object {
  std::map<std::string, std::string> values;
  bool has(const std::string& key) const { return values.count(key) != 0; }
  std::string str(const std::string& key) const {
    auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  }
  // The fallback serves only a missing key; text that isn't a number, such as true, gives 0.
  double num(const std::string& key, double fallback = 0) const {
    auto it = values.find(key);
    return it == values.end() ? fallback : std::strtod(it->second.c_str(), nullptr);
  }
};

// A flat object of the form `line` writes; nullopt for anything else.
inline std::optional<object> parse(const std::string& text) {
  object out;
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  auto read_string = [&](std::string& s) {
    if (i >= text.size() || text[i] != '"') return false;
    for (++i; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"') {
        ++i;
        return true;
      }
      if (c == '\\' && i + 1 < text.size()) {
        c = text[++i];
        if (c == 'u' && i + 4 < text.size()) {
          // Four hex digits become one byte, enough for the codes below 0x20 that quote escapes
          // this way.
          s += static_cast<char>(std::strtol(text.substr(i + 1, 4).c_str(), nullptr, 16));
          i += 4;
          continue;
        }
      }
      s += c;
    }
    return false;
  };
  skip();
  if (i >= text.size() || text[i++] != '{') return std::nullopt;
  for (;;) {
    skip();
    if (i < text.size() && text[i] == '}') return out;
    std::string key, value;
    if (!read_string(key)) return std::nullopt;
    skip();
    if (i >= text.size() || text[i++] != ':') return std::nullopt;
    skip();
    if (i < text.size() && text[i] == '"') {
      if (!read_string(value)) return std::nullopt;
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '}') value += text[i++];
      while (!value.empty() && value.back() == ' ') value.pop_back();
    }
    // A repeated key keeps its last value.
    out.values[key] = value;
    skip();
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    if (i < text.size() && text[i] == '}') return out;
    return std::nullopt;
  }
}

}  // namespace peerjson
