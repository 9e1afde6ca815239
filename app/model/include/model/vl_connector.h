// Connectors: the system's link to one kind of contact and communication
// channel (device address book, messenger, MSN, SMS). A connector names
// itself, says which identity class it deals in and which capabilities it can
// carry out; most are contact sources too.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/vl_contact_data_source.h"
#include "model/vl_identity.h"
#include "model/vl_identity_telephone.h"
#include "model/vl_instant_message.h"

namespace model {

class VLContact;

class VLConnector {
 public:
  virtual ~VLConnector() = default;

  // The class's title and identity class (what the registry matches on).
  virtual std::string classTitle() const { return {}; }
  virtual std::string classIdentityClass() const { return {}; }

  virtual void startLoading() {}
  virtual void performCapabilityWithIdentity(const std::string& capability, const VLIdentityPtr& identity);
  const std::vector<std::string>& capabilities() const { return capabilities_; }
  void setCapabilities(std::vector<std::string> capabilities) { capabilities_ = std::move(capabilities); }
  bool hasCapability(const std::string& capability) const;
  // The instance's title: the class's unless a subclass says otherwise.
  virtual std::string connectorTitle() const { return classTitle(); }
  virtual std::string connectorIdentityClass() const { return classIdentityClass(); }

 private:
  std::vector<std::string> capabilities_;
};

using VLConnectorPtr = std::shared_ptr<VLConnector>;

// SMS: telephone identities, sending instant messages; an asynchronous source
// that offers no identities of its own.
class VLConnectorSMS : public VLConnector, public VLContactAsynchronousDataSource {
 public:
  VLConnectorSMS();

  // A connector of its own, beside the registry's (made on first call).
  static std::shared_ptr<VLConnectorSMS> sharedConnector();

  // Where sending and opening a conversation go. The messaging layer installs
  // them; until it does, sending drops the message and nothing opens.
  struct Seams {
    std::function<void(const VLInstantMessagePtr&)> sendInstantMessage;
    std::function<void(const std::shared_ptr<VLContact>&)> chatWithContact;
  };
  static void setSeams(Seams seams);
  static Seams seams();

  std::string classTitle() const override { return "SMS"; }
  std::string classIdentityClass() const override { return "VLIdentityTelephone"; }
  std::string title() const override { return classTitle(); }
  std::string identityClass() const override { return classIdentityClass(); }

  // Telephone identity "0", label "mobile", made on first use and kept.
  const std::shared_ptr<VLIdentityTelephone>& me();
  // Opens the conversation with the identity's contact for the
  // instant-message capability; other capabilities do nothing.
  void performCapabilityWithIdentity(const std::string& capability, const VLIdentityPtr& identity) override;
  void sendInstantMessage(const VLInstantMessagePtr& message);
  // The raw ID of a telephone identity for "vlci_displayName"; else null.
  fnd::Value contactInformationValueForKeyForIdentity(std::string_view key, const VLIdentityPtr& identity) override;
  void processIdentities(const std::vector<VLIdentityPtr>&) {}

  VLContactAsynchronousDataDelegate* asynchronousDataDelegate() const override { return delegate_; }
  void setAsynchronousDataDelegate(VLContactAsynchronousDataDelegate* delegate) override { delegate_ = delegate; }

 private:
  VLContactAsynchronousDataDelegate* delegate_ = nullptr;
  std::shared_ptr<VLIdentityTelephone> me_;
};

}  // namespace model
