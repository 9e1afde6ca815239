// The web-service client's error domain, its codes and their texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fnd/error.h"

namespace messaging {

inline constexpr const char* kKMServiceErrorDomain = "KMServiceErrorDomain";

// Codes of "KMServiceErrorDomain". Positive codes and -1000 to -1006 come from
// the service's error bodies; -1 to -3 are the client's own.
enum KMServiceErrorCode : long {
  kKMServiceErrorGeneralFailure = 1,
  kKMServiceErrorUserAlreadyExists = 2,
  kKMServiceErrorUserDoesNotExist = 3,
  kKMServiceErrorInvalidCookies = 4,
  kKMServiceErrorMaxBuddies = 6,
  kKMServiceErrorMaxGroups = 7,
  kKMServiceErrorGroupExists = 8,
  kKMServiceErrorUserNotDeleted = 9,
  kKMServiceErrorIgnoreListFull = 10,
  kKMServiceErrorUserIsBuddy = 12,
  kKMServiceErrorSMSNotDelivered = 15,
  kKMServiceErrorSMSNumberBlocked = 16,
  kKMServiceErrorSMSSystemDown = 17,
  kKMServiceErrorSMSSystemBusy = 18,
  kKMServiceErrorSMSWaitForResponse = 19,
  kKMServiceErrorSMSInvalidNumber = 22,
  kKMServiceErrorKPCParentAuthFailed = 23,
  kKMServiceErrorSessionExpired = 28,
  kKMServiceErrorUserIsBanned = 30,
  kKMServiceErrorInvalidGroup = 32,
  kKMServiceErrorUserIsInIgnoreList = 33,
  kKMServiceErrorMaxPendingAuthorizations = 42,
  kKMServiceErrorHiddenAliasOnlyLogin = 50,
  kKMServiceErrorHiddenAliasWithKidLogin = 51,
  kKMServiceErrorInvalidSender = -1000,
  kKMServiceErrorInvalidTarget = -1001,
  kKMServiceErrorInvalidCrumb = -1002,
  kKMServiceErrorUnsupportedContentType = -1003,
  kKMServiceErrorUnsupportedUserAgent = -1004,
  kKMServiceErrorInvalidArguments = -1005,
  kKMServiceErrorUnderage = -1006,
  kKMServiceErrorUnexpectedObjectType = -1,  // the reply is not of the expected kind
  kKMServiceErrorObjectNotFound = -2,        // no reply body, or a requested key is missing
  kKMServiceErrorHttpFailure = -3,           // an error body that is not a map or has no code
};

// The English text of a code; nothing for codes without one. Any thread.
std::optional<std::string> KMServiceDescriptionForErrorCode(long code);

// An error of "KMServiceErrorDomain". A code with a text carries it, localised,
// as the description, and the underlying error when one is given; a code
// without a text carries no user information at all.
fnd::ErrorPtr KMServiceMakeError(long code, fnd::ErrorPtr underlying = nullptr);

// The error of a reply: none for a status from 1 to 399; otherwise -2 without
// data, the "code" of the body's "error" map (or of the body map itself), or
// -3 for a body that is not a map or has no non-zero code.
fnd::ErrorPtr KMServiceErrorForResponse(long status, std::string_view data, fnd::ErrorPtr underlying = nullptr);

}  // namespace messaging
