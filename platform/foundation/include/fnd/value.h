// A dynamically typed value: null, bool, integer, real, string, data, date,
// array, ordered dictionary or object. Bool and integer are distinct kinds, so
// a stored `true` never reads back as the number 1 by accident.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fnd/object.h"

namespace fnd {

class Value;

// A dictionary that keeps insertion order; setting an existing key keeps its place.
class Dict {
 public:
  using Entry = std::pair<std::string, Value>;
  Dict() = default;
  Dict(std::initializer_list<Entry> entries);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Null Value when absent.
  const Value& get(std::string_view key) const;
  void set(std::string key, Value value);
  bool remove(std::string_view key);
  // Defined after Value: a vector of an incomplete element type may be
  // named here, but not used.
  void clear();
  size_t size() const;
  bool empty() const;
  std::vector<std::string> keys() const;

  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  bool operator==(const Dict& other) const;

 private:
  std::vector<Entry> entries_;
};

using Array = std::vector<Value>;
using Data = std::vector<uint8_t>;

// Seconds since 2001-01-01 UTC, kept apart from plain reals.
struct Date {
  double secondsSince2001 = 0;
  bool operator==(const Date&) const = default;
};

class Value {
 public:
  // Bytes holds a Data, List an Array.
  enum class Kind { Null, Bool, Integer, Real, String, Bytes, Date, List, Dict, Object };

  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(int i);
  Value(long i);
  Value(long long i);
  Value(unsigned i);
  Value(unsigned long i);
  Value(unsigned long long i);
  Value(double d);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(Data d);
  Value(Date d);
  Value(Array a);
  Value(Dict d);
  Value(ObjectPtr o);
  template <class T, class = std::enable_if_t<std::is_base_of_v<Object, T>>>
  Value(std::shared_ptr<T> o) : Value(ObjectPtr(std::move(o))) {}

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const;
  bool isNull() const { return kind() == Kind::Null; }
  bool isBool() const { return kind() == Kind::Bool; }
  bool isInteger() const { return kind() == Kind::Integer; }
  bool isReal() const { return kind() == Kind::Real; }
  bool isNumber() const { return isInteger() || isReal(); }  // bool is not a number
  bool isString() const { return kind() == Kind::String; }
  bool isData() const { return kind() == Kind::Bytes; }
  bool isDate() const { return kind() == Kind::Date; }
  bool isArray() const { return kind() == Kind::List; }
  bool isDict() const { return kind() == Kind::Dict; }
  bool isObject() const { return kind() == Kind::Object; }

  // Exact accessors: empty when the kind differs.
  std::optional<bool> asBool() const;
  std::optional<int64_t> asInteger() const;   // Integer only
  std::optional<double> asReal() const;       // Real or Integer
  const std::string* asString() const;
  const Data* asData() const;
  std::optional<Date> asDate() const;
  const Array* asArray() const;
  Array* asArray();
  const Dict* asDict() const;
  Dict* asDict();
  ObjectPtr asObject() const;
  template <class T>
  std::shared_ptr<T> asObjectOf() const { return std::dynamic_pointer_cast<T>(asObject()); }

  // Foundation-style coercions: numbers, bools and numeric strings convert;
  // anything else gives the fallback.
  bool toBool(bool fallback = false) const;
  int64_t toInteger(int64_t fallback = 0) const;
  double toReal(double fallback = 0) const;
  // Strings as they are; numbers and bools printed; anything else the fallback.
  std::string toString(std::string fallback = {}) const;

  // Dictionary and array shortcuts (null Value when absent or not a container).
  const Value& operator[](std::string_view key) const;
  const Value& operator[](size_t index) const;
  size_t size() const;  // elements of an array or dictionary, else 0

  bool operator==(const Value& other) const;  // objects compare with isEqual
  bool operator!=(const Value& other) const { return !(*this == other); }

  // A readable form for logs ("(null)" for null).
  std::string description() const;

  static const Value& null();

  struct Impl;  // private implementation, public only for its own helpers

 private:
  std::unique_ptr<Impl> impl_;
};

// JSON conversions (dates as seconds since 2001, data as base64 text, objects as
// their description). fromJson keeps key order and tells bools from integers.
std::string toJson(const Value& v, bool pretty = false);
std::optional<Value> fromJson(std::string_view text);

inline void Dict::clear() { entries_.clear(); }
inline size_t Dict::size() const { return entries_.size(); }
inline bool Dict::empty() const { return entries_.empty(); }
inline std::vector<Dict::Entry>::const_iterator Dict::begin() const { return entries_.begin(); }
inline std::vector<Dict::Entry>::const_iterator Dict::end() const { return entries_.end(); }

}  // namespace fnd
