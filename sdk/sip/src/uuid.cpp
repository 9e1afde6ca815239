#include "sip/uuid.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <cstring>

namespace sip {

namespace {

// Random bytes from the kernel, fetched 64 identifiers at a time: libuuid's
// own random path re-seeds its fallback generator on every call, which
// dominated message building.
struct RandomPool {
  unsigned char bytes[16 * 64];
  size_t used = sizeof bytes;

  void take(unsigned char out[16]) {
    if (used + 16 > sizeof bytes) {
      size_t filled = 0;
      while (filled < sizeof bytes) {
        ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
      }
      if (filled < sizeof bytes) {  // no kernel randomness: libuuid's own path
        uuid_generate_random(out);
        return;
      }
      used = 0;
    }
    std::memcpy(out, bytes + used, 16);
    used += 16;
  }
};

}  // namespace

UuidText new_uuid_text() {
  thread_local RandomPool pool;
  uuid_t id;
  pool.take(id);
  id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);  // version 4 (random)
  id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // The 8-4-4-4-12 lower-case hex form.
  static constexpr char kHex[] = "0123456789abcdef";
  UuidText out;
  size_t at = 0;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.text[at++] = '-';
    out.text[at++] = kHex[id[i] >> 4];
    out.text[at++] = kHex[id[i] & 0x0F];
  }
  return out;
}

std::string generate_uuid() { return std::string(new_uuid_text().view()); }

}  // namespace sip
