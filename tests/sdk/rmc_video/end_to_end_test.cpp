// Two video services on their own threads, joined over UDP on 127.0.0.1
// through their pins: A captures the synthetic camera, shows it locally and
// sends it; B receives, renders and records it. Then ffmpeg stands in for
// either side.
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core_video/engine_factory.h"
#include "eng_list.h"
#include "events.h"
#include "engine_peers.h"
#include "frame/picture.h"
#include "frame/y4m.h"
#include "main_thread_stop.h"
#include "media_clock.h"
#include "video_rig.h"

namespace rmcvtest {
namespace {

// B's renderer: the frame numbers of the I420 pictures it gets, in order.
struct Pictures {
  // Guards the four fields below. The renderer callbacks write them while the test thread reads,
  // so a direct read of a field takes this lock too, as the tests do around numbers and width.
  std::mutex mutex;
  int width = 0, height = 0;
  std::vector<int> numbers;
  int frames = 0;
  // Has to arrive before the first picture: frame() builds its Picture from the size stored here,
  // and with 0 x 0 the length check there turns the data away.
  static void size(unsigned int w, unsigned int h, unsigned int, void* context) {
    auto* self = static_cast<Pictures*>(context);
    std::lock_guard lock(self->mutex);
    self->width = static_cast<int>(w);
    self->height = static_cast<int>(h);
  }
  static void frame(unsigned char* data, int length, void* context) {
    auto* self = static_cast<Pictures*>(context);
    std::lock_guard lock(self->mutex);
    // Counted before the length check, so frames can be larger than numbers.size(). A renderer
    // that uses only count() can therefore take pictures in another format.
    ++self->frames;
    vox::video::Picture p(self->width, self->height);
    // Keeps copy_n inside p.data as well as filtering. I420 takes 12 bits a pixel, so 640x480 must
    // come as 640 * 480 * 3 / 2 = 460800 bytes; the same picture in ARGB32 is 1228800 bytes and
    // stops here.
    if (static_cast<size_t>(length) != p.data.size()) return;
    std::copy_n(data, length, p.data.begin());
    self->numbers.push_back(vox::video::readFrameNumber(p));
  }
  // Takes the mutex itself, and std::mutex is not recursive: calling this with the lock held would
  // deadlock.
  int count() {
    std::lock_guard lock(mutex);
    return frames;
  }
  // A callback renderer of I420 pictures into this.
  rmc_video_rendering_info renderer() {
    rmc_video_rendering_info info;
    info.type = 1;
    info.format = kVoxRenderI420;
    info.size_callback = &Pictures::size;
    info.frame_callback = &Pictures::frame;
    // A bare pointer to this object, so it must stay alive and in place for as long as the
    // rendering pin can call back.
    info.context = this;
    return info;
  }
};

// Packets of the pin callbacks out to 127.0.0.1 (RTP to port, RTCP to port + 1).
struct UdpOut {
  voxtest::UdpTransport udp;
  explicit UdpOut(int port) : udp(port) {}
  static void fn(int code, void* data, void* context) {
    auto* self = static_cast<UdpOut*>(context);
    auto* w = static_cast<rmc_ed_write_data*>(data);
    // The transport's return value goes back to the pin through written. A code other than
    // write_rtp is sent as RTCP, so this callback suits only a pin whose events carry
    // rmc_ed_write_data.
    w->written = code == rmc_pin_event_write_rtp ? self->udp.SendPacket(0, w->data, w->length)
                                                 : self->udp.SendRTCPPacket(0, w->data, w->length);
  }
};

// Two sockets on 127.0.0.1 (an even port and the next, bound here) whose
// packets go into input pins with rmc_video_pin_write.
class UdpIn {
 public:
  UdpIn() {
    testfakes::HeldPort pair(testfakes::PortKind::Udp, true);
    port_ = pair.port();
    for (int i = 0; i < 2; ++i) {
      // The descriptor taken here belongs to this object from now on, and the destructor closes
      // it.
      fds_[i] = pair.take(static_cast<size_t>(i));
      // One failed socket makes bound_ false for good, whatever the other gives. Tests check
      // bound() before they use port().
      bound_ = bound_ && fds_[i] >= 0;
      // 4 << 20 is 4194304 bytes of requested receive buffer, room for a burst of packets that
      // arrives while the thread is busy inside a pin write.
      int big = 4 << 20;
      ::setsockopt(fds_[i], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    }
  }
  ~UdpIn() {
    // The thread must be joined before the descriptors are closed. Otherwise it could poll a
    // closed number, or one the process has already reused for something else.
    stop();
    for (int fd : fds_)
      if (fd >= 0) ::close(fd);
  }
  bool bound() const { return bound_; }
  int port() const { return port_; }
  // Both pins are used on the receiving thread until stop() returns, so release them only after
  // that. rtcp may be null: packets on the second socket are then read and dropped, which keeps
  // them from piling up.
  void start(tag_pin_dummy* rtp, tag_pin_dummy* rtcp) {
    thread_ = std::thread([this, rtp, rtcp] {
      std::vector<uint8_t> buf(65536);
      while (!stop_) {
        pollfd pfd[2] = {{fds_[0], POLLIN, 0}, {fds_[1], POLLIN, 0}};
        // The 10 ms timeout bounds how long stop() waits, since stop_ is looked at only between
        // polls. A timeout (0) and an error (-1) both lead back to that check.
        if (::poll(pfd, 2, 10) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
          if (!(pfd[i].revents & POLLIN)) continue;
          // One datagram per socket and pass; whatever else is queued makes the next poll return
          // at once. The 65536-byte buffer is larger than the biggest UDP payload, so packets are
          // not cut short.
          const ssize_t n = ::recv(fds_[i], buf.data(), buf.size(), 0);
          if (n <= 0) continue;
          // Points into buf, which the next recv overwrites; the bytes hold still only for the
          // duration of the pin write.
          rmc_data data{static_cast<int>(n), buf.data()};
          if (i == 0 || rtcp) rmc_video_pin_write(i == 0 ? rtp : rtcp, &data);
          // Counts what was received, including RTCP that had no pin to go to.
          ++packets;
        }
      }
    });
  }
  // May be called twice, as when a test stops early and the destructor follows: after the first
  // join the thread is no longer joinable. stop_ is not reset, so a start() after this would end
  // at once.
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<int> packets{0};

 private:
  int fds_[2] = {-1, -1};
  int port_ = 0;
  bool bound_ = true;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class EndToEnd : public VideoTest {};

// The process's one engine keeps the clock mode it was made in; with a media
// clock that moves at the wall clock's pace the engine runs in step with a
// real-time peer either way.
class WallPacedClock {
 public:
  WallPacedClock()
      : thread_([this] {
          while (!stop_) {
            // Ten units of media time for each sleep of at least 10 ms, so the media clock may
            // fall slightly behind the wall clock but does not run ahead of it by more than the
            // step just made.
            clock_.advance(10);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~WallPacedClock() {
    // The flag has to be set before the join, or the loop would not end. The join is needed too:
    // destroying a std::thread that is still joinable terminates the process.
    stop_ = true;
    thread_.join();
  }

 private:
  fakes::MediaClock clock_;
  std::atomic<bool> stop_{false};
  // Declared last on purpose of order: members are built in declaration order, so clock_ and stop_
  // exist before the thread that uses them begins.
  std::thread thread_;
};

TEST_F(EndToEnd, TwoServicesOverUdp) {
  // Read before this test makes its services, as the base for the count checked at the end.
  const int refs = cv::KCoreVideo::engine_refcount();
  const auto dir = voxtest::peerDir("rmc_video_e2e");
  const std::string recording = (dir / "b.y4m").string();
  {
    // This clock moves only when the loop below advances it. The enclosing block ends the clock,
    // the owners and the pictures before the engine list is examined.
    fakes::MediaClock clock;
    Owner owner_a, owner_b;
    tag_service_handle* a = started(owner_a);
    tag_service_handle* b = started(owner_b);

    // B: RTP and RTCP inputs, a callback renderer and a recorder.
    rmc_video_transport_input_pin_info in_info;
    tag_pin_dummy* rtp_in = rmc_video_create_transport_input_pin(b, &in_info);
    // The same info is used again with only the type changed: the default made the RTP input, 3
    // makes the RTCP one.
    in_info.type = 3;
    tag_pin_dummy* rtcp_in = rmc_video_create_transport_input_pin(b, &in_info);
    Pictures pictures;
    rmc_video_rendering_info render = pictures.renderer();
    tag_pin_dummy* remote = rmc_video_create_rendering_pin(b, &render);
    rmc_video_file_render_info file;
    file.codec = video_codec(130, "I420", 640, 480, 30);
    // Points into recording, which is declared outside the block and so outlives the recorder pin.
    file.file_name = recording.c_str();
    file.file_name_length = static_cast<int>(recording.size());
    tag_pin_dummy* recorder = rmc_video_create_file_rendering_pin(b, &file);
    ASSERT_TRUE(rtp_in && rtcp_in && remote && recorder);
    // Payload number 123 is what ties the packets to this codec on B's side; the incoming_codec
    // event is later expected to report the same number and size.
    auto codecs = video_list({video_codec(123, "LSVX", 640, 480, 30)});
    ASSERT_TRUE(rmc_video_update_recv_codec(b, rtp_in, &codecs));
    UdpIn udp_in;
    ASSERT_TRUE(udp_in.bound());
    const int port = udp_in.port();
    udp_in.start(rtp_in, rtcp_in);
    for (tag_pin_dummy* p : {rtp_in, rtcp_in, remote, recorder}) rmc_video_pin_start(b, p);
    // B's pins have started before A sends its first (key) frame.
    settle(b);
    ASSERT_TRUE(testsupport::eventually([&] { return owner_b.with(rmc_video_event_pin_started).size() == 4u; }));

    // A: camera, local callback renderer, RTP output.
    rmc_video_capture_pin_info cap;
    tag_pin_dummy* camera = rmc_video_create_capture_pin(a, &cap);
    // Only frame() is wired up below, not size(), so width and height stay 0 here. The ARGB32
    // pictures are counted and then rejected, and count() is all the test reads.
    Pictures local_pictures;
    rmc_video_local_rendering_info local_info;
    local_info.type = 1;
    local_info.format = kVoxRenderARGB32;
    local_info.frame_callback = &Pictures::frame;
    local_info.context = &local_pictures;
    tag_pin_dummy* local = rmc_video_create_local_rendering_pin(a, &local_info);
    rmc_video_transport_output_pin_info out_info;
    tag_pin_dummy* out = rmc_video_create_transport_output_pin(a, &out_info);
    UdpOut udp_out(port);
    // Registered before the output pin starts, so that its first packet already has a way out.
    // udp_out must outlive the pin, since its address is the context.
    ASSERT_NE(rmc_video_register_pin_callback(a, out, &UdpOut::fn, &udp_out), nullptr);
    // The camera comes last, after the two pins that take its pictures.
    for (tag_pin_dummy* p : {out, local, camera}) rmc_video_pin_start(a, p);
    rmc_video_start_graph(a);
    settle(a);
    settle(b);

    // Until B has its pictures and its first rate report, however slowly a
    // busy machine carries them (bounded generously in real time).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    // Waits for both signs of progress, because pictures may arrive before the first rate report.
    // The deadline is in real time, so a stalled stream ends the loop and fails in the checks
    // below.
    while ((pictures.count() < 45 || owner_b.with(rmc_video_event_incoming_rate).empty()) &&
           std::chrono::steady_clock::now() < deadline) {
      // 34 is just over the 33.3 ms frame interval at 30 frames a second. With a 5 ms sleep per
      // turn, media time can run several times faster than real time.
      clock.advance(34);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // lets the UDP hop catch up
    }
    settle(a);
    settle(b);
    // A's three pins are the camera, the local renderer and the output; B's four are two inputs,
    // the renderer and the recorder.
    EXPECT_EQ(owner_a.with(rmc_video_event_pin_started).size(), 3u);
    EXPECT_EQ(owner_b.with(rmc_video_event_pin_started).size(), 4u);
    ASSERT_FALSE(owner_a.with(rmc_video_event_local_frame_size).empty());
    EXPECT_EQ(owner_a.with(rmc_video_event_local_frame_size)[0].values, (std::vector<int>{640, 480}));
    ASSERT_FALSE(owner_b.with(rmc_video_event_incoming_codec).empty());
    EXPECT_EQ(owner_b.with(rmc_video_event_incoming_codec)[0].values, (std::vector<int>{123, 640, 480}));
    EXPECT_FALSE(owner_b.with(rmc_video_event_incoming_rate).empty());
    EXPECT_GT(local_pictures.count(), 0);
    {
      std::lock_guard lock(pictures.mutex);
      // The loop waits for 45 counted frames, but only those with the right length add a number,
      // hence the lower bound here.
      ASSERT_GE(pictures.numbers.size(), 30u);
      // Strictly rising numbers allow gaps but no repeats or reordering: 4, 5, 8 passes, while 4,
      // 5, 5 fails.
      for (size_t i = 1; i < pictures.numbers.size(); ++i) EXPECT_GT(pictures.numbers[i], pictures.numbers[i - 1]);
    }

    // The engine stops with the manual clock (nothing in the component posts stop_graph).
    kcl::sf::service::from_handle(a)->get_queue().post(rmc_video::fsm::event::stop_graph());
    // The sending side stops first, so that no new packets set out while B is taken down.
    for (tag_pin_dummy* p : {camera, local, out}) EXPECT_TRUE(rmc_video_pin_stop(a, p));
    // Joins the receiving thread before B's input pins are stopped and released; otherwise it
    // could still be writing to a released pin.
    udp_in.stop();
    for (tag_pin_dummy* p : {rtp_in, rtcp_in, remote, recorder}) EXPECT_TRUE(rmc_video_pin_stop(b, p));
    for (tag_pin_dummy* p : {camera, local, out}) EXPECT_TRUE(rmc_video_release_pin(a, p));
    for (tag_pin_dummy* p : {rtp_in, rtcp_in, remote, recorder}) EXPECT_TRUE(rmc_video_release_pin(b, p));
    finish(a);
    finish(b);
  }
  // Only the engine list's idle manager still holds the engine.
  const auto managers = rmc_video::current_eng_list()->managers();
  ASSERT_EQ(managers.size(), 1u);
  EXPECT_EQ(managers[0]->users(), 0);
  // If no engine existed before, refs is 0 and the one made here stays held, so 1 is expected. If
  // an earlier test left it alive, refs is 1 and must still be 1.
  EXPECT_EQ(cv::KCoreVideo::engine_refcount(), std::max(refs, 1));
  // Without ffprobe the recording is simply not examined; the rest of the test stands without it.
  if (voxtest::havePeer("ffprobe")) {
    const pid_t pid = voxtest::startPeer({"ffprobe", "-v", "error", "-show_streams", recording}, dir / "probe.log");
    EXPECT_EQ(voxtest::waitPeer(pid, std::chrono::seconds(20)), 0) << voxtest::readText(dir / "probe.log");
    EXPECT_NE(voxtest::readText(dir / "probe.log").find("width=640"), std::string::npos);
  }
  // A failed ASSERT returns before this line, which leaves the logs and recordings in place to
  // look at.
  std::filesystem::remove_all(dir);
}

TEST_F(EndToEnd, FfmpegOnTheOtherSide) {
  if (!voxtest::havePeer("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  WallPacedClock clock;
  Owner owner;
  tag_service_handle* a = started(owner);
  const auto dir = voxtest::peerDir("rmc_video_ffmpeg");

  // A's H.264 to ffmpeg through an SDP file.
  const auto decoded = dir / "out.y4m";
  // Filled in by the call below and then used as the destination of A's packets, so UdpOut can be
  // made only after ffmpeg has been started.
  int port = -1;
  pid_t pid = voxtest::startPeerOnHeldPortPair(
      [&](int chosen) {
        // The ofstream is a temporary: it is flushed and closed at the end of this statement, so
        // the SDP is complete before ffmpeg opens it.
        std::ofstream(dir / "call.sdp") << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=video\nc=IN IP4 127.0.0.1\nt=0 0\n"
                                        << "m=video " << chosen << " RTP/AVP 126\na=rtpmap:126 H264/90000\n"
                                        << "a=fmtp:126 packetization-mode=1\n";
        // The frame limit of 30 makes ffmpeg exit by itself, which is what waitPeer relies on. The
        // passthrough mode keeps it from repeating or dropping pictures to even out the rate,
        // which would spoil the number check.
        return voxtest::startPeer(
            voxtest::withReusableBinds({"ffmpeg", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                                        "file,udp,rtp", "-i", (dir / "call.sdp").string(), "-fps_mode", "passthrough",
                                        "-frames:v", "30", "-y", decoded.string()}),
            dir / "ffmpeg_in.log");
      },
      port, true);
  ASSERT_GT(pid, 0) << voxtest::readText(dir / "ffmpeg_in.log");
  rmc_video_capture_pin_info cap;
  tag_pin_dummy* camera = rmc_video_create_capture_pin(a, &cap);
  rmc_video_transport_output_pin_info out_info;
  tag_pin_dummy* out = rmc_video_create_transport_output_pin(a, &out_info);
  UdpOut udp_out(port);
  rmc_video_register_pin_callback(a, out, &UdpOut::fn, &udp_out);
  // 126 must match the payload number in the SDP above and the one given to the second ffmpeg
  // below, since this list serves both directions.
  auto h264 = video_list({video_codec(126, "H264", 640, 480, 30)});
  ASSERT_TRUE(rmc_video_update_send_codec(a, out, &h264));
  rmc_video_pin_start(a, out);
  rmc_video_pin_start(a, camera);
  rmc_video_start_graph(a);
  // A keeps sending during this wait, driven by the thread of WallPacedClock; the test thread has
  // nothing to advance.
  const int status = voxtest::waitPeer(pid, std::chrono::seconds(30));
  // The pins are stopped before the exit status is asserted, so a failed peer does not leave the
  // test with the camera still running.
  EXPECT_TRUE(rmc_video_pin_stop(a, camera));
  EXPECT_TRUE(rmc_video_pin_stop(a, out));
  ASSERT_EQ(status, 0) << voxtest::readText(dir / "ffmpeg_in.log");
  {
    // ffmpeg's pictures are the camera's, in order, each once, and whole: the
    // stamped numbers rise and each picture matches the pattern it names.
    std::ifstream in(decoded, std::ios::binary);
    vox::video::Y4mReader reader;
    ASSERT_TRUE(reader.open(in)) << reader.error();
    EXPECT_EQ(reader.header().width, 640);
    EXPECT_EQ(reader.header().height, 480);
    vox::video::Picture p;
    std::vector<int> numbers;
    // Starts above any value expected and is lowered by each picture. With no pictures it would
    // stay 99, but the count of 30 is asserted before it is used.
    double worst = 99;
    while (reader.next(p)) {
      numbers.push_back(vox::video::readFrameNumber(p));
      vox::video::Picture expected(640, 480);
      // Redraws the picture from the number read out of the decoded one, so a damaged picture or a
      // misread number both show up as a low PSNR.
      vox::video::drawPattern(expected, static_cast<uint32_t>(numbers.back()));
      worst = std::min(worst, vox::video::psnr(p, expected));
    }
    ASSERT_EQ(numbers.size(), 30u);
    for (size_t i = 1; i < numbers.size(); ++i) EXPECT_GT(numbers[i], numbers[i - 1]) << i;
    // H.264 is lossy, so an exact match cannot be asked for; the limit applies to the worst of the
    // 30 pictures, not their average.
    EXPECT_GE(worst, 25.0);
  }

  // ffmpeg's H.264 into B's RTP input renders there.
  tag_service_handle* b = started(owner);
  rmc_video_transport_input_pin_info in_info;
  tag_pin_dummy* rtp_in = rmc_video_create_transport_input_pin(b, &in_info);
  Pictures pictures;
  rmc_video_rendering_info render = pictures.renderer();
  tag_pin_dummy* remote = rmc_video_create_rendering_pin(b, &render);
  ASSERT_TRUE(rmc_video_update_recv_codec(b, rtp_in, &h264));
  UdpIn udp_in;
  ASSERT_TRUE(udp_in.bound());
  const int in_port = udp_in.port();
  rmc_video_pin_start(b, rtp_in);
  rmc_video_pin_start(b, remote);
  // Lets B work through the pin starts before packets can arrive: ffmpeg is launched only after
  // this.
  settle(b);
  udp_in.start(rtp_in, nullptr);
  // Two seconds at 30 frames a second make 60 pictures, twice what the test asks for. The -re
  // option paces them in real time instead of sending them in one burst.
  pid = voxtest::startPeer({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                            "testsrc=size=320x240:rate=30", "-t", "2", "-c:v", "libx264", "-profile:v", "baseline",
                            "-tune", "zerolatency", "-pix_fmt", "yuv420p", "-payload_type", "126", "-f", "rtp",
                            "rtp://127.0.0.1:" + std::to_string(in_port)},
                           dir / "ffmpeg_out.log");
  const int out_status = voxtest::waitPeer(pid, std::chrono::seconds(30));
  // ffmpeg has exited by now, but its last packets may still be on the way to the renderer. At
  // most 500 * 10 ms = 5 s are spent waiting.
  for (int i = 0; i < 500 && pictures.count() < 30; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  udp_in.stop();
  ASSERT_EQ(out_status, 0) << voxtest::readText(dir / "ffmpeg_out.log");
  EXPECT_GE(pictures.count(), 30);
  {
    std::lock_guard lock(pictures.mutex);
    // The codec list said 640x480, so 320x240 can only have come from the received stream by way
    // of the size callback.
    EXPECT_EQ(pictures.width, 320);
    EXPECT_EQ(pictures.height, 240);
  }
  rmc_video_pin_stop(b, rtp_in);
  rmc_video_pin_stop(b, remote);
  for (tag_pin_dummy* p : {camera, out}) rmc_video_release_pin(a, p);
  for (tag_pin_dummy* p : {rtp_in, remote}) rmc_video_release_pin(b, p);
  finish(a);
  finish(b);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace rmcvtest
