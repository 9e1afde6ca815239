// The signed-in user's own contact.
#include "model/vl_contact_self.h"

namespace model {

namespace {

struct SelfState {
  // Weak, so registering a provider does not keep it alive; once it is gone, only an already kept
  // contact can be returned.
  std::weak_ptr<VLContactSelf::Provider> provider;
  VLContactPtr kept;
};

SelfState& state() {
  static SelfState s;
  return s;
}

}  // namespace

void VLContactSelf::setProvider(std::weak_ptr<Provider> provider) { state().provider = std::move(provider); }

VLContactPtr VLContactSelf::currentUser() {
  SelfState& s = state();
  // The kept contact is returned without asking the provider again, even after setProvider; only
  // dispose makes the next call look up the user name anew.
  if (s.kept) return s.kept;
  auto provider = s.provider.lock();
  if (!provider) return nullptr;
  std::string userName = provider->currentUserName();
  if (userName.empty()) return nullptr;
  s.kept = provider->contactWithIdentity(VLIdentityKIM::identityWithIdentifier(userName));
  return s.kept;
}

void VLContactSelf::dispose() { state().kept.reset(); }

}  // namespace model
