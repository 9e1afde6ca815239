#include "source_tree.h"

#include "messenger_build_paths.h"

namespace testsupport {

std::filesystem::path sourcePath(std::string_view relative) {
  return std::filesystem::path(MESSENGER_SOURCE_DIR) / relative;
}

}  // namespace testsupport
