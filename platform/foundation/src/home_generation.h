// Private: a count of the home folder's changes, so that what is derived
// from the home folder can be kept until the folder is set again.
#pragma once

#include <cstdint>

namespace fnd::detail {

// Grows each time Paths::setHome is called.
uint64_t homeGeneration();

}  // namespace fnd::detail
