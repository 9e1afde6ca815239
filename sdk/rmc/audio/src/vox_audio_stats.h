// The statistics of one voice channel: its codecs and RTCP figures, written
// as text statistics into the call's statistics store.
#pragma once

#include <string>

#include "kcl/sys/sync.h"
#include "kcl/types.h"
#include "rmc_audio/rmc_audio.h"

class VoxVoiceEngine;

namespace rmc_audio {

class vox_engine_manager;

namespace stats {

class vox {
 public:
  vox(vox_engine_manager* manager, int channel, tag_service_handle* store);

  // The RTCP figures come from the engine.
  bool update_local_rtcp();
  bool update_remote_rtcp();
  bool update_send_codec();
  bool update_recv_codec();
  bool update_stats();
  bool report_send_codec();
  bool report_recv_codec();
  bool report_local_rtcp();
  bool report_remote_rtcp();
  bool report_stats();
  void get_stats(rmc_audio_stats& out, bool refresh);

  // The texts of the statistics.
  std::string send_codec_text() const;
  std::string recv_codec_text() const;
  std::string local_rtcp_text() const;
  std::string remote_rtcp_text() const;
  std::string levels_text() const;

 private:
  VoxVoiceEngine* engine() const;
  void write(int id, const std::string& text);

  vox_engine_manager* manager_;
  int channel_;
  tag_service_handle* store_;
  rmc_audio_stats stats_{};
  kcl::sys::mutex lock_;
};

}  // namespace stats
}  // namespace rmc_audio
