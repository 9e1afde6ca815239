// IPv4 socket calls over descriptor objects, socket options and poll.
#include "knet/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <vector>

namespace knet::socket {
namespace {

// NetAddr keeps ip and port in host byte order, and the swap to network order happens only here
// and in fromSystem. So 0x7F000001 goes out as the bytes 127, 0, 0, 1. Swapping a value before it
// gets here would undo the conversion on little-endian machines.
sockaddr_in toSystem(const NetAddr& addr) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = ::htons(addr.port);
  sa.sin_addr.s_addr = ::htonl(addr.ip);
  return sa;
}

NetAddr fromSystem(const sockaddr_in& sa) {
  NetAddr a;
  a.ip = ::ntohl(sa.sin_addr.s_addr);
  a.port = ::ntohs(sa.sin_port);
  return a;
}

// Takes ownership of a descriptor number. A negative one becomes null, with errno still holding
// the reason from the failed call.
FileDescPtr wrap(int fd) { return fd >= 0 ? std::make_unique<FileDesc>(fd) : nullptr; }

int setOption(FileDesc* desc, int level, int name, int value) {
  return ::setsockopt(desc->fd, level, name, &value, sizeof value) == 0 ? 0 : -1;
}

// Goes through a local so that `out` keeps its old value when the call fails.
int getOption(FileDesc* desc, int level, int name, int& out) {
  int value = 0;
  socklen_t len = sizeof value;
  if (::getsockopt(desc->fd, level, name, &value, &len) != 0) return -1;
  out = value;
  return 0;
}

}  // namespace

FileDesc::~FileDesc() {
  // Close leaves -1 behind, so a descriptor closed by hand is not closed a second time here.
  if (fd >= 0) ::close(fd);
}

