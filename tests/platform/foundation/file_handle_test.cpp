// FileHandle: create, append at the end, truncate to zero and rewrite.
#include "fnd/file_handle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fnd/paths.h"

namespace fnd {
namespace {

std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FileHandle, CreatesAppendsAndTruncates) {
  auto path = Paths::tmp() / "handle.log";
  std::filesystem::remove(path);
  {
    auto h = FileHandle::openForUpdating(path);
    ASSERT_TRUE(h);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(h->seekToEnd(), 0u);
    EXPECT_TRUE(h->write("first line\n"));
    EXPECT_EQ(h->offset(), 11u);
  }  // closed here
  auto h = FileHandle::openForUpdating(path);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->offset(), 0u);
  EXPECT_EQ(h->seekToEnd(), 11u);  // reopening keeps the contents
  EXPECT_TRUE(h->write(Data{'x', '\n'}));
  EXPECT_EQ(readAll(path), "first line\nx\n");

  // The session log wraps by cutting to 0 and writing from the start.
  EXPECT_TRUE(h->truncate(0));
  EXPECT_EQ(h->offset(), 0u);
  EXPECT_TRUE(h->write("new"));
  EXPECT_EQ(h->seekToEnd(), 3u);
  EXPECT_EQ(readAll(path), "new");

  EXPECT_TRUE(h->truncate(5));  // extending fills with zero bytes
  EXPECT_EQ(readAll(path), std::string("new\0\0", 5));

  h->close();
  h->close();
  EXPECT_FALSE(h->isOpen());
  EXPECT_FALSE(h->write("late"));
  EXPECT_FALSE(h->truncate(0));
}

TEST(FileHandle, OpenFailsWithoutFolderOrOnDirectory) {
  EXPECT_FALSE(FileHandle::openForUpdating(Paths::tmp() / "no-such-dir" / "f.log"));
  EXPECT_FALSE(FileHandle::openForUpdating(Paths::tmp()));
}

}  // namespace
}  // namespace fnd
