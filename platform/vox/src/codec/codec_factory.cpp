// createCodec(): from a name, clock rate and bit rate to a codec object.
#include "codec/codec.h"
#include "codec/codecs.h"

#include <cctype>
#include <string>

namespace vox {
namespace {

std::string lowerName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::unique_ptr<Codec> createCodec(std::string_view name, int plfreq, int rate) {
  const std::string lower = lowerName(name);
  if (lower == "pcmu" && plfreq == 8000) return makeG711Codec(true);
  if (lower == "pcma" && plfreq == 8000) return makeG711Codec(false);
  if (lower == "g729" && plfreq == 8000) return makeG729Codec();
  if (lower == "speex" && (plfreq == 8000 || plfreq == 16000)) {
    if (rate < 0) return nullptr;
    return makeSpeexCodec(plfreq, rate > 0 ? rate : (plfreq == 8000 ? 11000 : 22000));
  }
  if (lower == "cn" && (plfreq == 8000 || plfreq == 16000)) return makeComfortNoiseCodec(plfreq);
  if (lower == "amr" && plfreq == 8000) {
    if (rate < 0) return nullptr;
    return makeAmrCodec(rate > 0 ? rate : 12200);
  }
  // iLBC and iSAC have no library here; telephone events are no audio codec.
  return nullptr;
}

}  // namespace vox
