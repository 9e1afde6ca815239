// The decoder processes behind the pictures from outside: one takes picture
// after picture, each thread that decodes at once has its own, one that
// refused a picture or died is replaced for the next, a decoder holds no
// descriptor of the program's, and none outlives the program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "decoder_protocol.h"
#include "fnd/run_loop.h"
#include "image_decoder.h"
#include "ui/image.h"

namespace ui {
namespace {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// A width x height picture, red on its left half and blue on its right.
Image halves(int width, int height) {
  std::vector<uint32_t> argb(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) argb[static_cast<size_t>(y) * width + x] = x < width / 2 ? 0xFFFF0000 : 0xFF0000FF;
  return Image::fromPixels(width, height, std::move(argb));
}

// Whether `decoded` is halves(width, height) again.
void expectHalves(const Image& decoded, int width, int height) {
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded.pixelWidth(), width);
  EXPECT_EQ(decoded.pixelHeight(), height);
  EXPECT_GT(decoded.pixel(0, 0).r, 0.8);
  EXPECT_GT(decoded.pixel(width - 1, height - 1).b, 0.8);
}

TEST(DecoderProcesses, OneDecoderTakesPictureAfterPicture) {
  detail::endPictureDecoders();
  const Bytes png = halves(40, 30).encodePNG();
  const Bytes jpeg = halves(64, 48).encodeJPEG(0.9);
  expectHalves(Image::decode(png), 40, 30);
  const auto decoders = detail::pictureDecoderProcesses();
  ASSERT_EQ(decoders.size(), 1u);
  for (int i = 0; i < 3; ++i) {
    expectHalves(Image::decode(png), 40, 30);
    expectHalves(Image::decode(jpeg), 64, 48);
  }
  EXPECT_EQ(detail::pictureDecoderProcesses(), decoders) << "a decoder started for a picture";
}

// A refused picture ends its decoder, and one that died waiting (killed from
// outside) is replaced: the next picture decodes in a new one either way.
TEST(DecoderProcesses, ADecoderThatRefusedOrDiedCostsNoOtherPicture) {
  detail::endPictureDecoders();
  const Bytes png = halves(40, 30).encodePNG();
  expectHalves(Image::decode(png), 40, 30);
  const auto first = detail::pictureDecoderProcesses();
  ASSERT_EQ(first.size(), 1u);
  // A PNG whose image data is no deflate stream, handed straight to the
  // decoder: refused there.
  Bytes broken = png;
  for (size_t i = 60; i < broken.size() - 20; ++i) broken[i] ^= 0x5A;
  EXPECT_FALSE(detail::decodeInOwnProcess(broken, "png", 0, 0, 1 << 20));
  EXPECT_TRUE(detail::pictureDecoderProcesses().empty()) << "the decoder that refused is still running";
  expectHalves(Image::decode(png), 40, 30);
  const auto second = detail::pictureDecoderProcesses();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
  ASSERT_EQ(kill(second[0], SIGKILL), 0);
  // Until it is seen to have died, the decoder still counts as started.
  while (waitid(P_PID, static_cast<id_t>(second[0]), nullptr, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  expectHalves(Image::decode(png), 40, 30);
  const auto third = detail::pictureDecoderProcesses();
  ASSERT_EQ(third.size(), 1u);
  EXPECT_NE(third, second);
}

// Threads decoding at once each have a decoder, never more than there are
// threads, and each gets its own picture back.
TEST(DecoderProcesses, ThreadsDecodingAtOnceEachGetTheirOwnPicture) {
  detail::endPictureDecoders();
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  std::vector<int> wrong(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &wrong] {
      const int width = 20 + 2 * t, height = 10 + t;
      const Bytes png = halves(width, height).encodePNG();
      for (int i = 0; i < 20; ++i) {
        const Image decoded = Image::decode(png);
        if (!decoded || decoded.pixelWidth() != width || decoded.pixelHeight() != height) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0)) << "pictures not decoded, or another thread's";
  EXPECT_LE(detail::pictureDecoderProcesses().size(), size_t{kThreads});
  EXPECT_EQ(detail::picturesUnderWayInDecoders(), 0u);
}

// The window's thread keeps its decoder to itself: a picture decoded on
// another thread (a received photo on a decode worker) never goes to the
// decoder the window's thread waits with, which stays free of the
// workers' processor time, and the window finds it again next time.
TEST(DecoderProcesses, TheWindowsDecoderTakesOnlyTheWindowsPictures) {
  ASSERT_TRUE(fnd::RunLoop::isMainThread());
  detail::endPictureDecoders();
  const Bytes icon = halves(40, 30).encodePNG();
  const Bytes photo = halves(320, 240).encodeJPEG(0.9);
  expectHalves(Image::decode(icon), 40, 30);
  const auto window = detail::pictureDecoderProcesses();
  ASSERT_EQ(window.size(), 1u);
  const uint64_t started = detail::pictureDecodersStarted();
  // One worker, then the window, then the worker again, each decoding while
  // the other's decoder waits.
  for (int round = 0; round < 3; ++round) {
    std::thread worker([&] { expectHalves(Image::decode(photo), 320, 240); });
    worker.join();
    expectHalves(Image::decode(icon), 40, 30);
  }
  EXPECT_EQ(detail::pictureDecodersStarted() - started, 1u) << "not one decoder for the worker and one for the window";
  const auto decoders = detail::pictureDecoderProcesses();
  ASSERT_EQ(decoders.size(), 2u);
  EXPECT_NE(std::find(decoders.begin(), decoders.end(), window[0]), decoders.end()) << "the window's decoder ended";
}

// The window's decoder started ahead, away from the window's thread: the
// window's first picture finds it waiting and starts none. It is not
// started again while the window keeps one.
TEST(DecoderProcesses, TheWindowsFirstPictureFindsItsDecoderStartedAhead) {
  ASSERT_TRUE(fnd::RunLoop::isMainThread());
  detail::endPictureDecoders();
  Image::startDecoderForWindow();
  ASSERT_TRUE(detail::waitForWindowDecoder(60s)) << "no decoder started ahead for the window";
  const auto ahead = detail::pictureDecoderProcesses();
  ASSERT_EQ(ahead.size(), 1u);
  const uint64_t started = detail::pictureDecodersStarted();
  expectHalves(Image::decode(halves(40, 30).encodePNG()), 40, 30);
  EXPECT_EQ(detail::pictureDecodersStarted(), started) << "the window's first picture started a decoder";
  EXPECT_EQ(detail::pictureDecoderProcesses(), ahead);
  Image::startDecoderForWindow();
  EXPECT_TRUE(detail::waitForWindowDecoder(60s));
  EXPECT_EQ(detail::pictureDecodersStarted(), started) << "a second decoder started for the window";
  // Started from a worker too, it is kept for the window alone.
  detail::endPictureDecoders();
  std::thread([] { Image::startDecoderForWindow(); }).join();
  ASSERT_TRUE(detail::waitForWindowDecoder(60s));
  const auto fromWorker = detail::pictureDecoderProcesses();
  std::thread([] { expectHalves(Image::decode(halves(20, 10).encodePNG()), 20, 10); }).join();
  const auto both = detail::pictureDecoderProcesses();
  EXPECT_EQ(both.size(), 2u) << "the worker's picture took the window's decoder";
  const uint64_t beforeWindow = detail::pictureDecodersStarted();
  expectHalves(Image::decode(halves(40, 30).encodePNG()), 40, 30);
  EXPECT_EQ(detail::pictureDecodersStarted(), beforeWindow);
  ASSERT_EQ(fromWorker.size(), 1u);
  const auto now = detail::pictureDecoderProcesses();
  EXPECT_NE(std::find(now.begin(), now.end(), fromWorker[0]), now.end());
}

// A decoder has its socket and pipe (standard input and output), the program's
// standard error and the picture file it shares with the program, none of
// the files, sockets and pipes the program has open, close-on-exec or not.
TEST(DecoderProcesses, ADecoderHoldsOnlyItsOwnDescriptors) {
  detail::endPictureDecoders();
  const std::filesystem::path file = std::filesystem::temp_directory_path() / "decoder-descriptors.txt";
  const int open = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int tcp = socket(AF_INET, SOCK_STREAM, 0);
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  ASSERT_GE(open, 0);
  ASSERT_GE(tcp, 0);
  expectHalves(Image::decode(halves(40, 30).encodePNG()), 40, 30);
  const auto decoders = detail::pictureDecoderProcesses();
  ASSERT_EQ(decoders.size(), 1u);
  // Besides those, only the files of the decoder's own memory it reads.
  std::set<std::string> held;
  const std::filesystem::path self = "/proc/" + std::to_string(decoders[0]);
  const std::filesystem::path fds = self / "fd";
  const std::set<std::filesystem::path> ownMemory = {self / "statm", self / "status", self / "clear_refs"};
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    if (!ownMemory.contains(std::filesystem::read_symlink(entry.path()))) held.insert(entry.path().filename());
  }
  EXPECT_EQ(held, (std::set<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(std::filesystem::read_symlink(fds / "3").string().rfind("/memfd:picture", 0), 0u) << "the picture file";
  EXPECT_EQ(std::filesystem::read_symlink(fds / "0").string().rfind("socket:", 0), 0u) << "the requests' socket";
  EXPECT_EQ(std::filesystem::read_symlink(fds / "1").string().rfind("pipe:", 0), 0u) << "the answers' pipe";
  for (int fd : {open, tcp, pipe[0], pipe[1]}) close(fd);
  std::filesystem::remove(file);
}

// The program ends, as it does, with _Exit while four large photos are
// being decoded: each decoder ends with it, in the middle of its decode,
// and none is left. The decoders, orphaned, come to this process. The
// program is a process of its own, started with exec.
TEST(DecoderProcesses, NoDecoderOutlivesItsProgramInTheMiddleOfADecode) {
  detail::endPictureDecoders();
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  char path[] = UI_PROGRAM_ENDING_MID_DECODE;
  char* const argv[] = {path, nullptr};
  pid_t program = 0;
  ASSERT_EQ(posix_spawn(&program, path, nullptr, nullptr, argv, environ), 0) << path;
  int decoders = 0, endedWithTheProgram = 0;
  bool programEnded = false;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0) break;  // nothing left
    if (pid == 0) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    if (pid == program) {
      programEnded = true;
      continue;
    }
    ++decoders;
    if (WIFEXITED(status) && WEXITSTATUS(status) == decoder::kExitProgramGone) ++endedWithTheProgram;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  EXPECT_TRUE(programEnded);
  EXPECT_EQ(decoders, 4) << "decoders ended";
  EXPECT_EQ(endedWithTheProgram, 4) << "decoders that ended as their program did, in the middle of a decode";
}

// The descriptors this process has open.
size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A stand-in for the decoder program: a shell script in a folder of its
// own, taken as the decoder from run() on while it lives.
class StandInDecoder {
 public:
  StandInDecoder() {
    char folder[] = "/tmp/stand-in-decoder-XXXXXX";
    folder_ = mkdtemp(folder);
  }
  ~StandInDecoder() {
    detail::usePictureDecoderProgram("");
    std::filesystem::remove_all(folder_);
  }
  StandInDecoder(const StandInDecoder&) = delete;
  StandInDecoder& operator=(const StandInDecoder&) = delete;

  void run(const std::string& body) {
    std::ofstream(folder_ / "decoder") << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(folder_ / "decoder", std::filesystem::perms::owner_all);
    detail::usePictureDecoderProgram(folder_ / "decoder");
  }
  // Reads the request and what came with it, then writes `answer` and
  // `pixelBytes` bytes after it, then waits for the program as a decoder
  // does.
  void answer(const decoder::Answer& answer, size_t pixelBytes) {
    std::ofstream out(folder_ / "answer", std::ios::binary);
    out.write(reinterpret_cast<const char*>(&answer), sizeof answer);
    out << std::string(pixelBytes, '\xff');
    out.close();
    run("head -c " + std::to_string(sizeof(decoder::Request)) + " >/dev/null\ncat '" + (folder_ / "answer").string() +
        "'\nexec cat >/dev/null");
  }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
};

// Whatever a decoder answers is checked before the program works anything
// out from it: a wrong answer refuses its picture and ends that decoder,
// which leaves no process nor descriptor behind, and the program goes on.
TEST(DecoderProcesses, AWrongAnswerEndsItsDecoderAndLeavesNothingBehind) {
  struct Row {
    const char* what;
    uint32_t width, height;
    size_t pixelBytes;  // on the pipe after the answer
  };
  const Row rows[] = {
      {"sides whose product passes 2^63", 0xFFFFFFFFu, 0xFFFFFFFFu, 0},
      {"a side past the largest a picture has", 0x80000000u, 1, 0},
      {"a width of 0", 0, 30, 0},
      {"a height of 0", 40, 0, 0},
      {"more pixels than the picture was asked for", 4000, 3000, 0},
      {"a frame shorter than its size, on the pipe", 40, 30, 40 * 30 * 4 - 1},
      {"a frame shorter than its size, in the file", 400, 300, 0},
  };
  detail::endPictureDecoders();
  const Bytes png = halves(40, 30).encodePNG();
  const size_t descriptors = openDescriptors();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    {
      StandInDecoder standIn;
      decoder::Answer answer;
      answer.width = row.width;
      answer.height = row.height;
      standIn.answer(answer, row.pixelBytes);
      // A frame cut short on the pipe is told from a slow one only at
      // the deadline: a short one here.
      EXPECT_FALSE(detail::decodeUnderLimits(png, "png", 100, 100, 1 << 20, {uint64_t{16} << 20, 1, 2.0}))
          << "the wrong answer taken";
      EXPECT_TRUE(detail::pictureDecoderProcesses().empty()) << "the decoder that answered wrongly is still running";
    }
    EXPECT_LE(waitpid(-1, nullptr, WNOHANG), 0) << "a decoder left unreaped";
    EXPECT_EQ(openDescriptors(), descriptors) << "a decoder's descriptors left open";
    // The program goes on with the decoder program again.
    expectHalves(Image::decode(png), 40, 30);
  }
}

// Decoders started for pictures decoded at once (each stand-in answers
// once all four have their picture) each give their picture back; then no
// more than kMostWaitingDecoders of them wait for the next, the rest ended.
TEST(DecoderProcesses, OnlyAFewDecodersStartedForPicturesAtOnceWaitAfterwards) {
  detail::endPictureDecoders();
  constexpr int kAtOnce = 4;
  StandInDecoder standIn;
  decoder::Answer answer;
  answer.width = 1;
  answer.height = 1;
  standIn.answer(answer, 4);
  const std::string arrived = (standIn.folder() / "arrived").string();
  standIn.run("head -c " + std::to_string(sizeof(decoder::Request)) + " >/dev/null\necho >> '" + arrived +
              "'\nwhile [ $(wc -l < '" + arrived + "') -lt " + std::to_string(kAtOnce) +
              " ]; do sleep 0.01; done\ncat '" + (standIn.folder() / "answer").string() + "'\nexec cat >/dev/null");
  const Bytes png = halves(40, 30).encodePNG();
  const uint64_t before = detail::pictureDecodersStarted();
  std::atomic<int> decoded{0};
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < kAtOnce; ++i) {
      threads.emplace_back([&] {
        if (detail::decodeUnderLimits(png, "png", 0, 0, 1 << 20, {uint64_t{16} << 20, 5, 120.0})) ++decoded;
      });
    }
    for (auto& thread : threads) thread.join();
  }
  EXPECT_EQ(decoded, kAtOnce);
  EXPECT_EQ(detail::pictureDecodersStarted() - before, uint64_t{kAtOnce});
  EXPECT_EQ(detail::pictureDecoderProcesses().size(), detail::kMostWaitingDecoders);
}

