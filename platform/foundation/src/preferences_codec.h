// The preferences file format: a JSON document in which every value carries
// its kind, so that each kind reads back exactly.
//
//   {"format": "messenger-preferences", "version": 1,
//    "values": {"key": {"type": "bool", "value": true}, ...}}
//
// Types: null, bool, int, real, string, data (base64), date (seconds since
// 2001), array (a list of typed values), dict (an object of typed values, in
// order). Reals and dates that are not finite are written as "nan", "inf" or
// "-inf".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fnd/value.h"

namespace fnd::detail {

// False when the value is or contains an Object.
bool isStorablePreference(const Value& v);

std::string encodePreferences(const Dict& values);
// Empty when the text is not a well-formed preferences document.
std::optional<Dict> decodePreferences(std::string_view text);

}  // namespace fnd::detail
