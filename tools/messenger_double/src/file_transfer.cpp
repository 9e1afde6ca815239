// The buddies' side of file transfers: invitations accepted or declined,
// "send" answered with the outgoing notification, offers of their own files
// and the incoming notification after an accept.
#include "account.h"

namespace messenger_double {

namespace {

}  // namespace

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

}  // namespace messenger_double
