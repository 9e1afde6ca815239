// The storage behind fnd::Value, shared by the value sources (coercions,
// description, JSON).
#pragma once

#include <variant>

#include "fnd/value.h"

namespace fnd {

// Alternative order matches Value::Kind.
using ValueStorage = std::variant<std::monostate, bool, int64_t, double, std::string, Data, Date,
                                  Array, Dict, ObjectPtr>;

struct Value::Impl {
  ValueStorage v;
};

namespace detail {

// Leading-number readers in the manner of NSString: leading white space, an
// optional sign, then digits; trailing characters are ignored. Empty when the
// text does not start with a number.
std::optional<int64_t> leadingInteger(std::string_view text);  // saturates on overflow
std::optional<double> leadingReal(std::string_view text);

// Shortest text that reads back as the same double ("0.1", "1", "1e+20").
std::string formatReal(double d);

}  // namespace detail

}  // namespace fnd
