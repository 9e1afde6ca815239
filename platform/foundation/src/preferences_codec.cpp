// Encoding and strict decoding of the typed preferences file.
#include "preferences_codec.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base64.h"
#include "json_nesting.h"

namespace fnd::detail {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFormat = "messenger-preferences";
constexpr int kVersion = 1;
// Deepest level decode accepts. Entries of the top-level dict are at depth 1, and each array or
// dict around a value adds one.
constexpr int kMaxDepth = 128;

// JSON has no number for NaN or the infinities, so these become strings that decodeReal maps back.
// Finite values stay plain numbers.
Json encodeReal(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  return d;
}

// Takes any JSON number, so an integer such as 3 reads as 3.0, but only the three exact strings
// encodeReal writes.
std::optional<double> decodeReal(const Json& j) {
  if (j.is_number()) return j.get<double>();
  if (!j.is_string()) return std::nullopt;
  const auto& s = j.get_ref<const std::string&>();
  if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
  if (s == "inf") return std::numeric_limits<double>::infinity();
  if (s == "-inf") return -std::numeric_limits<double>::infinity();
  return std::nullopt;
}

Json typed(const char* type, Json value) {
  Json j = Json::object();
  j["type"] = type;
  j["value"] = std::move(value);
  return j;
}

// Recurses through lists and dicts, wrapping each element in its own type record. Each dereference
// relies on the kind just switched on. A new kind needs a case here and a matching branch in
// decode.
Json encode(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return Json{{"type", "null"}};
    case Value::Kind::Bool: return typed("bool", *v.asBool());
    case Value::Kind::Integer: return typed("int", *v.asInteger());
    case Value::Kind::Real: return typed("real", encodeReal(*v.asReal()));
    case Value::Kind::String: return typed("string", *v.asString());
    case Value::Kind::Bytes: return typed("data", base64Encode(*v.asData()));
    case Value::Kind::Date: return typed("date", encodeReal(v.asDate()->secondsSince2001));
    case Value::Kind::List: {
      Json a = Json::array();
      for (const Value& e : *v.asArray()) a.push_back(encode(e));
      return typed("array", std::move(a));
    }
    case Value::Kind::Dict: {
      Json o = Json::object();
      // ordered_json keeps insertion order, which is what preserves the dict's order in the file.
      for (const auto& [key, e] : *v.asDict()) o[key] = encode(e);
      return typed("dict", std::move(o));
    }
    case Value::Kind::Object: break;  // refused before encoding
  }
  return Json{{"type", "null"}};
}

std::optional<Value> decode(const Json& j, int depth);

// One entry that fails to decode fails the whole dict, so a caller never receives a partial
// result. The depth passed in is that of the dict itself; its entries are decoded one deeper.
std::optional<Dict> decodeDict(const Json& o, int depth) {
  if (!o.is_object()) return std::nullopt;
  Dict d;
  for (const auto& [key, e] : o.items()) {
    auto v = decode(e, depth + 1);
    if (!v) return std::nullopt;
    d.set(key, std::move(*v));
  }
  return d;
}

// Strict by design of the branches: a known type with the wrong JSON kind, or an unknown type,
// falls through to the final nullopt. A failure inside a container propagates outwards and rejects
// the whole document.
std::optional<Value> decode(const Json& j, int depth) {
  if (depth > kMaxDepth || !j.is_object()) return std::nullopt;
  auto t = j.find("type");
  if (t == j.end() || !t->is_string()) return std::nullopt;
  const std::string& type = t->get_ref<const std::string&>();
  // Must come before the lookup of "value", because encode writes null records without one.
  if (type == "null") return Value();
  auto found = j.find("value");
  if (found == j.end()) return std::nullopt;
  const Json& value = *found;
  if (type == "bool" && value.is_boolean()) return Value(value.get<bool>());
  if (type == "int" && value.is_number_integer()) {
    // The parser holds non-negative integers as unsigned. 9223372036854775807 passes, while
    // 9223372036854775808 is refused here because the int64_t conversion would turn it negative.
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(INT64_MAX)) return std::nullopt;
    return Value(value.get<int64_t>());
  }
  if (type == "real") {
    if (auto d = decodeReal(value)) return Value(*d);
    return std::nullopt;
  }
  if (type == "string" && value.is_string()) return Value(value.get_ref<const std::string&>());
  if (type == "data" && value.is_string()) {
    if (auto bytes = base64Decode(value.get_ref<const std::string&>())) return Value(std::move(*bytes));
    return std::nullopt;
  }
  if (type == "date") {
    if (auto d = decodeReal(value)) return Value(Date{*d});
    return std::nullopt;
  }
  if (type == "array" && value.is_array()) {
    Array a;
    for (const Json& e : value) {
      auto v = decode(e, depth + 1);
      if (!v) return std::nullopt;
      a.push_back(std::move(*v));
    }
    return Value(std::move(a));
  }
  if (type == "dict") {
    // Passes depth unchanged since decodeDict adds the one for its entries; the array branch adds
    // it itself.
    if (auto d = decodeDict(value, depth)) return Value(std::move(*d));
  }
  return std::nullopt;
}

}  // namespace

// Searches containers recursively, so one Object at any level makes the whole value unstorable.
// Empty containers are storable. encode relies on this check, as it would write an Object as a
// null record.
bool isStorablePreference(const Value& v) {
  if (v.isObject()) return false;
  if (const Array* a = v.asArray()) {
    for (const Value& e : *a) {
      if (!isStorablePreference(e)) return false;
    }
  }
  if (const Dict* d = v.asDict()) {
    for (const auto& [key, e] : *d) {
      if (!isStorablePreference(e)) return false;
    }
  }
  return true;
}

std::string encodePreferences(const Dict& values) {
  Json doc = Json::object();
  doc["format"] = kFormat;
  doc["version"] = kVersion;
  Json o = Json::object();
  for (const auto& [key, v] : values) o[key] = encode(v);
  doc["values"] = std::move(o);
  // Indents with one tab per level and leaves non-ASCII text unescaped. The replace handler
  // substitutes U+FFFD for invalid UTF-8, where the default handler would throw.
  return doc.dump(1, '\t', false, Json::error_handler_t::replace) + "\n";
}

std::optional<Dict> decodePreferences(std::string_view text) {
  // Each typed level is two JSON levels, plus the document's own two.
  if (!jsonNestingWithin(text, 2 * kMaxDepth + 4)) return std::nullopt;
  // With exceptions turned off, a syntax error yields a discarded value, tested on the next line.
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto format = doc.find("format");
  auto version = doc.find("version");
  if (format == doc.end() || *format != kFormat) return std::nullopt;
  // The integer test comes before the conversion, so a version written as 1.0 or "1" is refused,
  // as is any number other than kVersion.
  if (version == doc.end() || !version->is_number_integer() || version->get<int64_t>() != kVersion) {
    return std::nullopt;
  }
  auto values = doc.find("values");
  if (values == doc.end()) return std::nullopt;
  return decodeDict(*values, 0);
}

}  // namespace fnd::detail