// A decoder killed from outside as it decodes (as the system does when
// memory runs short) costs its picture nothing: the picture is tried once
// more in a new decoder, as is one whose decoder had spent its processor
// time. One killed again, or one that ended at its own limits, refuses
// the picture.
TEST(DecoderProcesses, APictureWhoseDecoderWasKilledIsTriedOnceMore) {
  struct Row {
    const char* what;
    // The stand-in's first lines: each decoder it starts reads the request,
    // then ends as these say, or else runs the decoder program.
    std::string ending;
    bool decoded;
    uint64_t decoders;  // started for the picture
  };
  const std::string request = "head -c " + std::to_string(sizeof(decoder::Request)) + " >/dev/null; ";
  const Row rows[] = {
      {"killed once", "if mkdir \"$0.killed\" 2>/dev/null; then " + request + "kill -KILL $$; fi", true, 2},
      {"ended from outside by SIGTERM", "if mkdir \"$0.killed\" 2>/dev/null; then " + request + "kill -TERM $$; fi",
       true, 2},
      {"spent, ending before the picture as the decoder does",
       "if mkdir \"$0.spent\" 2>/dev/null; then " + request + "exit " + std::to_string(decoder::kExitSpent) + "; fi",
       true, 2},
      {"killed twice", request + "kill -KILL $$", false, 2},
      {"past its processor time", request + "kill -XCPU $$", false, 1},
      {"out of memory, aborted", request + "kill -ABRT $$", false, 1},
      {"refused, without an answer", request + "exit 1", false, 1},
  };
  const Bytes png = halves(40, 30).encodePNG();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StandInDecoder standIn;
    standIn.run(row.ending + "\nexec '" + detail::pictureDecoderPath() + "'");
    const uint64_t before = detail::pictureDecodersStarted();
    const auto pixels = detail::decodeInOwnProcess(png, "png", 0, 0, 1 << 20);
    EXPECT_EQ(pixels.has_value(), row.decoded);
    EXPECT_EQ(detail::pictureDecodersStarted() - before, row.decoders) << "decoders started for the picture";
  }
  EXPECT_LE(waitpid(-1, nullptr, WNOHANG), 0) << "a decoder left unreaped";
}

