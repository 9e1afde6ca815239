// What the SDK's login through kamailio (-A SDK_LOGIN) leaves to look at: the
// application's reports as the callback received them, and kamailio's own
// "sdk register" lines.
#pragma once

#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kamailio_peer.h"
#include "system_rig.h"

namespace kamrig {

// The application: records every report on the SDK's thread.
struct KamApp {
  std::mutex mutex;
  std::vector<sysmrig::Report> reports;
  static void on_report(void* session, int code, void* data, void* context) {
    auto* self = static_cast<KamApp*>(context);
    std::lock_guard lock(self->mutex);
    self->reports.push_back(sysmrig::parse_report(session, code, data));
  }
  std::vector<sysmrig::Report> seen() {
    std::lock_guard lock(mutex);
    return reports;
  }
  std::vector<int> codes() {
    std::vector<int> out;
    for (const auto& r : seen()) out.push_back(r.code);
    return out;
  }
};

// kamailio's "sdk register" lines: cseq, callid, expires, authorization
// length, cookie, agent.
struct KamRegister {
  int cseq = 0;
  std::string callid, expires;
  int auth = 0;
  std::string cookie, agent;
};
inline std::vector<KamRegister> kam_registers(const sttest::KamailioPeer& proxy) {
  std::vector<KamRegister> out;
  std::istringstream in(proxy.log());
  std::string line;
  const std::regex pattern(
      R"(sdk register cseq=(\d+) callid=(\S+) expires=(\S*) auth=(\d*) cookie=\[([^\]]*)\] agent=\[([^\]]*)\])");
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, pattern))
      out.push_back({std::stoi(m[1]), m[2], m[3], m[4].length() ? std::stoi(m[4]) : 0, m[5], m[6]});
  }
  return out;
}

}  // namespace kamrig
