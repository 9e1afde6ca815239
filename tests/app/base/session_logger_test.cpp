// The session log: file place, line formats, threshold, the 512 KiB bound at
// its edges, literal messages and writers on two threads.
#include "base/session_logger.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <locale>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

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

  // The file as the shared logger leaves it once its pending lines are written.
  static std::string fileText() {
    KMSessionLogger::sharedLogger()->flush();
    return fileTextAsItIs();
  }

  static std::string fileTextAsItIs() {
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

// What KMSessionLogger::log wrote after the place, and what a fresh
// ostringstream makes of the same arguments.
struct Streamed {
  std::string logged;
  std::string streamed;
};

template <class... Args>
Streamed logAndStream(const Args&... args) {
  std::ifstream before(KMSessionLogger::sharedLogger()->sessionLogFileName(), std::ios::binary | std::ios::ate);
  const auto offset = static_cast<size_t>(before.tellg());
  KMSessionLogger::log(3, "-[P q]", args...);
  std::ifstream in(KMSessionLogger::sharedLogger()->sessionLogFileName(), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string line = text.substr(offset);
  const std::string place = "] -[P q] ";
  const size_t start = line.find(place);
  if (start == std::string::npos || line.empty() || line.back() != '\n') return {"no line: " + line, ""};
  std::ostringstream stream;
  (stream << ... << args);
  return {line.substr(start + place.size(), line.size() - start - place.size() - 1), stream.str()};
}

// Every argument kind log() turns into text itself, and a few it leaves to
// a stream, give the bytes a stream gives.
TEST_F(SessionLoggerTest, MessagesHoldTheBytesAStreamMakesOfEachArgumentKind) {
  KMSessionLogger::sharedLogger();
  char buffer[16] = "ab\0cd";
  char* mutableText = buffer;
  const char* nullText = nullptr;
  const std::string withNul("x\0y", 3);
  const std::string_view part = std::string_view("abcdef").substr(1, 3);
  enum Plain { kSeven = 7 };
  struct Row {
    const char* kind;
    std::function<Streamed()> run;
  } rows[] = {
      {"literal", [] { return logAndStream("Mic Muted"); }},
      {"array up to its NUL", [&] { return logAndStream(buffer, "|"); }},
      {"pointers", [&] { return logAndStream(static_cast<const char*>("p"), mutableText); }},
      {"null pointer ends the message", [&] { return logAndStream("a", nullText, "b", 5, 'c'); }},
      {"string with NUL and view", [&] { return logAndStream(withNul, part, std::string()); }},
      {"characters",
       [] { return logAndStream('x', static_cast<signed char>('A'), static_cast<unsigned char>(200), '\0'); }},
      {"integer limits",
       [] {
         return logAndStream(INT_MIN, " ", LONG_MAX, " ", LLONG_MIN, " ", ULLONG_MAX, " ", static_cast<short>(-12),
                             " ", static_cast<uint16_t>(65535), " ", 0u, " ", int64_t{-1});
       }},
      {"mixed with a double", [] { return logAndStream("sum ", 1.5, ' ', 7, " of ", 1e20); }},
      {"bool and enum", [] { return logAndStream(true, kSeven, false); }},
  };
  for (const auto& row : rows) {
    const Streamed result = row.run();
    EXPECT_EQ(result.logged, result.streamed) << row.kind;
  }
}

struct Thousands : std::numpunct<char> {
  char do_thousands_sep() const override { return ','; }
  std::string do_grouping() const override { return "\3"; }
};

// A new stream takes the global locale: integers keep its digit grouping.
TEST_F(SessionLoggerTest, IntegersFollowTheGlobalLocalesGrouping) {
  KMSessionLogger::sharedLogger();
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Thousands));
  const Streamed result = logAndStream("n=", 1234567, " text");
  std::locale::global(previous);
  EXPECT_EQ(result.streamed, "n=1,234,567 text");
  EXPECT_EQ(result.logged, result.streamed);
}

