// H.264 constrained baseline through libopenh264: real-time rate control,
// one slice per picture (or slices cut to fit a payload size), IDR on
// request; Annex B in and out.
#include <wels/codec_api.h>

#include <algorithm>

#include "codec/video_codec.h"

namespace vox::video {

namespace {

// Wraps one openh264 encoder. enc_ is non-null only after configure() has succeeded, and the other
// methods test it before use.
class H264Encoder final : public VideoEncoder {
 public:
  ~H264Encoder() override { close(); }

  bool configure(const EncoderConfig& c) override {
    close();
    if (WelsCreateSVCEncoder(&enc_) != 0 || !enc_) return false;
    // SetOption takes the address of the value, so the level needs a variable of its own.
    int quiet = WELS_LOG_QUIET;
    enc_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt param;
    // Fills in the many fields not set below, so it has to come before the assignments.
    enc_->GetDefaultParams(&param);
    param.iUsageType = CAMERA_VIDEO_REAL_TIME;
    param.iPicWidth = c.width;
    param.iPicHeight = c.height;
    // openh264 counts in bits per second: 1000 kbps becomes 1000000.
    param.iTargetBitrate = c.bitrateKbps * 1000;
    param.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    param.iRCMode = RC_BITRATE_MODE;
    param.fMaxFrameRate = static_cast<float>(c.fps);
    // Rate control may not drop pictures to hold the rate; it has to coarsen them instead.
    param.bEnableFrameSkip = false;
    // An intra picture at least every ten seconds: 300 frames at 30 fps.
    param.uiIntraPeriod = static_cast<unsigned>(c.fps * 10);
    // The parameter sets keep the same ids from one IDR to the next.
    param.eSpsPpsIdStrategy = CONSTANT_ID;
    param.iMultipleThreadIdc = 1;
    param.iSpatialLayerNum = 1;
    param.iTemporalLayerNum = 1;
    // With a single spatial layer, its size, frame rate and bitrate repeat those of the whole
    // stream.
    SSpatialLayerConfig& layer = param.sSpatialLayers[0];
    layer.iVideoWidth = c.width;
    layer.iVideoHeight = c.height;
    layer.fFrameRate = static_cast<float>(c.fps);
    layer.iSpatialBitrate = param.iTargetBitrate;
    layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    layer.uiProfileIdc = PRO_BASELINE;
    if (c.nalUnitsFitPayload) {
      // Each slice closes before it outgrows the payload, so every NAL unit
      // goes in one packet whole.
      layer.sSliceArgument.uiSliceMode = SM_SIZELIMITED_SLICE;
      layer.sSliceArgument.uiSliceSizeConstraint = static_cast<unsigned>(c.maxPayload);
      // The NAL limit is kept equal to the slice limit, so both describe the same packet size.
      param.uiMaxNalSize = static_cast<unsigned>(c.maxPayload);
    } else {
      layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    }
    // After a failed start close() resets enc_, so encode() refuses until a later configure()
    // succeeds.
    if (enc_->InitializeExt(&param) != 0) {
      close();
      return false;
    }
    int format = videoFormatI420;
    enc_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    config_ = c;
    return true;
  }

  // Does nothing before configure(), which brings its own rate. The new target is given for all
  // layers together, in bits per second.
  void setBitrate(int kbps) override {
    if (!enc_) return;
    SBitrateInfo info{};
    info.iLayer = SPATIAL_LAYER_ALL;
    info.iBitrate = kbps * 1000;
    enc_->SetOption(ENCODER_OPTION_BITRATE, &info);
  }

