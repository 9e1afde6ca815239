#include "toolkit/picture_decodes.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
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

// The workers that decode, in two lanes. A decode takes one of kWorkers
// places when it starts; one that has run its share (kShare) without
// ending is moved aside, to one of kMostAside places of its own, and its
// place goes to the next picture: pictures that run to their limits (a
// slow decode, a decoder that stalls) hold at most kMostAside places
// beside the kWorkers, and the next picture does not wait for them. When
// every place aside is taken, a decode past its share keeps its place. A
// decode is never stopped or started again here: its limits are the
// decoder's. One source's pictures run no more than kMostPerSource at
// once, so a place is always left for another source's picture, and a
// waiting picture of the source with the fewest running starts first: a
// sender whose pictures all run to their limits holds no one else's.
// Pictures of no source each stand alone. Threads are made as places are
// first needed and kept; the lanes are made once and never destroyed, so
// a decode still running when the program ends is not waited for. The
// shares are served by one timer on the main loop, armed for the earliest
// share to come while decodes are in place: a picture decoded well within
// its share does not wake the main loop to set a timer of its own.
class DecodeLanes {
 public:
  void add(std::function<void()> job, std::string source) {
    size_t wake = 0;
    {
      std::lock_guard lock(mutex_);
      queued_[std::move(source)].push_back(Queued{++lastOrder_, std::move(job)});
      ++queuedCount_;
      wake = offerPlacesLocked();
    }
    // Woken once the mutex is free: a thread woken under it would find it
    // held and sleep once more.
    wakeThreads(wake);
  }

  size_t pending() const {
    std::lock_guard lock(mutex_);
    return queuedCount_ + inPlace_.size() + aside_.size();
  }

 private:
  static constexpr size_t kPlaces = PictureDecodes::kWorkers;
  static constexpr size_t kPlacesAside = PictureDecodes::kMostAside;
  static constexpr size_t kMostPerSource = PictureDecodes::kMostPerSource;

  // A picture waiting, with the order it came in.
  struct Queued {
    uint64_t order = 0;
    std::function<void()> job;
  };
  using Queues = std::map<std::string, std::deque<Queued>>;

  size_t freePlaces() const { return kPlaces - inPlace_.size(); }

  // Under the mutex: the decodes of `source` running now (none counted for
  // a picture of no source).
  size_t runningOf(const std::string& source) const {
    if (source.empty()) return 0;
    const auto found = running_.find(source);
    return found == running_.end() ? 0 : found->second;
  }

  // Under the mutex: the queue whose first picture is to start next, when
  // one may start: of the sources below their most, the one with the
  // fewest running; among equals, the picture that came first. A look at
  // each source waiting, not at each picture.
  Queues::iterator nextLocked() {
    auto next = queued_.end();
    size_t fewest = 0;
    for (auto queue = queued_.begin(); queue != queued_.end(); ++queue) {
      const size_t running = runningOf(queue->first);
      if (running >= kMostPerSource) continue;
      if (next == queued_.end() || running < fewest ||
          (running == fewest && queue->second.front().order < next->second.front().order)) {
        next = queue;
        fewest = running;
      }
    }
    return next;
  }

  // Under the mutex: how many of the queued pictures may start now, each
  // source's below its most.
  size_t startableLocked() const {
    size_t startable = 0;
    for (const auto& [source, queue] : queued_) {
      if (startable >= freePlaces()) break;
      const size_t running = runningOf(source);
      if (running < kMostPerSource) startable += source.empty() ? queue.size() : std::min(queue.size(), kMostPerSource - running);
    }
    return std::min(startable, freePlaces());
  }

