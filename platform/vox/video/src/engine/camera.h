// Cameras: index 0 is the synthetic camera "synthetic:0" (the moving pattern
// with its frame number stamped in a corner); then one per entry of the
// preference "VoxVideoCameras": the entry "synthetic:1" is a second synthetic
// camera (its stamps from kSecondSyntheticFirstFrame on, so a picture tells
// which camera took it), any other entry the path of a looping Y4M file
// (unique id "y4m:<path>").
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frame/picture.h"
#include "frame/y4m.h"

namespace vox::video {

// The second synthetic camera's first frame number; the first camera's
// numbers stay below it.
inline constexpr uint32_t kSecondSyntheticFirstFrame = 0x8000;

struct CameraInfo {
  std::string uniqueId;
  std::string name;
};
std::vector<CameraInfo> listCameras();

class Camera {
 public:
  virtual ~Camera() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
  virtual int fps() const = 0;
  // The next picture; false when the camera gives none.
  virtual bool capture(Picture& out) = 0;
};

// Opens a camera by unique id; null when there is none or it cannot open.
std::unique_ptr<Camera> openCamera(const std::string& uniqueId);

}  // namespace vox::video
