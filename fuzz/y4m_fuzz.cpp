// libFuzzer entry: YUV4MPEG2 streams as the file cameras read them.
#include <cstdint>
#include <sstream>
#include <string>

#include "frame/y4m.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  vox::video::Y4mReader reader;
  if (!reader.open(in)) return 0;
  // Pictures up to 64 KiB only: the reader allocates the declared size.
  if (vox::video::Picture::byteSize(reader.header().width, reader.header().height) > 65536) return 0;
  vox::video::Picture p;
  for (int frames = 0; frames < 16 && reader.next(p); ++frames) vox::video::readFrameNumber(p);
  return 0;
}
