// A pre-parse check on JSON text nesting, so recursive walks over parsed
// documents stay within a fixed depth on hostile input.
#pragma once

#include <string_view>

namespace fnd::detail {

// False when arrays and objects nest deeper than limit (brackets inside
// strings do not count).
bool jsonNestingWithin(std::string_view text, int limit);

}  // namespace fnd::detail
