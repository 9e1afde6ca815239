// Small text helpers the web-service clients and the backend share.
#pragma once

#include <string>

#include "fnd/value.h"
#include "messaging/km_record_conversions.h"

namespace messaging {

// The Cookie header value the web-service clients send: "K=…; T=…".
inline std::string cookiesStringFor(const fnd::Dict& cookies) {
  return "K=" + KMServiceTextValue(cookies.get("K")) + "; T=" + KMServiceTextValue(cookies.get("T"));
}

// The text with its first "%@" replaced by the value.
inline std::string filled(std::string text, const std::string& value) {
  size_t at = text.find("%@");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace messaging
