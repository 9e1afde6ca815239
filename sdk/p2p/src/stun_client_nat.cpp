// NAT-type detection: the tests, their answers, the timed passes and the
// decision.
//
// | test      | tag | socket    | destination            | CHANGE-REQUEST |
// | I         | 1   | primary   | server                 | 0              |
// | II        | 2   | secondary | server                 | change IP      |
// | III       | 3   | secondary | server                 | change port    |
// | I2        | 10  | primary   | test I's CHANGED-ADDR. | 0              |
// | loop-back | 11  | primary   | test I's MAPPED-ADDR.  | 0              |
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "p2p/stun_client.h"
#include "p2p_log.h"

namespace p2p {

namespace ks = knet::socket;

namespace {

constexpr uint8_t kTestI = 1, kTestII = 2, kTestIII = 3, kTestI2 = 10, kTestLoopBack = 11;
constexpr int kMaxPasses = 9;
constexpr int kMappedModeMaxPasses = 3;

std::string endpointText(const StunEndpoint& e) {
  char text[32];
  std::snprintf(text, sizeof text, "%s:%d", ks::NetAddrToString({e.addr, 0}).c_str(), e.port);
  return text;
}

bool isSet(const StunEndpoint& e) { return e.addr != 0 && e.port != 0; }

}  // namespace

P2PString P2PCEStunClient::mappedText() const { return endpointText(test_.mappedIaddr); }

void P2PCEStunClient::startNatDetection() {
  P2P_LOGD("server=%s", server_.c_str());
  for (P2PCESocketImp_NSPR* s : {primary_, secondary_}) {
    if (!s) continue;
    s->setCallback(this);
    manager_->startProcessing(s);
  }
  if (!initialized_) return;
  // Kept from an earlier detection, as they always were.
  NatTestState fresh;
  fresh.respTestLoopBack = test_.respTestLoopBack;
  fresh.i2Destination = test_.i2Destination;
  fresh.mappedI2Addr = test_.mappedI2Addr;
  test_ = fresh;
  sentIds_.clear();
  auto server = parseStunServer(server_);
  if (!server) {
    // Never talk to address 0 (the local host) in place of a server.
    P2P_LOGD("no address for server=%s", server_.c_str());
    reportNat(PNT_Error, externalConnection_ ? P2PString() : mappedText(), false);
    return;
  }
  test_.serverAddr = *server;
  test_.retryCount = 0;
  manager_->startTimer(100, this);
  stunSendTest(kTestI);
  P2P_LOGD("%s", "done");
}

void P2PCEStunClient::stunSendTest(uint8_t tag) {
  P2PCESocketImp_NSPR* socket = primary_;
  StunEndpoint to = test_.serverAddr;
  bool changeIp = false, changePort = false;
  switch (tag) {
    case kTestII:
      socket = secondary_;
      changeIp = true;
      break;
    case kTestIII:
      socket = secondary_;
      changePort = true;
      break;
    case kTestI2:
      to = test_.i2Destination;
      break;
    case kTestLoopBack:
      to = test_.mappedIaddr;
      break;
    default:
      break;
  }
  if (!socket) return;
  StunRecord request = buildBindingRequest({}, changePort, changeIp, tag);
  TransactionId id;
  std::copy(std::begin(request.id), std::end(request.id), id.begin());
  sentIds_[tag].push_back(id);
  uint8_t buffer[2048];
  size_t n = encodeStunRecord(request, buffer, sizeof buffer, {});
  int sent = socket->sendTo(reinterpret_cast<const char*>(buffer), static_cast<int>(n), {to.addr, to.port});
  P2P_LOGD("sent %d bytes from %s connection to %s", sent, socket == primary_ ? "primary" : "secondary",
           endpointText(to).c_str());
}

// Whether a datagram is an answer to `tag`: a binding answer (for the
// loop-back test our own request) with a transaction id sent for that test,
// from the address that test's answer comes from.
bool P2PCEStunClient::acceptAnswer(uint8_t tag, const StunRecord& r, const StunEndpoint& from) const {
  auto sent = sentIds_.find(tag);
  if (sent == sentIds_.end()) return false;
  bool ours = false;
  for (const auto& id : sent->second) ours = ours || std::equal(id.begin(), id.end(), std::begin(r.id));
  if (!ours) return false;
  if (tag == kTestLoopBack) return r.msgType == kStunBindingRequest && from == test_.mappedIaddr;
  if (r.msgType != kStunBindingResponse) return false;
  switch (tag) {
    case kTestI:
      return r.hasMappedAddress && from == test_.serverAddr;
    case kTestII:
      // From the server's other address; before test I is in, that address
      // is not known yet and the check waits for it.
      return !test_.respTestI || (test_.i2Destination.addr != 0 && from.addr == test_.i2Destination.addr);
    case kTestIII:
      return from.addr == test_.serverAddr.addr;
    case kTestI2:
      return r.hasMappedAddress && from == test_.i2Destination;
    default:
      return false;
  }
}

void P2PCEStunClient::handleNatDatagram(P2PCESocketImp_NSPR* socket) {
  uint8_t buffer[2048];
  ks::NetAddr from;
  int n = socket->recvFrom(reinterpret_cast<char*>(buffer), sizeof buffer, from);
  if (n < 1) {
    // A readiness with nothing to read is no reason for an early pass.
    if (n < 0 && (ks::GetError() == EAGAIN || ks::GetError() == EWOULDBLOCK)) return;
    P2P_LOGD("%s", "calling run");
    run();
    return;
  }
  const StunEndpoint sender{from.port, from.ip};
  P2P_LOGD("recd data address=%s len=%d", endpointText(sender).c_str(), n);
  auto record = parseStunRecord(buffer, static_cast<size_t>(n));
  // Stray, forged, short or malformed datagrams neither count as answers
  // nor hurry the passes on.
  if (!record || !acceptAnswer(record->id[0], *record, sender)) {
    P2P_LOGD("ignored datagram from %s", endpointText(sender).c_str());
    return;
  }
  const StunRecord& r = *record;
  switch (r.id[0]) {
    case kTestI:
      if (!test_.respTestI) {
        onTestIAnswer(r);
        return;
      }
      break;
    case kTestII:
      P2P_LOGD("%s", "recd response to test 2");
      if (!test_.respTestI) {
        test_.earlyTestIISender = sender;
        break;
      }
      test_.respTestII = true;
      if (test_.isNat) {
        P2P_LOGD("calling callback nat=%s mappedAddress=%s", natTypeLogText(PNT_FullCone), mappedText().c_str());
        reportNat(PNT_FullCone, mappedText(), true);
        return;
      }
      break;
    case kTestIII:
      P2P_LOGD("%s", "recd response to test 3");
      test_.respTestIII = true;
      break;
    case kTestI2:
      if (!test_.respTestI2) {
        P2P_LOGD("%s", "recd response to test I2");
        test_.mappedI2Addr = r.mappedAddress.endpoint;
        test_.mappedIpSame = test_.mappedI2Addr == test_.mappedIaddr;
        P2P_LOGD("comparing mappedIaddr=%s and mapperdI2address=%s", mappedText().c_str(),
                 endpointText(test_.mappedI2Addr).c_str());
        test_.respTestI2 = true;
      }
      break;
    case kTestLoopBack:
      test_.respTestLoopBack = true;
      break;
    default:
      break;
  }
  P2P_LOGD("%s", "calling run");
  run();
}

void P2PCEStunClient::onTestIAnswer(const StunRecord& r) {
  P2P_LOGD("%s", "recd response to test 1");
  test_.mappedIaddr = r.mappedAddress.endpoint;
  test_.i2Destination = r.hasChangedAddress ? r.changedAddress.endpoint : StunEndpoint{};
  test_.retryCount = 0;
  test_.isNat = !isLocalAddress(test_.mappedIaddr.addr);
  if (test_.earlyTestIISender) {
    test_.respTestII = test_.i2Destination.addr != 0 && test_.earlyTestIISender->addr == test_.i2Destination.addr;
    test_.earlyTestIISender.reset();
  }
  test_.respTestI = true;
  if (externalConnection_) {
    P2P_LOGD("calling callback nat=%s mappedAddress=%s", natTypeLogText(PNT_None), mappedText().c_str());
    reportNat(PNT_None, mappedText(), true);
    return;
  }
  if (test_.respTestII && test_.isNat) {
    P2P_LOGD("calling callback nat=%s mappedAddress=%s", natTypeLogText(PNT_FullCone), mappedText().c_str());
    reportNat(PNT_FullCone, mappedText(), true);
    return;
  }
  P2P_LOGD("%s", "calling run");
  run();
}

void P2PCEStunClient::run() {
  NatTestState& t = test_;
  if (t.isNat && t.respTestI && t.respTestII) return;  // the full-cone result is out
  if (externalConnection_ && t.respTestI) return;
  if (!externalConnection_ && t.respTestI && t.respTestII && t.respTestIII) {
    decide();
    return;
  }
  if (t.retryCount >= kMaxPasses) {
    decide();
    return;
  }
  t.retryCount += 1;
  if (externalConnection_ && t.retryCount >= kMappedModeMaxPasses) {
    P2P_LOGD(" NAT detection result retry count=%d", t.retryCount);
    reportNat(PNT_Error, P2PString(), false);
    return;
  }
  if (!t.respTestI) {
    P2P_LOGD(" retrying test 1, retry count=%d", t.retryCount);
    stunSendTest(kTestI);
  }
  if (!externalConnection_ && !t.respTestI2 && t.respTestI && isSet(t.i2Destination)) {
    P2P_LOGD(" retrying test I2, retry count=%d", t.retryCount);
    stunSendTest(kTestI2);
  }
  // An early test-II answer waits for test I's; asking again would only
  // bring more answers, each running a pass of its own.
  if (!t.respTestII && !t.earlyTestIISender) {
    P2P_LOGD(" retrying test 2, retry count=%d", t.retryCount);
    stunSendTest(kTestII);
  }
  if (!t.respTestIII) {
    P2P_LOGD(" retrying test 3, retry count=%d", t.retryCount);
    stunSendTest(kTestIII);
  }
  if (t.respTestI && !t.respTestLoopBack && isSet(t.mappedIaddr)) {
    P2P_LOGD(" retrying test loop back, retry count=%d", t.retryCount);
    stunSendTest(kTestLoopBack);
  }
  const int ms = natRetryDelayMs(t.retryCount);
  P2P_LOGD(" resetting timer to %f", ms / 1000.0);
  manager_->startTimer(ms, this);
}

void P2PCEStunClient::decide() {
  const NatTestState& t = test_;
  P2P_LOGD(" detecting NAT type, respTestI=%d, respTestII=%d,  respTestIII=%d,isNat=%d, mappedIpSame=%d",
           t.respTestI, t.respTestII, t.respTestIII, t.isNat, t.mappedIpSame);
  P2PCENatType type;
  if (!t.respTestI) {
    type = PNT_Error;
  } else if (t.isNat) {
    type = t.respTestII    ? PNT_FullCone
           : t.respTestIII ? PNT_RestrictedCone
           : t.mappedIpSame ? PNT_PortRestrictedCone
                            : PNT_Symmetric;
  } else {
    type = t.respTestII ? PNT_None : PNT_SymmetricFirewall;
  }
  P2P_LOGD(" detected NAT type=%s address=%s", natTypeLogText(type), mappedText().c_str());
  reportNat(type, mappedText(), type != PNT_Error);
}

void P2PCEStunClient::reportNat(P2PCENatType type, const P2PString& mapped, bool ok) {
  IP2PCEStunClientCB* cb = callback_;
  // Reported once: later timer calls and events find no callback.
  callback_ = nullptr;
  manager_->stopTimer(this);
  if (cb) cb->onNatTypeDetected(type, mapped, ok);
}

}  // namespace p2p
