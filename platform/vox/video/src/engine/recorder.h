// Recording: pictures re-encoded with a codec record and written in the
// codec's plain file form: VP8 ("LSVX") in IVF, H.264 as an Annex B stream,
// H.263 as its raw stream, I420 as Y4M.
#pragma once

#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "codec/video_codec.h"
#include "frame/picture.h"
#include "vox/video_engine.h"

namespace vox::video {

class Recorder {
 public:
  // Opens the file for the codec (size 0 takes the first picture's size).
  // Null with the error set when the codec or the file is refused.
  static std::unique_ptr<Recorder> open(const std::string& path, const VoxVideo_CodecInst& codec, int& error);
  ~Recorder();

  void write(const Picture& picture);
  int frames() const { return frames_; }

 private:
  Recorder() = default;
  bool start(int width, int height);

  std::ofstream file_;
  CodecKind kind_ = CodecKind::I420;
  int width_ = 0;
  int height_ = 0;
  int fps_ = 30;
  int kbps_ = 300;
  bool started_ = false;
  std::unique_ptr<VideoEncoder> encoder_;
  Picture scaled_;
  EncodedFrame encoded_;
  int frames_ = 0;
};

}  // namespace vox::video
