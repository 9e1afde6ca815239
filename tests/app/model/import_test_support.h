// Contact sources for the import tests: a source of messenger identities with
// knobs (identities, changed identities, a gate that holds the import inside
// the source) and counters (full listings, information asked), in a plain
// and an asynchronous flavour.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "model/vl_contact_data_source.h"
#include "model/vl_contact_info.h"
#include "model/vl_identity_im_networks.h"

namespace model::testing {

// Feeds an import with messenger identities set by the test, and lets the test hold the import and
// watch it. A full listing counts itself, signals `entered`, waits at `gate` and only then copies
// the list, so a test closes the gate first, starts the import, waits for the signal, acts, and
// opens the gate. The mutex covers the lists; `options` and `onInformation` are read without it
// and belong before the start of the import. The asynchronous flavour adds only the delegate
// pointer.
template <class Base>
class FakeSource : public Base {
 public:
  explicit FakeSource(std::string title) : title_(std::move(title)) {}

  std::string title() const override { return title_; }
  std::string identityClass() const override { return "VLIdentityKIM"; }
  unsigned importOptions() const override { return options; }

  std::vector<VLIdentityPtr> allUniqueIdentities() override {
    ++listings;
    entered.notify();
    gate.pass();
    // Locked only after the gate, so a test can still call the setters while a listing is held;
    // the import then gets the list as it stands when the gate opens.
    std::lock_guard lock(mutex_);
    return identities_;
  }
  int64_t numberOfUniqueIdentities() override {
    std::lock_guard lock(mutex_);
    return int64_t(identities_.size());
  }
  std::optional<fnd::Dict> contactInformationForIdentity(const VLIdentityPtr& identity) override {
    ++informationAsked;
    // Called before the mutex is taken, so the hook may use the setters of this source without a
    // deadlock. The request is counted even if the answer below is none.
    if (onInformation) onInformation(identity);
    if (identity->rawID().starts_with("none")) return std::nullopt;  // a source answering none
    fnd::Dict info{{vlci_primaryID, fnd::Value(identity)}, {vlci_firstName, fnd::Value("First " + identity->rawID())}};
    std::lock_guard lock(mutex_);
    // An identity added through addIdentity has an entry even when its list is empty, so the key
    // is then present with an empty list. One made by setIdentities gets no entry, and the key is
    // left out.
    if (auto found = others_.find(identity->rawID()); found != others_.end()) info.set(vlci_otherIdentites, valueWithIdentities(found->second));
    return info;
  }
  // The date is ignored: the answer is whatever setUpdated was last given.
  std::vector<VLIdentityPtr> updatedIdentitiesSinceDate(std::optional<fnd::Date>) override {
    std::lock_guard lock(mutex_);
    return updated_;
  }

  // ---- knobs ----
  void setIdentities(int count, const std::string& prefix = "p") {
    // Replaces the list but leaves others_ alone, so a raw id used earlier with addIdentity keeps
    // its other identities. With a count of 3 and the default prefix the ids are p0, p1 and p2.
    std::lock_guard lock(mutex_);
    identities_.clear();
    for (int i = 0; i < count; ++i) identities_.push_back(VLIdentityKIM::identityWithIdentifier(prefix + std::to_string(i)));
  }
  void addIdentity(const std::string& rawID, std::vector<VLIdentityPtr> others = {}) {
    std::lock_guard lock(mutex_);
    identities_.push_back(VLIdentityKIM::identityWithIdentifier(rawID));
    others_[rawID] = std::move(others);
  }
  void setUpdated(std::vector<std::string> rawIDs) {
    std::lock_guard lock(mutex_);
    updated_.clear();
    for (const auto& id : rawIDs) updated_.push_back(VLIdentityKIM::identityWithIdentifier(id));
  }

  // A one-shot latch: closed, pass() waits until open() (at most 10 s).
  struct Latch {
    void close() {
      std::lock_guard lock(m);
      closed = true;
    }
    void open() {
      {
        // The flag changes under the lock, so a thread between its test of the flag and its sleep
        // cannot miss the wake-up.
        std::lock_guard lock(m);
        closed = false;
      }
      cv.notify_all();
    }
    void pass() {
      std::unique_lock lock(m);
      cv.wait_for(lock, std::chrono::seconds(10), [this] { return !closed; });
    }
    std::mutex m;
    std::condition_variable cv;
    bool closed = false;
  };
  // Counts arrivals; wait(n) blocks until n arrived (at most 10 s).
  struct Signal {
    void notify() {
      {
        std::lock_guard lock(m);
        ++count;
      }
      cv.notify_all();
    }
    // The count is never reset, so n is a total since the source was made: the second listing is
    // awaited with wait(2). The result is false if the time ran out.
    bool wait(int n) {
      std::unique_lock lock(m);
      return cv.wait_for(lock, std::chrono::seconds(10), [&] { return count >= n; });
    }
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
  };

  Latch gate;
  Signal entered;
  unsigned options = 0;
  std::function<void(const VLIdentityPtr&)> onInformation;
  std::atomic<int> listings{0};
  std::atomic<int> informationAsked{0};

 private:
  std::string title_;
  std::mutex mutex_;
  std::vector<VLIdentityPtr> identities_;
  std::vector<VLIdentityPtr> updated_;
  std::map<std::string, std::vector<VLIdentityPtr>> others_;
};

class FakeAsyncSource : public FakeSource<VLContactAsynchronousDataSource> {
 public:
  using FakeSource::FakeSource;
  VLContactAsynchronousDataDelegate* asynchronousDataDelegate() const override { return delegate_; }
  void setAsynchronousDataDelegate(VLContactAsynchronousDataDelegate* delegate) override { delegate_ = delegate; }

 private:
  // Not owned; whoever sets it must keep it alive or set null before it goes.
  VLContactAsynchronousDataDelegate* delegate_ = nullptr;
};

using FakeSyncSource = FakeSource<VLContactDataSource>;

}  // namespace model::testing
