// The session layer's hot paths against their bare references: a signal
// level report posted through a session queue and taken off it again,
// against a mutex-guarded deque of the same values; a received RTP packet
// through the video line from where the network service hands it over
// against rmc_video_pin_write alone of the same line's pin (counting heap
// allocations on the calling thread); and a 640x480 ARGB
// picture through the Flash renderer (copied, byte-swapped, sent on
// loopback TCP to a reading client) against a copy and a send of the same
// bytes on a bare loopback TCP connection.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "kcl/log.h"
#include "kmsdk/events.h"
#include "kmsdk/flash_render.h"
#include "kmsdk/settings.h"
#include "kmsdk/video_stream.h"
#include "ratio_reporter.h"
#include "vox/video_engine.h"

namespace {

namespace ev = kmsdk::fsm::event;

void BM_SignalLevelThroughSessionQueue(benchmark::State& state) {
  kcl::smx::event_queue queue;
  int64_t sum = 0;
  int level = 0;
  for (auto _ : state) {
    queue.post(ev::rmch::audio_signal_level(0, ++level & 0x7fff, 1));
    bool closed = false;
    auto holder = queue.pop(closed);
    const auto& e = static_cast<const ev::rmch::audio_signal_level&>(holder->held());
    sum += e.level + e.second;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_SignalLevelThroughMutexDeque(benchmark::State& state) {
  struct level_values {
    int source, level, second;
  };
  std::mutex mutex;
  std::deque<level_values> queue;
  int64_t sum = 0;
  int level = 0;
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      queue.push_back({0, ++level & 0x7fff, 1});
    }
    level_values v;
    {
      std::lock_guard lock(mutex);
      v = queue.front();
      queue.pop_front();
    }
    sum += v.level + v.second;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

constexpr int kRtpPackets = 1024;

std::vector<std::vector<uint8_t>> bench_rtp_packets() {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < kRtpPackets; ++i) {
    std::vector<uint8_t> p(1200, 0x5A);
    p[0] = 0x80;
    p[1] = 99;  // registered nowhere: the channel parses and drops it
    p[2] = static_cast<uint8_t>(i >> 8);
    p[3] = static_cast<uint8_t>(i);
    p[8] = 0x12;
    p[9] = 0x34;
    out.push_back(std::move(p));
  }
  return out;
}

void wait_receive_drained() {
  while (vox::video_knobs::PendingReceiveWork() != 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
}

// Writes the packets round and round through `write`, past the packet
// trace's first lines, draining the engine's queue after each round.
template <typename Write>
void rtp_rounds(benchmark::State& state, Write write) {
  const auto packets = bench_rtp_packets();
  size_t i = 0;
  for (int k = 0; k < 600; ++k) {
    write(packets[i]);
    if (++i == packets.size()) i = 0;
  }
  wait_receive_drained();
  i = 0;
  const uint64_t before = tAllocations;
  for (auto _ : state) {
    write(packets[i]);
    if (++i == packets.size()) {
      i = 0;
      state.PauseTiming();
      wait_receive_drained();
      state.ResumeTiming();
    }
  }
  state.counters["allocs_per_packet"] =
      benchmark::Counter(static_cast<double>(tAllocations - before) / static_cast<double>(state.iterations()));
  state.SetItemsProcessed(state.iterations());
  wait_receive_drained();
}

// A started receive-only video line whose packets are let in.
std::shared_ptr<kmsdk::video_stream> receiving_video_line(kcl::smx::event_queue& queue, const kmsdk::settings& values) {
  rmc_video_init();
  kmsdk::stream_allocation_info a;
  a.media = std::make_shared<kmsdk::video_media_info>(2);
  a.session_settings = &values;
  a.local_ip = "127.0.0.1";
  a.stun = "127.0.0.1";
  a.end_point_type = 1;
  a.caller = true;
  auto stream = std::make_shared<kmsdk::video_stream>(queue, a, 1);
  stream->negotiated.codecs = stream->rcv_codecs;
  stream->negotiated.mode = 2;
  stream->connected = true;
  stream->start_media();
  return stream;
}

// The line's input path from where the program enters it: the network
// service's packet report (code 3) as media_stream::on_network_report takes
// it, with the packet counted for the media time-out, then the checks, the
// locked slot and the write. Left out on both sides: the socket read, the
// network service's own work on the packet and the callback that hands its
// report to the line (rm_network_w's trampoline and function object).
void BM_RtpThroughVideoStream(benchmark::State& state) {
  kcl::smx::event_queue queue;
  const kmsdk::settings values;
  auto stream = receiving_video_line(queue, values);
  if (!stream->active_rtp_pin()) {
    state.SkipWithError("no RTP input pin");
    return;
  }
  rtp_rounds(state, [&](const std::vector<uint8_t>& p) {
    tag_pod_string packet{static_cast<uint32_t>(p.size()), reinterpret_cast<const char*>(p.data())};
    stream->on_network_report(false, 3, &packet);
  });
  stream->destroy();
}

// The same line's RTP input pin written directly: the work the packet is
// received for, with none of the line's own.
void BM_RtpThroughPinWriteAlone(benchmark::State& state) {
  kcl::smx::event_queue queue;
  const kmsdk::settings values;
  auto stream = receiving_video_line(queue, values);
  tag_pin_dummy* in = stream->active_rtp_pin();
  if (!in) {
    state.SkipWithError("no RTP input pin");
    return;
  }
  rtp_rounds(state, [&](const std::vector<uint8_t>& p) {
    rmc_data d{static_cast<int>(p.size()), p.data()};
    benchmark::DoNotOptimize(rmc_video_pin_write(in, &d));
  });
  stream->destroy();
}

constexpr unsigned kFlashWidth = 640, kFlashHeight = 480;
constexpr size_t kFlashPicture = size_t{kFlashWidth} * kFlashHeight * 4;
constexpr size_t kFlashFrameBytes = 8 + kFlashPicture;

// A loopback client that reads everything and counts the bytes.
class counting_client {
 public:
  counting_client(uint16_t port, const std::string& first) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The server may not listen yet: try for up to 2 s.
    for (int attempt = 0; attempt < 200 && !ok_; ++attempt) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      if (!ok_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ok_ && !first.empty()) ok_ = ::send(fd_, first.data(), first.size(), 0) == static_cast<ssize_t>(first.size());
    reader_ = std::thread([this] {
      std::vector<char> buffer(1 << 16);
      for (;;) {
        const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (n <= 0) return;
        {
          std::lock_guard lock(mutex_);
          received_.fetch_add(static_cast<uint64_t>(n), std::memory_order_release);
        }
        arrived_.notify_all();
      }
    });
  }
  ~counting_client() {
    ::shutdown(fd_, SHUT_RDWR);
    reader_.join();
    ::close(fd_);
  }
  bool ok() const { return ok_; }
  // Waits until `total` bytes have arrived; false after 5 s. It sleeps
  // until the reader wakes it: a wait that spun would be counted in the
  // processor time the pictures are timed on, and on one core would take
  // that time from the threads it waits for.
  bool wait_for(uint64_t total) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(5),
                             [&] { return received_.load(std::memory_order_acquire) >= total; });
  }
  uint64_t received() const { return received_.load(std::memory_order_acquire); }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<uint64_t> received_{0};
  mutable std::mutex mutex_;  // orders a count against a waiter's look at it
  mutable std::condition_variable arrived_;
  std::thread reader_;
};