  bool encode(const Picture& p, bool forceKey, EncodedFrame& out) override {
    out.bytes.clear();
    out.key = false;
    if (!enc_ || p.width != config_.width || p.height != config_.height) return false;
    // Has to be asked before EncodeFrame so that this very picture becomes the IDR.
    if (forceKey) enc_->ForceIntraFrame(true);
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = p.width;
    pic.iPicHeight = p.height;
    pic.iStride[0] = p.strideY();
    pic.iStride[1] = pic.iStride[2] = p.strideUV();
    // The source picture only points at p's planes; the casts are there because the library's
    // struct has no const pointers.
    pic.pData[0] = const_cast<uint8_t*>(p.y());
    pic.pData[1] = const_cast<uint8_t*>(p.u());
    pic.pData[2] = const_cast<uint8_t*>(p.v());
    // Dividing by 90 turns 90 kHz ticks into the milliseconds openh264 works in: 9000 gives 100.
    pic.uiTimeStamp = static_cast<long long>(p.captureTimestamp / 90);
    SFrameBSInfo info{};
    if (enc_->EncodeFrame(&pic, &info) != cmResultSuccess) return false;
    // A skipped picture is a success with empty bytes; the width and height in out are left as
    // they were.
    if (info.eFrameType == videoFrameTypeSkip) return true;
    // The NAL units of a layer lie back to back in pBsBuf, start codes included, so the sum of
    // their lengths is the span to copy: units of 12, 5 and 800 bytes give 817. Keeping the layer
    // order puts parameter sets ahead of the slices that need them.
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      size_t size = 0;
      for (int n = 0; n < layer.iNalCount; ++n) size += static_cast<size_t>(layer.pNalLengthInByte[n]);
      out.bytes.insert(out.bytes.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    out.key = info.eFrameType == videoFrameTypeIDR;
    out.width = p.width;
    out.height = p.height;
    return true;
  }

 private:
  // Uninitialize has to come before the encoder is destroyed. Clearing enc_ lets both configure()
  // and the destructor call this freely.
  void close() {
    if (enc_) {
      enc_->Uninitialize();
      WelsDestroySVCEncoder(enc_);
    }
    enc_ = nullptr;
  }
  ISVCEncoder* enc_ = nullptr;
  EncoderConfig config_;
};

// The decoder is set up once in the constructor. If any step fails dec_ is null, and each decode()
// then returns -1.
class H264Decoder final : public VideoDecoder {
 public:
  H264Decoder() {
    if (WelsCreateDecoder(&dec_) != 0 || !dec_) {
      dec_ = nullptr;
      return;
    }
    int quiet = WELS_LOG_QUIET;
    dec_->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam param{};
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    // With concealment off, damaged data is reported as an error and not painted over with guessed
    // picture content.
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    if (dec_->Initialize(&param) != 0) {
      WelsDestroyDecoder(dec_);
      dec_ = nullptr;
    }
  }
  ~H264Decoder() override {
    if (dec_) {
      dec_->Uninitialize();
      WelsDestroyDecoder(dec_);
    }
  }

  int decode(const EncodedFrame& frame, Picture& out) override {
    if (!dec_ || frame.bytes.empty()) return -1;
    // The decoder fills these with pointers into its own memory. They hold only until the next
    // decode call, so the picture is copied out before returning.
    uint8_t* planes[3] = {};
    SBufferInfo info{};
    const DECODING_STATE state =
        dec_->DecodeFrameNoDelay(frame.bytes.data(), static_cast<int>(frame.bytes.size()), planes, &info);
    if (state != dsErrorFree) return -1;
    // A frame can be valid and still yield no picture, for example when it carries only parameter
    // sets.
    if (info.iBufferStatus != 1) return 0;
    const uint8_t* const src[3] = {planes[0], planes[1], planes[2]};
    // The library reports two strides, luma and chroma; U and V share the second.
    const int strides[3] = {info.UsrData.sSystemBuffer.iStride[0], info.UsrData.sSystemBuffer.iStride[1],
                            info.UsrData.sSystemBuffer.iStride[1]};
    copyPlanes(out, info.UsrData.sSystemBuffer.iWidth, info.UsrData.sSystemBuffer.iHeight, src, strides);
    return 1;
  }

 private:
  ISVCDecoder* dec_ = nullptr;
};

}  // namespace

std::unique_ptr<VideoEncoder> makeH264Encoder() { return std::make_unique<H264Encoder>(); }
std::unique_ptr<VideoDecoder> makeH264Decoder() { return std::make_unique<H264Decoder>(); }

}  // namespace vox::video
