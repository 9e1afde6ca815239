// libFuzzer entry: any bytes written into a started video service's RTP and
// RTCP input pins, the way the video stream hands over received datagrams.
// The first byte picks the pin; the rest is the packet.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rmc_video/rmc_video.h"

namespace {

struct Started {
  tag_service_handle* service = nullptr;
  tag_pin_dummy* rtp = nullptr;
  tag_pin_dummy* rtcp = nullptr;

  Started() {
    rmc_video_init();
    rmc_video_create_info info;
    info.own_thread = 1;
    service = rmc_video_create(&info);
    rmc_video_start(service);
    rmc_video_transport_input_pin_info rtp_info;
    rtp_info.type = 2;
    rmc_video_transport_input_pin_info rtcp_info;
    rtcp_info.type = 3;
    rtp = rmc_video_create_transport_input_pin(service, &rtp_info);
    rtcp = rmc_video_create_transport_input_pin(service, &rtcp_info);
    rmc_video_codec_list list;
    const char* names[] = {"LSVX", "H264", "I420"};
    const int types[] = {123, 126, 130};
    for (int i = 0; i < 3; ++i) {
      rmc_video_codec_info& c = list.codecs[list.numCodecs++];
      c.pltype = static_cast<uint8_t>(types[i]);
      std::strncpy(c.plname, names[i], sizeof c.plname - 1);
      c.width = 320;
      c.height = 240;
      c.frameRate = 15;
    }
    rmc_video_update_recv_codec(service, rtp, &list);
    rmc_video_pin_start(service, rtp);
    rmc_video_pin_start(service, rtcp);
    rmc_video_count_codecs(service);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Started started;
  if (size < 1) return 0;
  rmc_data packet{static_cast<int>(size - 1), data + 1};
  rmc_video_pin_write((data[0] & 1) ? started.rtcp : started.rtp, &packet);
  return 0;
}
