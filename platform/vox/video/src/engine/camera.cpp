/*
 * Lists the available cameras and opens one by its id. A camera either draws a numbered test
 * pattern or reads pictures from a Y4M file that starts over at its end. The list is built from
 * the user preference on each call, and openCamera looks ids up in that same list, so a file can
 * be opened only while the preference names it. Callers then pull pictures one at a time through
 * capture().
 */
#include "engine/camera.h"

#include <algorithm>
#include <filesystem>

#include "fnd/user_defaults.h"

namespace vox::video {

namespace {

constexpr const char* kSyntheticId = "synthetic:0";
constexpr const char* kSecondSyntheticId = "synthetic:1";
constexpr const char* kY4mPrefix = "y4m:";

// The moving pattern; frame numbers count from `first` and wrap within the
// 0x8000 numbers after it, so the two synthetic cameras never share one.
class SyntheticCamera final : public Camera {
 public:
  explicit SyntheticCamera(uint32_t first = 0) : first_(first) {}
  int width() const override { return 640; }
  int height() const override { return 480; }
  int fps() const override { return 30; }
  bool capture(Picture& out) override {
    if (out.width != width() || out.height != height()) out.resize(width(), height());
    // The remainder is taken before the addition: with first_ at 0x8000, the picture for n_ =
    // 0x8001 is stamped 0x8001 again.
    drawPattern(out, first_ + n_ % kSecondSyntheticFirstFrame);
    ++n_;
    return true;
  }

 private:
  uint32_t first_;
  uint32_t n_ = 0;
};

class Y4mCamera final : public Camera {
 public:
  bool open(const std::string& path) {
    path_ = path;
    return rewind();
  }
  int width() const override { return reader_.header().width; }
  int height() const override { return reader_.header().height; }
  int fps() const override {
    const Y4mHeader& h = reader_.header();
    // Integer division, so 30000/1001 gives 29. A zero denominator is taken as 1, and the result
    // is held between 1 and 60.
    return std::clamp(h.rateNum / std::max(1, h.rateDen), 1, 60);
  }
  bool capture(Picture& out) override {
    // The file is restarted once per call, so one without a readable picture gives false and not
    // an endless loop.
    if (reader_.next(out)) return true;
    // At the end (or a bad frame) the file starts again.
    return rewind() && reader_.next(out);
  }

 private:
  bool rewind() {
    // A fresh stream clears the end-of-file state, and the reader must parse the header again
    // before the first picture.
    file_ = std::ifstream(path_, std::ios::binary);
    return file_ && reader_.open(file_);
  }
  std::string path_;
  std::ifstream file_;
  Y4mReader reader_;
};

}  // namespace

std::vector<CameraInfo> listCameras() {
  std::vector<CameraInfo> out{{kSyntheticId, "Synthetic camera"}};
  if (auto paths = fnd::UserDefaults::standard().array("VoxVideoCameras")) {
    for (const fnd::Value& v : *paths) {
      const std::string* path = v.asString();
      // Entries that are not strings are ignored.
      if (!path) continue;
      if (*path == kSecondSyntheticId)
        out.push_back({kSecondSyntheticId, "Second synthetic camera"});
      else
        out.push_back({kY4mPrefix + *path, std::filesystem::path(*path).filename().string()});
    }
  }
  return out;
}

std::unique_ptr<Camera> openCamera(const std::string& uniqueId) {
  if (uniqueId == kSyntheticId) return std::make_unique<SyntheticCamera>();
  for (const CameraInfo& info : listCameras()) {
    if (info.uniqueId == uniqueId && uniqueId == kSecondSyntheticId)
      return std::make_unique<SyntheticCamera>(kSecondSyntheticFirstFrame);
    if (info.uniqueId != uniqueId || uniqueId.rfind(kY4mPrefix, 0) != 0) continue;
    auto camera = std::make_unique<Y4mCamera>();
    // Cuts off the four characters of "y4m:" to get the path. If the file does not open, the
    // search goes on and normally ends in null.
    if (camera->open(uniqueId.substr(4))) return camera;
  }
  return nullptr;
}

}  // namespace vox::video
