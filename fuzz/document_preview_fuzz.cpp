// libFuzzer entry: a received document of any bytes and kind opened in the
// preview (shown as it is, or its first bytes as escaped text).
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "chat/vl_chat_media_viewer.h"
#include "fnd/run_loop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::filesystem::path dir = [] {
    fnd::RunLoop::registerMainThread();
    auto d = std::filesystem::temp_directory_path() / ("document_preview_fuzz_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  // The first byte picks the kind.
  static const char* kKinds[] = {".txt", ".html", ".pdf", ".doc", "", ".TXT"};
  const std::string kind = size > 0 ? kKinds[data[0] % 6] : "";
  const auto file = dir / ("received" + kind);
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (size > 1) out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  auto preview = chat::VLChatDocViewController::initWithTitleFilePath("received", file.string());
  (void)preview->view();
  return 0;
}
