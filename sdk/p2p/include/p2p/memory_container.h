// P2PCEMemoryContainer: the owner of one zeroed heap block, freed with its owner.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace p2p {

// Owns one zeroed block of `size` bytes (empty when size is 0 or the
// allocation fails). Neither copied nor moved.
class P2PCEMemoryContainer {
 public:
  P2PCEMemoryContainer() = default;
  explicit P2PCEMemoryContainer(size_t size)
      : block_(size ? static_cast<char*>(std::calloc(size, 1)) : nullptr), size_(block_ ? size : 0) {}
  P2PCEMemoryContainer(const P2PCEMemoryContainer&) = delete;
  P2PCEMemoryContainer& operator=(const P2PCEMemoryContainer&) = delete;

  char* data() { return block_.get(); }
  const char* data() const { return block_.get(); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, Free> block_;
  size_t size_ = 0;
};

}  // namespace p2p
