// Names of the call layer's notifications that more than one part of it
// posts or observes, each defined here once.
#pragma once

namespace calls {

// Posted with no object: a call was placed or an incoming call taken up; the
// active call ended.
inline constexpr const char* kVLMediaControllerDelegateDidStartCallingNotification =
    "VLMediaControllerDelegateDidStartCalling";
inline constexpr const char* kVLMediaControllerDelegateDidStopCallingNotification =
    "VLMediaControllerDelegateDidStopCalling";

// Posted by the media controller when the SDK's login succeeded.
inline constexpr const char* kKMediaLoginWasSuccessfulNotification = "KMedia Login Was Successful";

}  // namespace calls
