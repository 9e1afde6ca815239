// libFuzzer entry: any bytes as the response cache's index file. What is
// read must write back to a text that reads the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "toolkit/url_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto index = toolkit::readURLCacheIndex(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto again = toolkit::readURLCacheIndex(toolkit::writeURLCacheIndex(index));
  if (again.size() != index.size()) std::abort();
  for (const auto& [key, entry] : index) {
    auto found = again.find(key);
    if (found == again.end() || found->second.size != entry.size || found->second.fileName != entry.fileName)
      std::abort();
  }
  return 0;
}
