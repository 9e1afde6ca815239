// Names the chat controller and the backend share: the controller's unread
// summary (the backend plays the unread sound from it) and the backend's
// delivery-error domains (the controller routes those errors).
#pragma once

namespace messaging {

// User information {"count": unread total, "unreadChats": the chats with
// unread messages}.
inline constexpr const char* kVLChatUnreadMessageSummaryNotification = "VLChatUnreadMessageSummaryNotification";

// Delivery errors the service reports later, with "identity" in the user
// information when the recipient converts.
inline constexpr const char* kVLBackendIMKorviErrorDomain = "VLBackendIMKorviErrorDomain";
inline constexpr const char* kVLBackendIMKorviSMSErrorDomain = "VLBackendIMKorviSMSErrorDomain";

}  // namespace messaging
