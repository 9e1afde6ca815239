// VP8 through libvpx, tuned for real time: no look-ahead, constant bit rate,
// error-resilient partitions.
#include <vpx/vp8cx.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>

#include "codec/video_codec.h"

namespace vox::video {

namespace {

// Describes p to libvpx without copying. vpx_img_wrap derives planes and strides as if the pixels
// were one packed block, so they are then overwritten with the picture's real ones. The image does
// not own the pixels, so p has to outlive its use.
void wrapVp8Image(vpx_image_t& img, const Picture& p) {
  vpx_img_wrap(&img, VPX_IMG_FMT_I420, static_cast<unsigned>(p.width), static_cast<unsigned>(p.height), 1,
               const_cast<uint8_t*>(p.y()));
  img.planes[VPX_PLANE_Y] = const_cast<uint8_t*>(p.y());
  img.planes[VPX_PLANE_U] = const_cast<uint8_t*>(p.u());
  img.planes[VPX_PLANE_V] = const_cast<uint8_t*>(p.v());
  img.stride[VPX_PLANE_Y] = p.strideY();
  img.stride[VPX_PLANE_U] = p.strideUV();
  img.stride[VPX_PLANE_V] = p.strideUV();
}

// Wraps one libvpx encoder context. open_ tells whether codec_ is initialised, and it guards
// encoding, rate changes and destruction alike.
class Vp8Encoder final : public VideoEncoder {
 public:
  ~Vp8Encoder() override { close(); }

  bool configure(const EncoderConfig& c) override {
    close();
    // Loads a complete default configuration, so it must precede the field assignments below.
    if (vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg_, 0) != VPX_CODEC_OK) return false;
    cfg_.g_w = static_cast<unsigned>(c.width);
    cfg_.g_h = static_cast<unsigned>(c.height);
    // Timestamps run at 90 kHz, so one frame at 30 fps lasts 3000 ticks, the value frameDuration_
    // gets below.
    cfg_.g_timebase = {1, 90000};
    cfg_.rc_target_bitrate = static_cast<unsigned>(c.bitrateKbps);
    cfg_.rc_end_usage = VPX_CBR;
    // Without look-ahead a picture's coded bytes come out in the same encode() call that took it
    // in.
    cfg_.g_lag_in_frames = 0;
    cfg_.g_threads = 1;
    cfg_.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    // VP8 quantizers run from 0 (finest) to 63, so both ends of the scale are cut off.
    cfg_.rc_min_quantizer = 2;
    cfg_.rc_max_quantizer = 56;
    cfg_.rc_undershoot_pct = 100;
    cfg_.rc_overshoot_pct = 15;
    // The three buffer sizes are in milliseconds of stream at the target rate: at 1000 kbps, 500
    // stands for 500 kbit.
    cfg_.rc_buf_initial_sz = 500;
    cfg_.rc_buf_optimal_sz = 600;
    cfg_.rc_buf_sz = 1000;
    cfg_.kf_mode = VPX_KF_AUTO;
    // At most ten seconds between key frames: 300 at 30 fps. VPX_KF_AUTO lets the encoder place
    // one sooner.
    cfg_.kf_max_dist = static_cast<unsigned>(c.fps * 10);
    frameDuration_ = 90000 / std::max(1, c.fps);
    if (vpx_codec_enc_init(&codec_, vpx_codec_vp8_cx(), &cfg_, 0) != VPX_CODEC_OK) return false;
    // Set only after a successful init, so close() never destroys a context that was not created.
    open_ = true;
    // A fixed speed (a negative one adapts to the time each frame took,
    // which makes quality depend on the machine's load).
    vpx_codec_control(&codec_, VP8E_SET_CPUUSED, 8);
    vpx_codec_control(&codec_, VP8E_SET_STATIC_THRESHOLD, 1);
    // Limits a key frame to three times the average frame's share: at 1000 kbps and 30 fps that is
    // about 100 kbit against 33.
    vpx_codec_control(&codec_, VP8E_SET_MAX_INTRA_BITRATE_PCT, 300);
    config_ = c;
    return true;
  }

