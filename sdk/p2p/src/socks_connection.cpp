// P2PCESOCKSConnection: the SOCKS 4 and SOCKS 5 (RFC 1928, RFC 1929)
// handshakes.
#include "p2p/proxy_connection.h"

#include <cstring>

#include "p2p_log.h"

namespace p2p {

namespace ks = knet::socket;

namespace {
// Drives a proxy handshake as a state machine fed by socket events. A version_ of 0 selects SOCKS
// 4, which goes straight to the connect request; other values select SOCKS 5, which first agrees
// on a method and may send a user name and password. Each send step empties the reply count and
// then moves hsState_ on, and the next event is given to the handler for that state. Replies
// collect in reply_ across events until complete, and the handshake ends in succeed or fail. The
// limit below exists because SOCKS 5 sends each credential's length in a single byte.
constexpr size_t kMaxCredential = 255;
}

P2PCESOCKSConnection::~P2PCESOCKSConnection() { leave(); }

// A name that is too long leaves the stored one unchanged and clears ok. An empty name is accepted
// and means that sendHello does not offer password authentication.
void P2PCESOCKSConnection::setUsername(const P2PString& user, bool& ok) {
  if (!ok) return;
  if (user.size() > kMaxCredential) {
    P2P_LOGE("user name of %d bytes is too long", static_cast<int>(user.size()));
    ok = false;
    return;
  }
  userName_ = user;
}

void P2PCESOCKSConnection::setPassword(const P2PString& password, bool& ok) {
  if (!ok) return;
  if (password.size() > kMaxCredential) {
    P2P_LOGE("password of %d bytes is too long", static_cast<int>(password.size()));
    ok = false;
    return;
  }
  password_ = password;
}

void P2PCESOCKSConnection::onHandshakeEvent(int event) {
  if (event == PSE_CONNECTED) {
    // A repeated connected event must not send the greeting again in the middle of a handshake.
    if (hsState_ != Connecting) return;
    if (version_ == 0) {
      sendConnect();
    } else {
      sendHello();
    }
    return;
  }
  switch (hsState_) {
    case HelloSent:
      handleHelloResponse();
      return;
    case AuthSent:
      handleAuthResponse();
      return;
    case ConnectSent:
      handleConnectResponse();
      return;
    // Events in the other states, such as after the handshake has finished, have no reply to read
    // and are ignored.
    default:
      return;
  }
}

void P2PCESOCKSConnection::sendHello() {
  static const char kNoAuth[] = {0x05, 0x01, 0x00};
  // Version, number of methods, then the methods: 0x00 is no authentication and 0x02 is user name
  // and password. With a user name both are offered and the proxy picks one.
  static const char kWithAuth[] = {0x05, 0x02, 0x00, 0x02};
  const bool auth = !userName_.empty();
  if (!sendAll(auth ? kWithAuth : kNoAuth, auth ? 4 : 3)) {
    fail("FAILED TO SEND PROXY CONN STRING");
    return;
  }
  // The count restarts before the state changes, so the next reply is gathered from the beginning
  // of reply_.
  replyLength_ = 0;
  hsState_ = HelloSent;
}

void P2PCESOCKSConnection::handleHelloResponse() {
  const int got = gather(reply_, replyLength_, 2);
  // Zero means the two bytes are not complete yet. State and count stay as they are, and the next
  // event comes back here to continue.
  if (got == 0) return;
  if (got < 0) {
    fail("FAILED TO PARSE PROXY RESPONSE");
    return;
  }
  const uint8_t method = static_cast<uint8_t>(reply_[1]);
  if (method == 0x02) {
    // Without a user name the method was not offered, so there is nothing to answer a proxy that
    // insists on it.
    if (userName_.empty()) {
      fail("AUTHENTICATION REQUIRED");
      return;
    }
    sendAuth();
    return;
  }
  // 0xFF is the proxy's statement that none of the offered methods is acceptable.
  if (method == 0xFF) {
    fail("FAILED TO PARSE PROXY RESPONSE");
    return;
  }
  hsState_ = Authenticated;
  sendConnect();
}

void P2PCESOCKSConnection::sendAuth() {
  if (userName_.size() > kMaxCredential) {
    fail("INVALID USERNAME");
    return;
  }
  if (password_.size() > kMaxCredential) {
    fail("FAILED TO SEND AUTH RESPONSE");
    return;
  }
  // The whole request in one write: proxies read it with one receive.
  std::string request(1, '\x01');
  // Each text follows its one-byte length. The name "bob" with the password "pw" gives the eight
  // bytes 01 03 62 6F 62 02 70 77.
  request += static_cast<char>(userName_.size());
  request += userName_;
  request += static_cast<char>(password_.size());
  request += password_;
  const int sent = send(request.data(), static_cast<int>(request.size()));
  if (sent < 1) {
    fail("FAILED TO SEND AUTH");
    return;
  }
  // A partial write ends the handshake too, since the rest is not kept for a later attempt.
  if (sent != static_cast<int>(request.size())) {
    fail("FAILED TO SEND AUTH RESPONSE");
    return;
  }
  replyLength_ = 0;
  hsState_ = AuthSent;
}

void P2PCESOCKSConnection::handleAuthResponse() {
  const int got = gather(reply_, replyLength_, 2);
  if (got == 0) return;
  if (got < 0) {
    fail("AUTH RESPONSE FAILED");
    return;
  }
  // The second byte is the status, and 0 is the only value that means success.
  if (reply_[1] != 0) {
    fail("AUTH FAILED");
    return;
  }
  hsState_ = Authenticated;
  sendConnect();
}

void P2PCESOCKSConnection::sendConnect() {
  ks::NetAddr target;
  ks::StringToNetAddr(targetHost_.c_str(), target);
  const uint32_t ip = target.ip;
  const uint16_t port = targetPort_;
  char request[10];
  int length = 0;
  if (version_ == 0) {
    // SOCKS 4 puts the port before the address, SOCKS 5 after it. Both send the high byte first:
    // port 80 becomes 00 50. The last zero ends an empty user id.
    const char v4[9] = {0x04, 0x01, static_cast<char>(port >> 8), static_cast<char>(port),
                        static_cast<char>(ip >> 24), static_cast<char>(ip >> 16), static_cast<char>(ip >> 8),
                        static_cast<char>(ip), 0x00};
    std::memcpy(request, v4, sizeof v4);
    length = 9;
  } else {
    const char v5[10] = {0x05, 0x01, 0x00, 0x01, static_cast<char>(ip >> 24), static_cast<char>(ip >> 16),
                         static_cast<char>(ip >> 8), static_cast<char>(ip), static_cast<char>(port >> 8),
                         static_cast<char>(port)};
    std::memcpy(request, v5, sizeof v5);
    length = 10;
  }
  if (!sendAll(request, length)) {
    fail("CONNECT SEND FAILED");
    return;
  }
  replyLength_ = 0;
  hsState_ = ConnectSent;
}

void P2PCESOCKSConnection::handleConnectResponse() {
  // A SOCKS 4 reply has a fixed 8 bytes. For SOCKS 5 the first 5 are enough to see the address
  // type at index 3 and, for a domain name, its length at index 4.
  int want = version_ == 0 ? 8 : 5;
  int got = gather(reply_, replyLength_, want);
  if (got > 0 && version_ != 0) {
    // The bound address's length follows from its type.
    switch (static_cast<uint8_t>(reply_[3])) {
      case 0x01:
        want = 4 + 4 + 2;
        break;
      case 0x03:
        // An 11-byte name makes a reply of 4 + 1 + 11 + 2 = 18 bytes. The longest possible one is
        // 262 bytes, which reply_ must be able to hold.
        want = 4 + 1 + static_cast<uint8_t>(reply_[4]) + 2;
        break;
      case 0x04:
        want = 4 + 16 + 2;
        break;
      default:
        fail("CONNECT  FAILED");
        return;
    }
    // The wanted size is the total from the start of the reply, not what is still missing. Reading
    // the whole bound address keeps its bytes from being taken for the peer's first data.
    got = gather(reply_, replyLength_, want);
  }
  if (got == 0) return;
  // SOCKS 4 signals a grant with 0x5A and SOCKS 5 with 0, both in the second byte. A negative
  // gather result counts as a refusal.
  const bool granted = got > 0 && (version_ == 0 ? static_cast<uint8_t>(reply_[1]) == 0x5A : reply_[1] == 0);
  if (!granted) {
    fail("CONNECT  FAILED");
    return;
  }
  succeed(Open);
}

}  // namespace p2p
