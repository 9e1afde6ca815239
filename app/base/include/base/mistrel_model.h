// The object model of the per-user store: capability records of messenger
// identities and pending buddy (add) requests.
#pragma once

#include <memory>

#include "objstore/model.h"

namespace base::mistrel {

// Entity "VLIdentityFeatures": one record per identity with known capabilities.
inline constexpr const char* kIdentityFeatures = "VLIdentityFeatures";
inline constexpr const char* kIdentifier = "identifier";                  // text: the identity's identifier
inline constexpr const char* kClientCapabilities = "clientCapabilities";  // integer bits

// Entity "KPAddRequest": one record per pending add request.
inline constexpr const char* kAddRequest = "KPAddRequest";
inline constexpr const char* kRemoteIdentity = "remoteIdentity";  // text: requesting identity's identifier
inline constexpr const char* kLocalIdentity = "localIdentity";    // text: own identity's identifier
inline constexpr const char* kTimestamp = "timestamp";            // real: seconds since 2001-01-01 UTC
inline constexpr const char* kMessage = "message";                // text
inline constexpr const char* kFirstName = "firstName";            // text
inline constexpr const char* kLastName = "lastName";              // text

// The model "mistrel" with both entities (one shared immutable instance).
std::shared_ptr<const objstore::Model> model();

}  // namespace base::mistrel
