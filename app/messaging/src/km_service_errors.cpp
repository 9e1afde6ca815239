// The web-service client's error texts and the mapping of replies to errors.
#include "messaging/km_service_errors.h"

#include "fnd/bundle.h"
#include "json_reader.h"

namespace messaging {

namespace {

// Plain pointers to string literals keep the table a compile-time constant; the lookup makes a
// std::string from the one it finds.
struct CodeText {
  long code;
  const char* text;
};

// Searched from the top, first match wins, so a code must appear once and the order is free. The
// numbers have gaps: 5, for one, has no text.
constexpr CodeText kTexts[] = {
    {1, "general failure"},
    {2, "user already exists"},
    {3, "user does not exist"},
    {4, "invalid cookies"},
    {6, "max buddies"},
    {7, "max groups"},
    {8, "group exists"},
    {9, "user not deleted"},
    {10, "ignore list full"},
    {12, "user is buddy"},
    {15, "SMS not delivered"},
    {16, "SMS number blocked"},
    {17, "SMS system down"},
    {18, "SMS system busy"},
    {19, "SMS wait for response"},
    {22, "SMS invalid number"},
    {23, "KPC parent auth failed"},
    {28, "session expired"},
    {30, "user is banned"},
    {32, "invalid group"},
    {33, "user is in ignore list"},
    {42, "max pending authorizations"},
    {50, "hidden alias only login"},
    {51, "hidden alias with kid login"},
    {-1000, "invalid sender"},
    {-1001, "invalid target"},
    {-1002, "invalid crumb"},
    {-1003, "unsupported content type"},
    {-1004, "unsupported user agent"},
    {-1005, "invalid arguments"},
    {-1006, "underage error"},
    {-1, "unexpected object type"},
    {-2, "object not found"},
    {-3, "http failure"},
};

}  // namespace

// No entry gives nullopt rather than a general text, and KMServiceMakeError relies on that to tell
// the two cases apart.
std::optional<std::string> KMServiceDescriptionForErrorCode(long code) {
  for (const auto& entry : kTexts) {
    if (entry.code == code) return std::string(entry.text);
  }
  return std::nullopt;
}

// The underlying error travels in the user info, which is built only for codes with a text; for
// other codes the error holds just domain and code.
fnd::ErrorPtr KMServiceMakeError(long code, fnd::ErrorPtr underlying) {
  auto text = KMServiceDescriptionForErrorCode(code);
  if (!text) return fnd::Error::make(kKMServiceErrorDomain, code);
  fnd::Dict userInfo;
  userInfo.set(fnd::kLocalizedDescriptionKey, fnd::localized(*text));
  if (underlying) userInfo.set(fnd::kUnderlyingErrorKey, fnd::Value(fnd::ObjectPtr(underlying)));
  return fnd::Error::make(kKMServiceErrorDomain, code, std::move(userInfo));
}

// Null means success, for a status from 1 to 399. A status of 0 or below counts as a failure, as
// does 400 and up. Status 404 with {"error":{"code":28}} gives code 28, "session expired".
fnd::ErrorPtr KMServiceErrorForResponse(long status, std::string_view data, fnd::ErrorPtr underlying) {
  if (status >= 1 && status <= 399) return nullptr;
  long code = kKMServiceErrorObjectNotFound;
  if (!data.empty()) {
    JsonReadResult parsed = readJson(data);
    const fnd::Dict* body = parsed.object.asDict();
    if (!body) {
      code = kKMServiceErrorHttpFailure;
    } else {
      // The code may stand in an "error" map or at the top level; the inner map wins when there is
      // one.
      const fnd::Dict* inner = body->get("error").asDict();
      const fnd::Dict& map = inner ? *inner : *body;
      code = map.get("code").toInteger();
      if (code == 0) code = kKMServiceErrorHttpFailure;
    }
  }
  return KMServiceMakeError(code, std::move(underlying));
}

}  // namespace messaging