  // cfg_ still holds the settings from configure(), so only the rate changes and the stream goes
  // on without a restart.
  void setBitrate(int kbps) override {
    if (!open_) return;
    cfg_.rc_target_bitrate = static_cast<unsigned>(kbps);
    vpx_codec_enc_config_set(&codec_, &cfg_);
  }

  bool encode(const Picture& p, bool forceKey, EncodedFrame& out) override {
    out.bytes.clear();
    out.key = false;
    if (!open_ || p.width != config_.width || p.height != config_.height) return false;
    vpx_image_t img;
    wrapVp8Image(img, p);
    if (vpx_codec_encode(&codec_, &img, pts_, frameDuration_, forceKey ? VPX_EFLAG_FORCE_KF : 0,
                         VPX_DL_REALTIME) != VPX_CODEC_OK)
      return false;
    // libvpx needs rising timestamps. The clock moves only when the picture was taken, and
    // configure() does not set it back.
    pts_ += frameDuration_;
    vpx_codec_iter_t iter = nullptr;
    // The iterator starts at null and libvpx advances it until no packet is left. Packets of other
    // kinds, such as statistics, are passed over. No frame packet at all leaves out.bytes empty,
    // which means the picture was skipped.
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&codec_, &iter)) {
      if (pkt->kind != VPX_CODEC_CX_FRAME_PKT) continue;
      const auto* bytes = static_cast<const uint8_t*>(pkt->data.frame.buf);
      out.bytes.insert(out.bytes.end(), bytes, bytes + pkt->data.frame.sz);
      out.key = out.key || (pkt->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
    }
    out.width = p.width;
    out.height = p.height;
    return true;
  }

 private:
  void close() {
    if (open_) vpx_codec_destroy(&codec_);
    open_ = false;
  }
  vpx_codec_ctx_t codec_{};
  vpx_codec_enc_cfg_t cfg_{};
  EncoderConfig config_;
  vpx_codec_pts_t pts_ = 0;
  unsigned long frameDuration_ = 3000;
  bool open_ = false;
};

class Vp8Decoder final : public VideoDecoder {
 public:
  // Passing no configuration leaves the defaults in force. On failure open_ stays false and
  // decode() returns -1.
  Vp8Decoder() { open_ = vpx_codec_dec_init(&codec_, vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK; }
  ~Vp8Decoder() override {
    if (open_) vpx_codec_destroy(&codec_);
  }

  int decode(const EncodedFrame& frame, Picture& out) override {
    if (!open_ || frame.bytes.empty()) return -1;
    if (vpx_codec_decode(&codec_, frame.bytes.data(), static_cast<unsigned>(frame.bytes.size()), nullptr, 0) !=
        VPX_CODEC_OK)
      return -1;
    vpx_codec_iter_t iter = nullptr;
    // One VP8 frame shows at most one picture, so a single call is enough. The image belongs to
    // the decoder and lasts only until the next decode, hence the copy below.
    vpx_image_t* img = vpx_codec_get_frame(&codec_, &iter);
    // A frame may only update references without being shown; that is no error.
    if (!img) return 0;
    const uint8_t* const planes[3] = {img->planes[0], img->planes[1], img->planes[2]};
    const int strides[3] = {img->stride[0], img->stride[1], img->stride[2]};
    // d_w and d_h are the visible size. The stored planes may be larger, as VP8 codes whole 16x16
    // blocks: 360 lines are held as 368.
    copyPlanes(out, static_cast<int>(img->d_w), static_cast<int>(img->d_h), planes, strides);
    return 1;
  }

 private:
  vpx_codec_ctx_t codec_{};
  bool open_ = false;
};

}  // namespace

std::unique_ptr<VideoEncoder> makeVp8Encoder() { return std::make_unique<Vp8Encoder>(); }
std::unique_ptr<VideoDecoder> makeVp8Decoder() { return std::make_unique<Vp8Decoder>(); }

}  // namespace vox::video
