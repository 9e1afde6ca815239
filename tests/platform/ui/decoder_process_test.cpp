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

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "decoder_protocol.h"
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

// A decoder has its socket (standard input and output), the program's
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
  // Besides those, only the decoder's own reading of its address space.
  std::set<std::string> held;
  const std::filesystem::path self = "/proc/" + std::to_string(decoders[0]);
  const std::filesystem::path fds = self / "fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    if (std::filesystem::read_symlink(entry.path()) != self / "statm") held.insert(entry.path().filename());
  }
  EXPECT_EQ(held, (std::set<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(std::filesystem::read_symlink(fds / "3").string().rfind("/memfd:picture", 0), 0u) << "the picture file";
  EXPECT_EQ(std::filesystem::read_symlink(fds / "0"), std::filesystem::read_symlink(fds / "1"));
  EXPECT_EQ(std::filesystem::read_symlink(fds / "0").string().rfind("socket:", 0), 0u);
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

}  // namespace
}  // namespace ui
