// The pure rules of the connectivity checks.
#include "p2p/ice_checks.h"

#include <cstring>

#include "kcl/log.h"

namespace p2p::ice {

namespace {
// Holds the rules of the connectivity checks as functions that keep no state: composing the user
// name of a request, matching a received name to a remote candidate, advancing the check state and
// ranking addresses. requestUserName and findRemoteCandidate must agree on how the two sides'
// names are joined, which depends on the ICE dialect. Text that would exceed kTextLimit is refused
// rather than cut.
constexpr const char* kMatchFn = "bool P2PCEChannelBase::getRemoteConn(const char*, bool, P2PCEConnectInfo&)";
}

Credentials credentialsFor(const P2PCEChannel& channel) {
  Credentials c;
  // Only a configured user name is shortened to the limit; the key is taken whole.
  c.user = channel.iceUser.empty() ? P2PString(kDefaultUser) : channel.iceUser.substr(0, kUserValueLimit);
  c.key = channel.iceKey.empty() ? P2PString(kDefaultKey) : channel.iceKey;
  return c;
}

// With a remote tid "abcd" and a local user "wxyz", the new dialect gives "abcdwxyz" and the old
// one just "abcd".
std::optional<P2PString> requestUserName(const P2PCEConnectInfo& remote, std::string_view localUser,
                                         P2PCEIceVersion version) {
  P2PString name = remote.tid;
  if (isNewIceDialect(version)) name += localUser;
  if (name.size() > kTextLimit) return std::nullopt;
  return name;
}

std::optional<P2PString> requestPassword(const P2PCEConnectInfo& remote) {
  if (remote.password.size() > kTextLimit) return std::nullopt;
  return remote.password;
}

P2PString padToFour(P2PString text) {
  // Rounds up to a multiple of four: 5 becomes 8, while 4 and 0 stay as they are.
  text.resize((text.size() + 3) / 4 * 4, '\0');
  return text;
}

std::optional<size_t> findRemoteCandidate(const P2PCEConnectInfoList& remotes, std::string_view userPair,
                                          std::string_view localUser, bool localFirst, P2PCEIceVersion version,
                                          const char* logName) {
  const P2PString pairText(userPair);
  const P2PString localText(localUser);
  const bool newDialect = isNewIceDialect(version);
  // Every expected pair contains the empty text: a check without USERNAME
  // would match the first candidate.
  if (userPair.empty()) {
    kcl_log_debug(logName, kMatchFn, "%s", "check without user name refused");
    return std::nullopt;
  }
  if (newDialect && userPair.find(localUser) == std::string_view::npos) {
    kcl_log_debug(logName, kMatchFn, "localID=%s not found in RemoteIdPair=%s", localText.c_str(), pairText.c_str());
    return std::nullopt;
  }
  // Holds a weaker match, used only if no candidate matches fully; a later weak match replaces an
  // earlier one.
  std::optional<size_t> provisional;
  for (size_t i = 0; i < remotes.size(); ++i) {
    const P2PCEConnectInfo& c = remotes[i];
    if (c.channelType == PCT_RelayTcp) continue;
    kcl_log_debug(logName, kMatchFn, "Checking for ID=%s in RemoteIdPair=%s, ICE Version=%d", c.tid.c_str(),
                  pairText.c_str(), static_cast<int>(version));
    P2PString expected = localFirst ? localText + c.tid : c.tid + localText;
    if (expected.size() > kPairLimit) expected.resize(kPairLimit);
    if (!newDialect) {
      kcl_log_debug(logName, kMatchFn, "OLD ICE with Checking for CurTID=%s in RemoteIdPair=%s", c.tid.c_str(),
                    pairText.c_str());
      // The received text is searched for inside the expected pair, not the other way round,
      // because an old-dialect request carries the tid alone.
      if (expected.find(userPair) != P2PString::npos) return i;
      continue;
    }
    kcl_log_debug(logName, kMatchFn, " NEW ICE with Checking for CurTID=%s in RemoteIdPair=%s", c.tid.c_str(),
                  pairText.c_str());
    if (expected == userPair || expected.find(userPair) != P2PString::npos) return i;
    // An empty tid would be found at position 0 of every name, so it is ruled out first.
    const size_t at = c.tid.empty() ? std::string_view::npos : userPair.find(c.tid);
    if (at != std::string_view::npos) {
      kcl_log_debug(logName, kMatchFn, " NEW ICE with PeerDerivedCheck tidPair=%s tid=%s strSearch=%s",
                    expected.c_str(), c.tid.c_str(), pairText.c_str());
      // The tid must stand on its proper side. With localFirst false, tid "ab" and local user
      // "xy", the name "ab12xy" is not the expected "abxy" but starts with the tid, so it counts
      // as a weak match.
      if ((at == 0 && !localFirst) || (at > 0 && localFirst)) provisional = i;
    }
  }
  return provisional;
}

// Adds the sending half to the state: a state that already includes receiving becomes
// SEND_RECV_READY, and all others become SEND_READY. afterRecvReady mirrors this.
P2PCECheckState afterSendReady(P2PCECheckState state) {
  switch (state) {
    case SEND_RECV_READY:
    case RECV_READY:
      return SEND_RECV_READY;
    default:
      return SEND_READY;
  }
}

P2PCECheckState afterRecvReady(P2PCECheckState state) {
  switch (state) {
    case SEND_RECV_READY:
    case SEND_READY:
      return SEND_RECV_READY;
    default:
      return RECV_READY;
  }
}

// The first value ranks the given address, the second the current one, and lower is better.
// Whichever appears first in the list gets 0 and the other the list size: with three remotes, the
// current one at 1 and the given one at 2, the result is {3, 0}. If both addresses are the same
// the current one wins, and if neither is listed both get the size.
Ranks rankAgainstCurrent(const P2PCEConnectInfoList& remotes, std::string_view host, uint16_t port,
                         std::string_view currentHost, uint16_t currentPort) {
  const int size = static_cast<int>(remotes.size());
  for (const P2PCEConnectInfo& c : remotes) {
    if (c.host == currentHost && c.port == currentPort) return {size, 0};
    if (c.host == host && c.port == port) return {0, size};
  }
  return {size, size};
}

std::optional<P2PString> grownTid(const P2PString& tid, std::string_view senderText, std::string_view localUser) {
  // localUser is counted although it is not appended here, because requestUserName adds it in the
  // new dialect and would refuse a name over the limit.
  if (tid.size() + senderText.size() + localUser.size() > kTextLimit) return std::nullopt;
  P2PString grown = tid;
  grown += senderText;
  return grown;
}

// Without a zero byte the whole length is used. The view points into `text` and is valid only as
// long as that is.
std::string_view textUpToZero(const char* text, size_t length) {
  if (!text) return {};
  const void* zero = std::memchr(text, '\0', length);
  return std::string_view(text, zero ? static_cast<const char*>(zero) - text : length);
}

}  // namespace p2p::ice