std::vector<uint8_t> argb_picture() {
  std::vector<uint8_t> p(kFlashPicture);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7);
  return p;
}

void BM_FlashPictureSwappedAndSent(benchmark::State& state) {
  rmc_video_init();
  rmc_video_create_info info;
  tag_service_handle* h = rmc_video_create(&info);
  rmc_video_start(h);
  kmsdk::flash_render_desc desc;
  desc.format = kmsdk::to_rmc_pixel_format(1);
  desc.cookie = "bench-cookie";
  {
    rmc::video::flash_render r(
        h, [](int, void*) {}, desc, false);
    r.start();
    counting_client client(r.port(), desc.cookie);
    auto picture = argb_picture();
    rmc::video::flash_render::on_frame_size(kFlashWidth, kFlashHeight, 0, &r);
    // The first picture also waits for the server to take the client.
    uint64_t expected = 0;
    bool ok = client.ok();
    const auto warm_end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ok && client.received() == 0 && std::chrono::steady_clock::now() < warm_end) {
      rmc::video::flash_render::new_frame(picture.data(), static_cast<int>(picture.size()), &r);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ok = ok && client.received() > 0 &&
         client.wait_for(((client.received() + kFlashFrameBytes - 1) / kFlashFrameBytes) * kFlashFrameBytes);
    expected = client.received();
    for (auto _ : state) {
      if (!ok) break;
      rmc::video::flash_render::new_frame(picture.data(), static_cast<int>(picture.size()), &r);
      expected += kFlashFrameBytes;
      ok = client.wait_for(expected);
    }
    if (!ok) state.SkipWithError("the picture did not arrive");
    state.SetItemsProcessed(state.iterations());
    r.stop();
  }
  rmc_video_stop(h);
  rmc_video_destroy(h);
}

