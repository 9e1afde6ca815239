// WAV-file devices: capture plays a file once (then silence), render
// writes a 16 kHz stereo file whose header is finished when it closes.
#pragma once

#include <memory>
#include <string>

#include "core/audio_device.h"

namespace vox::core {

std::unique_ptr<CaptureDevice> openWavCapture(const std::string& path);
std::unique_ptr<RenderDevice> openWavRender(const std::string& path);

}  // namespace vox::core
