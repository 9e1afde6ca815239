// Real peers for the engine tests: loopback port pairs for them, a UDP
// transport, and packaged programs started unprivileged and stopped by pid.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "held_port.h"
#include "media_clock.h"
#include "vox/voice_engine.h"

namespace voxtest {

// True when the program is installed (a test without it is skipped).
inline bool havePeer(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

inline sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// True when nothing holds the UDP port on 127.0.0.1.
inline bool udpPortFree(int port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = loopback(port);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A peer that binds without SO_REUSEADDR (ffmpeg reading an SDP file) binds
// beside the ports held for it (startPeerOnHeldPortPair) when run so.
using testfakes::withReusableBinds;

// Starts a peer that binds with SO_REUSEADDR (GStreamer's udpsrc; ffmpeg
// run withReusableBinds) on an even port pair held here until the peer
// holds the even port (and the odd one too with `rtcp`). Returns the pid
// with `port` set, or -1.
inline pid_t startPeerOnHeldPortPair(const std::function<pid_t(int port)>& start, int& port, bool rtcp,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  testfakes::HeldPort pair(testfakes::PortKind::Udp, true);
  port = pair.port();
  const pid_t pid = port ? start(port) : -1;
  if (pid < 0) return port = -1;
  std::vector<uint16_t> bound{static_cast<uint16_t>(port)};
  if (rtcp) bound.push_back(static_cast<uint16_t>(port + 1));
  if (testfakes::waitHeldBy(pid, testfakes::PortKind::Udp, bound, limit)) return pid;
  testfakes::stopChild(pid);
  return port = -1;
}

// True once the peer has ended (it is left for waitPeer to reap).
inline bool peerEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Polls until `done` holds (true), or the peer has ended or `limit` has
// passed (false).
inline bool waitWhilePeerRuns(pid_t pid, const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    if (peerEnded(pid)) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A folder the unprivileged peer may write into.
inline std::filesystem::path peerDir(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() / ("vox_peer_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0777);
  return dir;
}

// Starts argv as user nobody when we are root, output to log. Returns the pid.
inline pid_t startPeer(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
  }
  int null = ::open("/dev/null", O_RDONLY);
  if (null >= 0) ::dup2(null, 0);
  if (::getuid() == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(126);
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

namespace peer_detail {

// Reaps the peer if it ends within `limit`: true with its wait status.
inline bool reapWithin(pid_t pid, std::chrono::milliseconds limit, int& status) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline int exitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace peer_detail

// Asks a peer that runs until told to end to end now, with `signal`, and
// waits for it to finish by itself: a peer that finishes its output on the
// signal (gst-launch -e) may need a while on a busy machine, so the bound is
// generous and only guards against a peer that hangs, which is then stopped.
// Returns its exit status, or -1 when it died of the signal or had to be
// stopped.
inline int endPeer(pid_t pid, int signal = SIGINT, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  ::kill(pid, signal);
  int status = 0;
  if (peer_detail::reapWithin(pid, limit, status)) return peer_detail::exitCode(status);
  testfakes::stopChild(pid);
  return -1;
}

// Waits (bounded) for the peer to end by itself; then ends it with
// `firstSignal` as endPeer does, or stops it when that is SIGTERM.
// Returns its exit status, or -1 when it died of a signal or had to be
// stopped.
inline int waitPeer(pid_t pid, std::chrono::milliseconds limit, int firstSignal = SIGTERM) {
  int status = 0;
  if (peer_detail::reapWithin(pid, limit, status)) return peer_detail::exitCode(status);
  if (firstSignal != SIGTERM) return endPeer(pid, firstSignal);
  testfakes::stopChild(pid);
  return -1;
}

inline std::string readText(const std::filesystem::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Starts gst-launch-1.0 -e with the pipeline `pipeline(port)` receiving on
// an even port pair held as startPeerOnHeldPortPair does, output to log, and
// waits until the pipeline is PLAYING. gst-launch installs its SIGINT
// handler only after its sources have bound their ports, and a SIGINT before
// that kills it with its output unfinished; once it reports its clock (on
// the way to PLAYING) the handler is in place, and with -e a SIGINT sends
// end-of-stream, so endPeer finishes the output. The bound is generous: a
// busy machine may take long to set the pipeline up. Returns the pid with
// `port` set, or -1.
inline pid_t startGstOnHeldPortPair(const std::function<std::vector<std::string>(int port)>& pipeline,
                                    const std::filesystem::path& log, int& port, bool rtcp,
                                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const pid_t pid = startPeerOnHeldPortPair([&](int chosen) {
    std::vector<std::string> argv{"gst-launch-1.0", "-e"};
    for (auto& part : pipeline(chosen)) argv.push_back(part);
    return startPeer(argv, log);
  }, port, rtcp, limit);
  if (pid < 0) return -1;
  if (waitWhilePeerRuns(pid, [&] { return readText(log).find("New clock") != std::string::npos; }, limit)) return pid;
  testfakes::stopChild(pid);
  return port = -1;
}

// RTP to port, RTCP to port + 1, on 127.0.0.1.
class UdpTransport : public Vox_transport {
 public:
  explicit UdpTransport(int port) : fd_(::socket(AF_INET, SOCK_DGRAM, 0)), rtp_(loopback(port)), rtcp_(loopback(port + 1)) {}
  ~UdpTransport() override { ::close(fd_); }
  int SendPacket(int, const void* data, int len) override { return send(data, len, rtp_); }
  int SendRTCPPacket(int, const void* data, int len) override { return send(data, len, rtcp_); }

 private:
  int send(const void* data, int len, const sockaddr_in& to) {
    return static_cast<int>(::sendto(fd_, data, static_cast<size_t>(len), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to));
  }
  int fd_;
  sockaddr_in rtp_;
  sockaddr_in rtcp_;
};

// ffmpeg sends 3 s of a 440 Hz tone as mu-law RTP, in real time, to a port
// of 127.0.0.1 bound here; a thread keeps every packet as it comes. When
// ffmpeg has ended, the packets are handed to `deliver` (true when the engine
// took one) each at the media time of its RTP timestamp, the engine stepped
// on `clock` (a manual clock made before the engine started). So what is
// heard is what the packets hold, however late or bunched a loaded machine
// let them arrive. `heard` holds what the memory device `device` rendered
// from the first loud sample on (at most 32,000 samples); `exit` is ffmpeg's
// status, -2 when no port could be bound.
struct FfmpegToneHeard {
  std::vector<int16_t> heard;
  size_t received = 0;
  int taken = 0;
  int exit = -1;
  std::string log;
};
inline FfmpegToneHeard hearFfmpegTone(fakes::MediaClock& clock, const std::string& device, const std::string& dirName,
                                      const std::function<bool(const uint8_t*, int)>& deliver) {
  FfmpegToneHeard result;
  testfakes::HeldPort pair(testfakes::PortKind::Udp, true);
  const int port = pair.port();
  const int fd = pair.take(0);
  if (fd < 0) {
    result.exit = -2;
    return result;
  }
  timeval tv{0, 100000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::atomic<bool> stop{false};
  std::vector<std::vector<uint8_t>> packets;
  // Reads until told to stop and the socket has nothing more: what the peer
  // sent before it ended is all read.
  std::thread reader([&] {
    uint8_t buf[2048];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        packets.emplace_back(buf, buf + n);
      } else if (stop) {
        break;
      }
    }
  });
  auto dir = peerDir(dirName);
  pid_t pid = startPeer({"ffmpeg", "-hide_banner", "-nostdin", "-re", "-f", "lavfi", "-i", "sine=f=440:d=3", "-ar",
                         "8000", "-c:a", "pcm_mulaw", "-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port)},
                        dir / "ffmpeg.log");
  result.exit = waitPeer(pid, std::chrono::seconds(60));
  stop = true;
  reader.join();
  ::close(fd);
  result.received = packets.size();
  result.log = readText(dir / "ffmpeg.log");
  std::filesystem::remove_all(dir);

  // Media time of a packet: its timestamp (8 kHz) after the first packet's.
  auto mediaMs = [&](const std::vector<uint8_t>& p) -> int64_t {
    if (p.size() < 12 || packets.front().size() < 12) return 0;
    auto ts = [](const std::vector<uint8_t>& q) {
      return static_cast<uint32_t>(q[4]) << 24 | static_cast<uint32_t>(q[5]) << 16 | static_cast<uint32_t>(q[6]) << 8 | q[7];
    };
    return static_cast<int32_t>(ts(p) - ts(packets.front())) / 8;
  };
  const int64_t start = clock.now();
  for (const auto& p : packets) {
    const int64_t due = start + mediaMs(p);
    if (due > clock.now()) clock.advance(due - clock.now());
    if (deliver(p.data(), static_cast<int>(p.size()))) ++result.taken;
  }
  clock.advance(500);  // what the jitter buffer still holds
  for (int16_t s : vox::MemoryDeviceRead(device)) {
    if (result.heard.size() >= 32000) break;
    if (!result.heard.empty() || std::abs(s) > 500) result.heard.push_back(s);
  }
  return result;
}

}  // namespace voxtest
