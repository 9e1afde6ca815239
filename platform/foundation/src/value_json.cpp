// JSON text for values through nlohmann's writer and its event parser: key
// order kept, bools kept apart from integers, integers past int64 read as reals.
#include "fnd/value.h"

#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "base64.h"
#include "json_nesting.h"

namespace fnd {

namespace {

using Json = nlohmann::ordered_json;

// Deeper documents are refused so that writing and destruction (both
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
      // Keys of a Dict are unique: appended without the writer's own
      // (linear) search for an existing key.
      Json o = Json::object();
      auto& members = o.get_ref<Json::object_t&>();
      members.reserve(v.asDict()->size());
      for (const auto& [key, e] : *v.asDict()) members.Json::object_t::Container::emplace_back(key, toJsonTree(e));
      return o;
    }
    case Value::Kind::Object: return v.description();
  }
  return nullptr;
}

// Builds the Value straight from the parser's events, so reading costs time
// linear in the text: no intermediate tree, and each key goes into a Dict
// whose lookups are O(1). A repeated key keeps its first place and takes the
// later value.
class ValueBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Value()); }
  bool boolean(bool b) { return put(Value(b)); }
  bool number_integer(number_integer_t i) { return put(Value(static_cast<int64_t>(i))); }
  // Past int64 the magnitude is kept as a real.
  bool number_unsigned(number_unsigned_t u) { return put(Value(static_cast<unsigned long long>(u))); }
  bool number_float(number_float_t d, const string_t&) { return put(Value(static_cast<double>(d))); }
  bool string(string_t& s) { return put(Value(std::move(s))); }
  bool binary(binary_t&) { return false; }  // JSON text has none

  bool start_object(std::size_t) {
    stack_.push_back(Frame{false, {}, {}, {}});
    return true;
  }
  bool key(string_t& k) {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() {
    Dict done = std::move(stack_.back().dict);
    stack_.pop_back();
    return put(Value(std::move(done)));
  }
  bool start_array(std::size_t) {
    stack_.push_back(Frame{true, {}, {}, {}});
    return true;
  }
  bool end_array() {
    Array done = std::move(stack_.back().array);
    stack_.pop_back();
    return put(Value(std::move(done)));
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  std::optional<Value> result() { return std::move(result_); }

 private:
  struct Frame {
    bool isArray;
    Array array;
    Dict dict;
    std::string key;  // of the value that comes next in an object
  };

  bool put(Value v) {
    if (stack_.empty()) {
      result_ = std::move(v);
    } else if (Frame& top = stack_.back(); top.isArray) {
      top.array.push_back(std::move(v));
    } else {
      top.dict.set(std::move(top.key), std::move(v));
    }
    return true;
  }

  std::vector<Frame> stack_;
  std::optional<Value> result_;
};

}  // namespace

std::string toJson(const Value& v, bool pretty) {
  // Invalid UTF-8 in strings becomes U+FFFD instead of an exception.
  return toJsonTree(v).dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Value> fromJson(std::string_view text) {
  if (!detail::jsonNestingWithin(text, kMaxDepth)) return std::nullopt;
  ValueBuilder builder;
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) return std::nullopt;
  return builder.result();
}

}  // namespace fnd