void BM_PictureCopiedAndSentBare(benchmark::State& state) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  {
    counting_client client(ntohs(addr.sin_port), "");
    const int server = ::accept(listener, nullptr, nullptr);
    const int one = 1;
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const auto picture = argb_picture();
    std::vector<uint8_t> frame(kFlashFrameBytes);
    uint64_t expected = 0;
    bool ok = client.ok() && server >= 0;
    for (auto _ : state) {
      if (!ok) break;
      const uint32_t size[2] = {htonl(kFlashWidth), htonl(kFlashHeight)};
      std::memcpy(frame.data(), size, sizeof size);
      std::memcpy(frame.data() + 8, picture.data(), picture.size());
      size_t sent = 0;
      while (ok && sent < frame.size()) {
        const ssize_t n = ::send(server, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        ok = n > 0;
        if (ok) sent += static_cast<size_t>(n);
      }
      expected += kFlashFrameBytes;
      ok = ok && client.wait_for(expected);
    }
    if (!ok) state.SkipWithError("the picture did not arrive");
    state.SetItemsProcessed(state.iterations());
    ::shutdown(server, SHUT_RDWR);
    ::close(server);
  }
  ::close(listener);
}

BENCHMARK(BM_SignalLevelThroughSessionQueue);
BENCHMARK(BM_SignalLevelThroughMutexDeque);
BENCHMARK(BM_RtpThroughVideoStream);
BENCHMARK(BM_RtpThroughPinWriteAlone);
// A picture is handed to the renderer's server thread and read by the
// client's: timed by the process's processor time on one core, the threads
// taking turns (see bench/ratio_reporter.h), so how soon a busy machine runs
// those threads does not time the picture.
BENCHMARK(BM_FlashPictureSwappedAndSent)->MeasureProcessCPUTime();
BENCHMARK(BM_PictureCopiedAndSentBare)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  fnd::RunLoop::registerMainThread();
  std::string tmpl = (std::filesystem::temp_directory_path() / "bench-kmsdk-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  fnd::Paths::setHome(tmpl);
  kcl_log_handle log = 0;
  kcl_log_open(&log, "", 1, "");
  // The RTP pair runs on one core (see bench/ratio_reporter.h): the video
  // engine's receive thread takes the packets while the writes go on; so
  // does the picture pair, whose pictures pass through three threads.
  const int rc =
      bench::runWithRatios(argc, argv,
                           {{"BM_SignalLevelThroughSessionQueue", "BM_SignalLevelThroughMutexDeque", 3},
                            {"BM_RtpThroughVideoStream", "BM_RtpThroughPinWriteAlone", 1.2, true},
                            {"BM_FlashPictureSwappedAndSent/process_time", "BM_PictureCopiedAndSentBare/process_time", 1.5, true, true}});
  kcl_log_close(log);
  std::error_code ec;
  std::filesystem::remove_all(tmpl, ec);
  return rc;
}
