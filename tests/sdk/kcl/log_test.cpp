// The SDK log: line format, levels, thread names, file choice and rolling.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "fnd/clock.h"
#include "fnd/paths.h"
#include "fnd/thread.h"
#include "kcl/log.h"
#include "kcl/sys/thread.h"
#include "support/log_capture.h"

namespace {

namespace fs = std::filesystem;
using kcltest::LogCapture;
using kcltest::ScopedPrefs;

// A file that does not exist reads as an empty string, so loops can poll for a file the log has
// yet to create.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A closing newline adds no empty entry at the end, so the size is the number of lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Opens the log for one test with the given preferences; closes it after.
struct OpenLog {
  // The preferences are a member and so are in place before the body opens the log, which reads
  // them at that moment. At the end the body of the destructor closes the log first, and only then
  // are the preferences put back.
  explicit OpenLog(std::initializer_list<std::pair<std::string, fnd::Value>> values) : prefs(values) {
    // Starts at 1 so that the check below proves that the open wrote 0. This also holds for the
    // test whose file cannot be opened.
    kcl_log_handle h = 1;
    kcl_log_open(&h, "user", 1, "name");
    EXPECT_EQ(h, 0u);
  }
  ~OpenLog() { kcl_log_close(0); }
  ScopedPrefs prefs;
};

TEST(Log, LineFormatTagsAndContextColumn) {
  // Fixes the milliseconds at .123. The hour depends on the local time zone, so the pattern below
  // accepts digits there. The clock must exist before the log, or the opening banner would carry
  // another stamp.
  fnd::ManualClock clock(1'000'000, 1'700'000'000.123);
  LogCapture log(1);
  kcl_log_verbose("cat", "ctx", "v %d", 1);
  kcl_log_debug("cat", "ctx", "d %s", "two");
  // A full function signature is cut down to the qualified name: the return type and the parameter
  // list go.
  kcl_log_info("KCL", "kcl::smx::event_queue& kcl::sf::service::get_queue()", "info");
  kcl_log_warning("KCL", "void callstat_append(tag_service_handle*, tag_service_handle*)", "warn");
  kcl_log_error("KCL", "SM", "error");
  kcl_log_info("KCL", "odd(", "a trailing paren keeps the whole context");
  auto lines = lines_of(log.text());
  // An assertion, because entries up to index 6 are read below.
  ASSERT_GE(lines.size(), 7u);
  std::regex stamp(R"(^\d\d:\d\d:\d\d\.123 )");
  for (const auto& l : lines) EXPECT_TRUE(std::regex_search(l, stamp)) << l;
  EXPECT_NE(lines[0].find(" [F] [System -  - System] "), std::string::npos);
  EXPECT_NE(lines[0].find("***************************Starting logging***************************************"),
            std::string::npos);
  // The stamp hh:mm:ss.mmm takes 12 characters, so substr(12) starts at the blank after it.
  EXPECT_EQ(lines[1].substr(12), " [Z] [cat -  - ctx] v 1");
  EXPECT_EQ(lines[2].substr(12), " [D] [cat -  - ctx] d two");
  EXPECT_EQ(lines[3].substr(12), " [I] [KCL -  - kcl::sf::service::get_queue] info");
  EXPECT_EQ(lines[4].substr(12), " [W] [KCL -  - callstat_append] warn");
  EXPECT_EQ(lines[5].substr(12), " [E] [KCL -  - SM] error");
  EXPECT_EQ(lines[6].substr(12), " [I] [KCL -  - odd(] a trailing paren keeps the whole context");
}

TEST(Log, ThresholdDropsLowerLevelsAndClosedLogWritesNothing) {
  kcl_log_info("KCL", "SM", "no log open");  // does nothing
  kcl_log_set_level(1);                       // nor does this
  // The level set on a closed log was not kept.
  EXPECT_EQ(kcl_log_get_level(), KCL_LOG_OFF);
  LogCapture log(4);
  // A line below the threshold is never formatted: this pointer is never read.
  kcl_log_info("KCL", "SM", "%s", reinterpret_cast<const char*>(16));
  kcl_log_info("KCL", "SM", "dropped");
  kcl_log_warning("KCL", "SM", "kept");
  EXPECT_FALSE(log.contains("dropped"));
  EXPECT_TRUE(log.contains("kept"));
}

TEST(Log, DefaultLevelFollowsEnableRMPLogging) {
  // With the setting on, debug, warning and error lines are written; with it off, only the error
  // line and the banners.
  for (bool rmp : {true, false}) {
    SCOPED_TRACE(rmp);
    auto dir = kcltest::fresh_folder("rmp");
    {
      OpenLog open({{"Logs_Path", (dir / "voice.log").string()}, {"EnableRMPLogging", rmp}});
      kcl_log_debug("c", "x", "debug line");
      kcl_log_warning("c", "x", "warning line");
      kcl_log_error("c", "x", "error line");
    }
    // Read after the inner block has closed the log, otherwise the closing banner would be
    // missing. The log puts the file number into the name, so voice.log becomes voice_0.log.
    auto text = slurp(dir / "voice_0.log");
    EXPECT_EQ(text.find("debug line") != std::string::npos, rmp);
    EXPECT_EQ(text.find("warning line") != std::string::npos, rmp);
    EXPECT_NE(text.find("error line"), std::string::npos);
    EXPECT_NE(text.find("Starting logging"), std::string::npos);
    EXPECT_NE(text.find("End logging"), std::string::npos);
  }
}

TEST(Log, UsesAreCountedAndBannersWrittenOnce) {
  auto dir = kcltest::fresh_folder("uses");
  {
    OpenLog outer({{"Logs_Path", (dir / "voice.log").string()}});
    kcl_log_handle h = 0;
    // A second use of the log that is already open. Closing it must neither end the log nor write
    // a banner.
    kcl_log_open(&h, "", 1, "");
    kcl_log_close(h);
    kcl_log_error("c", "x", "still open");
  }
  auto text = slurp(dir / "voice_0.log");
  // The opening banner, the one error line and the closing banner. A banner for the inner use
  // would make it more.
  EXPECT_EQ(lines_of(text).size(), 3u);
  EXPECT_LT(text.find("Starting logging"), text.find("still open"));
  EXPECT_LT(text.find("still open"), text.find("End logging"));
}

TEST(Log, ThreadNamesWithThreadMapping) {
  LogCapture log(1);
  ScopedPrefs mapping{{"EnableThreadMapping", 1}};
  kcl_log_handle h = 0;
  kcl_log_open(&h, "", 1, "");  // a second use switches mapping on
  auto parent = fnd::Thread::start("parent", [] {
    kcl_log_set_thread_name("parent");
    kcl_log_set_thread_name("renamed");  // the first name stays
    kcl_log_info("c", "x", "from parent");
    // Created inside the named thread. Its lines carry the creator's name until it sets one of its
    // own.
    kcl::sys::thread_functor child([] {
      kcl_log_info("c", "x", "child under its creator");
      kcl_log_set_thread_name("child");
      kcl_log_info("c", "x", "child by its own name");
    });
  });
  parent->join();
  uint64_t id = 0;
  auto anonymous = fnd::Thread::start("anonymous", [&] {
    // Written in the thread and read after join(), which makes the access orderly. A thread
    // without a name is logged under this number.
    id = fnd::Thread::currentId();
    kcl_log_info("c", "x", "unnamed");
  });
  anonymous->join();
  // Balances the second open above; the capture keeps its own use of the log.
  kcl_log_close(h);
  EXPECT_TRUE(log.contains("[c - parent - x] from parent"));
  EXPECT_TRUE(log.contains("[c - parent - x] child under its creator"));
  EXPECT_TRUE(log.contains("[c - child - x] child by its own name"));
  EXPECT_TRUE(log.contains("[c - " + std::to_string(id) + " - x] unnamed"));
}

TEST(Log, FilesUnderLogsPathRollAndComeBack) {
  auto dir = kcltest::fresh_folder("roll");
  std::ofstream(dir / "voice_1.log") << "stale\n";
  // Made an hour older, so that voice_0.log is clearly the newer file and the log goes on with it.
  fs::last_write_time(dir / "voice_1.log", fs::file_time_type::clock::now() - std::chrono::hours(1));
  std::ofstream(dir / "voice_0.log") << "older run\n";  // most recently written: continued
  {
    OpenLog open({{"Logs_Path", (dir / "voice.log").string()}, {"Logs_MaxFileLength", 1000}});
    // Each line is a little over 200 bytes, so the loops pass the limit by a small step and the
    // next line goes to the other file.
    std::string filler(200, 'f');
    while (slurp(dir / "voice_0.log").size() < 10240) kcl_log_error("c", "x", "%s", filler.c_str());
    // The limit was raised to 10240: the log now writes voice_1.log, made afresh.
    EXPECT_EQ(slurp(dir / "voice_1.log").find("stale"), std::string::npos);
    // The old text still stands at the start: the file was continued, not emptied.
    EXPECT_EQ(slurp(dir / "voice_0.log").rfind("older run\n", 0), 0u);
    kcl_log_error("c", "x", "second file");
    while (slurp(dir / "voice_1.log").size() < 10240) kcl_log_error("c", "x", "%s", filler.c_str());
    kcl_log_error("c", "x", "back to the first");
  }
  EXPECT_NE(slurp(dir / "voice_1.log").find("second file"), std::string::npos);
  auto first = slurp(dir / "voice_0.log");
  // Coming back to the first file empties it, so the text from before the test is gone.
  EXPECT_EQ(first.find("older run"), std::string::npos);
  EXPECT_NE(first.find("back to the first"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "voice_2.log"));
}

// The descriptors this process holds on `file`, each with whether it is
// close-on-exec.
std::vector<bool> descriptorsOn(const fs::path& file) {
  // Works through /proc, where each open descriptor is a link to its file, so this runs on Linux
  // only.
  std::vector<bool> closeOnExec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // A descriptor may be closed between the listing and this read. With an error code that gives
    // an empty path, which is skipped, where the other form would throw.
    if (fs::read_symlink(entry.path(), ec) != file) continue;
    const int flags = fcntl(std::stoi(entry.path().filename().string()), F_GETFD);
    closeOnExec.push_back(flags >= 0 && (flags & FD_CLOEXEC) != 0);
  }
  return closeOnExec;
}

// The log's file reaches no program the process starts, before and after
// it rolls over to the next file.
TEST(Log, TheLogFileIsClosedOnExec) {
  auto dir = kcltest::fresh_folder("cloexec");
  OpenLog open({{"Logs_Path", (dir / "voice.log").string()}, {"Logs_MaxFileLength", 10240}});
  kcl_log_error("c", "x", "first line");
  // Comparing with a list of one true also shows that the file is open exactly once. The links
  // hold the resolved path, hence canonical().
  EXPECT_EQ(descriptorsOn(fs::canonical(dir / "voice_0.log")), std::vector<bool>{true});
  const std::string filler(200, 'f');
  while (!fs::exists(dir / "voice_1.log")) kcl_log_error("c", "x", "%s", filler.c_str());
  EXPECT_EQ(descriptorsOn(fs::canonical(dir / "voice_1.log")), std::vector<bool>{true});
}

TEST(Log, AFileNearItsLimitIsNotContinued) {
  auto dir = kcltest::fresh_folder("near");
  // Five percent of 10240 is 512, so the border lies at 9728 and 9800 is past it.
  std::ofstream(dir / "voice_0.log") << std::string(9800, 'x');  // within 5 % of 10240
  {
    OpenLog open({{"Logs_Path", (dir / "voice.log").string()}, {"Logs_MaxFileLength", 10240}});
    kcl_log_error("c", "x", "fresh file");
  }
  // The size is unchanged: the full file was neither continued nor emptied.
  EXPECT_EQ(slurp(dir / "voice_0.log").size(), 9800u);
  EXPECT_NE(slurp(dir / "voice_1.log").find("fresh file"), std::string::npos);
}

TEST(Log, SingleFileIsEmptiedWhenFull) {
  auto dir = kcltest::fresh_folder("single");
  {
    OpenLog open({{"Logs_Path", (dir / "voice.log").string()}, {"Logs_NumRolling", 0}, {"Logs_MaxFileLength", 0}});
    std::string filler(100, 'f');
    // 150 lines with more than 100 bytes each make over 15000 bytes, enough to pass the limit of
    // 10240 at least once. The first lines are lost and the last remain.
    for (int i = 0; i < 150; ++i) kcl_log_error("c", "x", "%03d %s", i, filler.c_str());
  }
  auto text = slurp(dir / "voice_0.log");
  EXPECT_LT(text.size(), 10240u);
  EXPECT_EQ(text.find("000 "), std::string::npos);
  EXPECT_NE(text.find("149 "), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "voice_1.log"));
}

