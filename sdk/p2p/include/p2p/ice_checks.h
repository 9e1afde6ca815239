// The pure rules of the connectivity checks: credentials, the user names and
// passwords of check requests, which remote candidate a check belongs to, the
// rise of a candidate's check state and the rank of a candidate.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "p2p/types.h"

namespace p2p::ice {

// The engine's fixed credentials for a channel that names none; the same in
// every channel and in every copy of the system (peers rely on them).
inline constexpr std::string_view kDefaultUser = "40952716";
inline constexpr std::string_view kDefaultKey = "73018264597302815649";
// A channel's own user value is cut to this many characters.
inline constexpr size_t kUserValueLimit = 64;
// The text limit of a STUN USERNAME or PASSWORD attribute.
inline constexpr size_t kTextLimit = 255;
// The expected user pair is compared over at most this many characters.
inline constexpr size_t kPairLimit = 256;

struct Credentials {
  P2PString user;
  P2PString key;
};

// The local user value (the description's iceUser cut to kUserValueLimit,
// or kDefaultUser) and key (iceKey, or kDefaultKey) of a channel.
Credentials credentialsFor(const P2PCEChannel& channel);

// The USERNAME of a check request to `remote`: its tid, followed in the new
// dialect by `localUser`. Nothing when the text would pass kTextLimit (such a
// request is not sent).
std::optional<P2PString> requestUserName(const P2PCEConnectInfo& remote, std::string_view localUser,
                                         P2PCEIceVersion version);
// The PASSWORD of a check request to `remote`: its password; nothing when
// it passes kTextLimit. An empty text means "leave the attribute out".
std::optional<P2PString> requestPassword(const P2PCEConnectInfo& remote);
// `text` padded with zero bytes to a multiple of 4 bytes.
P2PString padToFour(P2PString text);

// The remote candidate a check message with the user pair `userPair`
// belongs to (its index in `remotes`), or nothing. `localFirst` is true for
// the peer's requests (the pair reads local value, then the peer's) and false
// for answers to our requests. Relay candidates (type 5) never match. In the
// new dialect a candidate whose pair equals or contains `userPair` matches at
// once; one whose tid stands in `userPair` on the side the direction expects
// is kept as a provisional match that a later full match replaces. The old
// dialect takes the first candidate whose pair contains `userPair`. Writes
// debug lines under `logName`.
std::optional<size_t> findRemoteCandidate(const P2PCEConnectInfoList& remotes, std::string_view userPair,
                                          std::string_view localUser, bool localFirst, P2PCEIceVersion version,
                                          const char* logName);

// The check state after one of our requests was answered.
P2PCECheckState afterSendReady(P2PCECheckState state);
// The check state after we answered one of the peer's requests.
P2PCECheckState afterRecvReady(P2PCECheckState state);

// Positions of two addresses in a remote list: the one found first gets rank
// 0 and the other the list's size (both the size when neither is there).
struct Ranks {
  int candidate;
  int current;
};
Ranks rankAgainstCurrent(const P2PCEConnectInfoList& remotes, std::string_view host, uint16_t port,
                         std::string_view currentHost, uint16_t currentPort);

// The tid of a candidate that reached us from the translated address
// `senderText`: the tid with the text appended. Nothing when the grown tid and
// `localUser` together would pass kTextLimit: the candidate is then left as
// it is, so repeated translations cannot grow it without bound.
std::optional<P2PString> grownTid(const P2PString& tid, std::string_view senderText, std::string_view localUser);

// A received STUN text up to its first zero byte (senders pad with zeros).
std::string_view textUpToZero(const char* text, size_t length);

}  // namespace p2p::ice
