// Readable descriptions of values for logs, in the manner of Foundation's
// property-list descriptions: "(null)", "(\n    a,\n    b\n)", "{\n    k = v;\n}".
#include "fnd/value.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "fnd/clock.h"
#include "value_impl.h"

namespace fnd {

namespace {

// Strings inside containers are quoted unless they are a plain word.
bool isPlainWord(const std::string& s) {
  // Empty text counts as not plain, so a nested empty string shows as "" rather than vanishing
  // after "k = ".
  if (s.empty()) return false;
  // Read as unsigned char because std::isalnum is undefined for negative values, which bytes past
  // 0x7f can be.
  for (unsigned char c : s) {
    if (!std::isalnum(c) && c != '_' && c != '.' && c != '$' && c != '/' && c != ':') return false;
  }
  return true;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    // A line break is written as backslash and n, keeping a quoted string on one line.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

std::string dateText(Date d) {
  // Floor, unlike the cast below, rounds toward the earlier second before 1970 too: -0.5 becomes
  // -1, shown as 23:59:59.
  double seconds = std::floor(d.secondsSince2001 + kSecondsFrom1970To2001);
  // Must precede the cast to time_t, which is undefined for NaN, infinity or values out of range.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return "(invalid date)";
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) return "(invalid date)";
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

std::string dataText(const Data& data) {
  std::string out = "<";
  char hex[3];
  for (size_t i = 0; i < data.size(); ++i) {
    // Groups of four bytes: 01 to 05 give <01020304 05>.
    if (i > 0 && i % 4 == 0) out += ' ';
    std::snprintf(hex, sizeof hex, "%02x", data[i]);
    out += hex;
  }
  return out + ">";
}

// Appends to out, recursing for containers. The caller has already indented the first line, so
// only members and the closing bracket are padded here: at indent 1, by 8 and 4 spaces.
void describe(const Value& v, int indent, bool nested, std::string& out) {
  const std::string pad(static_cast<size_t>(indent) * 4, ' ');
  const std::string inner(static_cast<size_t>(indent + 1) * 4, ' ');
  switch (v.kind()) {
    case Value::Kind::Null: out += "(null)"; break;
    case Value::Kind::String: {
      const std::string& s = *v.asString();
      out += nested && !isPlainWord(s) ? quoted(s) : s;
      break;
    }
    case Value::Kind::Bytes: out += dataText(*v.asData()); break;
    case Value::Kind::Date: out += dateText(*v.asDate()); break;
    case Value::Kind::Object: {
      ObjectPtr o = v.asObject();
      out += o ? o->description() : "(null)";
      break;
    }
    case Value::Kind::List: {
      const Array& a = *v.asArray();
      out += "(\n";
      for (size_t i = 0; i < a.size(); ++i) {
        out += inner;
        describe(a[i], indent + 1, true, out);
        out += i + 1 < a.size() ? ",\n" : "\n";
      }
      out += pad + ")";
      break;
    }
    case Value::Kind::Dict: {
      out += "{\n";
      for (const auto& [key, value] : *v.asDict()) {
        out += inner + (isPlainWord(key) ? key : quoted(key)) + " = ";
        describe(value, indent + 1, true, out);
        out += ";\n";
      }
      out += pad + "}";
      break;
    }
    // toString writes a bool as "1" or "0", so it looks like an integer here.
    default: out += v.toString(); break;  // bool and numbers
  }
}

}  // namespace

std::string Value::description() const {
  std::string out;
  describe(*this, 0, false, out);
  return out;
}

}  // namespace fnd
