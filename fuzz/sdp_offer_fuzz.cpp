// libFuzzer entry: a peer's SDP offer or answer, read as the signalling
// service reads one (as a body of its own and as the SDP part of a
// multipart body), then answered: the media read are written back as SDP
// and that answer is read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bodies.h"
#include "support/call_fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string offer(reinterpret_cast<const char*>(data), size);

  // As a whole body: the text of a received content.
  st_protocol::media_data media;
  st_protocol::extract_sdp_params(nullptr, media, offer.c_str());

  // As the SDP part of a received INVITE's multipart body.
  sip::Message invite = sttest::CallFixture::peer_request("INVITE", "sdp-offer-fuzz");
  invite.set_body("application/sdp", offer);
  st_protocol::media_data from_message;
  st_protocol::extract_sdp_params(&invite, from_message, nullptr);

  // The answer: what was read, written back, must be readable again.
  if (media.address.empty()) media.address = "10.0.0.2";
  std::string answer = st_protocol::make_sdp(media);
  st_protocol::media_data again;
  st_protocol::extract_sdp_params(nullptr, again, answer.c_str());
  return 0;
}
