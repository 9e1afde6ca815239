// Standard base64 (RFC 4648 alphabet, "=" padding) for data carried in text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fnd/value.h"

namespace fnd::detail {

std::string base64Encode(const Data& data);
// Empty when the text holds a character outside the alphabet or bad padding.
// White space is skipped.
std::optional<Data> base64Decode(std::string_view text);

}  // namespace fnd::detail
