// VLCredentialStore: the user name and login token of each credential
// manager, kept in the standard user defaults. The password is never stored.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fnd/value.h"
#include "messaging/vl_credential_manager.h"

namespace messaging {

// Entries, with the manager's identifier I ("(null)" for none) and user name N:
//   "Credential I"   the user name
//   "Password I N"   the login token
// Main thread; the store takes no lock of its own beyond the user defaults'.
class VLCredentialStore {
  struct Key {
    explicit Key() = default;
  };

 public:
  static std::shared_ptr<VLCredentialStore> sharedInstance();
  static void dispose();
  explicit VLCredentialStore(Key) {}

  static std::string credentialKey(const VLCredentialManager& manager);
  static std::string passwordKey(const VLCredentialManager& manager, const std::string& userName);

  // {"name": user name, "password": token (only when one is stored)}, or
  // nothing when no non-empty user name is stored.
  std::optional<fnd::Dict> credentialsForManager(const VLCredentialManager& manager) const;

  // With a non-empty "name": removes the token of another user stored before,
  // stores the token under the password key (or removes that key when the map
  // has no non-empty "password"), then the name. Without a map or a name: removes the stored name's token, then the
  // name. Either way the preferences are written to disk at once.
  void setCredentialsForManager(const std::optional<fnd::Dict>& credentials, const VLCredentialManager& manager);
  // The map of the two; a missing name makes it a removal, a missing token a
  // map with the name alone.
  void setNamePasswordForManager(const std::optional<std::string>& name, const std::optional<std::string>& token,
                                 const VLCredentialManager& manager);
  void removeCredentialsForManager(const VLCredentialManager& manager);
};

}  // namespace messaging
