// The call layer's error domain and the user-info key of an error's context,
// shared by the media controller, the calls, the voice account, its web
// loaders and the call-log loader.
#pragma once

namespace calls {

// Codes: 0 transport failure of a voice web request (the connection's error
// under the underlying-error key), 1000-1005 voicemail settings, 2000-2006
// call forwarding, 3000-3003 call and login errors, 4001 a call-log reply
// without a usable error.
inline constexpr const char* kKMediaErrorDomain = "com.korvi.kmedia.ErrorDomain";
inline constexpr const char* kKMediaErrorContextKey = "com.korvi.kmedia.ErrorContext";

}  // namespace calls
