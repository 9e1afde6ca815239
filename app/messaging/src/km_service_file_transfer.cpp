// KMService file-transfer negotiation: invitation, answer, send, receive and
// cancel through "/filetransfer/relay", the relay address for sending, and one
// initialisation timer per accepted session.
#include "messaging/km_service.h"

#include "fnd/bundle.h"
#include "fnd/thread.h"
#include "json_body.h"

namespace messaging {

namespace {

// The values index kActionNames, so both lists must keep the same order and length.
enum Action { kInvite = 0, kAccept = 1, kDecline = 2, kSend = 3, kReceive = 4, kCancel = 5 };

constexpr const char* kActionNames[] = {"invite", "accept", "decline", "send", "receive", "cancel"};

// Time an accepted offer may wait before it is reported as timed out: 60000 ms, one minute.
constexpr fnd::Ms kFileTransferInitTimeout{60000};

}  // namespace

// The five senders below differ only in the action and in which arguments they fill; the rest is
// passed empty and so stays out of the body. Capturing by value is needed because the caller's
// arguments are gone when the operation runs.
void KMService::sendFileTransferInvitationToIdentityFromSessionIdFiles(KMIdentityPtr peer, KMIdentityPtr own,
                                                                       std::string sessionId, fnd::Value files) {
  enqueue([=](KMService& client) { client.operationSendFileTransferOperation(kInvite, peer, own, sessionId, files, {}, {}); });
}

// Accepting and declining are one call with two actions. Only the accepting one starts a timer
// later.
void KMService::sendFileTransferResponseToIdentityFromSessionIdAccept(KMIdentityPtr peer, KMIdentityPtr own,
                                                                      std::string sessionId, bool accept) {
  enqueue([=](KMService& client) {
    client.operationSendFileTransferOperation(accept ? kAccept : kDecline, peer, own, sessionId, {}, {}, {});
  });
}

void KMService::sendFileTransferToIdentityFromSessionIdFileName(KMIdentityPtr peer, KMIdentityPtr own,
                                                                std::string sessionId, std::string fileName) {
  enqueue([=](KMService& client) { client.operationSendFileTransferOperation(kSend, peer, own, sessionId, {}, fileName, {}); });
}

// Here the own identity comes first and the peer second, the reverse of the other senders. The
// operation takes the peer as target and the own identity as source, so the two change places in
// the call.
void KMService::receiveFileTransferFromIdentityToSessionIdFileNameToken(KMIdentityPtr own, KMIdentityPtr peer,
                                                                        std::string sessionId, std::string fileName,
                                                                        std::string token) {
  enqueue([=](KMService& client) {
    client.operationSendFileTransferOperation(kReceive, peer, own, sessionId, {}, fileName, token);
  });
}

void KMService::cancelFileTransferToIdentityFromSessionId(KMIdentityPtr peer, KMIdentityPtr own,
                                                          std::string sessionId) {
  enqueue([=](KMService& client) { client.operationSendFileTransferOperation(kCancel, peer, own, sessionId, {}, {}, {}); });
}

// Resolves the relay host once and keeps the answer: later calls return the stored text at the
// top. Nothing is stored on failure.
std::optional<std::string> KMService::relayAddressForSend() {
  std::string known = relayServerIpAddress();
  if (!known.empty()) return known;
  const std::string& builtIn = config()->fileTransferRelayHost;
  std::string host = fnd::Bundle::localized(builtIn, "URLs", builtIn);
  // A configured ":port" stays with the resolved address.
  std::string port;
  size_t colon = host.rfind(':');
  // Last and first colon are the same only when there is exactly one. "host:80" splits into "host"
  // and ":80", while a text with several colons, such as an IPv6 address, stays whole.
  if (colon != std::string::npos && host.find(':') == colon) {
    port = host.substr(colon);
    host.erase(colon);
  }
  std::optional<std::string> address = ipAddressForHost(host);
  if (!address) return std::nullopt;  // asked again next time
  // Stored together with the port, so the early return above gives the same text as this first
  // call.
  setRelayServerIpAddress(*address + port);
  return *address + port;
}

// Common end of all five senders. Success brings no callback from here; a failure is reported
// through the callback that belongs to the action. The action must be one of the enum values,
// since it indexes the name table unchecked.
void KMService::operationSendFileTransferOperation(int action, const KMIdentityPtr& target,
                                                   const KMIdentityPtr& source, const std::string& sessionId,
                                                   const fnd::Value& files, const std::string& fileName,
                                                   const std::string& token) {
  JsonBody body = JsonBody::object();
  // "target" is sent even when there is no peer, then as an empty string, whereas "sendAs" is left
  // out without a source.
  body["target"] = target ? target->uid() : std::string();
  body["ftSessionId"] = sessionId;
  if (source) body["sendAs"] = source->uid();
  if (!fileName.empty()) body["fileName"] = fileName;
  if (!token.empty()) body["token"] = token;
  if (files.isArray() && files.size() > 0) body["files"] = jsonFromValue(files);
  body["action"] = kActionNames[action];
  if (action == kSend) {
    // If the relay cannot be resolved the request still goes out, without "relayIP".
    if (auto relay = relayAddressForSend()) body["relayIP"] = *relay;
  } else if (action == kReceive) {
    body["relayIP"] = "0.0.0.0";
    body["transferType"] = 3;
  }
  auto [error, reply] = executeUrlWithData(resourceRequest("/filetransfer/relay", "POST", jsonText(body)));
  if (!error) {
    // Every accepted offer is watched until its transfer starts, whatever
    // the reply holds: a service that answers with a body and then sends
    // nothing (an offer it no longer holds) would otherwise leave the
    // offer waiting for ever.
    if (action == kAccept) {
      // The block captures by reference, so it depends on call() having run it before returning.
      // The timer map is used without a lock in these methods; starting on the main thread puts
      // the change where the timers also fire.
      auto self = std::static_pointer_cast<KMService>(shared_from_this());
      fnd::MainThread::call([&] { self->startFileTransferInitTimer(sessionId); });
    }
    return;
  }
  switch (action) {
    case kInvite:
      report<Callback::DidFailSendFileTransferInvitation>(target, source, sessionId, files, error);
      break;
    case kAccept:
    // Both answers share one failure callback, which tells them apart by the flag: true for
    // accept, false for decline.
    case kDecline:
      report<Callback::DidFailSendFileTransferResponse>(target, source, sessionId, action == kAccept, error);
      break;
    case kSend:
      report<Callback::DidFailSendFileTransfer>(target, source, sessionId, fileName, error);
      break;
    case kReceive:
      report<Callback::DidFailReceiveFileTransfer>(target, source, sessionId, fileName, token, error);
      break;
    // With the other five actions handled above, this is the branch for kCancel.
    default:
      report<Callback::DidFailCancelFileTransfer>(target, source, sessionId, error);
      break;
  }
}

// The timer holds the service weakly, so a pending one does not keep it alive; if the service is
// gone when the minute is up, the callback returns without a report.
void KMService::startFileTransferInitTimer(const std::string& sessionId) {
  // One timer per session: a second accept neither stops nor hides the first.
  std::weak_ptr<fnd::Object> weak = weak_from_this();
  auto timer = fnd::Timer::schedule(fnd::RunLoop::main(), kFileTransferInitTimeout, fnd::Ms(0),
                                    [weak, sessionId](fnd::Timer& fired) {
                                      auto object = weak.lock();
                                      if (!object) return;
                                      auto self = std::static_pointer_cast<KMService>(object);
                                      auto it = self->fileTransferInitTimers_.find(sessionId);
                                      // A timer may act only while it is the one registered for
                                      // its session. One that was replaced or removed finds
                                      // another timer or no entry and leaves quietly, so it cannot
                                      // report a timeout for a newer accept.
                                      if (it == self->fileTransferInitTimers_.end() || it->second.get() != &fired) return;
                                      self->fileTransferInitTimers_.erase(it);
                                      self->report<Callback::DidTimeoutOnFileTransferInit>(sessionId);
                                    });
  auto& slot = fileTransferInitTimers_[sessionId];
  // A second accept for the same session stops the running timer and takes its slot, so the minute
  // starts anew.
  if (slot) slot->invalidate();
  slot = std::move(timer);
}

// Stops the timers before dropping them, since the map need not be their only owner.
void KMService::invalidateFileTransferInitTimer() {
  for (auto& [sessionId, timer] : fileTransferInitTimers_) timer->invalidate();
  fileTransferInitTimers_.clear();
}

// Ends the wait for one session. An unknown id, or one whose timer has already fired, is ignored,
// so calling it twice does no harm.
void KMService::invalidateFileTransferInitTimer(const std::string& sessionId) {
  auto it = fileTransferInitTimers_.find(sessionId);
  if (it == fileTransferInitTimers_.end()) return;
  it->second->invalidate();
  fileTransferInitTimers_.erase(it);
}

// Counts the sessions still waiting; a timer that fires takes itself out of the map.
size_t KMService::fileTransferInitTimerCount() const { return fileTransferInitTimers_.size(); }

}  // namespace messaging
