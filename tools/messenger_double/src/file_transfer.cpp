// The buddies' side of file transfers: invitations accepted or declined,
// "send" answered with the outgoing notification, offers of their own files
// and the incoming notification after an accept. With another user of the
// double each step passes to that user's account instead.
#include "account.h"

namespace messenger_double {

void Account::setFileTransferKnobs(FileTransferKnobs knobs) {
  std::lock_guard lock(mutex_);
  fileTransferKnobs_ = std::move(knobs);
}

std::string Account::offerFile(const std::string& buddy, const std::string& fileName, int64_t size,
                               const std::string& token) {
  std::lock_guard lock(mutex_);
  std::string sessionId = offerFileLocked(buddy, fileName, size, token);
  persistLocked();
  return sessionId;
}

std::string Account::offerFileLocked(const std::string& buddy, const std::string& fileName, int64_t size,
                                     const std::string& token) {
  std::string sessionId = "offer-" + std::to_string(nextOffer_++);
  offers_[sessionId] = {token, fileName};
  Json file = Json::object();
  file["fileName"] = fileName;
  file["fileSize"] = size;
  Json files = Json::array();
  files.push_back(file);
  Json invite = {{"sender", buddy}, {"network", "korvi"}, {"receiver", user_}, {"sessionId", sessionId}, {"action", 1}};
  invite["fileInfo"] = files;
  queueLocked("fileTransferInvite", invite);
  return sessionId;
}

Reply Account::fileTransferResource(const Json& body) {
  const std::string action = textOf(body, "action");
  const std::string peer = textOf(body, "target");
  const std::string sessionId = textOf(body, "ftSessionId");
  // An answer to an offer the account made itself in the buddy's name (the
  // demo's photo) stays with it, whoever the buddy is.
  if (peers_.count(peer) && !offers_.count(sessionId)) return passFileTransferLocked(action, peer, sessionId, body);
  Json from = {{"sender", peer}, {"network", "korvi"}, {"receiver", user_}, {"sessionId", sessionId}};
  if (action == "invite") {
    Json answer = from;
    answer["action"] = fileTransferKnobs_.acceptInvitations ? 3 : 4;
    queueLocked("fileTransferInvite", answer);
  } else if (action == "send") {
    Json ready = from;
    ready["fileName"] = textOf(body, "fileName");
    ready["token"] = "tok-" + sessionId;
    ready["transferType"] = 3;
    ready["transferTag"] = fileTransferKnobs_.relayHost;
    ready["status"] = 1;
    queueLocked("fileTransferReceive", ready);
  } else if (action == "accept") {
    // An accept of an offer it no longer holds (made before its state was
    // lost) gets the same empty reply, and nothing follows it.
    if (offers_.count(sessionId) && !fileTransferKnobs_.withholdIncoming) {
      Json incoming = from;
      const Offered& offered = offers_[sessionId];
      incoming["fileName"] = offered.fileName;
      incoming["token"] = offered.token;
      incoming["transferType"] = 3;
      incoming["transferTag"] = fileTransferKnobs_.relayHost;
      incoming["status"] = fileTransferKnobs_.incomingError ? -1 : 1;
      queueLocked("fileTransferSend", incoming);
    }
    return {200, "", ""};  // the incoming notification follows
  }
  return {200, "{}", "application/json"};
}

Reply Account::passFileTransferLocked(const std::string& action, const std::string& peer,
                                      const std::string& sessionId, const Json& body) {
  Json step = {{"sender", user_}, {"network", "korvi"}, {"receiver", peer}, {"sessionId", sessionId}};
  auto pass = [&](const char* kind, Json notification) {
    Outgoing out;
    out.kind = Outgoing::Kind::FileTransfer;
    out.to = peer;
    out.notificationKind = kind;
    out.notification = std::move(notification);
    outgoing_.push_back(std::move(out));
  };
  if (action == "invite") {
    step["action"] = 1;
    auto files = body.find("files");
    step["fileInfo"] = files != body.end() && files->is_array() ? *files : Json::array();
    pass("fileTransferInvite", std::move(step));
  } else if (action == "accept" || action == "decline" || action == "cancel") {
    step["action"] = action == "accept" ? 3 : (action == "decline" ? 4 : 2);
    pass("fileTransferInvite", std::move(step));
  } else if (action == "send") {
    // The sender uploads under the token to the relay it names; the receiver
    // is told to download from there at once (the relay holds a download
    // until its upload has come).
    const std::string relay = textOf(body, "relayIP").empty() ? fileTransferKnobs_.relayHost : textOf(body, "relayIP");
    const Json transfer = {{"fileName", textOf(body, "fileName")},
                           {"token", "tok-" + sessionId},
                           {"transferType", 3},
                           {"transferTag", relay},
                           {"status", 1}};
    Json ready = {{"sender", peer}, {"network", "korvi"}, {"receiver", user_}, {"sessionId", sessionId}};
    ready.update(transfer);
    queueLocked("fileTransferReceive", std::move(ready));
    step.update(transfer);
    pass("fileTransferSend", std::move(step));
  }
  return action == "accept" ? Reply{200, "", ""} : Reply{200, "{}", "application/json"};
}

}  // namespace messenger_double
