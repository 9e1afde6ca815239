// The signed-in user's own contact, kept from the first request until dispose.
#pragma once

#include <memory>
#include <string>

#include "model/vl_contact.h"

namespace model {

class VLContactSelf : public VLContact {
 public:
  using VLContact::VLContact;

  // What the own contact is built from, supplied by the layers above the model:
  // the credential manager's user name and the contact controller's lookup.
  class Provider {
   public:
    virtual ~Provider() = default;
    // The signed-in user name; empty when nobody is signed in.
    virtual std::string currentUserName() = 0;
    // The contact holding the identity, or null.
    virtual VLContactPtr contactWithIdentity(const VLIdentityPtr& identity) = 0;
  };

  // Installs the provider, held weakly (null removes it). Main thread.
  static void setProvider(std::weak_ptr<Provider> provider);

  // The own contact: the one kept from an earlier call, else the provider's
  // contact for the messenger identity of the current user name, which is then
  // kept. Null (and nothing kept) while there is no provider, no user name or
  // no such contact. Main thread.
  static VLContactPtr currentUser();
  // Forgets the kept contact, so the next currentUser builds it anew (a new
  // sign-in may bring a new user name). Main thread.
  static void dispose();

  // A VLContactSelf is always available (1).
  int32_t availability() const override { return 1; }

 protected:
  const char* className() const override { return "VLContactSelf"; }
};

}  // namespace model
