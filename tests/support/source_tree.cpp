/*
 * Builds test paths by joining names to the source and build folders fixed at compile time.
 */
#include "source_tree.h"

#include "messenger_build_paths.h"

namespace testsupport {

std::filesystem::path sourcePath(std::string_view relative) {
  return std::filesystem::path(MESSENGER_SOURCE_DIR) / relative;
}

std::filesystem::path buildPath(std::string_view relative) {
  return std::filesystem::path(MESSENGER_BINARY_DIR) / relative;
}

std::filesystem::path outputPath(std::string_view name) {
  const std::filesystem::path folder = std::filesystem::path(MESSENGER_BINARY_DIR) / "test-output";
  // Taking an error code keeps a failed creation from throwing; the path is returned regardless.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder / name;
}

}  // namespace testsupport
