// The pure rules of the connectivity checks: credentials, request texts,
// matching a check to a remote candidate, state rises, ranks and the growth of
// a translated candidate's tid.
#include "p2p/ice_checks.h"

#include <gtest/gtest.h>

namespace ice = p2p::ice;
using p2p::P2PCEConnectInfo;
using p2p::P2PCEConnectInfoList;

namespace {

P2PCEConnectInfo candidate(p2p::P2PCEChannelType type, const char* host, uint16_t port, const char* tid,
                           const char* password = "") {
  P2PCEConnectInfo c;
  c.channelType = type;
  c.host = host;
  c.port = port;
  c.tid = tid;
  c.password = password;
  return c;
}

}  // namespace

TEST(IceChecks, Credentials) {
  p2p::P2PCEChannel ch;
  auto d = ice::credentialsFor(ch);
  EXPECT_EQ(d.user, "40952716");
  EXPECT_EQ(d.key, "73018264597302815649");
  ch.iceUser = std::string(70, 'u');
  ch.iceKey = std::string(300, 'k');
  auto c = ice::credentialsFor(ch);
  EXPECT_EQ(c.user, std::string(64, 'u'));  // the user value is cut to 64
  EXPECT_EQ(c.key, std::string(300, 'k'));  // the key is not
}

TEST(IceChecks, RequestUserNameByDialect) {
  auto r = candidate(p2p::PCT_LocalUdp, "127.0.0.1", 9000, "peer");
  EXPECT_EQ(ice::requestUserName(r, "mine", p2p::PIV_New), "peermine");
  EXPECT_EQ(ice::requestUserName(r, "mine", p2p::PIV_NoIce), "peermine");
  EXPECT_EQ(ice::requestUserName(r, "mine", p2p::PIV_Old), "peer");
  // 255 characters fit, 256 do not: no request is sent then.
  r.tid = std::string(251, 't');
  EXPECT_TRUE(ice::requestUserName(r, "mine", p2p::PIV_New).has_value());
  r.tid += 't';
  EXPECT_FALSE(ice::requestUserName(r, "mine", p2p::PIV_New).has_value());
  r.password = std::string(256, 'p');
  EXPECT_FALSE(ice::requestPassword(r).has_value());
}

TEST(IceChecks, PadToFour) {
  EXPECT_EQ(ice::padToFour("").size(), 0u);
  EXPECT_EQ(ice::padToFour("abcd").size(), 4u);
  auto p = ice::padToFour("abcde");
  ASSERT_EQ(p.size(), 8u);
  EXPECT_EQ(p.substr(5), std::string(3, '\0'));
  EXPECT_EQ(ice::textUpToZero(p.data(), p.size()), "abcde");
}

TEST(IceChecks, FindRemoteCandidateTable) {
  const P2PCEConnectInfoList remotes = {
      candidate(p2p::PCT_RelayTcp, "127.0.0.5", 100, "peerA"),  // relay: never matches
      candidate(p2p::PCT_LocalUdp, "127.0.0.1", 9000, "peerA"),
      candidate(p2p::PCT_Stun, "127.0.0.2", 9002, "peerB"),
  };
  struct Row {
    const char* pair;
    bool localFirst;
    p2p::P2PCEIceVersion version;
    std::optional<size_t> expected;
    const char* what;
  };
  const Row rows[] = {
      {"minepeerA", true, p2p::PIV_New, 1, "peer's request to us"},
      {"peerBmine", false, p2p::PIV_New, 2, "answer to our request"},
      {"peerAmine", true, p2p::PIV_New, std::nullopt, "wrong order for a request"},
      {"minepeerC", true, p2p::PIV_New, std::nullopt, "unknown peer"},
      {"otherpeerA", true, p2p::PIV_New, std::nullopt, "our value missing"},
      {"mine", true, p2p::PIV_New, 1, "a pair inside the expected one"},
      {"mine", true, p2p::PIV_Old, 1, "old dialect: our value alone"},
      {"peerBmine", false, p2p::PIV_Old, 2, "old dialect answer"},
      {"nothing", true, p2p::PIV_Old, std::nullopt, "old dialect, no match"},
      {"", true, p2p::PIV_Old, std::nullopt, "old dialect, request without USERNAME"},
      {"", false, p2p::PIV_Old, std::nullopt, "old dialect, answer without USERNAME"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ice::findRemoteCandidate(remotes, r.pair, "mine", r.localFirst, r.version, "t"), r.expected)
        << r.what;
  }
}

