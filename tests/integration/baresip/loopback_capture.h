// What went over the loopback interface during a call, as a capture would
// show it: dumpcap captures the UDP packets a filter picks into a file while
// the call runs, and tshark reads the RTP streams back from that file, each
// with its sequence numbers and timestamps in the order they went.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

extern char** environ;

namespace bstest {

class LoopbackCapture {
 public:
  LoopbackCapture() = default;
  LoopbackCapture(const LoopbackCapture&) = delete;
  LoopbackCapture& operator=(const LoopbackCapture&) = delete;
  ~LoopbackCapture() { stop(); }

  static bool installed() {
    return std::system("command -v dumpcap >/dev/null 2>&1 && command -v tshark >/dev/null 2>&1") == 0;
  }

  // Captures on lo what the BPF `filter` picks into `file`; true once dumpcap
  // says it captures.
  bool start(const std::filesystem::path& file, const std::string& filter) {
    file_ = file;
    report_ = file.string() + ".dumpcap";
    std::filesystem::remove(file_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, report_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string path = file_.string();
    std::vector<const char*> argv = {"dumpcap", "-i", "lo", "-B", "64", "-q", "-f", filter.c_str(), "-w", path.c_str(),
                                     nullptr};
    const int rc = posix_spawnp(&pid_, "dumpcap", &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    for (int waited = 0; waited < 20000; waited += 20) {
      if (report().find("Capturing on") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Ends the capture; the packets the capture itself dropped, from dumpcap's
  // summary ("received/dropped ... N/M"), or -1 when it gave none.
  long stop() {
    if (pid_ <= 0) return dropped_;
    testfakes::stopChild(pid_, std::chrono::seconds(10));
    pid_ = -1;
    const std::string text = report();
    const size_t at = text.find("received/dropped");
    if (at == std::string::npos) return dropped_;
    const size_t colon = text.find(": ", at);
    const size_t slash = colon == std::string::npos ? colon : text.find('/', colon);
    if (slash != std::string::npos) dropped_ = std::strtol(text.c_str() + slash + 1, nullptr, 10);
    return dropped_;
  }

  // Why a capture cannot judge what went over the wire: `started` is
  // whether start() captured, `dropped` what stop() returned, `report`
  // dumpcap's own words. Empty when it can.
  static std::string trouble(bool started, long dropped, const std::string& report) {
    if (!installed()) return "dumpcap or tshark is not installed";
    if (!started) return "dumpcap did not capture on lo (no right to capture?): " + report;
    if (dropped < 0) return "dumpcap gave no count of the packets it dropped: " + report;
    if (dropped > 0) return "the capture itself dropped " + std::to_string(dropped) + " packets";
    return {};
  }

  std::string report() const {
    std::ifstream in(report_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  struct RtpStream {
    int payload_type = -1;
    std::vector<uint16_t> sequences;
    std::vector<uint32_t> timestamps;  // beside the sequences
    // Where the numbers do not run on by one: "a->b" for each such step.
    std::string gaps() const {
      std::string out;
      for (size_t i = 1; i < sequences.size(); ++i) {
        if (static_cast<uint16_t>(sequences[i - 1] + 1) != sequences[i])
          out += std::to_string(sequences[i - 1]) + "->" + std::to_string(sequences[i]) + " ";
      }
      return out;
    }
  };

  // The RTP streams, by SSRC, of the packets captured to one of `ports` with
  // a payload type of at least `least_type`.
  std::map<uint32_t, RtpStream> rtp_streams(const std::set<uint16_t>& ports, int least_type) const {
    std::map<uint32_t, RtpStream> out;
    if (ports.empty()) return out;
    std::string set, decode;
    for (uint16_t p : ports) {
      set += (set.empty() ? "" : ", ") + std::to_string(p);
      decode += " -d udp.port==" + std::to_string(p) + ",rtp";
    }
    const std::string command = "tshark -r '" + file_.string() + "'" + decode + " -Y 'rtp && udp.dstport in {" + set +
                                "} && rtp.p_type >= " + std::to_string(least_type) +
                                "' -T fields -e rtp.ssrc -e rtp.p_type -e rtp.seq -e rtp.timestamp 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
      std::istringstream row(line);
      std::string ssrc;
      int type = -1;
      unsigned seq = 0;
      unsigned long stamp = 0;
      if (!(row >> ssrc >> type >> seq >> stamp)) continue;
      RtpStream& s = out[static_cast<uint32_t>(std::strtoul(ssrc.c_str(), nullptr, 16))];
      s.payload_type = type;
      s.sequences.push_back(static_cast<uint16_t>(seq));
      s.timestamps.push_back(static_cast<uint32_t>(stamp));
    }
    ::pclose(pipe);
    return out;
  }

 private:
  std::filesystem::path file_;
  std::string report_;
  pid_t pid_ = -1;
  long dropped_ = -1;
};

}  // namespace bstest
