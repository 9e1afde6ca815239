// The call screens' pictures and the notification's ring: each checked-in
// file is what the code makes. With MESSENGER_WRITE_IMAGES set the test
// writes them first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "call_art.h"
#include "calls/call_screen_common.h"
#include "drawn_resources.h"
#include "fnd/paths.h"

namespace calls {
namespace {

TEST(CallImages, EachFileIsItsDrawing) {
  ui::testing::expectFilesAreTheirDrawings(calls::testing::callArt());
}

TEST(CallImages, TheRingFileIsTheGeneratedRing) {
  const auto path = fnd::Paths::resources() / "Sounds" / kLocalNotificationRingSound;
  const std::vector<uint8_t> made = calls::testing::localNotificationRingWav();
  if (std::getenv("MESSENGER_WRITE_IMAGES")) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(made.data()), static_cast<std::streamsize>(made.size()));
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(file, made);
  // 8 kHz mono 16-bit PCM, 2.0 s.
  ASSERT_GE(made.size(), 44u);
  EXPECT_EQ(std::string(made.begin(), made.begin() + 4), "RIFF");
  EXPECT_EQ(made[22], 1);
  EXPECT_EQ(made[24] | made[25] << 8, 8000);
  EXPECT_EQ(made.size() - 44, 2u * 16000u);
}

}  // namespace
}  // namespace calls
