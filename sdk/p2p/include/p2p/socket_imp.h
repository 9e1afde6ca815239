// The connection engine's socket object: one TCP or UDP socket with a state,
// an event callback and the operations the engine's connection classes
// override.
//
// Success flags: initialize, connect and setReuseAddr do nothing when `ok` is
// already false on entry and only ever clear it, so a caller chains several
// calls and tests `ok` once; the other setters and the getters overwrite it.
// Log category "p2p".
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "knet/socket.h"
#include "p2p/types.h"

namespace p2p {

namespace detail {
class NetManagerState;
}

// Events handed to IP2PCEGenericCB::processEvent.
enum P2PCESocketEvent : int {
  PSE_CONNECT_FAILED = 0,   // an error condition on a socket that was not connected
  PSE_DATA_READY = 1,       // data (or the end of the stream) can be read
  PSE_CONNECTED = 2,        // a connecting stream socket became connected
  PSE_CONNECTION_LOST = 3,  // an error or hang-up on a connected socket
  PSE_CLOSED = 4,           // shut down and gone from the network manager's poll set
};

enum P2PCESocketState : int {
  PSS_NONE = 0,
  PSS_CREATED = 1,
  PSS_BOUND = 2,
  PSS_CONNECTING = 3,
  PSS_CONNECTED = 4,
  PSS_CLOSED = 5,
};

// Socket kinds given to initialize().
enum P2PCESocketType : int {
  P2PCE_SOCKET_TCP = 1,
  P2PCE_SOCKET_UDP = 2,
};

// Conditions the network manager reports to a socket (exact values, not masks).
enum P2PCEPollFlag : int {
  PPF_READ = 0x1,
  PPF_WRITE = 0x10,
  PPF_EXCEPT = 0x100,
  PPF_REMOVED = 0x101,  // dropped from the poll set
};

// The engine's event sink. `source` is the object that reports: a socket, or
// another engine object that relays events (the relay media).
class IP2PCEGenericCB {
 public:
  virtual ~IP2PCEGenericCB() = default;
  virtual void processEvent(IP2PCEGenericCB* source, int event) = 0;
  // Packets delivered by an engine object; ignored unless overridden.
  virtual void processData(char* data, unsigned int length) {
    (void)data;
    (void)length;
  }
};

class P2PCESocketImp_NSPR : public virtual IP2PCEGenericCB {
 public:
  P2PCESocketImp_NSPR();
  // As shutdown, then as close. A socket still registered with a network
  // manager leaves its table at once (no PSE_CLOSED follows), waiting for an
  // event being delivered to it. That removal comes late for a subclass,
  // whose own part is gone by then: a subclass leaves the manager first
  // (stopProcessing and PSE_CLOSED, or the manager's shutdown), or is
  // destroyed on the network thread.
  ~P2PCESocketImp_NSPR() override;
  P2PCESocketImp_NSPR(const P2PCESocketImp_NSPR&) = delete;
  P2PCESocketImp_NSPR& operator=(const P2PCESocketImp_NSPR&) = delete;

  // The socket's own sink: does nothing here.
  void processEvent(IP2PCEGenericCB* source, int event) override;

  // Makes the system socket (P2PCE_SOCKET_TCP or P2PCE_SOCKET_UDP); state created.
  virtual void initialize(int type, bool nonBlocking, bool& ok);
  // Starts a connection: state connected at once, or connecting (the network
  // manager reports the outcome). `flag` is not used by this class; the
  // time-out is not used either.
  virtual void connect(const knet::socket::NetAddr& addr, bool flag, bool& ok,
                       knet::socket::IntervalTime timeout = knet::socket::kNoTimeout);
  // Binds (stream sockets with address reuse; a datagram socket never shares
  // its port). `address` is dotted text, "ADDR_ANY" or a host
  // name (looked up for up to 5 s on this thread); a name that gives no
  // address fails the bind.
  virtual void bind(const P2PString& address, unsigned short port, bool& ok);
  // Closes and forgets the descriptor; state closed. A registered socket is
  // taken out with the manager's stopProcessing first.
  virtual void close();
  // Shuts both directions, state closed, marks the socket closing.
  virtual void shutdown();
  // Waits on this socket alone; returns the PPF_* conditions that occurred.
  virtual int poll(int flags, knet::socket::IntervalTime timeout);
  // Raw receive.
  virtual int recv(char* buffer, int size);
  // Receive for stream owners: 0 means nothing to read now (would block),
  // -1 means the stream is gone (end of stream or failure).
  virtual int read(char* buffer, int size, unsigned int timeout, int flags);
  virtual int recvFrom(char* buffer, int size, knet::socket::NetAddr& from);
  virtual int send(const char* data, int length);
  virtual int sendTo(const char* data, int length, const knet::socket::NetAddr& to);

