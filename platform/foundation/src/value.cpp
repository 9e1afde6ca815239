// fnd::Value and fnd::Dict: construction, exact accessors, Foundation-style
// coercions and equality.
#include "fnd/value.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "value_impl.h"

namespace fnd {

// ---- Dict ----

Dict::Dict(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) set(e.first, e.second);
}

const Value* Dict::find(std::string_view key) const {
  for (const auto& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

Value* Dict::find(std::string_view key) {
  for (auto& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

const Value& Dict::get(std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : Value::null();
}

void Dict::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
}

bool Dict::remove(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

std::vector<std::string> Dict::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& e : entries_) out.push_back(e.first);
  return out;
}

// Like NSDictionary: the same keys with equal values, whatever the order.
bool Dict::operator==(const Dict& other) const {
  if (size() != other.size()) return false;
  for (const auto& e : entries_) {
    const Value* o = other.find(e.first);
    if (!o || *o != e.second) return false;
  }
  return true;
}

// ---- construction ----

namespace {

// Impl is private to Value: members name it, this only allocates it.
template <class Impl>
std::unique_ptr<Impl> makeImpl(ValueStorage v) {
  return std::make_unique<Impl>(Impl{std::move(v)});
}

ValueStorage fromUnsigned(unsigned long long u) {
  // Values past int64 keep their magnitude as a real rather than wrapping negative.
  if (u > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())) {
    return static_cast<double>(u);
  }
  return static_cast<int64_t>(u);
}

}  // namespace


Value::Value() = default;
Value::Value(std::nullptr_t) {}
Value::Value(bool b) : impl_(makeImpl<Impl>(b)) {}
Value::Value(int i) : impl_(makeImpl<Impl>(int64_t{i})) {}
Value::Value(long i) : impl_(makeImpl<Impl>(int64_t{i})) {}
Value::Value(long long i) : impl_(makeImpl<Impl>(int64_t{i})) {}
Value::Value(unsigned i) : impl_(makeImpl<Impl>(int64_t{i})) {}
Value::Value(unsigned long i) : impl_(makeImpl<Impl>(fromUnsigned(i))) {}
Value::Value(unsigned long long i) : impl_(makeImpl<Impl>(fromUnsigned(i))) {}
Value::Value(double d) : impl_(makeImpl<Impl>(d)) {}
Value::Value(const char* s) : impl_(s ? makeImpl<Impl>(std::string(s)) : nullptr) {}
Value::Value(std::string s) : impl_(makeImpl<Impl>(std::move(s))) {}
Value::Value(std::string_view s) : impl_(makeImpl<Impl>(std::string(s))) {}
Value::Value(Data d) : impl_(makeImpl<Impl>(std::move(d))) {}
Value::Value(Date d) : impl_(makeImpl<Impl>(d)) {}
Value::Value(Array a) : impl_(makeImpl<Impl>(std::move(a))) {}
Value::Value(Dict d) : impl_(makeImpl<Impl>(std::move(d))) {}
Value::Value(ObjectPtr o) : impl_(o ? makeImpl<Impl>(std::move(o)) : nullptr) {}

Value::Value(const Value& other) : impl_(other.impl_ ? makeImpl<Impl>(other.impl_->v) : nullptr) {}
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value& other) {
  if (this != &other) impl_ = other.impl_ ? makeImpl<Impl>(other.impl_->v) : nullptr;
  return *this;
}
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

const Value& Value::null() {
  static const Value kNull;
  return kNull;
}

// A missing Impl (default or moved-from) is the null value.
Value::Kind Value::kind() const {
  return impl_ ? static_cast<Kind>(impl_->v.index()) : Kind::Null;
}

// ---- exact accessors ----

std::optional<bool> Value::asBool() const {
  if (auto* b = impl_ ? std::get_if<bool>(&impl_->v) : nullptr) return *b;
  return std::nullopt;
}

std::optional<int64_t> Value::asInteger() const {
  if (auto* i = impl_ ? std::get_if<int64_t>(&impl_->v) : nullptr) return *i;
  return std::nullopt;
}

std::optional<double> Value::asReal() const {
  if (!impl_) return std::nullopt;
  if (auto* d = std::get_if<double>(&impl_->v)) return *d;
  if (auto* i = std::get_if<int64_t>(&impl_->v)) return static_cast<double>(*i);
  return std::nullopt;
}

const std::string* Value::asString() const {
  return impl_ ? std::get_if<std::string>(&impl_->v) : nullptr;
}
const Data* Value::asData() const { return impl_ ? std::get_if<Data>(&impl_->v) : nullptr; }
std::optional<Date> Value::asDate() const {
  if (auto* d = impl_ ? std::get_if<Date>(&impl_->v) : nullptr) return *d;
  return std::nullopt;
}
const Array* Value::asArray() const { return impl_ ? std::get_if<Array>(&impl_->v) : nullptr; }
Array* Value::asArray() { return impl_ ? std::get_if<Array>(&impl_->v) : nullptr; }
const Dict* Value::asDict() const { return impl_ ? std::get_if<Dict>(&impl_->v) : nullptr; }
Dict* Value::asDict() { return impl_ ? std::get_if<Dict>(&impl_->v) : nullptr; }
ObjectPtr Value::asObject() const {
  if (auto* o = impl_ ? std::get_if<ObjectPtr>(&impl_->v) : nullptr) return *o;
  return nullptr;
}

// ---- coercions ----

