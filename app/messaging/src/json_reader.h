// The client's JSON reader: reply bytes to fnd::Value in one pass, keeping key
// order and telling bools from numbers, with size and depth limits.
#pragma once

#include <string_view>

#include "fnd/error.h"
#include "fnd/value.h"

namespace messaging {

// The reader's own errors: the platform JSON reader's domain and code.
inline constexpr const char* kJSONReaderErrorDomain = "NSCocoaErrorDomain";
inline constexpr long kJSONReaderErrorCode = 3840;

struct JsonReadResult {
  fnd::Value object;    // null for empty input or on error
  fnd::ErrorPtr error;  // set when the text is not JSON (or not UTF-8, too long, too deep)
};

// Parses the text with scalars allowed at the top level. Empty input gives
// nothing and no error. Any thread.
JsonReadResult readJson(std::string_view text);

// Gives every element of a reply map's "responses" list the key "type"
// holding the element's first key (the notification kind).
void addResponseTypeKey(fnd::Value& reply);

}  // namespace messaging
