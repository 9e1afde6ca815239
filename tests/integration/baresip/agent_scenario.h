// A standard agent played by sipp through the tests' kamailio, calling the
// SDK: the pieces of its scenario (messages, the BYE's answer, notes the
// agent writes to an event file as it goes) and a fixture that starts the
// proxy and the SDK, runs a scenario, reads the agent's notes back, points
// the agent's media at the SDK and judges what the SDK played.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "agent_media.h"
#include "baresip_call_rig.h"
#include "recordings.h"
#include "sipp_peer.h"
#include "source_tree.h"

namespace bstest {

// One SIP message of the agent's scenario, sent again every 500 ms over UDP
// until answered (over TCP once).
inline std::string agent_message(const std::string& text) {
  return "  <send retrans=\"500\"><![CDATA[\n" + text + "\n]]></send>\n";
}

// The Via and From of every request of the agent's dialog.
inline constexpr const char* kAgentDialog =
    "Via: SIP/2.0/TCP [local_ip]:[local_port];branch=[branch]\n"
    "From: \"Carol\" <sip:carol@[local_ip]:[local_port];transport=tcp>;tag=[pid]SIPpTag00[call_number]\n";

// The ACK of the agent's INVITE of CSeq `cseq`.
inline std::string agent_ack(int cseq) {
  return agent_message(std::string("ACK [next_url] SIP/2.0\n") + kAgentDialog + "[last_To:]\nCall-ID: [call_id]\nCSeq: " +
                       std::to_string(cseq) + " ACK\nMax-Forwards: 70\nContent-Length: 0\n");
}

// Writes a line to the test's event file at once (the log of sipp itself
// is written when it sees fit).
inline std::string agent_note(const std::filesystem::path& events, const std::string& text) {
  return "      <exec command=\"echo '" + text + "' >> " + events.string() + "\"/>\n";
}

// The agent's INVITE of CSeq `cseq` (the first one opens the call): its SDP
// with the o= line's `version`, the connection `address` and the lines
// `lines` after t=, `agent` its User-Agent (none when empty).
inline std::string agent_invite(int cseq, int version, const std::string& address, const std::string& lines,
                                const std::string& agent = "") {
  std::ostringstream out;
  out << (cseq == 1 ? "INVITE sip:bob@[remote_ip]:[remote_port];transport=tcp SIP/2.0\n" : "INVITE [next_url] SIP/2.0\n")
      << kAgentDialog
      << (cseq == 1 ? "To: <sip:bob@[remote_ip]:[remote_port];transport=tcp>\n" : "[last_To:]\n")
      << "Call-ID: [call_id]\nCSeq: " << cseq << " INVITE\n"
      << "Contact: <sip:carol@[local_ip]:[local_port];transport=tcp>\nMax-Forwards: 70\n"
      << (agent.empty() ? "" : "User-Agent: " + agent + "\n")
      << "Content-Type: application/sdp\nContent-Length: [len]\n\n"
      << "v=0\no=carol 1 " << version << " IN IP4 127.0.0.1\ns=-\nc=IN IP4 " << address << "\nt=0 0\n" << lines;
  return agent_message(out.str());
}

// The agent's offer: its audio line on `port` at `address`, `session` and
// `media` the direction lines of either level, `version` the o= line's,
// `agent` its User-Agent (none when empty).
inline std::string agent_offer(int cseq, uint16_t port, const std::string& session, const std::string& media,
                               int version, const std::string& address = "127.0.0.1", const std::string& agent = "") {
  return agent_invite(cseq, version, address,
                      session + "m=audio " + std::to_string(port) + " RTP/AVP 0\na=rtpmap:0 PCMU/8000\n" + media, agent);
}

// In the first answer's actions: the SDK's audio address and port, noted as
// "media IP PORT".
inline std::string sdk_media_noted(const std::filesystem::path& events) {
  return "      <ereg regexp=\"m=audio ([0-9]+)\" search_in=\"body\" check_it=\"true\" assign_to=\"m_line,sdk_port\"/>\n"
         "      <ereg regexp=\"c=IN IP4 ([0-9.]+)\" search_in=\"body\" check_it=\"true\" assign_to=\"c_line,sdk_ip\"/>\n" +
         agent_note(events, "media [$sdk_ip] [$sdk_port]");
}

// The answer to an INVITE: its direction (none: sendrecv) noted as
// `name`=..., and for the first one the SDK's address and port.
inline std::string agent_answer_noted(const std::filesystem::path& events, const std::string& name, bool first) {
  std::string out = "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" optional=\"true\"/>\n"
                    "  <recv response=\"183\" optional=\"true\"/>\n  <recv response=\"200\" rrs=\"true\">\n    <action>\n"
                    "      <ereg regexp=\"a=(sendonly|recvonly|sendrecv|inactive)\" search_in=\"body\" "
                    "assign_to=\"" + name + "_line," + name + "\"/>\n";
  if (first) {
    out += sdk_media_noted(events);
  }
  out += agent_note(events, name + "=[$" + name + "]") + "    </action>\n  </recv>\n";
  out += "  <Reference variables=\"" + name + "_line" + (first ? ",m_line,c_line" : "") + "\"/>\n";
  return out;
}

// The agent's 183 or 200 to the SDK's INVITE, its audio on `port`.
inline std::string agent_reply(const char* status, uint16_t port) {
  std::ostringstream out;
  out << "SIP/2.0 " << status << "\n[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n"
      << "[last_Call-ID:]\n[last_CSeq:]\n[last_Record-Route:]\n"
      << "Contact: <sip:carol@[local_ip]:[local_port];transport=tcp>\n"
      << "Content-Type: application/sdp\nContent-Length: [len]\n\n"
      << "v=0\no=carol 1 1 IN IP4 127.0.0.1\ns=-\nc=IN IP4 127.0.0.1\nt=0 0\n"
      << "m=audio " << port << " RTP/AVP 0\na=rtpmap:0 PCMU/8000\na=sendrecv\n";
  return "  <send><![CDATA[\n" + out.str() + "\n]]></send>\n";
}

// The SDK hangs up: the agent answers its BYE.
inline std::string agent_bye_answered() {
  return "  <recv request=\"BYE\"/>\n" +
         agent_message("SIP/2.0 200 OK\n[last_Via:]\n[last_From:]\n[last_To:]\n[last_Call-ID:]\n[last_CSeq:]\n"
                       "Content-Length: 0\n");
}

// Timer B: an INVITE transaction's time for a final answer.
inline constexpr int kInviteTransactionMs = 32000;

// The agent's INVITE of CSeq `cseq` with the media lines `media` (each
// ending in a new line); the first one opens the call.
inline std::string invite(int cseq, const std::string& media) { return agent_invite(cseq, cseq, "127.0.0.1", media); }

inline std::string pcmu(uint16_t port) {
  return "m=audio " + std::to_string(port) + " RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
}

// A 2xx within the transaction's time, the formats of its audio line noted
// as `name`=... and its origin's session id and version as
// `name`_origin=ID VERSION; for the first one the SDK's address as "media IP
// PORT".
inline std::string accepted(const std::filesystem::path& events, const std::string& name, bool first) {
  std::string out = "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" optional=\"true\"/>\n"
                    "  <recv response=\"183\" optional=\"true\"/>\n  <recv response=\"200\" rrs=\"true\" timeout=\"" +
                    std::to_string(kInviteTransactionMs) + "\">\n    <action>\n"
                    "      <ereg regexp=\"m=audio [0-9]+ RTP/AVP ([0-9 ]*[0-9])\" search_in=\"body\" check_it=\"true\" "
                    "assign_to=\"" + name + "_line," + name + "\"/>\n"
                    "      <ereg regexp=\"o=[^ ]+ ([0-9]+ [0-9]+) \" search_in=\"body\" check_it=\"true\" "
                    "assign_to=\"" + name + "_o_line," + name + "_origin\"/>\n";
  if (first) {
    out += sdk_media_noted(events);
  }
  out += agent_note(events, name + "=[$" + name + "]") + agent_note(events, name + "_origin=[$" + name + "_origin]") +
         "    </action>\n  </recv>\n";
  return out + "  <Reference variables=\"" + name + "_line," + name + "_o_line" + (first ? ",m_line,c_line" : "") +
         "\"/>\n";
}

// The ACK of a final refusal of the agent's INVITE of CSeq `cseq` (the
// INVITE's own transaction: its Via).
inline std::string refusal_ack(int cseq) {
  return agent_message("ACK [next_url] SIP/2.0\n[last_Via:]\n"
                       "From: \"Carol\" <sip:carol@[local_ip]:[local_port];transport=tcp>;tag=[pid]SIPpTag00[call_number]\n"
                       "[last_To:]\nCall-ID: [call_id]\nCSeq: " + std::to_string(cseq) + " ACK\nMax-Forwards: 70\n"
                       "Content-Length: 0\n");
}

// A final answer `status` within the transaction's time, noted as
// `name`=`status`.
inline std::string answered(const std::filesystem::path& events, const std::string& name, int status) {
  return "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"" + std::to_string(status) + "\" timeout=\"" +
         std::to_string(kInviteTransactionMs) + "\">\n    <action>\n" + agent_note(events, name + "=" + std::to_string(status)) +
         "    </action>\n  </recv>\n";
}

// A final refusal `status` of the agent's INVITE of CSeq `cseq`, noted as
// `name`=`status`, and its ACK.
inline std::string refused(const std::filesystem::path& events, const std::string& name, int status, int cseq) {
  return answered(events, name, status) + refusal_ack(cseq);
}

// In a message's actions: the time now noted as `name`=SECONDS MICROSECONDS.
inline std::string time_noted(const std::filesystem::path& events, const std::string& name) {
  return "      <gettimeofday assign_to=\"" + name + "_s," + name + "_us\"/>\n" +
         agent_note(events, name + "=[$" + name + "_s] [$" + name + "_us]");
}

// The seconds of a time an agent noted as SECONDS MICROSECONDS (its
// gettimeofday).
inline double seconds_of(const std::string& noted) {
  std::istringstream in(noted);
  double s = 0, us = 0;
  in >> s >> us;
  return s + us / 1e6;
}

inline std::string pause(int ms) { return "  <pause milliseconds=\"" + std::to_string(ms) + "\"/>\n"; }

class AgentRig : public CallRig {
 protected:
  // `events_name` names the event file; `sdk_hz` is the SDK's capture tone.
  AgentRig(std::string events_name, double sdk_hz) : events_name_(std::move(events_name)), sdk_hz_(sdk_hz) {}

