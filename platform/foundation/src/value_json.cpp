// JSON text for values through nlohmann::ordered_json: key order kept, bools
// kept apart from integers, integers past int64 read as reals.
#include "fnd/value.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base64.h"
#include "json_nesting.h"

namespace fnd {

namespace {

using Json = nlohmann::ordered_json;

// Deeper documents are refused so that conversion and destruction (both
// recursive) cannot exhaust the stack on hostile input.
constexpr int kMaxDepth = 256;

Json toJsonTree(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return nullptr;
    case Value::Kind::Bool: return *v.asBool();
    case Value::Kind::Integer: return *v.asInteger();
    case Value::Kind::Real: {
      double d = *v.asReal();
      if (!std::isfinite(d)) return nullptr;  // JSON has no NaN or infinity
      return d;
    }
    case Value::Kind::String: return *v.asString();
    case Value::Kind::Bytes: return base64Encode(*v.asData());
    case Value::Kind::Date: return v.asDate()->secondsSince2001;
    case Value::Kind::List: {
      Json a = Json::array();
      for (const Value& e : *v.asArray()) a.push_back(toJsonTree(e));
      return a;
    }
    case Value::Kind::Dict: {
      Json o = Json::object();
      for (const auto& [key, e] : *v.asDict()) o[key] = toJsonTree(e);
      return o;
    }
    case Value::Kind::Object: return v.description();
  }
  return nullptr;
}

std::optional<Value> fromJsonTree(const Json& j, int depth) {
  if (depth > kMaxDepth) return std::nullopt;
  switch (j.type()) {
    case Json::value_t::null: return Value();
    case Json::value_t::boolean: return Value(j.get<bool>());
    case Json::value_t::number_integer: return Value(j.get<int64_t>());
    case Json::value_t::number_unsigned: return Value(j.get<uint64_t>());  // past int64: real
    case Json::value_t::number_float: return Value(j.get<double>());
    case Json::value_t::string: return Value(j.get_ref<const std::string&>());
    case Json::value_t::array: {
      Array a;
      a.reserve(j.size());
      for (const Json& e : j) {
        auto v = fromJsonTree(e, depth + 1);
        if (!v) return std::nullopt;
        a.push_back(std::move(*v));
      }
      return Value(std::move(a));
    }
    case Json::value_t::object: {
      Dict d;
      for (const auto& [key, e] : j.items()) {
        auto v = fromJsonTree(e, depth + 1);
        if (!v) return std::nullopt;
        d.set(key, std::move(*v));
      }
      return Value(std::move(d));
    }
    default: return std::nullopt;  // binary and discarded values
  }
}

}  // namespace

std::string toJson(const Value& v, bool pretty) {
  // Invalid UTF-8 in strings becomes U+FFFD instead of an exception.
  return toJsonTree(v).dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Value> fromJson(std::string_view text) {
  if (!detail::jsonNestingWithin(text, kMaxDepth)) return std::nullopt;
  Json j = Json::parse(text.begin(), text.end(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return fromJsonTree(j, 0);
}

}  // namespace fnd
