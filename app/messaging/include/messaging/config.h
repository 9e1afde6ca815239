// Settings of the messaging core that are configuration rather than rules:
// transport defaults, reply limits, the problem-report address and the login
// service's cookie domain and page. The maker's mail domains come from the
// model's configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace messaging {

// The time-outs in force when the configuration gives none above 0, in seconds.
inline constexpr double kDefaultRequestTimeout = 30.0;
inline constexpr double kDefaultTokenLoginTimeout = 30.0;

struct Config {
  // Time-out of every web-service request, in seconds; a new client starts with it.
  double requestTimeout = kDefaultRequestTimeout;
  // How many times one request may be sent while the server answers 500 or more.
  uint32_t retryCount = 3;

  // Replies longer than this, or nested deeper than maxReplyDepth, are refused
  // by the JSON reader as unreadable instead of being parsed.
  size_t maxReplyBytes = 16 * 1024 * 1024;
  int maxReplyDepth = 256;

  // The built-in problem-report upload address; the "URLs" strings table may
  // replace it (keyed by this very text).
  std::string problemReportUploadAddress = "http://problems.korvi.example/upload";

  // Time-out of each password-token login request, in seconds; a new
  // token-login client starts with it.
  double tokenLoginTimeout = kDefaultTokenLoginTimeout;
  // The domain under which the login service's browser cookies "B" and "F"
  // are kept in the shared cookie store.
  std::string browserCookieDomain = ".korvi.example";
  // The web address of the login page that the sign-in failure message for
  // accounts under special handling points to.
  std::string loginPageAddress = "https://login.korvi.example";

  // The built-in host ("name" or "name:port") of the file relay and of the
  // display-image server; the "URLs" strings table may replace each (keyed by
  // this very text).
  std::string fileTransferRelayHost = "relay.korvi.example";
  std::string displayImageHost = "displayimage.korvi.example";
};

// The configuration in force. Safe to read from any thread.
std::shared_ptr<const Config> config();
// Replaces the configuration (start-up and tests); readers that already hold
// the previous one keep it until they let go.
void setConfig(Config config);

}  // namespace messaging
