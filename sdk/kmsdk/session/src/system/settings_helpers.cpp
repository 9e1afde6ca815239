// The small helpers over the settings record: sound paths, the connection
// type's name and the relogin delay.
#include <cmath>

#include "kmsdk/settings.h"

namespace kmsdk {

std::string settings::flash_sound_path() const { return sound_directory + "/" + sounds.flash; }
std::string settings::ring_tone_path() const { return sound_directory + "/" + sounds.default_ring_tone; }
std::string settings::ring_sound_path() const {
  if (!sounds.custom_ring_path.empty()) return sounds.custom_ring_path;
  return sound_directory + "/" + sounds.default_ring;
}
std::string settings::ringback_sound_path() const { return sound_directory + "/" + sounds.ringback; }

const char* connection_type_name(const settings& s) {
  switch (s.profile) {
    case 1: return "dialup";
    case 2: return "dsl";
    case 3: return "lan";
    default: return "unknown";
  }
}

uint32_t relogin_delay(const settings& s, int attempt, uint32_t random) {
  if (attempt <= 0) return 10;
  double bound = static_cast<double>(s.relogin_base) * std::pow(s.relogin_factor, attempt - 1);
  if (static_cast<double>(s.relogin_cap) < bound) bound = s.relogin_cap;
  if (bound < 0) bound = 0;
  const double r = static_cast<double>(random > 2147483647u ? 2147483647u : random);
  return static_cast<uint32_t>(bound * (r / 2147483647.0) + 500.0);
}

}  // namespace kmsdk
