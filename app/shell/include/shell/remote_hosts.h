// The built-in remote locations of the shell. Each can be redirected through
// the bundle's "URLs" strings table, keyed by its built-in value; tests and
// local runs point them at 127.0.0.1 that way.
#pragma once

#include <string>

namespace shell::hosts {

// Content-delivery prefix of the end-of-life file.
inline constexpr const char* kEOLPrefix = "http://cdn.korvi.example/mobile/eol/";
// Content-delivery prefix of the analytics identifier file.
inline constexpr const char* kAnalyticsPrefix = "http://cdn.korvi.example/mobile/analytics/";
// The maker's mobile web-services host (its applications page).
inline constexpr const char* kMobileWebServices = "m.korvi.example";
// The maker's mobile login host and portal (the unlock page).
inline constexpr const char* kMobileLogin = "login.m.korvi.example";
inline constexpr const char* kMobilePortal = "m.korvi.example/portal";
// The host whose reachability stands for the network's.
inline constexpr const char* kMobilePortalHost = "m.korvi.example";
// The domain of the maker's cookies.
inline constexpr const char* kCookieDomain = ".korvi.example";

// The value of a built-in location after the "URLs" table.
std::string resolved(const char* builtIn);

}  // namespace shell::hosts
