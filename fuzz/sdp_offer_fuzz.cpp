// libFuzzer entry: a peer's SDP offer or answer, read as the signalling
// service reads one (as a body of its own and as the SDP part of a
// multipart body), then answered: the media read are written back as SDP
// and that answer is read again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "bodies.h"
#include "sip/builders.h"
#include "sip/message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string offer(reinterpret_cast<const char*>(data), size);

  // As a whole body: the text of a received content.
  st_protocol::media_data media;
  st_protocol::extract_sdp_params(nullptr, media, offer.c_str());

  // As the SDP part of a received INVITE's multipart body.
  sip::RequestSpec spec;
  spec.method = "INVITE";
  spec.request_uri = "sip:alice@127.0.0.1:5061;transport=tcp";
  spec.from = "<sip:bob@example.com>;tag=b1";
  spec.to = "<sip:alice@example.com>";
  sip::Message invite = sip::make_request(spec);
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
