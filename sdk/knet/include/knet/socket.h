// The SDK's only road to IPv4 sockets: descriptor objects, addresses in host
// byte order, poll, the pollable wake-up event and address helpers.
//
// Every function maps onto one system call with the byte-order and address
// work done inside. Nothing here logs or keeps state: a failure is reported
// by the return value and its reason is the calling thread's errno, read with
// GetError() right after the failing call. Each function is as thread-safe as
// the system call it makes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace knet::socket {

// One socket. Owns its system descriptor: Close() closes it early, the
// destructor closes it when still open. Objects are held by smart pointer;
// "freeing" a descriptor object is dropping the last pointer.
struct FileDesc {
  explicit FileDesc(int systemFd) : fd(systemFd) {}
  ~FileDesc();
  FileDesc(const FileDesc&) = delete;
  FileDesc& operator=(const FileDesc&) = delete;

  int fd = -1;                       // the system descriptor; -1 once closed
  bool is_pollable_event = false;    // true only on the readable end of a pollable event
  std::unique_ptr<FileDesc> partner;  // the writable end of a pollable event
  bool voip_marked = false;          // MarkSocketVOIP succeeded
};
using FileDescPtr = std::unique_ptr<FileDesc>;

// IPv4 address and port, host byte order (the first number of the dotted form
// in the most significant byte). Functions that fill one clear it first.
struct NetAddr {
  uint32_t ip = 0;
  uint16_t port = 0;
  bool operator==(const NetAddr&) const = default;
};

// Milliseconds; kNoTimeout waits without limit, 0 returns at once.
using IntervalTime = uint32_t;
inline constexpr IntervalTime kNoTimeout = 0xFFFFFFFFu;

// Poll conditions: the system's poll bits, used as masks.
inline constexpr int16_t NET_POLL_READ = 0x41;    // POLLIN | POLLRDNORM
inline constexpr int16_t NET_POLL_WRITE = 0x04;   // POLLOUT
inline constexpr int16_t NET_POLL_EXCEPT = 0x08;  // POLLERR
inline constexpr int16_t NET_POLL_ERR = 0x38;     // POLLERR | POLLHUP | POLLNVAL (out_flags only)
inline constexpr int16_t NET_POLL_NVAL = 0x20;    // POLLNVAL (out_flags only)

struct PollDesc {
  FileDesc* fd = nullptr;
  int16_t in_flags = 0;
  int16_t out_flags = 0;
};

// ---- Sockets ----

// A fresh IPv4 stream / datagram socket; null when the system refuses.
FileDescPtr NewTCPSocket();
FileDescPtr NewUDPSocket();
// Closes the descriptor (and forgets a VoIP marking). Result of the system
// close (0/-1); the object stays valid with fd -1.
int Close(FileDesc* desc);
// how 0: receive side, 1: send side, any other value: both. 0/-1.
int Shutdown(FileDesc* desc, int how);
int Bind(FileDesc* desc, const NetAddr& addr);
int Listen(FileDesc* desc, int backlog);
// The accepted connection and its peer address; null when the system gives
// no descriptor (peer left as it was). Repeats while interrupted (EINTR).
// Descriptor 0 is a descriptor like any other.
FileDescPtr Accept(FileDesc* listener, NetAddr& peer);
// Starts or makes the connection. The time-out is accepted and not used: on
// a non-blocking socket the call returns at once (EINPROGRESS). 0/-1.
int Connect(FileDesc* desc, const NetAddr& addr, IntervalTime timeout);
// Bytes moved, 0 at end of stream (receives), or -1.
int Send(FileDesc* desc, const void* data, int length, int flags);
int Recv(FileDesc* desc, void* buffer, int size, int flags);
int SendTo(FileDesc* desc, const void* data, int length, int flags, const NetAddr& to);
// The sender is written only when the result is not negative.
int RecvFrom(FileDesc* desc, void* buffer, int size, int flags, NetAddr& from);
// The socket's own address; `out` untouched on failure. 0/-1.
int GetSockName(FileDesc* desc, NetAddr& out);

// 1 when the descriptor flags cannot be read, else 0 with `out` non-zero in
// non-blocking mode.
int GetNonBlocking(FileDesc* desc, int& out);
// Adds or removes only the non-blocking flag: -1 when the flags cannot be
// read, 1 when they cannot be written, else 0.
int SetNonBlocking(FileDesc* desc, bool on);

