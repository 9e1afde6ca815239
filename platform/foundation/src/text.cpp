// UTF-16 measurement of UTF-8 text, UUID text, MD5 and percent encoding.
#include "fnd/text.h"

#include <openssl/evp.h>
#include <pthread.h>
#include <sys/random.h>
#include <uuid/uuid.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace fnd {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

constexpr char kHex[] = "0123456789ABCDEF";

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

void appendEscape(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Keeps the unreserved characters and those of alsoKept; escapes the rest.
std::string encodeUnreserved(std::string_view s, bool blankAsPlus, std::string_view alsoKept = {}) {
  std::string out;
  out.reserve(s.size() * 3);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (isUnreserved(c) || (c != 0 && alsoKept.find(ch) != std::string_view::npos))
      out += ch;
    else if (blankAsPlus && c == ' ')
      out += '+';
    else
      appendEscape(out, c);
  }
  return out;
}

std::string decode(std::string_view s, bool plusAsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else if (plusAsBlank && c == '+') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Utf8CodePoint decodeUtf8At(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const Utf8CodePoint bad{0xFFFD, 1, 1, false};
  unsigned char c = at(i);
  size_t left = s.size() - i;
  if (c < 0x80) return {c, 1, 1, true};
  if (c >= 0xC2 && c <= 0xDF) {
    if (left < 2 || !isContinuation(at(i + 1))) return bad;
    return {static_cast<char32_t>(((c & 0x1F) << 6) | (at(i + 1) & 0x3F)), 2, 1, true};
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return bad;
    unsigned char c1 = at(i + 1);
    // E0 needs A0-BF (no overlong forms); ED needs 80-9F (no surrogates).
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    if (c1 < lo || c1 > hi || !isContinuation(at(i + 2))) return bad;
    return {static_cast<char32_t>(((c & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (at(i + 2) & 0x3F)), 3, 1, true};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return bad;
    unsigned char c1 = at(i + 1);
    // F0 needs 90-BF (no overlong forms); F4 needs 80-8F (nothing past U+10FFFF).
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || !isContinuation(at(i + 2)) || !isContinuation(at(i + 3))) return bad;
    return {static_cast<char32_t>(((c & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((at(i + 2) & 0x3F) << 6) |
                                  (at(i + 3) & 0x3F)),
            4, 2, true};
  }
  return bad;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool isValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Utf8CodePoint cp = decodeUtf8At(s, i);
    if (!cp.valid) return false;
    i += cp.bytes;
  }
  return true;
}

std::u16string toUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const Utf8CodePoint cp = decodeUtf8At(utf8, i);
    i += cp.bytes;
    if (cp.value >= 0x10000) {
      const char32_t v = cp.value - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp.value));
    }
  }
  return out;
}

std::string toUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
  return out;
}

size_t utf16Length(std::string_view utf8) {
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    Utf8CodePoint step = decodeUtf8At(utf8, i);
    units += step.units;
    i += step.bytes;
  }
  return units;
}

ByteRange utf8RangeForUtf16Range(std::string_view utf8, size_t location, size_t length) {
  // Saturating end so that huge lengths mean "to the end".
  size_t end = length > SIZE_MAX - location ? SIZE_MAX : location + length;
  size_t unit = 0, i = 0;
  // The start moves forward to the first code point that begins at or after
  // location (a pair straddling it is left out).
  while (i < utf8.size() && unit < location) {
    Utf8CodePoint step = decodeUtf8At(utf8, i);
    unit += step.units;
    i += step.bytes;
  }
  size_t begin = i;
  // The end stops before the first code point that would pass the range.
  while (i < utf8.size()) {
    Utf8CodePoint step = decodeUtf8At(utf8, i);
    if (unit + step.units > end) break;
    unit += step.units;
    i += step.bytes;
  }
  return {begin, i - begin};
}

std::string substringUtf16(std::string_view utf8, size_t location, size_t length) {
  ByteRange r = utf8RangeForUtf16Range(utf8, location, length);
  return std::string(utf8.substr(r.offset, r.length));
}

