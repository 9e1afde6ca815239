// The pollable wake-up event: a connected pair of loopback TCP sockets whose
// readable end sits in a poll set beside real sockets.
#include "knet/socket.h"

#include <cerrno>
#include <mutex>

namespace knet::socket {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;  // 127.0.0.1
constexpr unsigned char kWakeByte = 0x38;

// The connecting end, connected to a fresh listener on 127.0.0.1 and
// accepted; the listener is gone on return. Null on any failure.
FileDescPtr makeConnectedPair() {
  FileDescPtr listener = NewTCPSocket();
  if (!listener) return nullptr;
  NetAddr any{kLoopback, 0};
  NetAddr bound;
  if (Bind(listener.get(), any) != 0 || GetSockName(listener.get(), bound) != 0 || Listen(listener.get(), 5) != 0) {
    return nullptr;
  }
  FileDescPtr connecting = NewTCPSocket();
  if (!connecting) return nullptr;
  int rc;
  do {
    rc = Connect(connecting.get(), bound, kNoTimeout);
  } while (rc != 0 && GetError() == EINTR);
  if (rc != 0 && GetError() != EISCONN) return nullptr;
  NetAddr own;
  if (GetSockName(connecting.get(), own) != 0) return nullptr;
  NetAddr peer;
  FileDescPtr accepted = Accept(listener.get(), peer);
  // Anyone on the host may connect to the listener first: only our own
  // connecting socket is accepted as the partner.
  if (!accepted || peer.port != own.port) return nullptr;
  listener.reset();
  if (SetNonBlocking(connecting.get(), true) != 0 || SetNonBlocking(accepted.get(), true) != 0) return nullptr;
  SetNoDelay(accepted.get(), 1);
  connecting->is_pollable_event = true;
  connecting->partner = std::move(accepted);
  return connecting;
}

struct MakerSlot {
  std::mutex mutex;
  PollableEventMaker maker;
};

MakerSlot& makerSlot() {
  static MakerSlot slot;
  return slot;
}

}  // namespace

PollableEventMaker SetPollableEventMaker(PollableEventMaker maker) {
  auto& slot = makerSlot();
  std::lock_guard lock(slot.mutex);
  std::swap(slot.maker, maker);
  return maker;
}

FileDescPtr NewPollableEvent() {
  PollableEventMaker injected;
  {
    auto& slot = makerSlot();
    std::lock_guard lock(slot.mutex);
    injected = slot.maker;
  }
  if (injected) return injected();
  FileDescPtr event = makeConnectedPair();
  if (!event) return nullptr;
  // The marking's outcome does not change the result.
  MarkSocketVOIP(event.get());
  MarkSocketVOIP(event->partner.get());
  return event;
}

int SetPollableEvent(FileDesc* event) {
  if (!event || !event->partner) return -1;
  return Send(event->partner.get(), &kWakeByte, 1, 0) == 1 ? 0 : -1;
}

int WaitForPollableEvent(FileDesc* event) {
  if (!event) return -1;
  unsigned char buffer[1024];
  // End of stream means the writable end is gone: the event could never be
  // set again and would stay readable for ever, so it counts as a failure.
  return Recv(event, buffer, sizeof buffer, 0) <= 0 ? -1 : 0;
}

int DestroyPollableEvent(FileDescPtr event) {
  if (!event) return -1;
  if (event->partner) {
    Close(event->partner.get());
    event->partner.reset();
  }
  return Close(event.get());
}

}  // namespace knet::socket