  void SetUp() override {
    if (!sttest::SippPeer::installed() || !sttest::KamailioPeer::installed())
      GTEST_SKIP() << "sipp or kamailio is not installed";
    events_ = fnd::Paths::tmp() / (events_name_ + "-" + std::to_string(::getpid()));
    std::filesystem::remove(events_);
    start_proxy(sdk_hz_);
    if (HasFatalFailure()) return;
    start_sdk();
  }

  // Starts the agent's scenario `name`: `body`, then the answer to the
  // SDK's BYE.
  void start_scenario(const std::string& name, const std::string& body) {
    const std::string scenario = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name +
                                 "\">\n" + body + agent_bye_answered() + "</scenario>\n";
    sttest::SippPeer::Options options;
    options.remote = "127.0.0.1:" + std::to_string(proxy_.port());
    options.extra = {"-timeout", "120s"};
    ASSERT_TRUE(agent_sip_.start(scenario, options));
  }

  // "carol" registers at the proxy for an agent that will listen on `port`
  // (held until it does).
  void register_agent(uint16_t port) {
    std::ifstream in(testsupport::sourcePath("tests/integration/sip/callee_registers.xml"));
    std::stringstream text;
    text << in.rdbuf();
    std::string scenario = text.str();
    for (size_t at; (at = scenario.find("bob")) != std::string::npos;) scenario.replace(at, 3, "carol");
    sttest::SippPeer reg;
    sttest::SippPeer::Options o;
    o.remote = "127.0.0.1:" + std::to_string(proxy_.port());
    o.extra = {"-key", "contact_port", std::to_string(port)};
    ASSERT_TRUE(reg.start(scenario, o));
    ASSERT_EQ(reg.exit_status(), 0) << reg.log() << reg.errors() << proxy_.log();
  }

