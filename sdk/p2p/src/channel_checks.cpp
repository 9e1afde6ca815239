// P2PCEChannelBase: received check messages: the peer's requests (answered),
// the answers to our requests, translated peer addresses and the rise of each
// candidate's check state.
#include "p2p/channel_base.h"

#include "channel_log.h"
#include "check_message.h"
#include "p2p/ice_checks.h"

namespace p2p {

namespace ks = knet::socket;

namespace {

// The shortest packet that can hold a check message: a header and one attribute.
constexpr int kShortestCheck = 22;
// Exclusive bound: a first byte of 0x3F is still handled as a check, 0x40 is already left to the
// caller.
constexpr uint8_t kFirstMediaByte = 0x40;

P2PString addressText(const ks::NetAddr& addr) {
  P2PString ip;
  unsigned short port = 0;
  P2PCESocketImp_NSPR::addressToString(addr, ip, port);
  return ip + ":" + std::to_string(port);
}

}  // namespace

// Returns false only for media, which the caller must handle itself. Everything else counts as
// consumed, even when it is too short, of an unknown type or refused by its handler. On the early
// returns rest keeps the value the caller gave it.
bool P2PCEChannelBase::processMessage(const char* data, int length, const ks::NetAddr& from,
                                      P2PCESocketImp_NSPR* socket, int& rest) {
  if (length <= 0) return true;
  const auto* bytes = reinterpret_cast<const uint8_t*>(data);
  // STUN messages start with a type below 0x4000; RTP and RTCP start with
  // version 2 (0x80 and above).
  if (bytes[0] >= kFirstMediaByte) return false;
  if (length <= kShortestCheck) return true;
  const uint16_t type = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  // The length field leaves out the 20-byte header. A field of 80 makes a message of 100 bytes, so
  // a packet of 130 leaves a rest of 30. If the field claims more than arrived, rest is 0 and the
  // handlers get only the bytes received.
  const int messageSize = (bytes[2] << 8 | bytes[3]) + 20;
  rest = length > messageSize ? length - messageSize : 0;
  const int size = messageSize < length ? messageSize : length;
  switch (type) {
    case check::kBindingErrorResponse:
      CH_LOGD("%s", "Calling processIceError");
      break;
    case check::kBindingResponse:
      CH_LOGD("%s", "Calling processIceResponse");
      processICEResponse(data, size, from, socket);
      break;
    case check::kBindingRequest:
      CH_LOGD("%s", "Calling processIceRequest");
      processICERequest(data, size, from, socket);
      break;
    default:
      break;
  }
  return true;
}

// Answers a peer's check and records that the peer can reach us. The answer is encoded first,
// which also yields the user name, but it is sent only if that name belongs to a known candidate.
// False means nothing was sent.
bool P2PCEChannelBase::processICERequest(const char* data, int length, const ks::NetAddr& from,
                                         P2PCESocketImp_NSPR* socket) {
  const P2PString fromText = addressText(from);
  CH_LOGD("RemoteAddress=%s", fromText.c_str());
  ks::NetAddr local;
  if (ks::StringToNetAddr(localInfo_.host.c_str(), local) != 0) {
    CH_LOGD("%s", "Cannot get local address string");
    return false;
  }
  // The conversion above is given only the host, so the port is filled in separately before the
  // answer is built.
  local.port = localInfo_.port;
  char buffer[check::kBufferSize];
  auto answer = check::answerRequest(data, length, from, local, buffer, sizeof buffer);
  if (!answer) return false;
  CH_LOGD("ICE Request with Incoming UserValue=%s", answer->userName.c_str());
  auto index = ice::findRemoteCandidate(remoteList_, answer->userName, localInfo_.tid, true, iceVersion_, logName());
  if (!index) {
    CH_LOGD("****  GetRemoteConnFail Result=%d", 0);
    return false;
  }
  CH_LOGD(" GetRemoteConnSuccess with m_bUdp=%d, remoteConn.Host=%s RemoteAddr=%s", udp_ ? 1 : 0,
          remoteList_[*index].host.c_str(), fromText.c_str());
  // The packet came from a host other than the one the candidate gave, as happens behind an
  // address translator. Only the host is compared, so a changed port alone does not lead to an
  // update.
  if (udp_ && isNewIceDialect(iceVersion_) && fromText.find(remoteList_[*index].host) == P2PString::npos) {
    updatePeerDerivedConnection(from, *index);
  }
  CH_LOGD("Result=%d", 1);
  sendCheck(buffer, answer->size, from, socket);
  CH_LOGD(" Sent Ice Response msgLen=%d", answer->size);
  callback_->onCheckRequestAnswered(channelId_);
  // Comes after the answer is sent, because this step can complete the candidate and report the
  // connection to the callback.
  setRecvReady(*index);
  return true;
}

// Takes an answer to one of our own requests. The user name in it leads back to the candidate, so
// an answer from a translated address is still matched. An answer without a readable name, or with
// an unknown one, changes no state.
bool P2PCEChannelBase::processICEResponse(const char* data, int length, const ks::NetAddr& from,
                                          P2PCESocketImp_NSPR*) {
  const P2PString fromText = addressText(from);
  auto userName = check::answerUserName(data, length);
  if (!userName) return false;
  CH_LOGD("ICE response with Len=%d,Incoming UserValue=%s", length, userName->c_str());
  auto index = ice::findRemoteCandidate(remoteList_, *userName, localInfo_.tid, false, iceVersion_, logName());
  if (!index) {
    CH_LOGD("%s", "**** P2PCEChannelBase::processICEResponse Failure!!! ");
    return false;
  }
  CH_LOGD("Success RemoteAddress=%s, RemoteConnHost=%s", fromText.c_str(), remoteList_[*index].host.c_str());
  if (udp_ && isNewIceDialect(iceVersion_) && fromText.find(remoteList_[*index].host) == P2PString::npos) {
    updatePeerDerivedConnection(from, *index);
  }
  setSendReady(*index);
  return true;
}

// Moves a candidate to the address its packet really came from, and sends a check there at once
// instead of waiting for the next round. The index stays valid, as the entry is changed in place.
void P2PCEChannelBase::updatePeerDerivedConnection(const ks::NetAddr& from, size_t index) {
  P2PCEConnectInfo& conn = remoteList_[index];
  const P2PString senderText = addressText(from);
  CH_LOGD(" trying to update id=%s address=%s:%d to address=%s", conn.tid.c_str(), conn.host.c_str(), conn.port,
          senderText.c_str());
  // Each translation appends to the tid; one that would take the check's user
  // name past its limit is refused, so the candidate keeps its address.
  auto grown = ice::grownTid(conn.tid, senderText, localInfo_.tid);
  if (!grown) {
    CH_LOGD(" id=%s cannot grow further; address kept", conn.tid.c_str());
    return;
  }
  const P2PString oldHost = conn.host;
  const uint16_t oldPort = conn.port;
  P2PString ip;
  unsigned short port = 0;
  addressToString(from, ip, port);
  // The new tid must be in place before the request below, which builds its user name from this
  // entry.
  conn.tid = std::move(*grown);
  conn.host = ip;
  conn.port = port;
  // Brings remoteAddrs_ in line with the changed entry, so that isKnownRemoteAddress accepts the
  // translated sender.
  populateRemoteAddressList();
  CH_LOGD(" updated address=%s:%d to address=%s:%d", oldHost.c_str(), oldPort, conn.host.c_str(), conn.port);
  sendIceStunBindingRequest(conn, this);
}

// Both directions of checking end here. The state is stored first; only a candidate that has
// reached SEND_RECV_READY is then considered as the remote to use.
void P2PCEChannelBase::setCheckState(size_t index, P2PCECheckState next, const char* stateName) {
  P2PCEConnectInfo& conn = remoteList_[index];
  CH_LOGD(" Setting %s localaddress=%s:%d, remoteaddress=%s:%d", stateName, localInfo_.host.c_str(),
          localInfo_.port, conn.host.c_str(), conn.port);
  conn.state = next;
  if (next == SEND_RECV_READY) updateRemoteConn(index);
}

// Called when the peer has answered our request. SEND_RECV_READY is final here, so repeated
// answers neither lower the state nor start the choice of a remote again.
void P2PCEChannelBase::setSendReady(size_t index) {
  const P2PCECheckState now = remoteList_[index].state;
  if (now == SEND_RECV_READY) return;
  const P2PCECheckState next = ice::afterSendReady(now);
  setCheckState(index, next, next == SEND_RECV_READY ? "SEND_RECV_READY" : "SEND_READY");
}

// Counterpart of setSendReady for a request received from the peer. Whichever of the two brings
// the state to SEND_RECV_READY triggers the choice, so requests and answers may arrive in either
// order.
void P2PCEChannelBase::setRecvReady(size_t index) {
  const P2PCECheckState now = remoteList_[index].state;
  if (now == SEND_RECV_READY) return;
  const P2PCECheckState next = ice::afterRecvReady(now);
  setCheckState(index, next, next == SEND_RECV_READY ? "SEND_RECV_READY" : "RECV_READY");
}

}  // namespace p2p
