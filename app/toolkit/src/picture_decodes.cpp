#include "toolkit/picture_decodes.h"

#include <cstdint>
#include <mutex>

#include "fnd/operation_queue.h"
#include "fnd/thread.h"

namespace toolkit {

namespace {

std::mutex& seamsMutex() {
  static std::mutex mutex;
  return mutex;
}

PictureDecoderSeams& currentSeams() {
  static PictureDecoderSeams seams = PictureDecoderSeams::defaults();
  return seams;
}

// Made once and never destroyed: a decode still running when the program
// ends is not waited for.
fnd::OperationQueue& decodeQueue() {
  static auto* queue = new fnd::OperationQueue("PictureDecodes", PictureDecodes::kWorkers);
  return *queue;
}

// The picture handed to the main loop, where `done` runs while the owner
// lives; the closure and what it holds are released there.
void deliver(ui::Image picture, std::weak_ptr<const void> owner, PictureDecodes::Done done) {
  fnd::MainThread::post([picture = std::move(picture), owner = std::move(owner), done = std::move(done)] {
    if (owner.expired()) return;
    if (done) done(picture);
  });
}

}  // namespace

PictureDecoderSeams PictureDecoderSeams::defaults() {
  PictureDecoderSeams seams;
  seams.decode = [](std::span<const uint8_t> bytes, const PictureFit& fit) {
    if (fit.width > 0 && fit.height > 0) {
      return ui::Image::decodeToFit(bytes, fit.width, fit.height,
                                    fit.maxSourcePixels > 0 ? fit.maxSourcePixels : INT64_MAX, fit.formats);
    }
    if (fit.maxSourcePixels > 0) {
      const auto claimed = ui::Image::pixelSizeOf(bytes);
      if (!claimed || int64_t{claimed->width} * claimed->height > fit.maxSourcePixels) return ui::Image();
    }
    return ui::Image::decode(bytes, fit.formats);
  };
  return seams;
}

void PictureDecodes::setSharedSeams(PictureDecoderSeams seams) {
  std::lock_guard lock(seamsMutex());
  currentSeams() = std::move(seams);
}

PictureDecoderSeams PictureDecodes::sharedSeams() {
  std::lock_guard lock(seamsMutex());
  return currentSeams();
}

ui::Image PictureDecodes::decodeHere(std::span<const uint8_t> bytes, const PictureFit& fit) {
  // The decoder is copied out: no lock is held while it runs.
  const PictureDecoderSeams seams = sharedSeams();
  if (bytes.empty() || !seams.decode) return {};
  return seams.decode(bytes, fit);
}

void PictureDecodes::decode(std::vector<uint8_t> bytes, const PictureFit& fit, std::weak_ptr<const void> owner,
                            Done done) {
  decodeQueue().add([bytes = std::move(bytes), fit, owner = std::move(owner), done = std::move(done)]() mutable {
    if (owner.expired()) return;  // gone before its turn: nothing is decoded
    ui::Image picture = decodeHere(bytes, fit);
    std::vector<uint8_t>().swap(bytes);
    deliver(std::move(picture), std::move(owner), std::move(done));
  });
}

void PictureDecodes::decodeFile(std::filesystem::path file, const PictureFit& fit, std::weak_ptr<const void> owner,
                                Done done) {
  decodeQueue().add([file = std::move(file), fit, owner = std::move(owner), done = std::move(done)]() mutable {
    if (owner.expired()) return;
    ui::Image picture;
    {
      const std::vector<uint8_t> bytes = ui::Image::fileBytes(file, fit.maxFileBytes);
      picture = decodeHere(bytes, fit);
    }
    deliver(std::move(picture), std::move(owner), std::move(done));
  });
}

size_t PictureDecodes::pending() { return decodeQueue().pending(); }

}  // namespace toolkit
