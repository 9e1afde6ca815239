// libFuzzer entry: a ring-tone file of any bytes through the RTTTL parser and
// one pass of the player, its notes going to a sink instead of a sound
// output and no time really waited.
#include <cstdint>
#include <string>

#include "kcl/exception.h"
#include "kcl/rtttl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string melody(reinterpret_cast<const char*>(data), size);
  try {
    long long total_ms = 0;
    kcl::rtttl::threaded_player player(
        melody, false, [](kcl::sys::event&, int) { return false; },
        [&total_ms](double hz, int ms) {
          if (hz < 0 || ms < 0) __builtin_trap();  // a pitch or a time below zero is a fault
          total_ms += ms;
        });
    player.play();
  } catch (const kcl::exception&) {
    // A header the parser refuses.
  }
  return 0;
}
