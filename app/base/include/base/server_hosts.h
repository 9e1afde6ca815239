// The built-in server host names. Each can be redirected through the bundle's
// "URLs" (or, for the content host, "URLS") strings table, keyed by the host
// itself; tests and local runs point them at 127.0.0.1 that way.
#pragma once

namespace base::hosts {

inline constexpr const char* kMessengerServer = "ws.msgr.korvi.example";
inline constexpr const char* kDisplayImageServer = "img.msgr.korvi.example";
inline constexpr const char* kContentServer = "content.korvi.example";
inline constexpr const char* kVoiceWebappServer = "voice.korvi.example";

// SIP domains, by server environment 0, 1 and 2.
inline constexpr const char* kSipDomainProduction = "sip.korvi.example";
inline constexpr const char* kSipDomainTestA = "sip-a.test.korvi.example";
inline constexpr const char* kSipDomainTestB = "sip-b.test.korvi.example";

// Call-log hosts, by environment 0 and 1.
inline constexpr const char* kCallLogProduction = "calllog.korvi.example";
inline constexpr const char* kCallLogTest = "calllog.test.korvi.example";

// Login hosts, by environment 0 to 3.
inline constexpr const char* kLoginProduction = "login.korvi.example";
inline constexpr const char* kLoginQa = "login.qa.korvi.example";
inline constexpr const char* kLoginAlpha = "login.alpha.korvi.example";
inline constexpr const char* kLoginBvt = "login.bvt.korvi.example";

}  // namespace base::hosts
