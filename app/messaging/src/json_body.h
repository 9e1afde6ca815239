// Request bodies: JSON text written in the order the keys were added.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "fnd/value.h"

namespace messaging {

using JsonBody = nlohmann::ordered_json;

// Compact UTF-8 text; invalid UTF-8 in strings is replaced, never thrown on.
std::string jsonText(const JsonBody& body);

// Strings, numbers, bools, lists and maps of a value; anything else is null.
JsonBody jsonFromValue(const fnd::Value& value);

}  // namespace messaging
