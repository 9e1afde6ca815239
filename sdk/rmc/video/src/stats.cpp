/*
 * Keeps the last send codec, receive codec and local RTCP figures the engine gave for one channel.
 * Each of these three updates asks the engine under the lock, into a local, and replaces the
 * stored record only when the call succeeds; a failure is logged and the earlier record stays. The
 * getters hand out copies made under the same lock, so a reader gets a whole record even while
 * another thread updates it.
 */
#include "stats.h"

#include "common.h"
#include "util.h"

namespace rmc_video::stats {

bool vox::update_send_codec() {
  RMCV_INFO("%s", "enter");
  std::lock_guard guard(lock_);
  IKCoreVideo::CodecInst codec;
  if (engine_.GetSendCodec(channel_, &codec) != 0) {
    RMCV_ERROR("GetSendCodec failed ch=%d, error=%d", channel_, engine_.LastError());
    return true;
  }
  voxcodec_to_rmccodec(codec, send_codec_);
  return true;
}

bool vox::update_recv_codec() {
  RMCV_INFO("%s", "enter");
  std::lock_guard guard(lock_);
  IKCoreVideo::CodecInst codec;
  if (engine_.GetReceiveCodec(channel_, &codec) != 0) {
    RMCV_ERROR("GetReceiveCodec failed ch=%d, error=%d", channel_, engine_.LastError());
    return true;
  }
  voxcodec_to_rmccodec(codec, recv_codec_);
  return true;
}

bool vox::update_local_rtcp() {
  RMCV_INFO("%s", "enter");
  std::lock_guard guard(lock_);
  IKCoreVideo::CallStatistics figures;
  if (engine_.RTCPStat(channel_, &figures) != 0) {
    RMCV_ERROR("RTCPStat failed ch=%d, error=%d", channel_, engine_.LastError());
    return true;
  }
  local_rtcp_ = figures;
  return true;
}

bool vox::update_remote_rtcp() {
  RMCV_INFO("%s", "enter");
  std::lock_guard guard(lock_);
  return true;
}

bool vox::report(const char* what) {
  RMCV_INFO("%s", what);
  std::lock_guard guard(lock_);
  return true;
}

bool vox::report_stats() {
  RMCV_INFO("%s", "enter");
  // report takes the lock for each line by itself, so an update may run in between.
  report("frame statistics");
  report("local rtcp");
  report("remote rtcp");
  report("send codec");
  report("receive codec");
  return true;
}

IKCoreVideo::CallStatistics vox::local_rtcp() const {
  std::lock_guard guard(lock_);
  return local_rtcp_;
}
rmc_video_codec_info vox::send_codec() const {
  std::lock_guard guard(lock_);
  return send_codec_;
}
rmc_video_codec_info vox::recv_codec() const {
  std::lock_guard guard(lock_);
  return recv_codec_;
}

}  // namespace rmc_video::stats
