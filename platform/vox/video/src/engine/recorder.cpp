/*
 * Re-encodes pictures and writes them to a file. The encoder and file header are set up on opening
 * when the codec record gives a size, otherwise by the first picture written. That size then stays
 * fixed, and pictures of another size are scaled to it. The frame count grows as frames are
 * written and serves as the IVF timestamp; the destructor puts the total into the IVF header.
 */
#include "engine/recorder.h"

#include "engine/channel.h"
#include "engine/render.h"
#include "frame/y4m.h"

namespace vox::video {

namespace {

// Writes the lowest byte first: 0x0102 in 2 bytes becomes 02 01.
void putLe(std::ofstream& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void writeIvfHeader(std::ofstream& out, int w, int h, int fps, int frames) {
  out.write("DKIF", 4);
  putLe(out, 0, 2);   // version
  putLe(out, 32, 2);  // header size
  out.write("VP80", 4);
  putLe(out, static_cast<uint64_t>(w), 2);
  putLe(out, static_cast<uint64_t>(h), 2);
  putLe(out, static_cast<uint64_t>(fps), 4);  // time base: 1/fps
  putLe(out, 1, 4);
  putLe(out, static_cast<uint64_t>(frames), 4);
  putLe(out, 0, 4);
}

}  // namespace

std::unique_ptr<Recorder> Recorder::open(const std::string& path, const VoxVideo_CodecInst& codec, int& error) {
  CodecKind kind{};
  if (!videoCodecKind(codec.plName, kind)) {
    error = kVoxVideoErrCodecNotSupported;
    return nullptr;
  }
  if (codec.width > 4096 || codec.height > 4096) {
    error = kVoxVideoErrInvalidArgument;
    return nullptr;
  }
  std::unique_ptr<Recorder> r(new Recorder());
  r->file_.open(path, std::ios::binary | std::ios::trunc);
  if (!r->file_) {
    error = kVoxVideoErrInvalidArgument;
    return nullptr;
  }
  r->kind_ = kind;
  r->width_ = codec.width;
  r->height_ = codec.height;
  // A rate of zero or less falls back to a default, which keeps the IVF and Y4M frame rates above
  // zero.
  r->fps_ = codec.frameRate > 0 ? codec.frameRate : 30;
  r->kbps_ = codec.bitRate > 0 ? codec.bitRate : 300;
  if (r->width_ > 0 && r->height_ > 0 && !r->start(r->width_, r->height_)) {
    error = kVoxVideoErrCodecFailed;
    return nullptr;
  }
  return r;
}

bool Recorder::start(int width, int height) {
  width_ = width;
  height_ = height;
  encoder_ = createEncoder(kind_);
  EncoderConfig config{width, height, fps_, kbps_, 1400};
  // Failing before any header is written leaves the file empty, so write() can try start() again
  // with the next picture.
  if (!encoder_ || !encoder_->configure(config)) return false;
  if (kind_ == CodecKind::Vp8) writeIvfHeader(file_, width, height, fps_, 0);
  if (kind_ == CodecKind::I420) writeY4mHeader(file_, width, height, fps_);
  started_ = true;
  return true;
}

void Recorder::write(const Picture& picture) {
  if (!started_ && !start(picture.width, picture.height)) return;
  const Picture* input = &picture;
  if (picture.width != width_ || picture.height != height_) {
    scalePicture(picture, width_, height_, scaled_);
    input = &scaled_;
  }
  if (kind_ == CodecKind::I420) {
    writeY4mFrame(file_, *input);
    ++frames_;
    return;
  }
  // The count moves only when a frame reaches the file, so the flag stays true until the first one
  // has been written. Empty output is skipped and takes no timestamp.
  if (!encoder_->encode(*input, frames_ == 0, encoded_) || encoded_.bytes.empty()) return;
  if (kind_ == CodecKind::Vp8) {
    // An IVF frame header is a 4-byte size and an 8-byte timestamp. The timestamp is the frame's
    // index in 1/fps units, so playback is evenly spaced whatever the capture times were.
    putLe(file_, encoded_.bytes.size(), 4);
    putLe(file_, static_cast<uint64_t>(frames_), 8);
  }
  file_.write(reinterpret_cast<const char*>(encoded_.bytes.data()), static_cast<std::streamsize>(encoded_.bytes.size()));
  ++frames_;
}

Recorder::~Recorder() {
  if (started_ && kind_ == CodecKind::Vp8) {
    // The header has a fixed length of 32 bytes, so rewriting it with the final count leaves the
    // frames after it untouched.
    file_.seekp(0);
    writeIvfHeader(file_, width_, height_, fps_, frames_);
  }
}

}  // namespace vox::video
