// Sample SIP messages and a log capture shared by the layer's tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "fnd/paths.h"
#include "kcl/log.h"
#include "kcl/settings.h"

namespace siptest {

// Builds SIP messages as text and captures the SDK log for tests to search. Both message builders
// end here, where the length is counted from the body, so a body of "v=0" plus CRLF gives 5. The
// head, and therefore any extra headers a caller passes, must end in CRLF.
inline std::string with_body(std::string head, const std::string& body) {
  head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  return head + body;
}

inline std::string register_200(const std::string& call_id = "c1", const std::string& extra = {}) {
  return with_body("SIP/2.0 200 OK\r\n"
                   "Via: SIP/2.0/TCP 127.0.0.1:5061;rport;branch=z9hG4bK-1\r\n"
                   "From: <sip:alice@srv>;tag=a\r\n"
                   "To: <sip:alice@srv>;tag=b\r\n"
                   "Call-ID: " + call_id + "\r\n"
                   "CSeq: 1 REGISTER\r\n" + extra,
                   "");
}

// The fixed branch and Call-ID make two calls with the same arguments identical, so the second can
// serve as a retransmission.
inline std::string info_request(const std::string& extra = {}, const std::string& body = {}) {
  return with_body("INFO sip:alice@127.0.0.1:5061;transport=tcp SIP/2.0\r\n"
                   "Via: SIP/2.0/TCP 10.0.0.9:5060;branch=z9hG4bK-srv1\r\n"
                   "From: <sip:srv@srv>;tag=s\r\n"
                   "To: <sip:alice@srv>\r\n"
                   "Call-ID: in-1\r\n"
                   "CSeq: 7 INFO\r\n"
                   "Max-Forwards: 70\r\n" + extra + (body.empty() ? "" : "Content-Type: application/x-test\r\n"),
                   body);
}

// Opens the SDK log at debug level into a fresh folder for the object's life.
class LogCapture {
 public:
  LogCapture() {
    static int counter = 0;
    folder_ = fnd::Paths::tmp() / ("sip-log-" + std::to_string(++counter));
    // The counter restarts with each process, so an earlier run may have left a folder of the same
    // name.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    kcl::preferences::set("Logs_Path", fnd::Value((folder_ / "voice.log").string()));
    kcl::preferences::synchronize();
    kcl_log_handle h = 0;
    kcl_log_open(&h, "", 1, "");
    kcl_log_set_level(KCL_LOG_DEBUG);
  }
  ~LogCapture() {
    kcl_log_close(0);
    kcl::preferences::remove("Logs_Path");
    kcl::preferences::synchronize();
  }
  // A copy's destructor would close the log and remove the preference while the original still
  // relied on them.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Rereads the whole file on each call; one that cannot be opened gives an empty string.
  std::string text() const {
    std::ifstream in(folder_ / "voice_0.log", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  bool contains(const std::string& needle) const { return text().find(needle) != std::string::npos; }

 private:
  std::filesystem::path folder_;
};

}  // namespace siptest