bool Value::toBool(bool fallback) const {
  switch (kind()) {
    case Kind::Bool: return std::get<bool>(impl_->v);
    case Kind::Integer: return std::get<int64_t>(impl_->v) != 0;
    case Kind::Real: return std::get<double>(impl_->v) != 0;
    case Kind::String: {
      // NSString rule: after white space, a sign and leading zeros, "Y", "y",
      // "T", "t" or a digit 1-9 mean true. "N"/"F" and plain zeros mean false;
      // text that says neither keeps the fallback.
      const std::string& s = std::get<std::string>(impl_->v);
      size_t i = 0;
      while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
      if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
      bool zeros = false;
      while (i < s.size() && s[i] == '0') {
        zeros = true;
        ++i;
      }
      if (i < s.size()) {
        char c = s[i];
        if (c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9')) return true;
        if (c == 'N' || c == 'n' || c == 'F' || c == 'f') return false;
      }
      return zeros ? false : fallback;
    }
    default: return fallback;
  }
}

int64_t Value::toInteger(int64_t fallback) const {
  switch (kind()) {
    case Kind::Bool: return std::get<bool>(impl_->v) ? 1 : 0;
    case Kind::Integer: return std::get<int64_t>(impl_->v);
    case Kind::Real: {
      double d = std::get<double>(impl_->v);
      if (std::isnan(d)) return fallback;
      // Saturate instead of the undefined out-of-range conversion.
      if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
      if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
      return static_cast<int64_t>(d);
    }
    case Kind::String: {
      const std::string& s = std::get<std::string>(impl_->v);
      if (auto i = detail::leadingInteger(s)) return *i;
      if (auto d = detail::leadingReal(s)) return Value(*d).toInteger(fallback);
      return fallback;
    }
    default: return fallback;
  }
}

double Value::toReal(double fallback) const {
  switch (kind()) {
    case Kind::Bool: return std::get<bool>(impl_->v) ? 1.0 : 0.0;
    case Kind::Integer: return static_cast<double>(std::get<int64_t>(impl_->v));
    case Kind::Real: return std::get<double>(impl_->v);
    case Kind::String: return detail::leadingReal(std::get<std::string>(impl_->v)).value_or(fallback);
    default: return fallback;
  }
}

std::string Value::toString(std::string fallback) const {
  switch (kind()) {
    case Kind::String: return std::get<std::string>(impl_->v);
    case Kind::Bool: return std::get<bool>(impl_->v) ? "1" : "0";
    case Kind::Integer: return std::to_string(std::get<int64_t>(impl_->v));
    case Kind::Real: return detail::formatReal(std::get<double>(impl_->v));
    default: return fallback;
  }
}

// ---- containers ----

const Value& Value::operator[](std::string_view key) const {
  const Dict* d = asDict();
  return d ? d->get(key) : null();
}

const Value& Value::operator[](size_t index) const {
  const Array* a = asArray();
  return a && index < a->size() ? (*a)[index] : null();
}

size_t Value::size() const {
  if (const Array* a = asArray()) return a->size();
  if (const Dict* d = asDict()) return d->size();
  return 0;
}

// ---- equality ----

namespace {

bool integerEqualsReal(int64_t i, double d) {
  if (!std::isfinite(d) || std::trunc(d) != d) return false;
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  return static_cast<int64_t>(d) == i;
}

}  // namespace

// Like NSNumber, an integer and a real are equal when they hold the same
// number; a bool never equals a number.
bool Value::operator==(const Value& other) const {
  Kind a = kind(), b = other.kind();
  if (a == Kind::Integer && b == Kind::Real) {
    return integerEqualsReal(std::get<int64_t>(impl_->v), std::get<double>(other.impl_->v));
  }
  if (a == Kind::Real && b == Kind::Integer) return other == *this;
  if (a != b) return false;
  if (a == Kind::Null) return true;
  if (a == Kind::Object) {
    return objectsEqual(std::get<ObjectPtr>(impl_->v).get(),
                        std::get<ObjectPtr>(other.impl_->v).get());
  }
  return impl_->v == other.impl_->v;
}

// ---- number text ----

namespace detail {

namespace {

size_t skipSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<int64_t> leadingInteger(std::string_view s) {
  size_t i = skipSpace(s);
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i >= s.size() || !isDigit(s[i])) return std::nullopt;
  // Accumulate as a negative number so that INT64_MIN is reachable.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t acc = 0;
  bool overflow = false;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    int digit = s[i] - '0';
    if (acc < (kMin + digit) / 10) overflow = true;
    if (!overflow) acc = acc * 10 - digit;
  }
  if (overflow) return negative ? kMin : std::numeric_limits<int64_t>::max();
  if (negative) return acc;
  return acc == kMin ? std::numeric_limits<int64_t>::max() : -acc;
}

std::optional<double> leadingReal(std::string_view s) {
  size_t i = skipSpace(s);
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Only decimal numbers: no "inf", "nan" or hexadecimal forms.
  bool digitFirst = i < s.size() && isDigit(s[i]);
  bool pointFirst = i + 1 < s.size() && s[i] == '.' && isDigit(s[i + 1]);
  if (!digitFirst && !pointFirst) return std::nullopt;
  double d = 0;
  const char* begin = s.data() + i;
  const char* end = s.data() + s.size();
  auto [ptr, ec] = std::from_chars(begin, end, d, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    std::string token(begin, ptr);
    d = std::strtod(token.c_str(), nullptr);  // gives HUGE_VAL or 0 as NSString does
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -d : d;
}

std::string formatReal(double d) {
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, d);
  if (ec != std::errc()) return "0";
  return std::string(buf, ptr);
}

}  // namespace detail

}  // namespace fnd
