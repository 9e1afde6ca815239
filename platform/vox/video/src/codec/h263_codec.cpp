// H.263 through libavcodec: the five standard sizes only, a GOB header about
// every maxPayload bytes so packets can start at GOBs.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <mutex>

#include "codec/video_codec.h"

namespace vox::video {

namespace {

// The libavutil log level is global to the process, so one call serves all codecs here, and
// call_once covers codecs being built on several threads at once.
void quietAvLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Holds one libavcodec context plus a frame and a packet that are reused for each picture. A null
// ctx_ means not configured, and encode() then refuses.
class H263Encoder final : public VideoEncoder {
 public:
  H263Encoder() { quietAvLog(); }
  ~H263Encoder() override { close(); }

  bool configure(const EncoderConfig& c) override {
    // Dropping the old context first makes a second configure() a full restart. On the first call
    // the pointers are null, which the free functions accept.
    close();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H263);
    if (!codec) return false;
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !packet_) return false;
    ctx_->width = c.width;
    ctx_->height = c.height;
    // One tick is one frame, which is why encode() raises the pts by 1 per picture. A rate of 0 is
    // taken as 1 so the denominator is never zero.
    ctx_->time_base = {1, std::max(1, c.fps)};
    ctx_->framerate = {std::max(1, c.fps), 1};
    ctx_->pix_fmt = AV_PIX_FMT_YUV420P;
    // Widened to 64 bits before the multiplication, so a large kbps value cannot overflow an int.
    ctx_->bit_rate = static_cast<int64_t>(c.bitrateKbps) * 1000;
    ctx_->rc_max_rate = 0;
    // At most ten seconds between intra pictures: 300 frames at 30 fps.
    ctx_->gop_size = c.fps * 10;
    // B-frames would need later pictures before they could be coded, which adds delay.
    ctx_->max_b_frames = 0;
    ctx_->thread_count = 1;
    // Sets the payload size at which the encoder starts a new GOB: 1200 gives 1160, and anything
    // below 240 ends at the floor of 200. The child search lets the option be found among the
    // codec's private ones too.
    av_opt_set_int(ctx_, "ps", std::max(200, c.maxPayload - 40), AV_OPT_SEARCH_CHILDREN);
    // Sizes outside the standard H.263 ones are refused here, and close() then leaves ctx_ null.
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
      close();
      return false;
    }
    config_ = c;
    return true;
  }

  void setBitrate(int kbps) override {
    if (ctx_) ctx_->bit_rate = static_cast<int64_t>(kbps) * 1000;
  }

  bool encode(const Picture& p, bool forceKey, EncodedFrame& out) override {
    out.bytes.clear();
    out.key = false;
    if (!ctx_ || p.width != config_.width || p.height != config_.height) return false;
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = p.width;
    frame_->height = p.height;
    // The frame only borrows the picture's pixels. AVFrame has no const pointers, hence the casts,
    // but the encoder does not write to its input. With no reference-counted buffer attached,
    // libavcodec copies what it needs to keep.
    frame_->data[0] = const_cast<uint8_t*>(p.y());
    frame_->data[1] = const_cast<uint8_t*>(p.u());
    frame_->data[2] = const_cast<uint8_t*>(p.v());
    frame_->linesize[0] = p.strideY();
    frame_->linesize[1] = frame_->linesize[2] = p.strideUV();
    // Timestamps must rise from picture to picture; the counter is not reset by configure().
    frame_->pts = pts_++;
    // NONE leaves the choice of picture type to the encoder.
    frame_->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(ctx_, frame_) < 0) return false;
    // Drains whatever the encoder has ready. If it gives nothing, out.bytes stays empty and the
    // call still succeeds.
    while (avcodec_receive_packet(ctx_, packet_) == 0) {
      out.bytes.insert(out.bytes.end(), packet_->data, packet_->data + packet_->size);
      out.key = out.key || (packet_->flags & AV_PKT_FLAG_KEY) != 0;
      av_packet_unref(packet_);
    }
    out.width = p.width;
    out.height = p.height;
    return true;
  }

 private:
  // The free functions take the pointer's address and set it to null, so calling this twice does
  // no harm.
  void close() {
    avcodec_free_context(&ctx_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  EncoderConfig config_;
  int64_t pts_ = 0;
};

class H263Decoder final : public VideoDecoder {
 public:
  H263Decoder() {
    quietAvLog();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H263);
    if (!codec) return;
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (ctx_) ctx_->thread_count = 1;
    // Freeing the context also nulls ctx_, the one sign decode() checks. The frame and packet, if
    // allocated, stay until the destructor.
    if (!ctx_ || !frame_ || !packet_ || avcodec_open2(ctx_, codec, nullptr) < 0) avcodec_free_context(&ctx_);
  }
  ~H263Decoder() override {
    avcodec_free_context(&ctx_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }

  int decode(const EncodedFrame& frame, Picture& out) override {
    if (!ctx_ || frame.bytes.empty()) return -1;
    // The decoder reads a little past the end of its input.
    buffer_.assign(frame.bytes.begin(), frame.bytes.end());
    buffer_.resize(frame.bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet_->data = buffer_.data();
    // The size counts the coded bytes only; the zero padding after them is not part of the frame.
    packet_->size = static_cast<int>(frame.bytes.size());
    const int sent = avcodec_send_packet(ctx_, packet_);
    // The packet borrowed buffer_, which the next call may reallocate, so its pointer is cleared
    // at once, on failure as well.
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0) return -1;
    int got = 0;
    // If more than one picture comes out, the last one is left in out.
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
      // copyPlanes is given three planes in 4:2:0 layout, so a picture in another format is
      // dropped and does not count as a result.
      if (frame_->format == AV_PIX_FMT_YUV420P && frame_->width > 0 && frame_->height > 0) {
        const uint8_t* const planes[3] = {frame_->data[0], frame_->data[1], frame_->data[2]};
        const int strides[3] = {frame_->linesize[0], frame_->linesize[1], frame_->linesize[2]};
        copyPlanes(out, frame_->width, frame_->height, planes, strides);
        got = 1;
      }
      av_frame_unref(frame_);
    }
    return got;
  }

 private:
  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<uint8_t> buffer_;
};

}  // namespace

std::unique_ptr<VideoEncoder> makeH263Encoder() { return std::make_unique<H263Encoder>(); }
std::unique_ptr<VideoDecoder> makeH263Decoder() { return std::make_unique<H263Decoder>(); }

}  // namespace vox::video
