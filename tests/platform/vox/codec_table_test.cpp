// The codec table: order, lookups by name and rate, and what the factory refuses.
#include "codec/codec.h"

#include <gtest/gtest.h>

namespace vox {
namespace {

TEST(CodecTable, RowsInTheirStableOrder) {
  auto table = codecTable();
  ASSERT_EQ(table.size(), 8u);
  const int types[] = {0, 8, 18, 98, 99, 13, 105, 106};
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].pltype, types[i]) << i;
}

TEST(CodecTable, LookupIgnoresCaseAndNeedsTheRate) {
  ASSERT_NE(findCodec("SPEEX", 8000), nullptr);
  EXPECT_EQ(findCodec("SPEEX", 8000)->pltype, 98);
  EXPECT_EQ(findCodec("Speex", 16000)->pltype, 99);
  EXPECT_EQ(findCodec("cn", 16000)->pltype, 105);
  EXPECT_EQ(findCodec("pcmu", 16000), nullptr);
  EXPECT_EQ(findCodec("iLBC", 8000), nullptr);
}

}  // namespace
}  // namespace vox
