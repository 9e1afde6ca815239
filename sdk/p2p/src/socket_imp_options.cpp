// The engine socket's options, VoIP marking and error-number lines.
#include "p2p/socket_imp.h"

#include <cerrno>

#include "p2p_log.h"

namespace p2p {

namespace ks = knet::socket;

namespace {

// "*** ERROR = %d" and the line of the error's group.
void printErrorLines(int error) {
  // The number goes out before the group text, so an error that ends in the default group can
  // still be identified from the log.
  P2P_LOGE("*** ERROR = %d", error);
  switch (error) {
    case ECONNRESET:
    case ENETUNREACH:
    case ENOTCONN:
      P2P_LOGE("%s", "*** ERROR NetworkConnectionClosed");
      break;
    case EFAULT:
    case EAFNOSUPPORT:
    case EADDRNOTAVAIL:
    case EADDRINUSE:
      P2P_LOGE("%s", "*** ERROR netInvalidNetworkAddress");
      break;
    case ETIMEDOUT:
    case ETIME:
      P2P_LOGE("%s", "*** ERROR netConnectionTimeout");
      break;
    case ECONNREFUSED:
      P2P_LOGE("%s", "*** ERROR netConnectionRefused");
      break;
    default:
      P2P_LOGE("%s", "unhandled NSPR network result");
      break;
  }
}

using Setter = int (*)(ks::FileDesc*, int);
using Getter = int (*)(ks::FileDesc*, int&);

// Writes `failure` and the error lines when the set fails; `ok` is the outcome.
void setOption(ks::FileDesc* desc, Setter set, int value, const char* failure, bool& ok) {
  // A missing descriptor fails without a log line, because no socket call was made and there is no
  // error number to report.
  if (!desc) {
    ok = false;
    return;
  }
  if (set(desc, value) != 0) {
    // The error number is taken before the first log line, so that nothing done while logging can
    // replace it.
    int error = ks::GetError();
    P2P_LOGE("%s", failure);
    printErrorLines(error);
    ok = false;
    return;
  }
  // Success overwrites whatever ok held before. A caller that makes several of these calls with
  // one flag sees only the last outcome unless it checks after each.
  ok = true;
}

// Returns what was read (0 on failure); `failure` may be null (error lines only).
int getOption(ks::FileDesc* desc, Getter get, const char* failure, bool& ok) {
  if (!desc) {
    ok = false;
    return 0;
  }
  // A successful read may also yield 0, so callers must look at ok to tell an option that is off
  // from a failed read.
  int value = 0;
  if (get(desc, value) != 0) {
    int error = ks::GetError();
    if (failure) P2P_LOGE("%s", failure);
    printErrorLines(error);
    ok = false;
    return 0;
  }
  ok = true;
  return value;
}

}  // namespace

void P2PCESocketImp_NSPR::setReuseAddr(bool on, bool& ok) {
  // An earlier failure passes through untouched and the option is not set, so this can end a chain
  // of set-up steps sharing one flag. The other setters here run whatever ok holds.
  if (!ok) return;
  setOption(getSocket(), ks::SetReuseAddr, on ? 1 : 0, "Error setting reuse address", ok);
}

bool P2PCESocketImp_NSPR::reuseAddr() {
  if (!getSocket()) return false;
  int value = 0;
  if (ks::GetReuseAddr(getSocket(), value) != 0) {
    int error = ks::GetError();
    P2P_LOGE("%s", "Error getting reuse addr");
    printErrorLines(error);
    return false;
  }
  return true;
}

// The size is handed on as an int, so it has to fit into one. The system may also round or limit
// the size it is given.
void P2PCESocketImp_NSPR::setRecvBufferSize(unsigned int size, bool& ok) {
  setOption(getSocket(), ks::SetRecvBufferSize, static_cast<int>(size), "Error setting receive buffer size", ok);
}

void P2PCESocketImp_NSPR::setSendBufferSize(unsigned int size, bool& ok) {
  setOption(getSocket(), ks::SetSendBufferSize, static_cast<int>(size), "Error setting send buffer size", ok);
}

void P2PCESocketImp_NSPR::setNoDelay(bool on, bool& ok) {
  setOption(getSocket(), ks::SetNoDelay, on ? 1 : 0, "Error setting no delay", ok);
}

void P2PCESocketImp_NSPR::setKeepAlive(bool on, bool& ok) {
  setOption(getSocket(), ks::SetKeepAlive, on ? 1 : 0, "Error setting keep alive", ok);
}

// A result of 0 with ok false means the size could not be read, not that the buffer is empty.
unsigned int P2PCESocketImp_NSPR::recvBufferSize(bool& ok) {
  int v = getOption(getSocket(), ks::GetRecvBufferSize, "Error getting receive buffer size", ok);
  return static_cast<unsigned int>(v);
}

unsigned int P2PCESocketImp_NSPR::sendBufferSize(bool& ok) {
  int v = getOption(getSocket(), ks::GetSendBufferSize, "Error getting send buffer size", ok);
  return static_cast<unsigned int>(v);
}

bool P2PCESocketImp_NSPR::noDelay(bool& ok) {
  int v = getOption(getSocket(), ks::GetNoDelay, "Error getting no delay", ok);
  return v != 0;
}

bool P2PCESocketImp_NSPR::keepAlive(bool& ok) {
  // The null text leaves out the line naming the option, so a failure here shows up in the log
  // only as the error number and its group.
  int v = getOption(getSocket(), ks::GetKeepAlive, nullptr, ok);
  return v != 0;
}

// There is no ok flag here: the return value is the only outcome, and a failure logs one line
// without the error number.
bool P2PCESocketImp_NSPR::markSocketVOIP() {
  if (!getSocket()) return false;
  if (ks::MarkSocketVOIP(getSocket()) == 0) return true;
  P2P_LOGE("%s", "Error marking voip socket");
  return false;
}

// Reports whatever error is current at the time of the call, so it belongs directly after the
// failed socket call, before another one can replace the number.
void P2PCESocketImp_NSPR::printP2PErrorForNSPRError() { printErrorLines(ks::GetError()); }

}  // namespace p2p