  virtual void setReuseAddr(bool on, bool& ok);
  // Whether SO_REUSEADDR can be read (not its value).
  virtual bool reuseAddr();
  virtual void setRecvBufferSize(unsigned int size, bool& ok);
  virtual unsigned int recvBufferSize(bool& ok);
  virtual void setSendBufferSize(unsigned int size, bool& ok);
  virtual unsigned int sendBufferSize(bool& ok);
  virtual void setNoDelay(bool on, bool& ok);
  virtual bool noDelay(bool& ok);
  virtual void setKeepAlive(bool on, bool& ok);
  virtual bool keepAlive(bool& ok);
  virtual bool markSocketVOIP();
  // Hands an event to the callback, or to the object's own processEvent.
  virtual void deliverEvent(IP2PCEGenericCB* source, int event);

  // Any time, also null. The callback runs on the network manager's thread.
  void setCallback(IP2PCEGenericCB* cb) { callback_.store(cb); }
  IP2PCEGenericCB* callback() const { return callback_.load(); }
  knet::socket::FileDesc* getSocket() const { return desc_.get(); }
  const std::shared_ptr<knet::socket::FileDesc>& descriptor() const { return desc_; }
  int state() const { return state_.load(); }
  int socketType() const { return type_; }
  bool closing() const { return closing_.load(); }

  // Network manager's thread: turns a condition into an event (see the .cpp).
  void handlePollEvent(int condition);
  // The socket's own dotted address and port; false (both untouched) on failure.
  bool getLocalAddress(P2PString& ip, unsigned short& port) const;

  // Text to address: "ADDR_ANY" is 0, dotted text is parsed, anything else is
  // looked up for up to 5 s. False when no address came of it (`out` then
  // has address 0); the port is set in every case.
  static bool stringToAddress(const P2PString& text, unsigned short port, knet::socket::NetAddr& out);
  // The same for addresses a peer sent (its candidates): "ADDR_ANY" and
  // dotted text only, never a lookup, so a peer's names cannot hold the
  // network thread.
  static bool numericToAddress(const P2PString& text, unsigned short port, knet::socket::NetAddr& out);
  static void addressToString(const knet::socket::NetAddr& addr, P2PString& ip, unsigned short& port);

  // Kept by the network manager while the socket is registered.
  void attachManager(const std::shared_ptr<detail::NetManagerState>& state) { manager_ = state; }

 protected:
  void setState(int s) { state_.store(s); }
  // Leaves the network manager's table, waiting for a delivery to this socket
  // in progress on the network thread. A derived class whose overrides the
  // network thread calls does this first in its destructor, before its own
  // part goes.
  void leaveManager();
  // Takes over a descriptor made elsewhere (an accepted connection) with its
  // kind and state, replacing any descriptor held so far.
  void adoptDescriptor(knet::socket::FileDescPtr desc, int type, int state);
  // "*** ERROR = %d" and the line of the error's group.
  static void printP2PErrorForNSPRError();

 private:
  void setNonBlocking(bool& ok);

  std::shared_ptr<knet::socket::FileDesc> desc_;
  std::atomic<IP2PCEGenericCB*> callback_{nullptr};
  std::atomic<int> state_{PSS_NONE};
  std::atomic<bool> closing_{false};
  int type_ = 0;
  std::weak_ptr<detail::NetManagerState> manager_;
};

}  // namespace p2p
