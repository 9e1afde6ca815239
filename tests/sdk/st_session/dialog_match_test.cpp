// Requests inside a call, over the client's own connection: bob calls alice
// through a stand-in server (the test answers as the session layer does),
// and then a request under the call's Call-ID arrives from someone who is
// not bob's side of the dialog (a From tag, a To tag or both not the
// dialog's, a CANCEL of another transaction). Each is answered 481 and
// changes nothing: the call stays as it was until bob's own BYE (or, while
// it rings, his own CANCEL) ends it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "signed_in_client.h"
#include "stand_in_server.h"

namespace dialog_match {

using sttest::StandInServer;

// What bob's side knows of one call.
struct Dialog {
  std::string call_id;
  std::string bob_tag;    // none from a peer that sends none
  std::string alice_tag;  // the To tag of alice's answers
  std::string invite_branch;
};

enum class State { ringing, connected };

// Which tags a request carries: the dialog's own, or a stranger's in place of one or both.
enum class Tags { dialog, stranger_from, stranger_to, stranger_both, no_from };

std::string sdp(const std::string& port) {
  return "v=0\r\no=bob 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " + port +
         " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
}

// A request as text; From and To carry `from_tag` and `to_tag` where not
// empty, and `extra` is header lines of its own.
std::string request(const std::string& method, const std::string& call_id, const std::string& branch,
                    const std::string& from_tag, const std::string& to_tag, const std::string& cseq,
                    const std::string& type = {}, const std::string& body = {}, const std::string& extra = {}) {
  std::string out = method + " sip:alice@127.0.0.1 SIP/2.0\r\n";
  out += "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=" + branch + "\r\n";
  out += "From: \"Bob\" <sip:bob@127.0.0.1>" + (from_tag.empty() ? "" : ";tag=" + from_tag) + "\r\n";
  out += "To: <sip:alice@127.0.0.1>" + (to_tag.empty() ? "" : ";tag=" + to_tag) + "\r\n";
  out += "Call-ID: " + call_id + "\r\nCSeq: " + cseq + "\r\nMax-Forwards: 70\r\n";
  out += "Contact: <sip:bob@127.0.0.1:5070;transport=tcp>\r\n";
  if (!type.empty()) out += "Content-Type: " + type + "\r\n";
  out += extra;
  return out + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A request inside `d` with the tags `tags` names, on branch `branch`.
std::string in_dialog(const Dialog& d, const std::string& method, Tags tags, const std::string& branch) {
  const bool from_right = tags == Tags::dialog || tags == Tags::stranger_to;
  const bool to_right = tags != Tags::stranger_to && tags != Tags::stranger_both;
  const std::string from = tags == Tags::no_from ? "" : from_right ? d.bob_tag : "mallory";
  const std::string to = to_right ? d.alice_tag : "not-alices";
  const std::string cseq = "2 " + method;
  if (method == "INVITE") return request(method, d.call_id, branch, from, to, cseq, "application/sdp", sdp("7400"));
  if (method == "INFO") return request(method, d.call_id, branch, from, to, cseq, "application/dtmf-relay",
                                       "Signal=5\r\nDuration=160\r\n");
  if (method == "MESSAGE") return request(method, d.call_id, branch, from, to, cseq, "text/plain", "hello");
  return request(method, d.call_id, branch, from, to, cseq);
}

// A CANCEL of `d`'s INVITE, on `branch` with `from_tag`.
std::string cancel(const Dialog& d, const std::string& branch, const std::string& from_tag) {
  return request("CANCEL", d.call_id, branch, from_tag, {}, "1 CANCEL");
}

struct Row {
  std::string name;
  State state;
  // The request sent, for the call `d`, on `branch`.
  std::function<std::string(const Dialog& d, const std::string& branch)> text;
  // Where set, the call is bob's own from a peer that sends no From tag.
  bool old_peer = false;
};

std::vector<Row> rows() {
  std::vector<Row> out;
  const std::pair<Tags, const char*> strangers[] = {
      {Tags::stranger_from, "the From tag"}, {Tags::stranger_to, "the To tag"}, {Tags::stranger_both, "both tags"}};
  for (State state : {State::ringing, State::connected}) {
    const std::string when = state == State::ringing ? ", the call ringing" : ", the call connected";
    for (const char* method : {"BYE", "INVITE", "UPDATE", "INFO", "MESSAGE"}) {
      for (const auto& [tags, which] : strangers) {
        out.push_back({std::string(method) + " with " + which + " a stranger's" + when, state,
                       [method, tags](const Dialog& d, const std::string& b) { return in_dialog(d, method, tags, b); }});
      }
    }
    out.push_back({"BYE without a From tag in a dialog that has one" + when, state,
                   [](const Dialog& d, const std::string& b) { return in_dialog(d, "BYE", Tags::no_from, b); }});
    out.push_back({"CANCEL on another branch" + when, state,
                   [](const Dialog& d, const std::string& b) { return cancel(d, b, d.bob_tag); }});
    out.push_back({"CANCEL on another branch with another From tag" + when, state,
                   [](const Dialog& d, const std::string& b) { return cancel(d, b, "mallory"); }});
    out.push_back({"INVITE whose To tag names no dialog" + when, state, [](const Dialog& d, const std::string& b) {
                     return request("INVITE", "no-such-" + d.call_id, b, "mallory", "no-such-dialog", "1 INVITE",
                                    "application/sdp", sdp("7400"));
                   }});
  }
  // A peer that never sends a From tag is still taken at its word where
  // the Call-ID and the To tag match; a stranger with a tag is not.
  out.push_back({"a tagged BYE in an old peer's call", State::connected,
                 [](const Dialog& d, const std::string& b) { return in_dialog(d, "BYE", Tags::stranger_from, b); },
                 true});
  return out;
}

class DialogMatch : public sesstest::SignedInClient {
 protected:
  void SetUp() override { start_client(server.port()); }

  // The answers to the request on `branch` of the call `call_id`.
  std::vector<int> answers(const std::string& call_id, const std::string& branch) {
    std::vector<int> out;
    for (const auto& m : server.responses(call_id)) {
      if (m.branch() == branch) out.push_back(m.status());
    }
    return out;
  }
  bool answered(const std::string& call_id, const std::string& branch, int status) {
    for (int s : answers(call_id, branch)) {
      if (s == status) return true;
    }
    return false;
  }

  // Everything bob sent before is handled once a call asking for a session
  // timer below alice's least is refused 422.
  void settle_signalling() {
    const std::string id = "probe-" + std::to_string(++probes_);
    server.send(request("INVITE", id, "z9hG4bK-" + id, "bob-" + id, {}, "1 INVITE", {}, {}, "Session-Expires: 10\r\n"));
    ASSERT_TRUE(pump([&] { return !server.responses(id).empty(); }));
  }

  // Bob calls; alice rings, and answers where `state` says so.
  Dialog place(const std::string& id, State state, bool old_peer) {
    Dialog d;
    d.call_id = id;
    d.bob_tag = old_peer ? "" : "bob-" + id;
    d.invite_branch = "z9hG4bK-inv-" + id;
    const size_t incoming = owner.incoming.size();
    server.send(request("INVITE", id, d.invite_branch, d.bob_tag, {}, "1 INVITE", "application/sdp", sdp("7300")));
    EXPECT_TRUE(pump([&] { return owner.incoming.size() > incoming; }));
    if (owner.incoming.size() == incoming) return d;
    session = answer_incoming();
    EXPECT_NE(session, nullptr);
    if (!session) return d;
    st_session_start(session);
    sesstest::Offer answer(7310);
    EXPECT_TRUE(st_session_ring_incoming(session, &answer.record));
    EXPECT_TRUE(pump([&] { return answered(id, d.invite_branch, 180); }));
    for (const auto& m : server.responses(id)) {
      if (m.status() == 180) d.alice_tag = m.to_tag();
    }
    if (state == State::ringing) return d;
    EXPECT_TRUE(st_session_accept_incoming(session, &answer.record));
    EXPECT_TRUE(pump([&] { return answered(id, d.invite_branch, 200); }));
    server.send(request("ACK", id, "z9hG4bK-ack-" + id, d.bob_tag, d.alice_tag, "1 ACK"));
    EXPECT_TRUE(pump([&] { return !owner.call.empty() && owner.call.back().code == st_session_acknowledged; }));
    return d;
  }

  // Bob ends the call: by BYE once connected, by CANCEL while it rings.
  // Returns the status each answer had.
  std::vector<int> end(const Dialog& d, State state) {
    const std::string branch = "z9hG4bK-end-" + d.call_id;
    if (state == State::connected) {
      server.send(in_dialog(d, "BYE", Tags::dialog, branch));
    } else {
      server.send(cancel(d, d.invite_branch, d.bob_tag));
    }
    const size_t reports = owner.call.size();
    pump([&] {
      for (size_t i = reports; i < owner.call.size(); ++i) {
        if (owner.call[i].code == st_session_released) return true;
      }
      return false;
    });
    settle_signalling();
    return answers(d.call_id, state == State::connected ? branch : d.invite_branch);
  }

  StandInServer server;
  int probes_ = 0;
};

TEST_F(DialogMatch, OnlyTheCallsOwnPartiesActInsideIt) {
  int n = 0;
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    const std::string id = "dlg-" + std::to_string(++n);
    const Dialog d = place(id, row.state, row.old_peer);
    ASSERT_NE(session, nullptr);
    ASSERT_FALSE(d.alice_tag.empty());
    const size_t reports = owner.call.size();
    const size_t callers = owner.callers.size();

    const std::string branch = "z9hG4bK-row-" + id;
    const std::string text = row.text(d, branch);
    const std::string sent_id = sip::Message::parse(text)->call_id();
    server.send(text);
    ASSERT_NO_FATAL_FAILURE(settle_signalling());
    EXPECT_EQ(answers(sent_id, branch), std::vector<int>{481});
    EXPECT_EQ(owner.callers.size(), callers);
    EXPECT_EQ(owner.call.size(), reports);

    // Bob's own request still ends the call, and that is all that happened to it.
    const std::vector<int> ended = end(d, row.state);
    if (row.state == State::connected) {
      EXPECT_EQ(ended, std::vector<int>{200});
    } else {
      EXPECT_EQ(ended, (std::vector<int>{100, 180, 200, 487}));
    }
    std::vector<int> codes;
    for (size_t i = reports; i < owner.call.size(); ++i) codes.push_back(owner.call[i].code);
    EXPECT_EQ(codes, std::vector<int>{st_session_released});

    st_session_destroy(session);
    session = nullptr;
  }
}

// The dialog's own requests still reach the call: INFO, UPDATE, MESSAGE
// answered 200, a re-INVITE handed to the call, from a peer that sends no
// From tag as from one that does.
TEST_F(DialogMatch, TheDialogsOwnRequestsAreTaken) {
  int n = 0;
  for (bool old_peer : {false, true}) {
    SCOPED_TRACE(old_peer ? "a peer without From tags" : "a peer with From tags");
    const std::string id = "own-" + std::to_string(++n);
    const Dialog d = place(id, State::connected, old_peer);
    ASSERT_NE(session, nullptr);
    const size_t reports = owner.call.size();
    for (const char* method : {"INFO", "UPDATE", "MESSAGE"}) {
      SCOPED_TRACE(method);
      const std::string branch = "z9hG4bK-own-" + std::string(method) + "-" + id;
      server.send(in_dialog(d, method, Tags::dialog, branch));
      ASSERT_NO_FATAL_FAILURE(settle_signalling());
      EXPECT_EQ(answers(id, branch), std::vector<int>{200});
    }
    const std::string branch = "z9hG4bK-own-INVITE-" + id;
    server.send(in_dialog(d, "INVITE", Tags::dialog, branch));
    // The SDK reports the re-INVITE before it sends its 100: wait for both.
    ASSERT_TRUE(pump([&] {
      for (size_t i = reports; i < owner.call.size(); ++i) {
        if (owner.call[i].code == st_session_remote_update) return answered(id, branch, 100);
      }
      return false;
    }));
    EXPECT_EQ(answers(id, branch), std::vector<int>{100});
    st_session_destroy(session);
    session = nullptr;
  }
}

}  // namespace dialog_match
