// Files of the source tree that tests read (golden pictures, fixtures), and
// the build folder's place for what tests leave for a person to look at.
#pragma once

#include <filesystem>
#include <string_view>

namespace testsupport {

// `relative` below the top of the source tree this build was made from.
std::filesystem::path sourcePath(std::string_view relative);
// `relative` below the top of the build folder (a program built for tests).
std::filesystem::path buildPath(std::string_view relative);
// `name` in the build folder's "test-output" folder (made when missing), never
// in the folder the test runs in.
std::filesystem::path outputPath(std::string_view name);

}  // namespace testsupport
