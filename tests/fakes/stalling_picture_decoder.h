// The picture decoder seam with knobs: while stalled, every decode it is
// handed waits (a decoder that never answers) until released; otherwise, and
// once released, it is the program's own decoder. Installed for the
// fixture's life; it counts what it was handed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "fnd/clock.h"
#include "toolkit/picture_decodes.h"

namespace fakes {

class StallingPictureDecoder {
 public:
  // Installs itself as the shared decoder, not stalled.
  StallingPictureDecoder();
  // Releases every waiting decode and puts the program's decoder back.
  ~StallingPictureDecoder();
  StallingPictureDecoder(const StallingPictureDecoder&) = delete;
  StallingPictureDecoder& operator=(const StallingPictureDecoder&) = delete;

  // Any thread. From now on each decode waits until release().
  void stall();
  // Any thread. From now on each decode of `picture`, and only those, waits
  // until release().
  void stallOnly(std::vector<uint8_t> picture);
  // Any thread. Waiting decodes go on, and later ones do not wait.
  void release();

  // Decodes handed to it so far, and those waiting now.
  size_t handed() const;
  size_t waiting() const;
  // Real time: until at least n decodes wait (false when the limit passed).
  bool waitUntilWaiting(size_t n, fnd::Ms limit) const;

 private:
  struct State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stalled = false;
    // When not empty, the only picture that stalls.
    std::vector<uint8_t> only;
    size_t handed = 0;
    size_t waiting = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace fakes
