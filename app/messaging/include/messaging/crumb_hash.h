// The digest behind the crumb hash of the media login: MD5 of some bytes,
// written in k64, the URL-safe Base64 variant the voice servers expect.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace messaging {

// k64: Base64 (RFC 4648: three bytes to four characters, most significant
// bits first) over the alphabet A-Z a-z 0-9 "." "_", with "-" as the fill
// character. A final group of two bytes gives three characters and one "-",
// a single byte two characters and "--". Nothing for empty input. Any thread.
std::optional<std::string> k64Encode(std::span<const uint8_t> bytes);

// The MD5 digest of the bytes (the empty text included) in k64: always 24
// characters, the last two "--". Shares no buffer: any thread, any time.
std::string kcrMD5k64(std::string_view bytes);

}  // namespace messaging
