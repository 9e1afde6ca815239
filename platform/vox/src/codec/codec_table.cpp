// The codec table and name lookups.
#include "codec/codec.h"

#include <array>
#include <cctype>

namespace vox {
namespace {

// Speex narrow band comes first among the Speex rows: callers looking for
// "speex" without a rate take the first one.
constexpr std::array<CodecEntry, 8> kCodecTable{{
    {0, "PCMU", 8000, 160, 1, 64000},
    {8, "PCMA", 8000, 160, 1, 64000},
    {18, "G729", 8000, 160, 1, 8000},
    {98, "speex", 8000, 160, 1, 11000},
    {99, "speex", 16000, 320, 1, 22000},
    {13, "CN", 8000, 240, 1, 0},
    {105, "CN", 16000, 480, 1, 0},
    {106, "telephone-event", 8000, 240, 1, 0},
}};

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::span<const CodecEntry> codecTable() { return kCodecTable; }

const CodecEntry* findCodec(std::string_view name, int plfreq) {
  for (const CodecEntry& entry : kCodecTable) {
    if (entry.plfreq == plfreq && sameNameIgnoringCase(entry.plname, name)) return &entry;
  }
  return nullptr;
}

bool isTelephoneEvent(std::string_view name) { return sameNameIgnoringCase(name, "telephone-event"); }
bool isComfortNoise(std::string_view name) { return sameNameIgnoringCase(name, "CN"); }

}  // namespace vox
