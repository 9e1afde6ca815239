// A program that ends, as the messenger does, with _Exit while four large
// photos are being decoded: the decoder-processes test starts it (fork and
// exec, so that it is a fresh single-threaded process) and watches its
// decoders end with it.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "image_decoder.h"
#include "ui/image.h"

int main() {
  using namespace std::chrono_literals;
  constexpr int kSide = 4096;
  std::vector<uint32_t> argb(static_cast<size_t>(kSide) * kSide);
  for (size_t i = 0; i < argb.size(); ++i) argb[i] = (i % kSide) < kSide / 2 ? 0xFFFF0000 : 0xFF0000FF;
  const std::vector<uint8_t> photo = ui::Image::fromPixels(kSide, kSide, std::move(argb)).encodeJPEG(0.9);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&photo] { (void)ui::detail::decodeInOwnProcess(photo, "jpeg", 0, 0, int64_t{1} << 24); });
  for (auto& thread : threads) thread.detach();
  while (ui::detail::picturesUnderWayInDecoders() < 4) std::this_thread::sleep_for(1ms);
  std::_Exit(0);
}