// Socket options; 0/-1.
int SetReuseAddr(FileDesc* desc, int value);
int GetReuseAddr(FileDesc* desc, int& out);
int SetKeepAlive(FileDesc* desc, int value);
int GetKeepAlive(FileDesc* desc, int& out);
int SetSendBufferSize(FileDesc* desc, int value);
int GetSendBufferSize(FileDesc* desc, int& out);
int SetRecvBufferSize(FileDesc* desc, int value);
int GetRecvBufferSize(FileDesc* desc, int& out);
int SetNoDelay(FileDesc* desc, int value);
int GetNoDelay(FileDesc* desc, int& out);
// Limits of one blocking receive / send (kNoTimeout: none); a receive that
// runs out fails with EAGAIN. 0/-1.
int SetRecvTimeout(FileDesc* desc, IntervalTime ms);
int GetRecvTimeout(FileDesc* desc, IntervalTime& out);
int SetSendTimeout(FileDesc* desc, IntervalTime ms);
int GetSendTimeout(FileDesc* desc, IntervalTime& out);

// Reads and clears the socket's pending error (SO_ERROR), such as the
// ECONNREFUSED an ICMP port-unreachable leaves on a connected datagram
// socket; `out` is 0 when none was pending. 0/-1.
int TakePendingError(FileDesc* desc, int& out);

// The calling thread's last system error number.
int GetError();

// Polls `count` entries. Result: entries with conditions, 0 on time-out, -1 on
// failure. Only a positive result rewrites out_flags (of every entry); with 0
// or less they are left as they were. No heap allocation up to 64 entries.
int Poll(PollDesc* entries, int count, IntervalTime timeout);

// ---- Pollable event ----

// A wake-up object that sits in a poll set: a connected pair of loopback TCP
// sockets. Returns the readable end (its partner is the writable end), or null.
FileDescPtr NewPollableEvent();
// Any thread: makes the event readable (one byte). 0, or -1.
int SetPollableEvent(FileDesc* event);
// Polling thread: consumes pending wake-ups (one read of up to 1024 bytes).
// -1 when the read fails, including when nothing is pending.
int WaitForPollableEvent(FileDesc* event);
// Closes both ends; the result of closing the readable end.
int DestroyPollableEvent(FileDescPtr event);
// What NewPollableEvent uses. Tests install their own to hand out events
// they can break or to fail the making of one; an empty function restores
// the real one. Returns the previous one. Any thread.
using PollableEventMaker = std::function<FileDescPtr()>;
PollableEventMaker SetPollableEventMaker(PollableEventMaker maker);

// Marks a socket for the platform's VoIP keep-alive. This platform has no
// such service: it records the marking and reports success (0); 1 without a
// descriptor.
int MarkSocketVOIP(FileDesc* desc);

// ---- Addresses ----

// Dotted IPv4 text the inet_aton way ("127.1" too); port 0. 0, or 1 when the
// text is no address.
int StringToNetAddr(const char* text, NetAddr& out);
// Dotted text of the address. 0, or 1 when the buffer is too small.
int NetAddrToString(const NetAddr& addr, char* buffer, int size);
std::string NetAddrToString(const NetAddr& addr);
// Dotted text of the first interface that is up, not loopback and IPv4;
// "0.0.0.0" when none qualifies.
std::string GetLocalIPAddress();

// A host entry copied out of the system resolver.
struct HostEntry {
  std::string name;                // the canonical name (or the name asked for)
  std::vector<uint32_t> addresses;  // IPv4, host byte order, in the resolver's order
  std::vector<std::string> aliases;
};
// Resolves a name (dotted text resolves to itself) with the thread-safe
// system resolver, IPv4 only; nullopt when nothing was found. Blocks.
std::optional<HostEntry> GetHostByName(const std::string& name);

// The function GetHostByName uses. Tests install their own to answer names
// without touching the network; an empty function restores the system
// resolver. Returns the previous one. Any thread.
using HostResolver = std::function<std::optional<HostEntry>(const std::string& name)>;
HostResolver SetHostResolver(HostResolver resolver);

// Byte order. The C library may define these names as macros; the names
// are declared in parentheses so that they survive, and a caller that sees
// those macros calls them as (knet::socket::htons)(v).
uint16_t(htons)(uint16_t v);
uint16_t(ntohs)(uint16_t v);
uint32_t(htonl)(uint32_t v);
uint32_t(ntohl)(uint32_t v);

}  // namespace knet::socket
