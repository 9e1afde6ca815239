// P2PCEHTTPSConnection: the HTTP CONNECT handshake and the tunnel bytes that
// came with the proxy's answer.
#include "p2p/proxy_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "p2p_log.h"

namespace p2p {

// Opens a tunnel through an HTTP proxy and then behaves like a plain socket. Once the socket is
// connected, sendConnect sends the CONNECT request and the state moves from Connecting to
// ConnectSent; later events collect the answer in answer_ until its blank line arrives, and status
// 200 moves the state to Open. Bytes received behind the blank line already belong to the tunnel,
// so recv and read hand them out before touching the socket.
P2PCEHTTPSConnection::~P2PCEHTTPSConnection() { leave(); }

bool P2PCEHTTPSConnection::checkProxy() {
  if (proxyPort_ != 0 && !proxyHost_.empty()) return true;
  P2P_LOGE("Invalid proxy information for url %s:%d proxy %s:%d", targetHost_.c_str(), targetPort_,
           proxyHost_.c_str(), proxyPort_);
  return false;
}

void P2PCEHTTPSConnection::onHandshakeEvent(int event) {
  if (event == PSE_CONNECTED) {
    // The state check keeps a repeated connected event from sending the request twice.
    if (hsState_ == Connecting) sendConnect();
    return;
  }
  if (hsState_ == ConnectSent) handleConnectResponse();
}

void P2PCEHTTPSConnection::sendConnect() {
  const std::string request = "CONNECT " + targetHost_ + ":" + std::to_string(targetPort_) +
                              " HTTP/1.0\r\nUser-Agent: Mozilla/4.0\r\nHost: " + targetHost_ +
                              "\r\nContent-Length: 0\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n\r\n";
  if (!sendAll(request.data(), static_cast<int>(request.size()))) {
    fail("FAILED TO SEND PROXY CONN STRING");
    return;
  }
  kcl_log_debug("p2p", __PRETTY_FUNCTION__, "Sent %d byte\n%s", static_cast<int>(request.size()), request.c_str());
  answerLength_ = 0;
  leftoverStart_ = 0;
  hsState_ = ConnectSent;
}

// For "HTTP/1.1 200 OK" the space is found at index 8 and the digits at 9 to 11 give 200. The
// shortest line accepted has 12 characters, and -1 stands for a malformed one. The length passed
// in leaves out the line feed but may include the carriage return, which is why that may follow
// the digits.
int P2PCEHTTPSConnection::statusCode(const char* line, size_t length) {
  // "HTTP/" digit "." digit SP three digits, then SP or the end of the line.
  if (length < 12 || std::strncmp(line, "HTTP/", 5) != 0) return -1;
  size_t i = 5;
  while (i < length && line[i] != ' ') ++i;
  if (i + 4 > length || line[i] != ' ') return -1;
  int code = 0;
  for (size_t k = i + 1; k < i + 4; ++k) {
    if (line[k] < '0' || line[k] > '9') return -1;
    code = code * 10 + (line[k] - '0');
  }
  if (i + 4 < length && line[i + 4] != ' ' && line[i + 4] != '\r') return -1;
  return code;
}

void P2PCEHTTPSConnection::handleConnectResponse() {
  if (answerLength_ >= kAnswerCapacity) {
    fail("FAILED TO PARSE CONNECT RESPONSE");
    return;
  }
  const int n = P2PCESocketImp_NSPR::recv(answer_ + answerLength_, kAnswerCapacity - answerLength_);
  if (n < 1) {
    const int error = knet::socket::GetError();
    // Having no data yet is not a failure: the handshake waits for the next event. A return of 0,
    // the peer having closed, does fail it.
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) return;
    P2P_LOGE("FAILED TO PARSE CONNECT RESPONSE %d", n);
    fail("FAILED TO PARSE CONNECT RESPONSE");
    return;
  }
  answerLength_ += n;
  // answerLength_ can reach kAnswerCapacity, so answer_ needs one byte more than that for the
  // terminator.
  answer_[answerLength_] = '\0';
  const std::string_view text(answer_, static_cast<size_t>(answerLength_));
  size_t end = text.find("\r\n\r\n");
  size_t blank = end == std::string_view::npos ? 0 : 4;
  if (end == std::string_view::npos) {
    end = text.find("\n\n");
    blank = 2;
  }
  if (end == std::string_view::npos) {
    // The blank line has not come yet: keep what is here and wait.
    if (answerLength_ >= kAnswerCapacity) fail("FAILED TO PARSE CONNECT RESPONSE");
    return;
  }
  // Always found, since the blank line located above contains a line feed.
  const size_t lineEnd = text.find('\n');
  if (statusCode(answer_, lineEnd) != 200) {
    fail("FAILED TO PARSE CONNECT RESPONSE");
    return;
  }
  // For "HTTP/1.0 200 OK\r\n\r\nabc" the end is 15 and the blank 4, so the leftover starts at 19
  // and runs to 22. It is set before succeed, so that a recv from then on finds the right bytes.
  leftoverStart_ = static_cast<int>(end + blank);
  succeed(Open);
  // Tunnel bytes that came with the answer: the user reads them first, and
  // is told now rather than only when more bytes arrive.
  if (hsState_ == Open && leftoverStart_ < answerLength_ && sink_) sink_->processEvent(this, PSE_DATA_READY);
}

// Serves leftover bytes alone, without topping them up from the socket, so the count may be
// smaller than `size` even if more data is waiting there.
int P2PCEHTTPSConnection::recv(char* buffer, int size) {
  if (leftoverStart_ < answerLength_ && hsState_ == Open && size > 0) {
    const int n = std::min(size, answerLength_ - leftoverStart_);
    std::memcpy(buffer, answer_ + leftoverStart_, static_cast<size_t>(n));
    leftoverStart_ += n;
    return n;
  }
  return P2PCESocketImp_NSPR::recv(buffer, size);
}

int P2PCEHTTPSConnection::read(char* buffer, int size, unsigned int timeout, int flags) {
  // Leftover bytes are returned at once; the timeout and flags apply only to reads from the
  // socket.
  if (leftoverStart_ < answerLength_ && hsState_ == Open) return recv(buffer, size);
  return P2PCESocketImp_NSPR::read(buffer, size, timeout, flags);
}

}  // namespace p2p