TEST(IceChecks, ProvisionalMatchIsReplacedByALaterFullMatch) {
  // The first candidate's tid stands after the start of the pair (a peer that
  // put extra text after our value), the second matches fully.
  const P2PCEConnectInfoList remotes = {
      candidate(p2p::PCT_LocalUdp, "127.0.0.1", 9000, "peer"),
      candidate(p2p::PCT_Stun, "127.0.0.2", 9002, "xpeer"),
  };
  EXPECT_EQ(ice::findRemoteCandidate(remotes, "minexpeer", "mine", true, p2p::PIV_New, "t"), 1u);
  // Without the full match the provisional one is the answer.
  const P2PCEConnectInfoList only = {remotes[0]};
  EXPECT_EQ(ice::findRemoteCandidate(only, "minexpeer", "mine", true, p2p::PIV_New, "t"), 0u);
  // For an answer the tid must stand at the start.
  EXPECT_EQ(ice::findRemoteCandidate(only, "peerminex", "mine", false, p2p::PIV_New, "t"), 0u);
  EXPECT_FALSE(ice::findRemoteCandidate(only, "xpeermine", "mine", false, p2p::PIV_New, "t").has_value());
}

TEST(IceChecks, StatesOnlyRise) {
  using p2p::P2PCECheckState;
  struct Row {
    P2PCECheckState from, afterSend, afterRecv;
  };
  const Row rows[] = {
      {p2p::PCS_None, p2p::SEND_READY, p2p::RECV_READY},
      {p2p::SEND_READY, p2p::SEND_READY, p2p::SEND_RECV_READY},
      {p2p::RECV_READY, p2p::SEND_RECV_READY, p2p::RECV_READY},
      {p2p::SEND_RECV_READY, p2p::SEND_RECV_READY, p2p::SEND_RECV_READY},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ice::afterSendReady(r.from), r.afterSend) << r.from;
    EXPECT_EQ(ice::afterRecvReady(r.from), r.afterRecv) << r.from;
  }
  // Either order of answer and request ends in SEND_RECV_READY.
  EXPECT_EQ(ice::afterRecvReady(ice::afterSendReady(p2p::PCS_None)), p2p::SEND_RECV_READY);
  EXPECT_EQ(ice::afterSendReady(ice::afterRecvReady(p2p::PCS_None)), p2p::SEND_RECV_READY);
}

TEST(IceChecks, RankAgainstCurrent) {
  const P2PCEConnectInfoList remotes = {
      candidate(p2p::PCT_LocalUdp, "127.0.0.1", 9000, "p"),
      candidate(p2p::PCT_Stun, "127.0.0.2", 9002, "p"),
  };
  auto earlier = ice::rankAgainstCurrent(remotes, "127.0.0.1", 9000, "127.0.0.2", 9002);
  EXPECT_EQ(earlier.candidate, 0);
  EXPECT_EQ(earlier.current, 2);
  auto later = ice::rankAgainstCurrent(remotes, "127.0.0.2", 9002, "127.0.0.1", 9000);
  EXPECT_EQ(later.candidate, 2);
  EXPECT_EQ(later.current, 0);
  auto neither = ice::rankAgainstCurrent(remotes, "127.0.0.3", 1, "127.0.0.4", 2);
  EXPECT_EQ(neither.candidate, 2);
  EXPECT_EQ(neither.current, 2);
}

// A translated request appends the sender's address to the candidate's tid;
// growth stops at the text limit so the user name can never overflow.
TEST(IceChecks, GrownTidStopsAtTheTextLimit) {
  EXPECT_EQ(ice::grownTid("peer", "127.0.0.9:5000", "mine"), "peer127.0.0.9:5000");
  std::string tid = "peer";
  int grown = 0;
  while (auto next = ice::grownTid(tid, "127.0.0.9:5000", "mine")) {
    tid = *next;
    ++grown;
    ASSERT_LT(grown, 100);
  }
  EXPECT_LE(tid.size() + 4, ice::kTextLimit);
  EXPECT_GT(tid.size() + 4 + 14, ice::kTextLimit);
}
