// Cameras: index 0 is the synthetic camera "synthetic:0" (the moving pattern
// with its frame number stamped in a corner); then one looping Y4M file per
// path in the preference "VoxVideoCameras" (unique id "y4m:<path>").
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "frame/picture.h"
#include "frame/y4m.h"

namespace vox::video {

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