TEST(Log, TimeStampedFileNames) {
  fnd::ManualClock clock(1'000'000, 1'700'000'000.0);
  auto dir = kcltest::fresh_folder("stamped");
  { OpenLog open({{"Logs_Path", (dir / "voice.log").string()}, {"Logs_TimeStampFileName", 1}}); }
  std::time_t t = 1'700'000'000;
  std::tm tm{};
  // The file name uses local time, so the expected stamp is built from the same second in the
  // local zone.
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
  EXPECT_TRUE(fs::exists(dir / ("voice_" + std::string(stamp) + "_0.log")));
}

TEST(Log, WithoutLogsPathTheUserLogFolderIsUsed) {
  // An earlier run may have left a file with a closing banner, which would let the check below
  // pass without a new log.
  fs::remove(fnd::Paths::logs() / "voice_0.log");
  { OpenLog open({}); }
  EXPECT_NE(slurp(fnd::Paths::logs() / "voice_0.log").find("End logging"), std::string::npos);
}

TEST(Log, LinesGoToStandardOutputWhenTheFileCannotBeOpened) {
  // Started before the log opens and read after it closes, so that both banners are caught.
  testing::internal::CaptureStdout();
  { OpenLog open({{"Logs_Path", "/nonexistent-folder/x/voice.log"}}); }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Starting logging"), std::string::npos);
  EXPECT_NE(out.find("End logging"), std::string::npos);
}

// Three threads write 1 MB each into 64 KiB files, two of them kept.
TEST(Log, ThreeThreadsRollWithoutTearingALine) {
  auto dir = kcltest::fresh_folder("three");
  constexpr int kLimit = 64 * 1024;
  {
    OpenLog open({{"Logs_Path", (dir / "voice.log").string()},
                  {"Logs_MaxFileLength", kLimit},
                  {"Logs_NumRolling", 2},
                  {"EnableThreadMapping", 1}});
    std::vector<std::unique_ptr<fnd::Thread>> threads;
    for (int t = 0; t < 3; ++t) {
      threads.push_back(fnd::Thread::start("writer", [t] {
        std::string name = "w" + std::to_string(t);
        kcl_log_set_thread_name(name.c_str());
        // Each writer has its own letter and length: 100 a, 140 b or 180 c. A line torn or mixed
        // with another then fails the pattern or the length check.
        std::string payload(100 + 40 * t, static_cast<char>('a' + t));
        // Only the payload is counted, so the first writer makes 10000 lines. The number n lets
        // the check below see lines out of order.
        for (size_t written = 0, n = 0; written < 1'000'000; ++n) {
          kcl_log_error("bench", "writer", "%s %zu %s", name.c_str(), n, payload.c_str());
          written += payload.size();
        }
      }));
    }
    // The writers must be done before the block ends and closes the log under them.
    for (auto& t : threads) t->join();
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names, (std::vector<std::string>{"voice_0.log", "voice_1.log"}));

  // The writer's name is caught twice, from the thread column and from the message. They must
  // agree, or a line was logged under another thread's name.
  std::regex line_re(R"(^\d\d:\d\d:\d\d\.\d{3} \[E\] \[bench - (w\d) - writer\] (w\d) (\d+) ([a-c]+)$)");
  std::regex banner_re(R"(^\d\d:\d\d:\d\d\.\d{3} \[F\] \[System - [^ ]* - System\] \d\d:\d\d:\d\d\.\d{3}: \*+End logging\*+$)");
  int end_banners = 0;
  for (const auto& name : names) {
    auto text = slurp(dir / name);
    // A file may pass the limit by the line that filled it; 512 bytes leave room for that.
    EXPECT_LE(text.size(), size_t(kLimit) + 512) << name;
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_EQ(text.find("Starting logging"), std::string::npos);  // long rolled away
    // Started afresh for each file, because the files are visited by name and not in the order
    // they were written.
    std::map<std::string, long> last;
    for (const auto& line : lines_of(text)) {
      std::smatch m;
      if (std::regex_match(line, banner_re)) {
        ++end_banners;
        continue;
      }
      ASSERT_TRUE(std::regex_match(line, m, line_re)) << name << ": " << line.substr(0, 80);
      EXPECT_EQ(m[1], m[2]);
      EXPECT_EQ(m[4].length(), 100 + 40 * (m[2].str()[1] - '0'));
      long n = std::stol(m[3]);
      // Numbers must rise within a file for each writer. The -1 lets a first line numbered 0 pass.
      EXPECT_GT(n, last.count(m[2]) ? last[m[2]] : -1);
      last[m[2]] = n;
    }
  }
  // Only the file in use when the log closed has the closing banner.
  EXPECT_EQ(end_banners, 1);
  // The file that was left when the log moved on had reached the limit.
  auto a = fs::file_size(dir / "voice_0.log"), b = fs::file_size(dir / "voice_1.log");
  // The file in use at the close may be only partly filled, so the larger of the two is taken.
  EXPECT_GE(std::max(a, b), uintmax_t(kLimit));
}

}  // namespace
