// The statistics of one video channel, shared by the system and its pins.
#pragma once

#include <mutex>

#include "core_video/core_video.h"
#include "rmc_video/rmc_video.h"

namespace rmc_video::stats {

class vox {
 public:
  vox(IKCoreVideo::Engine& engine, int channel) : engine_(engine), channel_(channel) {}

  bool update_send_codec();
  bool update_recv_codec();
  bool update_local_rtcp();
  bool update_remote_rtcp();
  bool report_stats();

  IKCoreVideo::CallStatistics local_rtcp() const;
  rmc_video_codec_info send_codec() const;
  rmc_video_codec_info recv_codec() const;

 private:
  bool report(const char* what);

  // Held by reference: the engine must be alive whenever an update asks it for figures, while the
  // getters work from the stored copies alone.
  IKCoreVideo::Engine& engine_;
  int channel_;
  int spare_ = 0;
  IKCoreVideo::CallStatistics local_rtcp_;
  rmc_video_codec_info send_codec_;
  rmc_video_codec_info recv_codec_;
  IKCoreVideo::FrameStatistics frames_;
  // Mutable so that the const getters can lock it. It guards the stored records, not the engine.
  mutable std::recursive_mutex lock_;
};

}  // namespace rmc_video::stats
