// libFuzzer entry: any bytes written into a started audio service's RTP and
// RTCP input pins, the way the audio stream hands over received datagrams.
// The first byte picks the pin; the rest is the packet.
#include <cstddef>
#include <cstdint>

#include "rmc_audio/rmc_audio.h"

namespace {

struct Started {
  tag_service_handle* service = nullptr;
  tag_pin_dummy* rtp = nullptr;
  tag_pin_dummy* rtcp = nullptr;

  Started() {
    rmc_audio_init();
    rmc_audio_create_info info;
    info.own_thread = 1;
    service = rmc_audio_create(&info);
    rmc_audio_start(service);
    rmc_audio_transport_input_pin_info rtp_info;
    rtp_info.kind = 2;
    rmc_audio_transport_input_pin_info rtcp_info;
    rtcp_info.kind = 3;
    rtp = rmc_audio_create_transport_input_pin(service, &rtp_info);
    rtcp = rmc_audio_create_transport_input_pin(service, &rtcp_info);
    rmc_audio_codec_list list;
    list.numCodecs = 2;
    list.codecs[0] = {0, "PCMU", 8000, 160, 1, 64000};
    list.codecs[1] = {101, "telephone-event", 8000, 160, 1, 0};
    rmc_audio_update_recv_codec(service, rtp, &list);
    rmc_audio_pin_start(service, rtp);
    rmc_audio_pin_start(service, rtcp);
    rmc_audio_count_codecs(service);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Started started;
  if (size < 1) return 0;
  rmc_data packet{static_cast<int>(size - 1), data + 1};
  rmc_audio_pin_write((data[0] & 1) ? started.rtcp : started.rtp, &packet, 0);
  return 0;
}