  // Under the mutex: each queued picture a free place can take has a
  // thread to take it. Returns how many waiting threads are to be woken
  // for them (wakeThreads): one each, not every thread, which would only
  // find the pictures taken and sleep again.
  size_t offerPlacesLocked() {
    const size_t startable = startableLocked();
    if (startable == 0) return 0;
    for (size_t idle = threads_ - inPlace_.size() - aside_.size();
         idle < startable && threads_ < kPlaces + kPlacesAside; ++idle) {
      // A thread that cannot be made now is made when a later picture comes.
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        break;
      }
      ++threads_;
    }
    return startable;
  }

  void wakeThreads(size_t count) {
    for (size_t i = 0; i < count; ++i) changed_.notify_one();
  }

  // A decode in one of the kWorkers places: the number it was given as it
  // started, and when it started on the program's clock. Once its share is
  // past it has moved aside or, with no place aside free, keeps its place.
  struct Place {
    uint64_t id = 0;
    int64_t startedMs = 0;
    bool sharePast = false;
  };

  // Under the mutex: the time until the earliest share to come of the
  // decodes in place, when the share timer is to be armed for it: a decode
  // in place has its share to come, and no timer armed fires by then (one
  // armed on another clock, or due a share ago and not fired, is taken for
  // none).
  std::optional<fnd::Ms> armShareLocked() {
    std::optional<int64_t> earliest;
    for (const Place& place : inPlace_)
      if (!place.sharePast) earliest = std::min(earliest.value_or(place.startedMs), place.startedMs);
    if (!earliest) return std::nullopt;
    const int64_t due = *earliest + PictureDecodes::kShare.count(), now = fnd::Clock::monotonicMs();
    if (shareArmed_ && shareDueMs_ <= due && shareDueMs_ + PictureDecodes::kShare.count() >= now) return std::nullopt;
    shareArmed_ = true;
    shareDueMs_ = due;
    return fnd::Ms(std::max<int64_t>(0, due - now));
  }

  void armShare(std::optional<fnd::Ms> after) {
    if (after) fnd::RunLoop::main().performAfter(*after, [this] { sharesDue(); });
  }

  // On the main loop, at the earliest share: each decode in place whose
  // share is past moves aside while a place aside is free; the timer is
  // armed again for the next share to come.
  void sharesDue() {
    std::optional<fnd::Ms> next;
    size_t wake = 0;
    {
      std::lock_guard lock(mutex_);
      shareArmed_ = false;
      const int64_t now = fnd::Clock::monotonicMs();
      for (auto place = inPlace_.begin(); place != inPlace_.end();) {
        if (place->sharePast || now - place->startedMs < PictureDecodes::kShare.count()) {
          ++place;
        } else if (aside_.size() < kPlacesAside) {
          aside_.push_back(place->id);
          place = inPlace_.erase(place);
        } else {
          place->sharePast = true;
          ++place;
        }
      }
      wake = offerPlacesLocked();
      next = armShareLocked();
    }
    wakeThreads(wake);
    armShare(next);
  }

  void serve() {
    fnd::Thread::setCurrentName("PictureDecodes");
    // A picture handed over does not take the processor from the window's
    // thread that handed it: the window finishes its turn first.
    fnd::Thread::setCurrentBackground();
    std::unique_lock lock(mutex_);
    for (;;) {
      auto next = queued_.end();
      changed_.wait(lock, [&] { return freePlaces() > 0 && (next = nextLocked()) != queued_.end(); });
      std::function<void()> job = std::move(next->second.front().job);
      const std::string source = next->first;
      next->second.pop_front();
      if (next->second.empty()) queued_.erase(next);
      --queuedCount_;
      if (!source.empty()) ++running_[source];
      const uint64_t id = ++lastId_;
      // The share is on the program's clock, served by the main loop.
      inPlace_.push_back(Place{id, fnd::Clock::monotonicMs()});
      const auto arm = armShareLocked();
      lock.unlock();
      armShare(arm);
      run(job);
      job = nullptr;  // what it holds is let go outside the lock
      lock.lock();
      if (std::erase(aside_, id) == 0) std::erase_if(inPlace_, [id](const Place& place) { return place.id == id; });
      if (const auto found = running_.find(source); found != running_.end() && --found->second == 0)
        running_.erase(found);
      // This thread takes the next picture itself; the others are woken
      // for the rest.
      const size_t wake = offerPlacesLocked();
      if (wake > 1) {
        lock.unlock();
        wakeThreads(wake - 1);
        lock.lock();
      }
    }
  }

  // A failure past the decode (handing its picture back) must not take its
  // thread down.
  static void run(const std::function<void()>& job) {
    try {
      job();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "PictureDecodes: a decode failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "PictureDecodes: a decode failed\n");
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // The pictures waiting, by source ("" for those of none, each its own).
  Queues queued_;
  size_t queuedCount_ = 0;
  uint64_t lastOrder_ = 0;
  // The decodes running now of each source that has any.
  std::map<std::string, size_t> running_;
  // The decodes running in one of the kWorkers places, and those moved
  // aside, by the number each was given as it started.
  std::vector<Place> inPlace_;
  std::vector<uint64_t> aside_;
  // Whether the share timer is set to fire, and when.
  bool shareArmed_ = false;
  int64_t shareDueMs_ = 0;
  size_t threads_ = 0;
  uint64_t lastId_ = 0;
};

DecodeLanes& decodeLanes() {
  static auto* lanes = new DecodeLanes;
  return *lanes;
}

// The picture `decode` makes, or none when it fails in any way (memory it
// could not take included): every decode ends in a picture or a refusal.
template <class Decode>
ui::Image pictureOrRefusal(Decode&& decode) {
  try {
    return decode();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "PictureDecodes: a decode failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "PictureDecodes: a decode failed\n");
  }
  return {};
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
                            Done done, std::string source) {
  decodeLanes().add([bytes = std::move(bytes), fit, owner = std::move(owner), done = std::move(done)]() mutable {
    if (owner.expired()) return;  // gone before its turn: nothing is decoded
    ui::Image picture = pictureOrRefusal([&] { return decodeHere(bytes, fit); });
    std::vector<uint8_t>().swap(bytes);
    deliver(std::move(picture), std::move(owner), std::move(done));
  }, std::move(source));
}

void PictureDecodes::decodeFile(std::filesystem::path file, const PictureFit& fit, std::weak_ptr<const void> owner,
                                Done done, std::string source) {
  decodeLanes().add([file = std::move(file), fit, owner = std::move(owner), done = std::move(done)]() mutable {
    if (owner.expired()) return;
    ui::Image picture = pictureOrRefusal([&] { return decodeHere(ui::Image::fileBytes(file, fit.maxFileBytes), fit); });
    deliver(std::move(picture), std::move(owner), std::move(done));
  }, std::move(source));
}

size_t PictureDecodes::pending() { return decodeLanes().pending(); }

}  // namespace toolkit
