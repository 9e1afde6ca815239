// Call statistics: storing, renderings, summary and null handles.
#include <gtest/gtest.h>

#include "kcl/callstat.h"
#include "support/log_capture.h"

namespace {

// Owns one handle from creation to destruction. Do not copy it: both copies would destroy the same
// handle.
struct Store {
  Store() : h(callstat_create()) {}
  ~Store() { callstat_destroy(h); }
  std::string get(int id) {
    // A recognisable start value: it comes back when the id has no entry, since the call then
    // leaves the text alone.
    std::string text = "absent";
    callstat_getstat(h, id, text);
    return text;
  }
  tag_service_handle* h;
};

TEST(CallStat, AddAppendsReplaceReplacesAndTextsAreCleaned) {
  Store s;
  callstat_addstats(s.h, 7, "a");
  callstat_addstats(s.h, 7, "b");
  EXPECT_EQ(s.get(7), "a; b");
  callstat_replacestats(s.h, 7, "x;y\r\nz");
  // The semicolon separates entries, so one inside a text turns into a comma. CR and LF become a
  // blank each, hence two blanks before z.
  EXPECT_EQ(s.get(7), "x,y  z");
  callstat_replacestats_int(s.h, 8, -3);
  callstat_addstats_int(s.h, 8, 4);
  EXPECT_EQ(s.get(8), "-3; 4");
  EXPECT_EQ(s.get(9), "absent");
}

TEST(CallStat, RenderingsSplitAtId500AndEndWithAmpersands) {
  kcltest::LogCapture log;
  Store s;
  // Added in falling order to show that the renderings sort by id. 600 lies above the split and
  // appears in the full text only.
  callstat_addstats(s.h, 600, "late");
  callstat_addstats(s.h, 12, "early");
  std::string short_text = "old", full_text = "old";
  callstat_getstats(s.h, short_text, full_text);
  EXPECT_EQ(short_text, "12=early&");
  EXPECT_EQ(full_text, "12=early&600=late&");
  EXPECT_TRUE(log.contains("[I] [KCL -  - CStat::getstats] Aggregate stats:\r\n12=early&600=late&\n"));

  Store empty;
  // The two strings still hold the earlier renderings, so this also shows that an empty store
  // overwrites them.
  callstat_getstats(empty.h, short_text, full_text);
  EXPECT_EQ(short_text, "");
  EXPECT_EQ(full_text, "");
}

TEST(CallStat, SummaryHasSevenSections) {
  Store s;
  std::string text;
  callstat_get_summary(s.h, text);
  EXPECT_EQ(text,
            "AUDIO: []; AUDIO LEVEL: []; DECODING: []; ENCODING: []; LOCAL RTCP: []; REMOTE RTCP: []; NETWORK: []");
  callstat_addstats(s.h, 559, "opus");
  callstat_addstats(s.h, 802, "udp");
  // An id that belongs to none of the seven sections leaves the summary as it was, while 559 lands
  // in AUDIO and 802 in NETWORK.
  callstat_addstats(s.h, 1, "not shown");
  callstat_get_summary(s.h, text);
  EXPECT_EQ(text,
            "AUDIO: [opus]; AUDIO LEVEL: []; DECODING: []; ENCODING: []; LOCAL RTCP: []; REMOTE RTCP: []; "
            "NETWORK: [udp]");
}

TEST(CallStat, AppendMergesInIdOrder) {
  Store a, b;
  callstat_addstats(a.h, 3, "a3");
  callstat_addstats(b.h, 3, "b3");
  callstat_addstats(b.h, 1, "b1");
  callstat_append(a.h, b.h);
  // The target's own text comes first and the source's is joined to it, as with a plain add.
  EXPECT_EQ(a.get(3), "a3; b3");
  EXPECT_EQ(a.get(1), "b1");
  callstat_append(a.h, a.h);  // itself: each text once more, no endless growth
  EXPECT_EQ(a.get(1), "b1; b1");
}

TEST(CallStat, NullHandlesAreRefusedWithALogLine) {
  kcltest::LogCapture log;
  callstat_addstats(nullptr, 5, "t");
  callstat_replacestats(nullptr, 5, "t");
  callstat_addstats_int(nullptr, 6, 9);
  callstat_replacestats_int(nullptr, 6, 9);
  Store s;
  callstat_append(s.h, nullptr);
  // Reads through a null handle must leave the caller's strings as they are, which the two "kept"
  // checks confirm.
  std::string text = "kept", other = "kept";
  callstat_getstat(nullptr, 5, text);
  callstat_getstats(nullptr, text, other);
  callstat_get_summary(nullptr, text);
  callstat_destroy(nullptr);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(other, "kept");
  EXPECT_TRUE(log.contains("[W] [KCL -  - callstat_addstats] Ignoring stats 5 - t, since No handle set as yet."));
  EXPECT_TRUE(log.contains("[W] [KCL -  - callstat_replacestats] Ignoring stats 5 - t, since No handle set as yet."));
  EXPECT_TRUE(log.contains("[W] [KCL -  - callstat_addstats_int] Ignoring stats 6 - 9, since No handle set as yet."));
  EXPECT_TRUE(log.contains("[W] [KCL -  - callstat_replacestats_int] Ignoring stats 6 - 9, since No handle set as yet."));
  EXPECT_TRUE(log.contains("[E] [KCL -  - callstat_append] Invalid source(0) & destination("));
  // Four of these lines come from the refused stores checked above, the other three from the
  // remaining calls. The refused append has a message of its own.
  EXPECT_EQ(log.count("since No handle set as yet."), 7);
}

}  // namespace
