// fnd::Value and fnd::Dict: construction, exact accessors, Foundation-style
// coercions and equality.
#include "fnd/value.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <limits>

#include "value_impl.h"

namespace fnd {

// ---- Dict ----

namespace {

// Dictionaries up to this size are searched in order; larger ones keep an index.
constexpr size_t kIndexFrom = 8;

// The 32 bits of a key's hash that its slot keeps; the table never has more
// slots than that many bits can address.
uint32_t hashOf(std::string_view key) {
  size_t h = std::hash<std::string_view>{}(key);
  return static_cast<uint32_t>(h ^ (static_cast<uint64_t>(h) >> 32));
}
uint64_t slotFor(uint32_t hash, size_t position) { return (uint64_t{hash} << 32) | (position + 1); }
uint32_t hashIn(uint64_t slot) { return static_cast<uint32_t>(slot >> 32); }
size_t positionIn(uint64_t slot) { return static_cast<size_t>(slot & 0xffffffffu) - 1; }

// Enters a slot at the first free place from its hash on.
void place(std::vector<uint64_t>& slots, uint64_t slot) {
  const size_t mask = slots.size() - 1;
  size_t at = hashIn(slot) & mask;
  while (slots[at] != 0) at = (at + 1) & mask;
  slots[at] = slot;
}

// Doubles the table, moving the slots by their kept hashes.
void grow(std::vector<uint64_t>& slots) {
  std::vector<uint64_t> old(slots.size() * 2, 0);
  old.swap(slots);
  for (uint64_t slot : old) {
    if (slot != 0) place(slots, slot);
  }
}

// The position of the key with this hash in an indexed dictionary, or npos.
size_t probe(const std::vector<Dict::Entry>& entries, const std::vector<uint64_t>& slots, std::string_view key,
             uint32_t hash) {
  // The kept hash bits spare a look at the entries on almost every miss.
  const size_t mask = slots.size() - 1;
  for (size_t at = hash & mask; slots[at] != 0; at = (at + 1) & mask) {
    if (hashIn(slots[at]) != hash) continue;
    size_t found = positionIn(slots[at]);
    if (entries[found].first == key) return found;
  }
  return std::string_view::npos;
}

}  // namespace

Dict::Dict(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) set(e.first, e.second);
}

size_t Dict::position(std::string_view key) const {
  if (slots_.empty()) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].first == key) return i;
    }
    return kNotFound;
  }
  size_t found = probe(entries_, slots_, key, hashOf(key));
  return found == std::string_view::npos ? kNotFound : found;
}

// Sizes the table to at least twice the entries (a power of two) and enters
// every position from the entries; none while the dictionary is small.
void Dict::rebuildIndex() {
  if (entries_.size() <= kIndexFrom) {
    slots_.clear();
    slots_.shrink_to_fit();
    return;
  }
  size_t capacity = 16;
  while (capacity < entries_.size() * 2) capacity *= 2;
  slots_.assign(capacity, 0);
  for (size_t i = 0; i < entries_.size(); ++i) place(slots_, slotFor(hashOf(entries_[i].first), i));
}

const Value* Dict::find(std::string_view key) const {
  size_t at = position(key);
  return at == kNotFound ? nullptr : &entries_[at].second;
}

Value* Dict::find(std::string_view key) {
  size_t at = position(key);
  return at == kNotFound ? nullptr : &entries_[at].second;
}

const Value& Dict::get(std::string_view key) const {
  const Value* v = find(key);
  return v ? *v : Value::null();
}

void Dict::set(std::string key, Value value) {
  if (slots_.empty()) {
    if (Value* existing = find(key)) {
      *existing = std::move(value);
      return;
    }
    entries_.emplace_back(std::move(key), std::move(value));
    if (entries_.size() > kIndexFrom) rebuildIndex();
    return;
  }
  const uint32_t hash = hashOf(key);
  if (size_t at = probe(entries_, slots_, key, hash); at != std::string_view::npos) {
    entries_[at].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value));
  if (entries_.size() * 2 > slots_.size()) grow(slots_);  // amortised O(1) per entry
  place(slots_, slotFor(hash, entries_.size() - 1));
}

bool Dict::remove(std::string_view key) {
  size_t at = position(key);
  if (at == kNotFound) return false;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  // Every later entry moved up one place: the index is rebuilt, which costs
  // no more than the erase itself.
  if (!slots_.empty()) rebuildIndex();
  return true;
}

void Dict::clear() {
  entries_.clear();
  slots_.clear();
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
