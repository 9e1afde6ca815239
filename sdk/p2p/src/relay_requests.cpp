// P2PCETurnHelper: the engine's four relay requests and the next message of
// a receive buffer.
#include "p2p/relay_codec.h"

#include <algorithm>
#include <cstring>

namespace p2p {

namespace {

// Builds the relay requests the media classes send and takes single messages off a receive buffer.
// Each builder checks its pointers, fills a fresh RelayMessage through setId, setText and
// setNumber, then leaves the encoding into the caller's buffer to finish. A field goes out only if
// a setter has marked it present. Builders return 0 on success, -1 when nothing could be encoded
// and -2 for a missing argument. No state is kept between calls.
void setText(RelayMessage::Text& t, const char* text) {
  // Longer text is cut, not refused, and the terminator may land at index kRelayMaxText, so the
  // field must hold one byte more than that limit.
  const size_t length = std::min(std::strlen(text), kRelayMaxText);
  std::memcpy(t.text, text, length);
  t.text[length] = '\0';
  t.length = static_cast<uint16_t>(length);
  t.present = true;
}

void setNumber(RelayMessage::Number& n, uint32_t value) {
  n.value = value;
  n.present = true;
}

// The 32-bit id, least significant byte first; the other 12 bytes zero.
void setId(RelayMessage& m, uint32_t id) {
  // Id 0x01020304 gives the bytes 04 03 02 01.
  for (int i = 0; i < 4; ++i) m.transactionId[i] = static_cast<uint8_t>(id >> (8 * i));
}

int finish(const RelayMessage& m, uint8_t* buffer, size_t capacity, int* length) {
  // An encoded size of 0 is the failure mark; *length then keeps its old value, so callers must
  // look at the result first.
  const size_t size = KTurn::instance().encode(m, buffer, capacity);
  if (size == 0) return -1;
  *length = static_cast<int>(size);
  return 0;
}

}  // namespace

P2PCETurnHelper& P2PCETurnHelper::instance() {
  static P2PCETurnHelper helper;
  return helper;
}

int P2PCETurnHelper::buildAllocateRequest(uint8_t* buffer, size_t capacity, int* length, const char* token,
                                          uint32_t value1000, uint32_t value1001, uint32_t value1003,
                                          uint32_t id) const {
  if (!buffer || !length || !token) return -2;
  RelayMessage message;
  RelayMessage* m = &message;
  m->type = RMT_Allocate;
  setId(*m, id);
  setText(m->relayToken, token);
  setNumber(m->value1003, value1003);
  setNumber(m->value1001, value1001);
  setNumber(m->value1000, value1000);
  return finish(*m, buffer, capacity, length);
}

int P2PCETurnHelper::buildOpenSessionRequest(uint8_t* buffer, size_t capacity, int* length, const char* token,
                                             uint32_t streamTag, uint32_t id, uint16_t sessionPort) const {
  if (!buffer || !length || !token) return -2;
  RelayMessage message;
  RelayMessage* m = &message;
  m->type = RMT_OpenSession;
  setId(*m, id);
  setText(m->relayToken, token);
  // A tag of 0 means "no tag": the field is left out instead of being sent as zero.
  if (streamTag != 0) setNumber(m->streamTag, streamTag);
  setNumber(m->sessionPort, sessionPort);
  return finish(*m, buffer, capacity, length);
}

int P2PCETurnHelper::buildAssociateRequest(uint8_t* buffer, size_t capacity, int* length, const char* token,
                                           const char* sessionId, uint32_t streamTag, uint32_t id,
                                           uint16_t sessionPort) const {
  // Unlike the remote associate request, this one insists on a session id.
  if (!buffer || !length || !token || !sessionId) return -2;
  RelayMessage message;
  RelayMessage* m = &message;
  m->type = RMT_Associate;
  setId(*m, id);
  setText(m->relayToken, token);
  setText(m->sessionId, sessionId);
  if (streamTag != 0) setNumber(m->streamTag, streamTag);
  setNumber(m->sessionPort, sessionPort);
  return finish(*m, buffer, capacity, length);
}

int P2PCETurnHelper::buildRemoteAssociateRequest(uint8_t* buffer, size_t capacity, int* length, const char* token,
                                                 uint16_t sessionPort, uint32_t peerIp, uint16_t peerPort,
                                                 const char* sessionId, uint32_t id, bool reassociate) const {
  if (!buffer || !length || !token) return -2;
  RelayMessage message;
  RelayMessage* m = &message;
  // With reassociate set, the id argument is ignored and every byte of the transaction id becomes
  // 0xFF.
  if (reassociate) {
    m->type = RMT_ReAssociate;
    std::memset(m->transactionId, 0xFF, sizeof m->transactionId);
  } else {
    m->type = RMT_RemoteAssociate;
    setId(*m, id);
  }
  setText(m->relayToken, token);
  // A null session id is sent as an empty text that still counts as present.
  setText(m->sessionId, sessionId ? sessionId : "");
  setNumber(m->sessionPort, sessionPort);
  m->peerAddress.present = true;
  m->peerAddress.family = 1;
  m->peerAddress.ip = peerIp;
  m->peerAddress.port = peerPort;
  return finish(*m, buffer, capacity, length);
}

int P2PCETurnHelper::decodeMessage(const uint8_t** position, size_t* remaining, RelayMessage& message) const {
  if (!position || !remaining || !*position) return -2;
  const int size = KTurn::instance().messageLength(*position, *remaining);
  // Here position and remaining are untouched, so the caller can try again with more bytes.
  if (size < 0) return -2;
  // The message is stepped over even if it does not decode, so one bad message (-1) cannot block
  // those behind it. With 60 bytes left and a 40-byte message, 20 remain and the position moves by
  // 40; once nothing remains the position becomes null and the next call returns -2.
  const int result = KTurn::instance().decode(*position, static_cast<size_t>(size), message);
  *remaining -= static_cast<size_t>(size);
  *position = *remaining == 0 ? nullptr : *position + size;
  return result == 0 ? 0 : -1;
}

}  // namespace p2p