  // What the agent and the proxy went through: shown when a step fails.
  std::string story() const {
    std::ifstream in(events_);
    const std::string events((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return "\n--- agent\n" + agent_sip_.log() + agent_sip_.errors() + "\n--- events\n" + events + "\n--- proxy\n" +
           proxy_.log();
  }

  // The value of the event line `name`=..., or null while there is none.
  std::optional<std::string> event(const std::string& name) const {
    std::ifstream in(events_);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(name + "=", 0) == 0) return line.substr(name.size() + 1);
    return std::nullopt;
  }

  // Once the SDK has answered (its address noted as "media IP PORT"): the
  // agent's media `from` go to the SDK's address.
  void connect_media(AgentMedia& from) {
    std::smatch m;
    std::string text;
    ASSERT_TRUE(until(
        [&] {
          std::ifstream in(events_);
          text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
          static const std::regex media("media ([0-9.]+) ([0-9]+)");
          return std::regex_search(text, m, media);
        },
        30000))
        << bob_.seen() << story();
    from.send_to(m[1], static_cast<uint16_t>(std::stoi(m[2])));
  }

  // The SDK hangs up and ends the session; the agent answers, its scenario
  // passed; the render file is finished. Returns the SDK's packetsReceived_
  // of the call (-1 when its statistics have none: a line without pins).
  long long hang_up() {
    void* session = bob_.session.load();
    kmsdk_hangup(bob_.sdk, session);
    EXPECT_TRUE(c_run_loop_until_raised(&bob_.released, 30000)) << bob_.seen();
    // The call's statistics come as its session ends.
    kmsdk_destroy_session(bob_.sdk, session);
    EXPECT_EQ(agent_sip_.exit_status(), 0) << agent_sip_.log() << agent_sip_.errors();
    std::string stats;
    EXPECT_TRUE(until(
        [&] {
          std::lock_guard guard(bob_.lock);
          stats = bob_.call_stats;
          return !stats.empty();
        },
        30000))
        << bob_.seen();
    until([&] { return !std::filesystem::exists(render_) || bstest::read_wav(render_).finished; }, 30000);
    static const std::regex figure("packetsReceived_=(\\d+)");
    std::smatch m;
    return std::regex_search(stats, m, figure) ? std::stoll(m[1]) : -1;
  }

  // What the call did once the agent's scenario ran its course: 3 s of what
  // the SDK sends to `media` and 3 s of its render, then the hang-up. Each
  // is waited for on its own: the SDK's packets reach the agent through its
  // network threads, which a loaded machine holds back and lets go in a
  // burst, so the render's progress while some number of them came is no
  // measure of whether it went on.
  struct Afterwards {
    bool sends = false;       // the SDK sent the 3 s
    size_t sent = 0;          // packets it sent meanwhile
    double played = 0;        // seconds it rendered meanwhile (3 unless it stopped)
    long long received = -1;  // its packetsReceived_ of the call
    bstest::Heard heard;      // the agent's tone in the last of what it rendered
  };
  Afterwards talk_and_hang_up(AgentMedia& media) {
    Afterwards a;
    const size_t from = media.received();
    const double played_from = rendered_seconds();
    a.sends = until([&] { return media.received() - from >= 150; }, 60000);
    until([&] { return rendered_seconds() - played_from >= 3.0; }, 60000);
    a.sent = media.received() - from;
    const double played = rendered_seconds();
    a.played = played - played_from;
    a.received = hang_up();
    a.heard = sdk_heard(std::max(0.0, played - 2.5), played - 0.5);
    return a;
  }

  // How far the agent's tone stands in the SDK's render file from `from_s`
  // to `to_s` seconds (none when the SDK rendered nothing).
  bstest::Heard sdk_heard(double from_s, double to_s) const {
    return bstest::heard_of(bstest::read_wav(render_), kAgentToneHz, from_s, to_s);
  }
  double rendered_seconds() const {
    return std::filesystem::exists(render_) ? bstest::seconds_in(render_) : 0;
  }

  std::filesystem::path events_;
  sttest::SippPeer agent_sip_;

 private:
  std::string events_name_;
  double sdk_hz_;
};

}  // namespace bstest
