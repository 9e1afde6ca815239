// Pictures from outside are decoded away from the window's thread. A path
// that receives a picture (a photo's file, a site icon's bytes) hands it to
// PictureDecodes, shows its placeholder at once, and gets the picture back
// on the main loop when it is decoded; the result is dropped when what asked
// for it has gone. A path already on a worker thread decodes there through
// decodeHere. Every decode goes through the one decoder seam, which the
// program installs in its real form (the picture decoder behind
// ui::Image::decodeToFit) and a test may replace (one that stalls).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ui/image.h"

namespace toolkit {

// How a picture is decoded: scaled down to fit width x height (0 x 0: at
// its own size), refused when its header claims more than maxSourcePixels
// (0: more than the decoder's own cap), and only in the formats listed. A
// picture file of more than maxFileBytes is refused unread.
struct PictureFit {
  int width = 0;
  int height = 0;
  int64_t maxSourcePixels = 0;
  ui::ImageFormats formats = ui::ImageFormats::all();
  uint64_t maxFileBytes = ui::Image::kMostPictureBytes;
};

struct PictureDecoderSeams {
  // Decodes one picture; null when it is refused. Called on the decode
  // queue's worker threads (and by decodeHere's callers), several at once.
  std::function<ui::Image(std::span<const uint8_t> bytes, const PictureFit& fit)> decode;
  // The picture decoder: ui::Image::decodeToFit.
  static PictureDecoderSeams defaults();
};

class PictureDecodes {
 public:
  // The decoder every path uses; any thread. Set before pictures arrive (a
  // decode under way keeps the one it started with).
  static void setSharedSeams(PictureDecoderSeams seams);
  static PictureDecoderSeams sharedSeams();

  // Decodes on the calling thread, through the same decoder; for paths that
  // already run on a worker (on the window's thread the window waits for
  // it, as a stored picture read back there on a memory miss still does).
  static ui::Image decodeHere(std::span<const uint8_t> bytes, const PictureFit& fit);

  // Any thread. Decodes on a worker, then calls `done` with the picture
  // (null when refused) on the main loop, only while `owner` still lives;
  // a result whose owner has gone is dropped, its picture with it. `done`
  // holds its owner weakly: it may be released on a worker.
  // `source` names where the picture came from (a sender, a site): see
  // kMostPerSource. An empty one stands for the picture alone.
  using Done = std::function<void(const ui::Image&)>;
  static void decode(std::vector<uint8_t> bytes, const PictureFit& fit, std::weak_ptr<const void> owner, Done done,
                     std::string source = {});
  // The same for a picture in a file, which is read on the worker too (a
  // missing or unreadable file gives null).
  static void decodeFile(std::filesystem::path file, const PictureFit& fit, std::weak_ptr<const void> owner,
                         Done done, std::string source = {});

  // Decodes queued or under way (for tests that wait them out).
  static size_t pending();

  // How many decodes start at once: a decode takes one of kWorkers places
  // as it starts. One still running after kShare on the program's clock
  // (as the main loop serves it) moves aside, to one of kMostAside places
  // of its own, and the next picture takes its place: pictures that run to
  // their limits hold no more than kMostAside places beside the kWorkers,
  // and the next pictures do not wait for them. With every place aside
  // taken, a decode keeps its place to its end. The window holds none.
  //
  // One source's pictures run no more than kMostPerSource at once, which
  // leaves a place for another source's picture however long its own take;
  // and of the pictures waiting, those of the source with the fewest
  // running go first (in the order they came among equals).
  static constexpr int kWorkers = 2;
  static constexpr int kMostAside = 4;
  static constexpr int kMostPerSource = kWorkers + kMostAside - 1;
  static constexpr std::chrono::milliseconds kShare{1000};
};

}  // namespace toolkit
