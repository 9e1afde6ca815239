// Pictures for the two-messenger test: a rectangle cut from a window PNG,
// the synthetic camera's frame its stamp names drawn again the way the
// program shows it (I420 to ARGB and scaled into the view's frame buffer as
// the engine delivers it, then drawn scaled to the view's bounds), PSNR
// between the two, and the same figure from ffmpeg's psnr filter.
#pragma once

#include <libyuv.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/picture.h"
#include "ui/graphics_context.h"
#include "ui/image.h"

namespace twopicture {

// Opaque pixels, memory B, G, R, A per pixel (the order ui::Image and the
// engine's frame buffer use).
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgra;
};

// The rectangle (x, y, width, height) of an image, in pixels; empty when it
// does not lie inside.
inline Pixels cut(const ui::Image& image, int x, int y, int width, int height) {
  Pixels out;
  if (!image || x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > image.pixelWidth() ||
      y + height > image.pixelHeight())
    return out;
  out.width = width;
  out.height = height;
  out.bgra.resize(static_cast<size_t>(width) * height * 4);
  const uint8_t* data = image.pixelData();
  for (int row = 0; row < height; ++row)
    std::copy_n(data + (static_cast<size_t>(y + row) * image.pixelWidth() + x) * 4, static_cast<size_t>(width) * 4,
                out.bgra.data() + static_cast<size_t>(row) * width * 4);
  return out;
}

// The picture flipped left to right (how a front camera's preview shows).
inline Pixels mirrored(const Pixels& picture) {
  Pixels out = picture;
  for (int row = 0; row < picture.height; ++row)
    for (int col = 0; col < picture.width; ++col)
      std::copy_n(picture.bgra.data() + (static_cast<size_t>(row) * picture.width + col) * 4, 4,
                  out.bgra.data() + (static_cast<size_t>(row) * picture.width + picture.width - 1 - col) * 4);
  return out;
}

// The frame number stamped along the picture's top edge, read from its luma.
inline int frameNumber(const Pixels& picture) {
  vox::video::Picture yuv(picture.width, picture.height);
  libyuv::ARGBToI420(picture.bgra.data(), picture.width * 4, yuv.y(), yuv.strideY(), yuv.u(), yuv.strideUV(), yuv.v(),
                     yuv.strideUV(), picture.width, picture.height);
  return vox::video::readFrameNumber(yuv);
}

// The synthetic camera's frame n (width x height) as the program shows it
// in a view of viewWidth x viewHeight points (one pixel a point): converted
// and scaled into a frame buffer of bufferWidth x bufferHeight, then drawn
// scaled to the view.
inline Pixels shownFrame(uint32_t n, int width, int height, int bufferWidth, int bufferHeight, int viewWidth,
                         int viewHeight) {
  vox::video::Picture frame(width, height);
  vox::video::drawPattern(frame, n);
  std::vector<uint8_t> full(static_cast<size_t>(width) * height * 4);
  libyuv::I420ToARGB(frame.y(), frame.strideY(), frame.u(), frame.strideUV(), frame.v(), frame.strideUV(), full.data(),
                     width * 4, width, height);
  std::vector<uint32_t> buffer(static_cast<size_t>(bufferWidth) * bufferHeight);
  libyuv::ARGBScale(full.data(), width * 4, width, height, reinterpret_cast<uint8_t*>(buffer.data()),
                    bufferWidth * 4, bufferWidth, bufferHeight, libyuv::kFilterBilinear);
  ui::ImageContext view(ui::Size{static_cast<double>(viewWidth), static_cast<double>(viewHeight)});
  view.context().drawImage(ui::Image::fromPixels(bufferWidth, bufferHeight, std::move(buffer)),
                           ui::Rect(0, 0, viewWidth, viewHeight));
  return cut(view.makeImage(), 0, 0, viewWidth, viewHeight);
}

// PSNR over the red, green and blue samples (dB); 0 when the sizes differ,
// 99 for equal pictures.
inline double psnr(const Pixels& a, const Pixels& b) {
  if (a.width != b.width || a.height != b.height || a.bgra.empty() || a.bgra.size() != b.bgra.size()) return 0;
  double sum = 0;
  size_t count = 0;
  for (size_t i = 0; i < a.bgra.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = static_cast<double>(a.bgra[i]) - b.bgra[i];
    sum += d * d;
    ++count;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(count) / sum);
}

// Writes the picture as a binary PPM (what ffmpeg reads without a decoder
// of ours in between).
inline bool writePpm(const Pixels& picture, const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  out << "P6\n" << picture.width << ' ' << picture.height << "\n255\n";
  for (size_t i = 0; i + 3 < picture.bgra.size(); i += 4) {
    const char rgb[3] = {static_cast<char>(picture.bgra[i + 2]), static_cast<char>(picture.bgra[i + 1]),
                         static_cast<char>(picture.bgra[i])};
    out.write(rgb, 3);
  }
  return static_cast<bool>(out);
}

// ffmpeg's psnr filter's average over the two pictures (dB); NaN when
// ffmpeg gives no figure.
inline double ffmpegPsnr(const Pixels& a, const Pixels& b, const std::filesystem::path& folder) {
  const std::filesystem::path fa = folder / "psnr-a.ppm", fb = folder / "psnr-b.ppm", log = folder / "psnr.log";
  if (!writePpm(a, fa) || !writePpm(b, fb)) return std::nan("");
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel info -i '" + fa.string() + "' -i '" +
                              fb.string() + "' -lavfi psnr -f null - >'" + log.string() + "' 2>&1";
  if (std::system(command.c_str()) != 0) return std::nan("");
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    const size_t at = line.find(" average:");
    if (line.find("PSNR") == std::string::npos || at == std::string::npos) continue;
    const std::string figure = line.substr(at + 9, line.find(' ', at + 9) - at - 9);
    if (figure == "inf") return 99;
    return std::atof(figure.c_str());
  }
  return std::nan("");
}

}  // namespace twopicture
