// Memory the program cannot take: while a FailingAllocations lives, every
// request through operator new of more than `most` bytes made on a picture
// decoding thread fails with std::bad_alloc, as it would in a program
// running short of address space. This test binary's operator new and
// delete are replaced for it; with none alive they allocate as ever.
#pragma once

#include <cstddef>

namespace messaging::testing {

class FailingAllocations {
 public:
  explicit FailingAllocations(size_t most);
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // How many requests failed so far.
  static size_t failed();
};

}  // namespace messaging::testing
