// baresip as a standard SIP user agent of the tests: headless, on loopback,
// registered at the tests' kamailio over TCP. Its source plays a WAV tone
// (aufile), its sndfile filter records what it decodes, and its ctrl_tcp
// module takes commands ("dial", "accept", "hangup") as netstrings of JSON
// and reports call events the same way. With video, its camera plays a video
// file (avformat, from the start again at its end), H.264 goes through
// ffmpeg (avcodec), pictures it decodes go to a display that shows nothing
// (fakevideo), and its snapshot filter writes the next one it decodes to a
// PNG file on command. It runs in its own folder. Stopped by its pid.
//
// Its SIP transports (this baresip opens UDP, TCP and TLS, and knows no
// setting to leave one out) are bound on ports of its own choosing: the
// proxy learns the agent's address from its registration. A named SIP port
// would put TLS on that port + 1, a port nothing held for it. The control
// port, which the rig must know, is held by the rig until baresip listens on
// it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "held_port.h"
#include "wav_tone.h"

extern char** environ;

namespace bstest {

// What the agent's video is: a file its camera plays. It offers and accepts
// every video codec of its avcodec module: H.264 in packetization mode 0 and
// in mode 1 (an account's codec list names codecs without their mode, and
// would keep mode 0 only), H.263, MPEG-4 and H.265.
struct AgentVideo {
  std::filesystem::path source;
  int width = 0;
  int height = 0;
  int fps = 15;
  // Its account names H.264 without a mode, which keeps packetization mode 0 alone.
  bool h264_mode_0_only = false;
};

class BaresipPeer {
 public:
  static constexpr const char* kPath = "/usr/bin/baresip";
  static constexpr const char* kModules = "/usr/lib/baresip/modules";

  ~BaresipPeer() { stop(); }

  static bool installed() { return ::access(kPath, X_OK) == 0; }
  static bool has_module(const std::string& name) {
    return std::filesystem::exists(std::filesystem::path(kModules) / (name + ".so"));
  }

  // Starts baresip as `user` (password "secret") of the proxy on
  // 127.0.0.1:`proxy_port`, offering only `codec` ("PCMU", "PCMA", "G729"),
  // its source a tone of `hz`, and video when `video` is given; true once its
  // control port answers.
  bool start(const std::filesystem::path& dir, const std::string& user, uint16_t proxy_port,
             const std::string& codec, double hz, const AgentVideo* video = nullptr) {
    dir_ = dir;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "recordings");
    // About -20 dBFS: a talker's level, under what the far end's echo
    // suppression takes for a double-talk burst.
    kmsdktest::write_wav_tone(dir_ / "tone.wav", hz, 120000, 8000, 3000);
    testfakes::HeldPort ctrl(testfakes::PortKind::Tcp);
    ctrl_port_ = ctrl.port();
    if (ctrl_port_ == 0) return false;
    const std::string codec_module = codec == "G729" ? "g729" : "g711";
    std::ofstream config(dir_ / "config");
    config << "poll_method epoll\n"
           << "net_interface 127.0.0.1\n"
           << "sip_listen 127.0.0.1\n"
           << "audio_player aubridge,nil\n"
           << "audio_alert aubridge,nil\n"
           << "audio_source aufile," << (dir_ / "tone.wav").string() << "\n"
           << "rtp_ports " << kFirstRtpPort << "-" << kLastRtpPort << "\n"
           << "module_path " << kModules << "\n"
           << "module " << codec_module << ".so\n"
           << "module aufile.so\nmodule aubridge.so\nmodule sndfile.so\n"
           << "rtp_stats yes\n"
           << "module_app account.so\nmodule_app menu.so\nmodule_app ctrl_tcp.so\n"
           << "ctrl_tcp_listen 127.0.0.1:" << ctrl_port_ << "\n"
           << "snd_path " << (dir_ / "recordings").string() << "\n";
    if (video) {
      config << "module avcodec.so\nmodule avformat.so\nmodule fakevideo.so\nmodule snapshot.so\n"
             << "video_source avformat," << video->source.string() << "\n"
             << "video_display fakevideo,nil\n"
             << "video_size " << video->width << "x" << video->height << "\n"
             << "video_fps " << video->fps << "\n"
             << "video_bitrate 1000000\n";
    }
    config.close();
    std::ofstream(dir_ / "accounts") << "<sip:" << user << "@127.0.0.1:" << proxy_port
                                     << ";transport=tcp>;auth_pass=secret;audio_codecs=" << codec
                                     << (video && video->h264_mode_0_only ? ";video_codecs=H264" : "")
                                     << ";regint=600\n";
    std::ofstream(dir_ / "contacts") << "";
    std::vector<std::string> args = {kPath, "-f", dir_.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log_path = (dir_ / "baresip.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Files it is told to write by a relative name land in its folder.
    posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
    const int rc = posix_spawn(&pid_, kPath, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    if (!testfakes::waitHeldBy(pid_, testfakes::PortKind::Tcp, {ctrl_port_})) return false;
    ctrl.release();
    return connect_control();
  }

  void stop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    testfakes::stopChild(pid_, std::chrono::seconds(5));
    pid_ = -1;
  }

  // Sends one control command.
  bool command(const std::string& name, const std::string& params = {}) {
    const std::string json = "{\"command\":\"" + name + "\",\"params\":\"" + params + "\",\"token\":\"t" +
                             std::to_string(++token_) + "\"}";
    const std::string frame = std::to_string(json.size()) + ":" + json + ",";
    return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
  }

  // The agent's RTP and RTCP ports are taken from this range.
  static constexpr uint16_t kFirstRtpPort = 47000;
  static constexpr uint16_t kLastRtpPort = 47999;
  pid_t pid() const { return pid_; }

  // Reads what the control port sent within `ms`; true when `text` has
  // appeared in it (from the start).
  bool saw(const std::string& text, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (received_.find(text) == std::string::npos) {
      if (fd_ < 0) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(left.count(), 0, 100))) <= 0) {
        if (left.count() <= 0) return false;
        continue;
      }
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      received_.append(buffer, static_cast<size_t>(n));
    }
    return true;
  }

  // The newest recording of what baresip decoded, or an empty path.
  std::filesystem::path decoded_recording() const {
    std::filesystem::path newest;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "recordings", ec)) {
      const std::string name = e.path().filename().string();
      if (name.size() > 8 && name.ends_with("-dec.wav") &&
          (newest.empty() || e.last_write_time() > std::filesystem::last_write_time(newest)))
        newest = e.path();
    }
    return newest;
  }

  // Asks for the next picture it decodes as the PNG file `name` in its
  // folder; the file's path.
  std::filesystem::path snapshot_received(const std::string& name) {
    std::filesystem::remove(dir_ / name);
    command("snapshot_recv", name);
    return dir_ / name;
  }

  // Its output without the call status line it rewrites a few times a
  // second ("[0:00:12] audio=64000/64000 video=0/0 (bit/s) efps=0.0/0.0"),
  // which would bury the rest; then what its control port sent.
  std::string log() const {
    std::ifstream in(dir_ / "baresip.log");
    std::stringstream ss;
    ss << in.rdbuf();
    static const std::regex status(R"(\[\d+:\d\d:\d\d\] audio=\S+ video=\S+ \(bit/s\) efps=\S+ *)");
    return std::regex_replace(ss.str(), status, "") + "\n---- control\n" + received_;
  }

 private:
  bool connect_control() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(ctrl_port_);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int fd_ = -1;
  uint16_t ctrl_port_ = 0;
  int token_ = 0;
  std::string received_;
};

}  // namespace bstest
