// Files of the source tree that tests read (golden pictures, fixtures).
#pragma once

#include <filesystem>
#include <string_view>

namespace testsupport {

// `relative` below the top of the source tree this build was made from.
std::filesystem::path sourcePath(std::string_view relative);

}  // namespace testsupport
