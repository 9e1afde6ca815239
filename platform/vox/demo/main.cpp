// vox-video-loop: a video call with itself over UDP on 127.0.0.1. Channel A
// sends the camera's picture, channel B receives it; both pictures are shown
// side by side in a window, or written as PNG files.
//
//   vox-video-loop [--camera ID] [--codec LSVX|H264|H263|I420] [--loss PERCENT]
//                  [--seconds N] [--png DIR] [--no-rtcp]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <SDL.h>
#include <cairo.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "vox/video_engine.h"

namespace {

// Opens a pair of loopback sockets for each of two channels in one engine, lets a call run for a
// set time and prints the receiver's statistics. The engine sends through UdpSide's two Send
// methods, and each side's reader thread passes what arrives to its own channel, so video goes
// from a to b while RTCP can go both ways. Camera and received pictures reach the main thread in
// two FrameBufferViews, whose mutex showViews and writePng hold while reading.
sockaddr_in loopbackAddress(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// One side of the call: an RTP and an RTCP socket, a transport sending to
// the peer's pair (dropping RTP at the given rate), and a reader thread.
class UdpSide : public Vox_transport {
 public:
  UdpSide(VoxVideoEngine* engine, int channel, double loss) : engine_(engine), channel_(channel), loss_(loss) {
    for (int i = 0; i < 2; ++i) {
      fds_[i] = ::socket(AF_INET, SOCK_DGRAM, 0);
      // Port 0 makes the system pick a free port, and getsockname then tells which one, so no
      // fixed numbers are needed. Index 0 is RTP and 1 is RTCP in fds_, ports_ and to_ alike.
      sockaddr_in a = loopbackAddress(0);
      ::bind(fds_[i], reinterpret_cast<sockaddr*>(&a), sizeof a);
      socklen_t len = sizeof a;
      ::getsockname(fds_[i], reinterpret_cast<sockaddr*>(&a), &len);
      ports_[i] = ntohs(a.sin_port);
    }
  }
  ~UdpSide() override {
    // The reader's poll waits at most 50 ms before the flag is tested again. It is joined before
    // the sockets close, so it does not poll closed descriptors.
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // Both sides must exist before either connects, since this reads the peer's bound ports. Call it
  // once: assigning over a thread that is still joinable ends the program.
  void connect(const UdpSide& peer) {
    to_[0] = loopbackAddress(peer.ports_[0]);
    to_[1] = loopbackAddress(peer.ports_[1]);
    reader_ = std::thread([this] { read(); });
  }
  int SendPacket(int, const void* data, int len) override {
    // Reports success for a dropped packet, so the sender cannot tell and the gap shows only at
    // the receiver. With --loss 5 the rate is 0.05: a draw of 0.03 drops, 0.4 sends. Rate 0 drops
    // nothing, as no draw is below 0.
    if (std::uniform_real_distribution<double>(0, 1)(rng_) < loss_) return len;
    return send(0, data, len);
  }
  int SendRTCPPacket(int, const void* data, int len) override { return send(1, data, len); }

 private:
  int send(int which, const void* data, int len) {
    return static_cast<int>(::sendto(fds_[which], data, static_cast<size_t>(len), 0,
                                     reinterpret_cast<const sockaddr*>(&to_[which]), sizeof to_[which]));
  }
  void read() {
    // Larger than a UDP payload can be over IPv4, so no datagram is cut short.
    std::vector<uint8_t> buf(65536);
    while (!stop_) {
      pollfd pfds[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
      // A timeout gives 0 and an error a negative value; both go back to test stop_.
      if (::poll(pfds, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(pfds[i].revents & POLLIN)) continue;
        const ssize_t n = ::recv(fds_[i], buf.data(), buf.size(), 0);
        if (n <= 0) continue;
        if (i == 0)
          engine_->VoxVideo_ReceivedRTPPacket(channel_, buf.data(), static_cast<int>(n));
        else
          engine_->VoxVideo_ReceivedRTCPPacket(channel_, buf.data(), static_cast<int>(n));
      }
    }
  }
  VoxVideoEngine* engine_;
  int channel_;
  double loss_;
  std::mt19937 rng_{std::random_device{}()};
  int fds_[2] = {-1, -1};
  int ports_[2] = {0, 0};
  sockaddr_in to_[2] = {};
  std::thread reader_;
  std::atomic<bool> stop_{false};
};

bool writePng(vox::FrameBufferView& view, const std::string& path) {
  std::lock_guard lock(view.mutex);
  if (view.argb.empty()) return false;
  // Cairo works on the caller's pixels without copying, so the lock must last until the surface is
  // destroyed. RGB24 takes 4 bytes a pixel and ignores the top one: 640 pixels make a row of 2560
  // bytes.
  cairo_surface_t* s = cairo_image_surface_create_for_data(view.argb.data(), CAIRO_FORMAT_RGB24, view.width,
                                                           view.height, view.width * 4);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

void showViews(vox::FrameBufferView* views[2], int seconds) {
  SDL_Init(SDL_INIT_VIDEO);
  SDL_Window* window = SDL_CreateWindow("vox-video-loop: camera | received", SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, 1280, 480, 0);
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
  SDL_Texture* textures[2] = {};
  int sizes[2][2] = {};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool quit = false;
  while (!quit && std::chrono::steady_clock::now() < end) {
    SDL_Event e;
    while (SDL_PollEvent(&e))
      if (e.type == SDL_QUIT) quit = true;
    SDL_RenderClear(renderer);
    for (int i = 0; i < 2; ++i) {
      std::lock_guard lock(views[i]->mutex);
      // No picture yet: this half of the window stays clear.
      if (views[i]->argb.empty()) continue;
      // A texture has a fixed size, so a new picture size needs a new one; the first picture takes
      // the same path.
      if (!textures[i] || sizes[i][0] != views[i]->width || sizes[i][1] != views[i]->height) {
        if (textures[i]) SDL_DestroyTexture(textures[i]);
        textures[i] = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                        views[i]->width, views[i]->height);
        sizes[i][0] = views[i]->width;
        sizes[i][1] = views[i]->height;
      }
      SDL_UpdateTexture(textures[i], nullptr, views[i]->argb.data(), views[i]->width * 4);
      // Each picture is stretched to its 640 by 480 half, the received one starting at x = 640.
      const SDL_Rect to{i * 640, 0, 640, 480};
      SDL_RenderCopy(renderer, textures[i], nullptr, &to);
    }
    SDL_RenderPresent(renderer);
    // The view locks are released by now, so the wait does not hold up whoever fills the views.
    SDL_Delay(15);
  }
  for (SDL_Texture* t : textures)
    if (t) SDL_DestroyTexture(t);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
}

}  // namespace

int main(int argc, char** argv) {
  std::string camera = "synthetic:0";
  std::string codecName = "LSVX";
  double loss = 0;
  int seconds = 10;
  std::string pngDir;
  bool rtcp = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but comes last falls through to the usage message.
    const bool more = i + 1 < argc;
    if (arg == "--camera" && more) camera = argv[++i];
    else if (arg == "--codec" && more) codecName = argv[++i];
    else if (arg == "--loss" && more) loss = std::atof(argv[++i]) / 100.0;
    else if (arg == "--seconds" && more) seconds = std::atoi(argv[++i]);
    else if (arg == "--png" && more) pngDir = argv[++i];
    else if (arg == "--no-rtcp") rtcp = false;
    else {
      std::fprintf(stderr,
                   "usage: vox-video-loop [--camera ID] [--codec LSVX|H264|H263|I420] [--loss PERCENT] "
                   "[--seconds N] [--png DIR] [--no-rtcp]\n");
      return 2;
    }
  }
  VoxVideoEngine* engine = GetNewVideoEngine(6);
  if (engine->VoxVideo_Init(0, 0, 0, 0) != 0) return 1;
  const int a = engine->VoxVideo_CreateChannel(-1);
  const int b = engine->VoxVideo_CreateChannel(-1);
  VoxVideo_CodecInst codec{};
  for (int i = 0; i < engine->VoxVideo_GetNofCodecs(); ++i) {
    engine->VoxVideo_GetCodec(i, codec);
    if (codecName == codec.plName) break;
  }
  // When no name matched, the loop leaves the last codec it read here, hence the second
  // comparison.
  if (codecName != codec.plName) {
    std::fprintf(stderr, "unknown codec %s\n", codecName.c_str());
    return 2;
  }
  // RTP gives the payload type 7 bits. Both channels are set from this one struct below, so they
  // agree on 99.
  if (codec.plType > 127) codec.plType = 99;  // the listed raw type does not fit RTP
  // Only side A drops packets, because only channel a is started for sending; RTCP is not dropped
  // on either side.
  UdpSide sideA(engine, a, loss);
  UdpSide sideB(engine, b, 0);
  sideA.connect(sideB);
  sideB.connect(sideA);
  engine->VoxVideo_SetSendTransport(a, &sideA);
  engine->VoxVideo_SetSendTransport(b, &sideB);
  if (rtcp) {
    for (int ch : {a, b}) {
      engine->VoxVideo_EnableRTCP(ch, 1);
      engine->VoxVideo_EnablePLI(ch, 1);
      engine->VoxVideo_EnableNACK(ch, 1);
      engine->VoxVideo_EnableTMMBR(ch, 1);
    }
  }
  vox::FrameBufferView local;
  vox::FrameBufferView remote;
  if (engine->VoxVideo_SetSendCodec(a, codec, 0) != 0 || engine->VoxVideo_SetReceiveCodec(b, codec, 0) != 0 ||
      engine->VoxVideo_SetCaptureDevice(camera.c_str(), static_cast<int>(camera.size())) != 0) {
    std::fprintf(stderr, "set-up failed: error %d\n", engine->VoxVideo_LastError());
    return 1;
  }
  engine->VoxVideo_AddLocalRenderer(&local);
  engine->VoxVideo_AddRemoteRenderer(b, &remote);
  engine->VoxVideo_StartRender(b);
  engine->VoxVideo_StartSend(a);
  if (engine->VoxVideo_Run() != 0) {
    std::fprintf(stderr, "camera %s cannot run: error %d\n", camera.c_str(), engine->VoxVideo_LastError());
    return 1;
  }
  if (pngDir.empty()) {
    vox::FrameBufferView* views[2] = {&local, &remote};
    showViews(views, seconds);
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
  }
  engine->VoxVideo_Stop();
  VoxVideo_CallStatistics stats;
  engine->VoxVideo_RTCPStat(b, stats, nullptr);
  std::printf("received %u packets, %u lost, jitter %u; RTT %u ms\n", stats.packetsReceived, stats.cumulativeLost,
              stats.jitter, stats.rttMs);
  int status = 0;
  if (!pngDir.empty()) {
    // The second picture is not tried when the first fails.
    const bool ok = writePng(local, pngDir + "/local.png") && writePng(remote, pngDir + "/remote.png");
    // Both formats take two strings, so one argument list serves either.
    std::printf(ok ? "wrote %s/local.png and %s/remote.png\n" : "no pictures to write to %s (%s)\n",
                pngDir.c_str(), pngDir.c_str());
    status = ok ? 0 : 1;
  }
  engine->VoxVideo_AddLocalRenderer(nullptr);
  engine->VoxVideo_AddRemoteRenderer(b, nullptr);
  engine->VoxVideo_SetSendTransport(a, nullptr);
  engine->VoxVideo_SetSendTransport(b, nullptr);
  DeleteVideoEngine(engine);
  return status;
}
