// The credential store over the standard user defaults.
#include "messaging/vl_credential_store.h"

#include <mutex>

#include "fnd/user_defaults.h"

namespace messaging {

namespace {

std::mutex& credentialStoreMutex() {
  static std::mutex m;
  return m;
}

// Read and written only with credentialStoreMutex() held.
std::shared_ptr<VLCredentialStore>& sharedCredentialStore() {
  static std::shared_ptr<VLCredentialStore> store;
  return store;
}

// The value when it is a non-empty text.
std::optional<std::string> nonEmptyText(const fnd::Value& value) {
  const std::string* text = value.asString();
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

}  // namespace

std::shared_ptr<VLCredentialStore> VLCredentialStore::sharedInstance() {
  std::lock_guard lock(credentialStoreMutex());
  if (!sharedCredentialStore()) sharedCredentialStore() = std::make_shared<VLCredentialStore>(Key());
  return sharedCredentialStore();
}

// Gives up only the shared object. The credentials stay in the user defaults, and a store created
// later reads them again.
void VLCredentialStore::dispose() {
  std::lock_guard lock(credentialStoreMutex());
  sharedCredentialStore().reset();
}

// This entry holds the user name, and passwordKey below builds on that name. For identifier "X"
// and user "ann" the two keys are "Credential X" and "Password X ann".
std::string VLCredentialStore::credentialKey(const VLCredentialManager& manager) {
  return "Credential " + manager.identifier().value_or("(null)");
}

std::string VLCredentialStore::passwordKey(const VLCredentialManager& manager, const std::string& userName) {
  return "Password " + manager.identifier().value_or("(null)") + " " + userName;
}

// Looks up in two steps, because the token's key contains the name found first. Without a name the
// result is nullopt even if a token is stored; with a name but no token the dictionary holds the
// name alone.
std::optional<fnd::Dict> VLCredentialStore::credentialsForManager(const VLCredentialManager& manager) const {
  fnd::UserDefaults& defaults = fnd::UserDefaults::standard();
  std::optional<std::string> name = nonEmptyText(defaults.object(credentialKey(manager)));
  if (!name) return std::nullopt;
  fnd::Dict credentials;
  credentials.set(kVLCredentialNameKey, *name);
  const fnd::Value token = defaults.object(passwordKey(manager, *name));
  if (token.isString()) credentials.set(kVLCredentialPasswordKey, token);
  return credentials;
}

// Replaces the whole record for the manager. A missing or empty name clears it, and a name without
// a usable token is kept while its old token is removed.
void VLCredentialStore::setCredentialsForManager(const std::optional<fnd::Dict>& credentials,
                                                 const VLCredentialManager& manager) {
  fnd::UserDefaults& defaults = fnd::UserDefaults::standard();
  const std::string nameKey = credentialKey(manager);
  std::optional<std::string> name;
  if (credentials) name = nonEmptyText(credentials->get(kVLCredentialNameKey));
  if (name) {
    // Only one user per manager is reachable: a replaced user's token would
    // linger unread in the preferences, so it goes.
    if (auto old = nonEmptyText(defaults.object(nameKey)); old && *old != *name) {
      defaults.remove(passwordKey(manager, *old));
    }
    if (auto token = nonEmptyText(credentials->get(kVLCredentialPasswordKey))) {
      defaults.set(passwordKey(manager, *name), *token);
    } else {
      defaults.remove(passwordKey(manager, *name));
    }
    defaults.set(nameKey, *name);
  } else {
    // The old name has to be read before its entry is removed, since it is needed to form the
    // token's key.
    if (auto old = nonEmptyText(defaults.object(nameKey))) defaults.remove(passwordKey(manager, *old));
    defaults.remove(nameKey);
  }
  // Called once after all the changes, for both branches.
  defaults.synchronize();
}

// A token without a name is ignored: the dictionary stays empty, and storing an empty one clears
// the manager's record.
void VLCredentialStore::setNamePasswordForManager(const std::optional<std::string>& name,
                                                  const std::optional<std::string>& token,
                                                  const VLCredentialManager& manager) {
  fnd::Dict credentials;
  if (name) {
    credentials.set(kVLCredentialNameKey, *name);
    if (token) credentials.set(kVLCredentialPasswordKey, *token);
  }
  setCredentialsForManager(credentials, manager);
}

void VLCredentialStore::removeCredentialsForManager(const VLCredentialManager& manager) {
  setCredentialsForManager(std::nullopt, manager);
}

}  // namespace messaging