namespace {

// Random bytes for UUIDs, drawn from the kernel a block at a time for each
// thread: one system call serves many UUIDs (the UUID library's own random
// path makes several per UUID, which shows when contacts are made by the
// thousand). A forked child must not hand out bytes its parent still holds,
// so a fork retires every block.
std::atomic<unsigned> gForkGeneration{0};

struct RandomBlock {
  uint8_t bytes[1024];
  size_t used = sizeof bytes;
  unsigned generation = 0;
};

bool fillRandom(uint8_t* out, size_t size) {
  while (size > 0) {
    ssize_t got = ::getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool takeRandom(uint8_t* out, size_t size) {
  static std::once_flag registered;
  std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, [] { gForkGeneration.fetch_add(1); }); });
  thread_local RandomBlock block;
  unsigned generation = gForkGeneration.load();
  if (block.generation != generation || sizeof block.bytes - block.used < size) {
    if (!fillRandom(block.bytes, sizeof block.bytes)) return false;
    block.used = 0;
    block.generation = generation;
  }
  std::memcpy(out, block.bytes + block.used, size);
  std::memset(block.bytes + block.used, 0, size);
  block.used += size;
  return true;
}

}  // namespace

std::string uuidString() {
  uuid_t id;
  if (takeRandom(id, sizeof id)) {
    id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);  // version 4
    id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
  } else {
    uuid_generate_random(id);
  }
  char text[37];
  uuid_unparse_upper(id, text);
  return text;
}

namespace {

// The MD5 implementation, looked up once. Handing the library its built-in
// EVP_md5() makes every digest look the algorithm up among the providers
// again, which costs several times the hashing of a short text; the fetched
// one is immutable and shared by every thread (each digest has its own
// context). Should the lookup fail, the built-in one is used as before.
const EVP_MD* md5Algorithm() {
  static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
  return fetched ? fetched : EVP_md5();
}

}  // namespace

std::array<uint8_t, 16> md5(std::string_view bytes) {
  std::array<uint8_t, 16> digest{};
  unsigned int size = 0;
  // MD5 over memory cannot fail short of the library being unusable.
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, md5Algorithm(), nullptr);
  return digest;
}

std::string md5Hex(std::string_view bytes) {
  const auto digest = md5(bytes);
  std::string out;
  out.reserve(digest.size() * 2);
  static constexpr char kLower[] = "0123456789abcdef";
  for (size_t i = 0; i < digest.size(); ++i) {
    out += kLower[digest[i] >> 4];
    out += kLower[digest[i] & 15];
  }
  return out;
}

std::string md5Hex(const Data& bytes) {
  return md5Hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string percentEncodeQueryValue(std::string_view s) { return encodeUnreserved(s, false); }

std::string formEncode(std::string_view s) { return encodeUnreserved(s, true); }

std::string percentEncodePathSegment(std::string_view s) { return encodeUnreserved(s, false, "@"); }

std::string percentEncodePath(std::string_view s) {
  static constexpr std::string_view kKept = "/!$&'()*+,;=:@";
  std::string out;
  out.reserve(s.size() * 3);
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '%' && i + 2 < s.size() && isHex(s[i + 1]) && isHex(s[i + 2])) {
      out.append(s.substr(i, 3));
      i += 2;
    } else if (isUnreserved(c) || (c != 0 && kKept.find(static_cast<char>(c)) != std::string_view::npos)) {
      out += static_cast<char>(c);
    } else {
      appendEscape(out, c);
    }
  }
  return out;
}

std::string percentDecode(std::string_view s) { return decode(s, false); }

std::string formDecode(std::string_view s) { return decode(s, true); }

void appendPointerText(std::string& out, const void* p) {
  if (!p) {
    out += "(nil)";
    return;
  }
  char digits[2 * sizeof(uintptr_t)];
  size_t n = 0;
  for (uintptr_t v = reinterpret_cast<uintptr_t>(p); v != 0; v >>= 4) digits[n++] = "0123456789abcdef"[v & 0xf];
  out += "0x";
  while (n > 0) out.push_back(digits[--n]);
}

}  // namespace fnd
