// KMNotificationProcessor: takes one good notification reply apart in sequence
// order, reports each notification and collects the rest for the end of the poll.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/km_service.h"

namespace messaging {

// Used by the poll on the client's queue thread (or on any thread that serves
// as the main thread when the client is driven directly). One per reply.
class KMNotificationProcessor {
 public:
  explicit KMNotificationProcessor(KMService& service) : service_(service) {}

  // Sorts the reply's "responses" by sequence (stably; a notification that is
  // not a map counts as 0), joins buddy-request answers, parses every
  // notification and sends the collected messages, presence updates,
  // display-image updates and buddy moves. Returns the highest sequence seen,
  // or -1 when none was.
  int64_t process(const fnd::Dict& reply);

 private:
  void dispatch(const std::string& kind, const fnd::Dict& notification);
  void processMessage(const fnd::Dict& n, bool isSMS, bool isOffline);
  void processMessageError(const fnd::Dict& n, bool isSMS);
  void processMessageList(const fnd::Value& list, bool isOffline);
  void processNotificationAddResponse(const fnd::Dict& n);
  void processNotificationBuddyAuthorize(const fnd::Dict& n);
  void processNotificationBuddyStatus(const fnd::Dict& n);
  void processNotificationBuddyInfo(const fnd::Dict& n);
  void processNotificationLogOff(const fnd::Dict& n);
  void processNotificationDisplayImage(const fnd::Dict& n);
  void processNotificationDisplayImagePrefences(const fnd::Dict& n);
  void processNotificationVisibilityState(const fnd::Dict& n);
  void processNotificationRemoveBuddy(const fnd::Dict& n);
  void processNotificationRenameGroup(const fnd::Dict& n);
  void processNotificationBuddyMove(const fnd::Dict& n);
  void processNotificationEndpointState(const fnd::Dict& n);
  void processNotificationMobileIdle(const fnd::Dict& n);
  void processNotificationFileTransferInvite(const fnd::Dict& n);
  void processNotificationFileTransferSendReceive(const fnd::Dict& n, bool isSend);
  void sendCollected();
  // Writes why a notification (or part of one) is left out to the session log.
  static void skipped(std::string_view kind, std::string_view why);

  KMService& service_;
  KMMessageList messages_;
  KMPresenceUpdates presenceUpdates_;
  KMClientCapabilityUpdates clientCapabilities_;
  KMDisplayImageUpdates displayImageUpdates_;
  fnd::Array buddyMoves_;
};

}  // namespace messaging
