// The session log: file place, line formats, threshold, the 512 KiB bound at
// its edges, literal messages and writers on two threads.
#include "base/session_logger.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include "fnd/clock.h"
#include "fnd/paths.h"
#include "fnd/thread.h"

namespace base {
namespace {

class SessionLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  static void reset() {
    KMSessionLogger::dispose();
    std::error_code ec;
    std::filesystem::remove_all(fnd::Paths::caches() / "session.log", ec);
  }

  static std::string fileText() {
    std::ifstream in(fnd::Paths::caches() / "session.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  static std::string threadHex() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRIx64, fnd::Thread::currentId());
    return buf;
  }
};

TEST_F(SessionLoggerTest, FirstLineIsBeginInTheCachesFolder) {
  fnd::ManualClock clock(1'000'000, 1'700'000'000.0);
  auto logger = KMSessionLogger::sharedLogger();
  EXPECT_EQ(logger->sessionLogFileName(), fnd::Paths::caches() / "session.log");
  EXPECT_EQ(logger->logLevel(), 3);
  EXPECT_EQ(fileText(), "2023-11-14 22:13:20 +0000 [I:" + threadHex() +
                            "] ====================Begin====================\n");
  EXPECT_EQ(logger->offsetInFile(), fileText().size());
}

TEST_F(SessionLoggerTest, LinesWithAndWithoutPlaceCarryTheLevelLetter) {
  fnd::ManualClock clock(1'000'000, 1'700'000'000.0);
  auto logger = KMSessionLogger::sharedLogger();
  logger->setLogLevel(100);
  const std::string prefix = "2023-11-14 22:13:20 +0000 [";
  const std::string tid = threadHex();
  struct Row {
    long level;
    char letter;
  } rows[] = {{0, 'F'}, {1, 'E'}, {2, 'W'}, {3, 'I'}, {4, 'D'}, {5, 'U'}, {7, 'U'}};
  for (const auto& row : rows) {
    EXPECT_EQ(KMSessionLogger::charForLogLevel(row.level), row.letter);
    auto before = fileText().size();
    logger->logWithLevelWhere(row.level, "-[VLAppDelegate applicationWillEnterForeground:]", "enter");
    logger->logWithLevel(row.level, "plain");
    std::string expected = prefix + row.letter + ":" + tid +
                           "] -[VLAppDelegate applicationWillEnterForeground:] enter\n" + prefix + row.letter +
                           ":" + tid + "] plain\n";
    EXPECT_EQ(fileText().substr(before), expected) << "level " << row.level;
  }
  EXPECT_EQ(KMSessionLogger::charForLogLevel(-1), 'U');
}

TEST_F(SessionLoggerTest, ThresholdThreeWritesLevelThreeButNotFourNorNegative) {
  auto logger = KMSessionLogger::sharedLogger();
  auto before = fileText();
  logger->logWithLevel(4, "debug");
  logger->logWithLevel(-1, "negative");  // as unsigned it is above any threshold
  EXPECT_EQ(fileText(), before);
  EXPECT_FALSE(KMSessionLogger::wouldLog(4));
  EXPECT_FALSE(KMSessionLogger::wouldLog(-1));
  EXPECT_TRUE(KMSessionLogger::wouldLog(3));
  logger->logWithLevel(3, "info");
  EXPECT_NE(fileText().find("] info\n"), std::string::npos);
}

TEST_F(SessionLoggerTest, EachStartAppendsABeginLineAfterEarlierRuns) {
  KMSessionLogger::sharedLogger()->logWithLevel(3, "first run");
  KMSessionLogger::dispose();
  KMSessionLogger::sharedLogger()->logWithLevel(3, "second run");
  std::string text = fileText();
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 \[I:[0-9a-f]+\] (.*)\n)");
  std::vector<std::string> messages;
  for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
    messages.push_back((*it)[1]);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{KMSessionLogger::kBeginMessage, "first run",
                                                KMSessionLogger::kBeginMessage, "second run"}));
}

// The file is filled to `room` bytes below the limit, then a 100-byte line is
// written: only a sum strictly above the limit empties the file first.
TEST_F(SessionLoggerTest, FileIsEmptiedOnlyWhenAWriteWouldPassTheLimit) {
  struct Row {
    uint64_t room;
    bool emptied;
  } rows[] = {{88, true}, {99, true}, {100, false}, {101, false}};
  const std::string line = std::string(99, 'x') + "\n";
  for (const auto& row : rows) {
    reset();
    auto logger = KMSessionLogger::sharedLogger();
    uint64_t fill = KMSessionLogger::kMaxFileSize - row.room - logger->offsetInFile();
    logger->writeDataAndTruncate(std::string(fill, '.'));
    ASSERT_EQ(logger->offsetInFile(), KMSessionLogger::kMaxFileSize - row.room);
    logger->writeDataAndTruncate(line);
    std::string text = fileText();
    if (row.emptied) {
      EXPECT_EQ(text, line) << "room " << row.room;
    } else {
      EXPECT_EQ(text.size(), KMSessionLogger::kMaxFileSize - row.room + line.size()) << "room " << row.room;
      EXPECT_EQ(text.substr(text.size() - line.size()), line);
    }
    EXPECT_EQ(logger->offsetInFile(), text.size());
  }
}

TEST_F(SessionLoggerTest, AWriteLargerThanTheLimitIsKeptWhole) {
  auto logger = KMSessionLogger::sharedLogger();
  const std::string big(KMSessionLogger::kMaxFileSize + 10, 'b');
  logger->writeDataAndTruncate(big);
  EXPECT_EQ(fileText(), big);
  logger->writeDataAndTruncate("next\n");
  EXPECT_EQ(fileText(), "next\n");
}

TEST_F(SessionLoggerTest, PercentSignsInMessagesAndPlacesArePrintedAsTheyAre) {
  auto logger = KMSessionLogger::sharedLogger();
  logger->logWithLevelWhere(3, "-[X y:%@ %s]", "100% done %s %n %d %@ %%");
  logger->logWithLevel(3, "%s%s%s%n");
  std::string text = fileText();
  EXPECT_NE(text.find("] -[X y:%@ %s] 100% done %s %n %d %@ %%\n"), std::string::npos);
  EXPECT_NE(text.find("] %s%s%s%n\n"), std::string::npos);
}

TEST_F(SessionLoggerTest, StreamHelpersFormatNothingBelowThreshold) {
  int evaluated = 0;
  auto expensive = [&evaluated] {
    ++evaluated;
    return std::string("costly");
  };
  KM_SESSION_LOG(4, "value ", expensive());
  EXPECT_EQ(evaluated, 0);
  KM_SESSION_LOG(3, "value ", expensive(), " n=", 42);
  EXPECT_EQ(evaluated, 1);
  KMSessionLogger::log(3, "-[A b]", "sum ", 1.5, ' ', 7);
  std::string text = fileText();
  EXPECT_NE(text.find("StreamHelpersFormatNothingBelowThreshold"), std::string::npos);
  EXPECT_NE(text.find("value costly n=42\n"), std::string::npos);
  EXPECT_NE(text.find("] -[A b] sum 1.5 7\n"), std::string::npos);
}

TEST_F(SessionLoggerTest, UnopenableFileMakesEveryWriteDoNothing) {
  std::filesystem::create_directories(fnd::Paths::caches() / "session.log");  // a folder, not a file
  auto logger = KMSessionLogger::sharedLogger();
  logger->logWithLevel(3, "lost");
  logger->writeDataAndTruncate("lost too");
  EXPECT_EQ(logger->offsetInFile(), 0u);
}

// Two threads write whole lines across several wraps. With one lock around
// offset, truncation and write, the file never passes the bound, holds no
// holes or torn lines, and each writer's lines since the last wrap are in order.
TEST_F(SessionLoggerTest, TwoWritersNeverTearLinesOrPassTheBound) {
  auto logger = KMSessionLogger::sharedLogger();
  constexpr int kLines = 20000;
  const std::string padding(60, '-');
  auto writer = [&](int id) {
    for (int i = 0; i < kLines; ++i) {
      KMSessionLogger::log(3, "-[Writer run]", "w", id, " ", i, " ", padding);
      uint64_t offset = logger->offsetInFile();
      EXPECT_LE(offset, KMSessionLogger::kMaxFileSize);
    }
  };
  {
    auto a = fnd::Thread::start("writer-a", [&] { writer(1); });
    auto b = fnd::Thread::start("writer-b", [&] { writer(2); });
  }
  std::string text = fileText();
  EXPECT_LE(text.size(), KMSessionLogger::kMaxFileSize);
  EXPECT_EQ(text.size(), logger->offsetInFile());
  EXPECT_EQ(text.find('\0'), std::string::npos);
  std::regex line(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 \[I:[0-9a-f]+\] -\[Writer run\] w([12]) (\d+) -{60})");
  std::map<int, int> last{{1, -1}, {2, -1}};
  std::istringstream lines(text);
  size_t count = 0;
  for (std::string l; std::getline(lines, l); ++count) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << "torn line: " << l;
    int id = std::stoi(m[1]), seq = std::stoi(m[2]);
    EXPECT_GT(seq, last[id]);
    last[id] = seq;
  }
  EXPECT_GT(count, 0u);
  EXPECT_EQ(std::max(last[1], last[2]), kLines - 1);
}

}  // namespace
}  // namespace base