// A waiting decoder killed (as the system does when memory runs short)
// never had the next picture: that picture still has its one more try when
// the decoder it is handed to is killed too.
TEST(DecoderProcesses, ADecoderKilledWhileItWaitedCostsThePictureNoTry) {
  const std::string decoderProgram = "exec '" + detail::pictureDecoderPath() + "'";
  const std::string request = "head -c " + std::to_string(sizeof(decoder::Request)) + " >/dev/null; ";
  StandInDecoder standIn;
  // The first decoder decodes; the second is killed as it reads the
  // picture; every other decodes.
  standIn.run("if mkdir \"$0.first\" 2>/dev/null; then " + decoderProgram + "; fi\n" +
              "if mkdir \"$0.killed\" 2>/dev/null; then " + request + "kill -KILL $$; fi\n" + decoderProgram);
  const Bytes png = halves(40, 30).encodePNG();
  ASSERT_TRUE(detail::decodeInOwnProcess(png, "png", 0, 0, 1 << 20));
  const auto waiting = detail::pictureDecoderProcesses();
  ASSERT_EQ(waiting.size(), 1u);
  ASSERT_EQ(kill(waiting[0], SIGKILL), 0);
  while (waitid(P_PID, static_cast<id_t>(waiting[0]), nullptr, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  const uint64_t before = detail::pictureDecodersStarted();
  const auto pixels = detail::decodeInOwnProcess(png, "png", 0, 0, 1 << 20);
  EXPECT_TRUE(pixels.has_value()) << "the waiting decoder's death was counted as the picture's";
  EXPECT_EQ(detail::pictureDecodersStarted() - before, 2u) << "decoders started for the picture";
  EXPECT_LE(waitpid(-1, nullptr, WNOHANG), 0) << "a decoder left unreaped";
}

// Whether `pid` is one of the stand-in's leftovers still running: the
// pid may have been taken by another process since.
bool leftoverRunning(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  const std::string command{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return command == std::string("sleep\0" "999", 9) + '\0';
}

// A decoder that starts processes and detaches them (one in its own
// session, whose parent ends at once, and one in the decoder's process
// group) leaves none of them running once the program is done with that
// decoder: after it refused its picture, after its deadline, or when the
// program ends the decoder it kept.
TEST(DecoderProcesses, NothingADecoderStartedOutlivesIt) {
  struct Row {
    const char* what;
    std::string ending;  // once the processes run
    bool decoded;
    bool endDecoders;  // the program ends its decoders after the picture
  };
  const std::string request = "head -c " + std::to_string(sizeof(decoder::Request)) + " >/dev/null\n";
  const Row rows[] = {
      {"refusing its picture", "exit 1", false, false},
      {"past its deadline", "exec sleep 998", false, false},
      {"kept, then ended by the program", "cat \"$0.answer\"\nexec cat >/dev/null", true, true},
  };
  const Bytes png = halves(40, 30).encodePNG();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<pid_t> left;
    {
      StandInDecoder standIn;
      decoder::Answer answer;
      answer.width = 1;
      answer.height = 1;
      std::ofstream out(standIn.folder() / "decoder.answer", std::ios::binary);
      out.write(reinterpret_cast<const char*>(&answer), sizeof answer);
      out << std::string(4, '\xff');
      out.close();
      standIn.run(request + R"sh(left="$0.left"
setsid sh -c 'sh -c "echo \$\$ >> \"$1\"; exec sleep 999" &' sh "$left" </dev/null >/dev/null 2>&1 &
sh -c 'echo $$ >> "$1"; exec sleep 999' sh "$left" </dev/null >/dev/null 2>&1 &
while [ "$(cat "$left" 2>/dev/null | wc -l)" -lt 2 ]; do sleep 0.01; done
)sh" + row.ending);
      const auto pixels = detail::decodeUnderLimits(png, "png", 0, 0, 1 << 20, {uint64_t{16} << 20, 1, 2.0});
      EXPECT_EQ(pixels.has_value(), row.decoded);
      if (row.endDecoders) detail::endPictureDecoders();
      std::ifstream pids(standIn.folder() / "decoder.left");
      for (pid_t pid = 0; pids >> pid;) left.push_back(pid);
    }
    ASSERT_EQ(left.size(), 2u) << "the stand-in's processes did not start";
    for (pid_t pid : left) {
      EXPECT_FALSE(leftoverRunning(pid)) << "process " << pid << " outlived its decoder";
      if (leftoverRunning(pid)) kill(pid, SIGKILL);
    }
    EXPECT_LE(waitpid(-1, nullptr, WNOHANG), 0) << "a process left unreaped";
  }
}

// The decoder can start no process, whatever a picture's bytes make of its
// decode: the system refuses it fork, clone but for a thread, clone3 and
// exec, while threads, every picture format and its limits work as
// before.
TEST(DecoderProcesses, TheDecoderCannotStartProcesses) {
  detail::endPictureDecoders();
  expectHalves(Image::decode(halves(40, 30).encodePNG()), 40, 30);
  const auto decoders = detail::pictureDecoderProcesses();
  ASSERT_EQ(decoders.size(), 1u);
  std::ifstream status("/proc/" + std::to_string(decoders[0]) + "/status");
  std::map<std::string, std::string> fields;
  for (std::string line; std::getline(status, line);) {
    std::istringstream words(line);
    std::string name, value;
    words >> name >> value;
    fields[name] = value;
  }
  EXPECT_EQ(fields["NoNewPrivs:"], "1");
  EXPECT_EQ(fields["Seccomp:"], "2") << "no system-call filter";
  // What the filter refuses and allows, in a process of its own.
  char path[] = UI_PROGRAM_WITHOUT_NEW_PROCESSES;
  char* const argv[] = {path, nullptr};
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  pid_t program = 0;
  ASSERT_EQ(posix_spawn(&program, path, &actions, nullptr, argv, environ), 0) << path;
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string report;
  char buffer[256];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
    if (n > 0) report.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int ended = 0;
  ASSERT_EQ(waitpid(program, &ended, 0), program);
  EXPECT_TRUE(WIFEXITED(ended) && WEXITSTATUS(ended) == 0) << report;
  EXPECT_EQ(report,
            "filter: set\nfork: refused\nclone of a process: refused\nclone3: unknown\nexec: refused\n"
            "spawn: refused\nthread: ran\n");
}

// The real decoder killed up to 20 times while 50 photos decode, never
// twice in one photo: every photo is shown.
TEST(DecoderProcesses, EveryPhotoIsShownThoughItsDecodersAreKilled) {
  detail::endPictureDecoders();
  const Bytes photo = halves(1600, 1200).encodeJPEG(0.9);
  constexpr int kPhotos = 50, kKills = 20;
  std::atomic<bool> done{false};
  int kills = 0;
  std::thread killer([&] {
    // A kill may land in the photo handed over as it was read or in the
    // next: the one after that is the first that may be killed again.
    uint64_t nextKillable = 0;
    while (!done && kills < kKills) {
      const uint64_t handed = detail::picturesHandedToDecoder();
      const auto decoders = detail::pictureDecoderProcesses();
      if (handed >= nextKillable && detail::picturesUnderWayInDecoders() > 0 && decoders.size() == 1 &&
          kill(decoders[0], SIGKILL) == 0) {
        nextKillable = handed + 2;
        ++kills;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  int shown = 0;
  for (int i = 0; i < kPhotos; ++i) {
    const auto pixels = detail::decodeInOwnProcess(photo, "jpeg", 400, 300, int64_t{1} << 24);
    if (pixels && pixels->width == 400 && pixels->height == 300) ++shown;
  }
  done = true;
  killer.join();
  EXPECT_EQ(shown, kPhotos);
  EXPECT_GT(kills, 0) << "no decoder was killed as it decoded";
}

// The decoder's hard limits hold the most any one picture may take: what
// a picture's code could lift its own limits to is no more than that.
TEST(DecoderProcesses, ADecodersHardLimitsHoldTheMostAPictureMayTake) {
  detail::endPictureDecoders();
  expectHalves(Image::decode(halves(40, 30).encodePNG()), 40, 30);
  const auto decoders = detail::pictureDecoderProcesses();
  ASSERT_EQ(decoders.size(), 1u);
  const std::string self = "/proc/" + std::to_string(decoders[0]);
  std::ifstream limits(self + "/limits");
  std::ifstream statm(self + "/statm");
  uint64_t pages = 0;
  statm >> pages;
  const uint64_t heldNow = pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  std::map<std::string, std::string> hard;
  for (std::string line; std::getline(limits, line);) {
    std::istringstream words(line.substr(26));
    std::string soft, most;
    words >> soft >> most;
    hard[line.substr(0, line.find_last_not_of(' ', 25) + 1)] = most;
  }
  ASSERT_TRUE(hard.contains("Max cpu time") && hard.contains("Max address space")) << "no limits read";
  ASSERT_NE(hard["Max cpu time"], "unlimited");
  ASSERT_NE(hard["Max address space"], "unlimited");
  // Processor time: what the decoder used as it started (under a second
  // or two) and the most a picture may take.
  EXPECT_LE(std::stoull(hard["Max cpu time"]), decoder::kMostCpuSeconds + 3u);
  // Address space: what it holds once started (no more than it holds now),
  // the most a decode may take, what it may keep and its loaders' room.
  EXPECT_LE(std::stoull(hard["Max address space"]),
            heldNow + decoder::kMaxDecodeBytes + decoder::kMostKeptBytes + (uint64_t{64} << 20));
}

}  // namespace
}  // namespace ui