// The date is the clock's second at each line, the same second's lines
// included, across a second and a day.
TEST_F(SessionLoggerTest, EachLineCarriesTheSecondItIsWrittenIn) {
  fnd::ManualClock clock(1'000'000, 1'700'006'398.5);
  auto logger = KMSessionLogger::sharedLogger();
  struct Step {
    int64_t advanceMs;
    const char* date;
  } steps[] = {{0, "2023-11-14 23:59:58"},   {499, "2023-11-14 23:59:58"}, {1, "2023-11-14 23:59:59"},
               {999, "2023-11-14 23:59:59"}, {1, "2023-11-15 00:00:00"}, {86'400'000, "2023-11-16 00:00:00"}};
  for (const auto& step : steps) {
    clock.advance(fnd::Ms(step.advanceMs));
    const size_t before = fileText().size();
    logger->logWithLevel(3, "tick");
    KMSessionLogger::log(3, "-[T t]", "tock");
    EXPECT_EQ(fileText().substr(before), std::string(step.date) + " +0000 [I:" + threadHex() + "] tick\n" +
                                             step.date + " +0000 [I:" + threadHex() + "] -[T t] tock\n")
        << step.date;
  }
}

// Each thread's lines carry its own id, however many lines it wrote before.
TEST_F(SessionLoggerTest, EachThreadsLinesCarryItsOwnId) {
  auto logger = KMSessionLogger::sharedLogger();
  std::string ids[2];
  auto writer = [&](int i) {
    ids[i] = threadHex();
    for (int n = 0; n < 3; ++n) KMSessionLogger::log(3, "-[W w]", "writer ", i);
  };
  {
    auto a = fnd::Thread::start("writer-a", [&] { writer(0); });
    auto b = fnd::Thread::start("writer-b", [&] { writer(1); });
  }
  const std::string text = fileText();
  for (int i = 0; i < 2; ++i) {
    const std::string line = "[I:" + ids[i] + "] -[W w] writer " + std::to_string(i) + "\n";
    size_t count = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
    EXPECT_EQ(count, 3u) << line;
  }
  EXPECT_NE(ids[0], ids[1]);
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

// A child process logs a hundred lines and a last one, then ends by a crash
// signal: every line is in the file, once and in order, though the logger's
// writer had no time to write them. The parent reads the file the child left.
TEST_F(SessionLoggerTest, LinesLoggedJustBeforeACrashSignalAreInTheFile) {
  const struct {
    const char* how;
    void (*end)();
  } rows[] = {
      {"raise(SIGSEGV)", [] { std::raise(SIGSEGV); }},
      {"raise(SIGABRT)", [] { std::raise(SIGABRT); }},
      {"abort()", [] { std::abort(); }},
      {"a write to a read-only page",
       [] {
         void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
         *static_cast<volatile char*>(page) = 1;
       }},
      {"raise(SIGBUS)", [] { std::raise(SIGBUS); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    reset();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The crash report a sanitizer prints belongs to the child alone.
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
      auto logger = KMSessionLogger::sharedLogger();
      for (int i = 0; i < 100; ++i) KMSessionLogger::log(3, "-[Crash c]", "line ", i);
      logger->logWithLevel(3, std::string("last words before ") + row.how);
      row.end();
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3))
        << "the child ended as if it had not crashed";
    const std::string text = fileTextAsItIs();
    std::istringstream lines(text);
    std::vector<std::string> messages;
    for (std::string l; std::getline(lines, l);) messages.push_back(l.substr(l.find("] ") + 2));
    std::vector<std::string> expected{KMSessionLogger::kBeginMessage};
    for (int i = 0; i < 100; ++i) expected.push_back("-[Crash c] line " + std::to_string(i));
    expected.push_back(std::string("last words before ") + row.how);
    EXPECT_EQ(messages, expected);
  }
}

// Without anything asking for it, a line reaches the file within the
// writer's delay; nothing here depends on how soon, only on its arrival.
TEST_F(SessionLoggerTest, ALineReachesTheFileWithoutBeingAskedFor) {
  auto logger = KMSessionLogger::sharedLogger();
  logger->logWithLevel(3, "on its own");
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (fileTextAsItIs().find("] on its own\n") == std::string::npos && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(fileTextAsItIs().find("] on its own\n"), std::string::npos);
}

// Lines logged while the writer waits out the delay after a batch, and after
// it has gone idle again, each reach the file on their own as well.
TEST_F(SessionLoggerTest, LinesLoggedAfterABatchReachTheFileWithoutBeingAskedFor) {
  auto logger = KMSessionLogger::sharedLogger();
  const auto arrives = [&](const std::string& message) {
    const std::string line = "] " + message + "\n";
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fileTextAsItIs().find(line) == std::string::npos && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return fileTextAsItIs().find(line) != std::string::npos;
  };
  logger->logWithLevel(3, "first batch");
  ASSERT_TRUE(arrives("first batch"));
  // Right after a batch is written the writer is waiting out its delay.
  logger->logWithLevel(3, "during the delay");
  EXPECT_TRUE(arrives("during the delay"));
  // A few of the writer's delays (100 ms each) without a line leave it idle.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  logger->logWithLevel(3, "after going idle");
  EXPECT_TRUE(arrives("after going idle"));
}

}  // namespace
}  // namespace base
