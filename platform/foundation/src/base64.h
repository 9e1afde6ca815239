// Standard base64 (RFC 4648 alphabet, "=" padding) for data carried in text:
// the encoder is fnd::base64Encode (fnd/text.h), the strict decoder is here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fnd/text.h"
#include "fnd/value.h"

namespace fnd::detail {

// Empty when the text holds a character outside the alphabet or bad padding.
// White space is skipped.
std::optional<Data> base64Decode(std::string_view text);

}  // namespace fnd::detail