FileDescPtr NewTCPSocket() { return wrap(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

FileDescPtr NewUDPSocket() { return wrap(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }

int Close(FileDesc* desc) {
  if (!desc || desc->fd < 0) {
    errno = EBADF;
    return -1;
  }
  desc->voip_marked = false;
  int fd = desc->fd;
  // Cleared before the system call, whatever that call returns: the number may be handed out again
  // at once, and a second close from the destructor would then hit somebody else's descriptor.
  desc->fd = -1;
  return ::close(fd) == 0 ? 0 : -1;
}

int Shutdown(FileDesc* desc, int how) {
  // 0 ends reading, 1 ends writing, and any other value ends both.
  int sys = how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR;
  return ::shutdown(desc->fd, sys) == 0 ? 0 : -1;
}

int Bind(FileDesc* desc, const NetAddr& addr) {
  sockaddr_in sa = toSystem(addr);
  return ::bind(desc->fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int Listen(FileDesc* desc, int backlog) { return ::listen(desc->fd, backlog) == 0 ? 0 : -1; }

FileDescPtr Accept(FileDesc* listener, NetAddr& peer) {
  sockaddr_in sa{};
  int fd;
  do {
    // Reset on each round because accept4 overwrites it with the size of the address it stored.
    socklen_t len = sizeof sa;
    // The close-on-exec flag is not inherited from the listener, so it is requested again for the
    // accepted socket.
    fd = ::accept4(listener->fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  peer = fromSystem(sa);
  return wrap(fd);
}

int Connect(FileDesc* desc, const NetAddr& addr, IntervalTime) {
  sockaddr_in sa = toSystem(addr);
  // An interrupted connect is reported, not retried; makeConnectedPair repeats the call itself and
  // takes EISCONN as success.
  return ::connect(desc->fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0 ? 0 : -1;
}

int Send(FileDesc* desc, const void* data, int length, int flags) {
  // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and by
  // default end the process; with it the call returns -1 and errno is EPIPE. The result can be
  // less than `length`, so a caller with more to send must continue from there.
  return static_cast<int>(::send(desc->fd, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL));
}

int Recv(FileDesc* desc, void* buffer, int size, int flags) {
  // On a TCP socket 0 means the peer has ended the stream, which WaitForPollableEvent counts as a
  // failure.
  return static_cast<int>(::recv(desc->fd, buffer, static_cast<size_t>(size), flags));
}

int SendTo(FileDesc* desc, const void* data, int length, int flags, const NetAddr& to) {
  sockaddr_in sa = toSystem(to);
  return static_cast<int>(::sendto(desc->fd, data, static_cast<size_t>(length), flags | MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

int RecvFrom(FileDesc* desc, void* buffer, int size, int flags, NetAddr& from) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  auto n = ::recvfrom(desc->fd, buffer, static_cast<size_t>(size), flags, reinterpret_cast<sockaddr*>(&sa), &len);
  // An empty datagram gives 0 and still has a sender, so 0 counts as success here; on failure
  // `from` is left as it was.
  if (n >= 0) from = fromSystem(sa);
  return static_cast<int>(n);
}

// After a Bind to port 0 this is how the port picked by the system is learned; makeConnectedPair
// connects to it.
int GetSockName(FileDesc* desc, NetAddr& out) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(desc->fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return -1;
  out = fromSystem(sa);
  return 0;
}

int GetNonBlocking(FileDesc* desc, int& out) {
  int flags = ::fcntl(desc->fd, F_GETFL);
  // Failure is 1 here, not -1, so callers should compare with zero.
  if (flags < 0) return 1;
  out = (flags & O_NONBLOCK) != 0 ? 1 : 0;
  return 0;
}

int SetNonBlocking(FileDesc* desc, bool on) {
  int flags = ::fcntl(desc->fd, F_GETFL);
  if (flags < 0) return -1;
  // Changes only the one bit, as F_SETFL replaces the whole set of status flags.
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(desc->fd, F_SETFL, flags) < 0 ? 1 : 0;
}

int SetReuseAddr(FileDesc* d, int v) { return setOption(d, SOL_SOCKET, SO_REUSEADDR, v); }
int GetReuseAddr(FileDesc* d, int& o) { return getOption(d, SOL_SOCKET, SO_REUSEADDR, o); }
int SetKeepAlive(FileDesc* d, int v) { return setOption(d, SOL_SOCKET, SO_KEEPALIVE, v); }
int GetKeepAlive(FileDesc* d, int& o) { return getOption(d, SOL_SOCKET, SO_KEEPALIVE, o); }
// Linux doubles the requested size for its own bookkeeping, so a buffer set to 8192 normally reads
// back as 16384.
int SetSendBufferSize(FileDesc* d, int v) { return setOption(d, SOL_SOCKET, SO_SNDBUF, v); }
int GetSendBufferSize(FileDesc* d, int& o) { return getOption(d, SOL_SOCKET, SO_SNDBUF, o); }
int SetRecvBufferSize(FileDesc* d, int v) { return setOption(d, SOL_SOCKET, SO_RCVBUF, v); }
int GetRecvBufferSize(FileDesc* d, int& o) { return getOption(d, SOL_SOCKET, SO_RCVBUF, o); }
int SetNoDelay(FileDesc* d, int v) { return setOption(d, IPPROTO_TCP, TCP_NODELAY, v); }
int GetNoDelay(FileDesc* d, int& o) { return getOption(d, IPPROTO_TCP, TCP_NODELAY, o); }

namespace {
int setTimeout(FileDesc* d, int name, IntervalTime ms) {
  if (!d || d->fd < 0) return -1;
  timeval tv{};
  // A zero timeval means no limit to the kernel, so kNoTimeout leaves it zeroed. Other values are
  // split because tv_usec must stay below one second: 1500 ms becomes 1 s and 500000 us.
  if (ms != kNoTimeout) {
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  }
  return ::setsockopt(d->fd, SOL_SOCKET, name, &tv, sizeof tv);
}
int getTimeout(FileDesc* d, int name, IntervalTime& out) {
  if (!d || d->fd < 0) return -1;
  timeval tv{};
  socklen_t size = sizeof tv;
  if (::getsockopt(d->fd, SOL_SOCKET, name, &tv, &size) != 0) return -1;
  const uint64_t ms = static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
  // The reverse of setTimeout: 2 s and 250000 us give 2250, and a zero timeval reads back as
  // kNoTimeout.
  out = ms == 0 ? kNoTimeout : static_cast<IntervalTime>(ms);
  return 0;
}
}  // namespace

int SetRecvTimeout(FileDesc* d, IntervalTime ms) { return setTimeout(d, SO_RCVTIMEO, ms); }
int GetRecvTimeout(FileDesc* d, IntervalTime& out) { return getTimeout(d, SO_RCVTIMEO, out); }
int SetSendTimeout(FileDesc* d, IntervalTime ms) { return setTimeout(d, SO_SNDTIMEO, ms); }
int GetSendTimeout(FileDesc* d, IntervalTime& out) { return getTimeout(d, SO_SNDTIMEO, out); }

int GetError() { return errno; }

// Reading SO_ERROR also clears it, so an error is delivered once. A return of 0 with `out` 0 means
// nothing was pending.
int TakePendingError(FileDesc* desc, int& out) {
  out = 0;
  if (!desc || desc->fd < 0) return -1;
  return getOption(desc, SOL_SOCKET, SO_ERROR, out);
}

int Poll(PollDesc* entries, int count, IntervalTime timeout) {
  constexpr int kOnStack = 64;
  pollfd stack[kOnStack];
  // Declared outside the branch so that the storage `fds` points to lives until the results are
  // copied. Up to 64 entries need no allocation.
  std::vector<pollfd> heap;
  pollfd* fds = stack;
  if (count > kOnStack) {
    heap.resize(static_cast<size_t>(count));
    fds = heap.data();
  }
  for (int i = 0; i < count; ++i) {
    // poll skips negative descriptors and reports no events for them, so empty or closed entries
    // can stay in the set and indexes still match.
    fds[i].fd = entries[i].fd ? entries[i].fd->fd : -1;
    fds[i].events = entries[i].in_flags;
    fds[i].revents = 0;
  }
  // The all-ones value becomes -1: wait without limit.
  int rc = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(timeout));
  // On a time-out or an error the entries keep their earlier out_flags, so callers must check the
  // result before reading them.
  if (rc > 0) {
    for (int i = 0; i < count; ++i) entries[i].out_flags = fds[i].revents;
  }
  return rc;
}

int MarkSocketVOIP(FileDesc* desc) {
  if (!desc || desc->fd < 0) return 1;
  // Only records the mark on the object, with no system call; Close clears it again.
  desc->voip_marked = true;
  return 0;
}

// The parentheses around the names keep the preprocessor from expanding them where the system
// headers define these functions as macros.
uint16_t(htons)(uint16_t v) { return ::htons(v); }
uint16_t(ntohs)(uint16_t v) { return ::ntohs(v); }
uint32_t(htonl)(uint32_t v) { return ::htonl(v); }
uint32_t(ntohl)(uint32_t v) { return ::ntohl(v); }

}  // namespace knet::socket
