// Instant-messaging identities: "<service>:<raw ID> ;<network>", the plain
// class for any network and one class for each network the system knows.
#pragma once

#include <cstdint>

#include "model/vl_identity.h"
#include "model/vl_status_message.h"

namespace model {

// An IM identity on any network ("im" service). The factories that take a
// network pick the class that belongs to it; an unknown network gives an
// identity of the class the factory was asked of.
class VLIdentityIM : public VLIdentity, public VLIdentityIMProtocol {
 public:
  using VLIdentity::VLIdentity;

  // No network: identifier "im:<raw ID>".
  static std::shared_ptr<VLIdentityIM> identityWithIdentifier(std::string_view rawID);
  // On network N: identifier "<service>:<raw ID> ;<N>", availability 0.
  static std::shared_ptr<VLIdentityIM> initWithIdentifierAndNetworkSpecifier(std::string_view rawID,
                                                                             std::string_view network);
  // By network (exact): "korvi", "aim", "msn", "lotus", "lcs" give their own
  // class (with its default mail domain); any other gives a plain VLIdentityIM.
  static std::shared_ptr<VLIdentityIM> identityWithIdentifierAndNetworkSpecifier(std::string_view rawID,
                                                                                 std::string_view network);
  // Parses "<service>:<raw ID> ;<network>": the network is the text after the
  // last ";", the raw ID runs from the first ":" up to the character before
  // that ";" (the blank, dropped); then builds by network. Null when the text
  // lacks ":" or a ";" after it.
  static std::shared_ptr<VLIdentityIM> identityWithRawIdentifier(std::string_view identifier);
  // Rebuilt as this class: the identifier kept, raw ID and network split at
  // the first " ;". Null without "<service>:" or " ;".
  static std::shared_ptr<VLIdentityIM> initWithRawIdentifier(std::string_view identifier);

  std::string networkSpecifier() const override { return networkSpecifier_; }
  const std::string& firstName() const { return firstName_; }
  void setFirstName(std::string name) { firstName_ = std::move(name); }
  const std::string& lastName() const { return lastName_; }
  void setLastName(std::string name) { lastName_ = std::move(name); }
  // The buddy's status message, or null.
  const std::shared_ptr<VLStatusMessage>& status() const { return status_; }
  void setStatus(std::shared_ptr<VLStatusMessage> status) { status_ = std::move(status); }
  // Availability numbering: 0 unknown, 1 available, 2 idle, 3 busy, 4 SMS,
  // 5 offline, 6 invisible, 7 no display.
  int32_t availability() const { return availability_; }
  void setAvailability(int32_t availability) { availability_ = availability; }

  const std::string& userID() const { return rawID(); }
  std::string networkIconName() const { return iconName(); }
  std::optional<std::filesystem::path> networkIcon() const { return icon(); }
  // "Korvi!", "AIM", "MSN", "Jabber", "ICQ", "Lotus", "LCS"; empty for other networks.
  std::string networkDisplayName() const;

  const char* className() const override { return "VLIdentityIM"; }
  std::string serviceIdentifier() const override { return "im"; }
  // By network; empty for networks without an icon.
  std::string iconName() const override;
  std::string defaultCapability() const override { return kVLCapabilitySendInstantMessage; }
  // "Send Message", localised.
  std::string localizedStringForCapability(std::string_view capability) const override;
  // "<Class:0x... identifier "first last" [availability]>".
  std::string description() const override;
  // The base rule and the same network (exact).
  bool isEqual(const fnd::Object& other) const override;

 protected:
  bool isKindOfReceiverClass(const VLIdentity& other) const override;
  bool adoptIdentifier(std::string_view identifier) override;

  template <class T>
  static std::shared_ptr<T> buildOnNetwork(std::string_view rawID, std::string_view network);
  template <class T>
  static std::shared_ptr<VLIdentityIM> buildByNetwork(std::string_view rawID, std::string_view network);
  template <class T>
  static std::shared_ptr<VLIdentityIM> parseByNetwork(std::string_view identifier);

 private:
  std::string networkSpecifier_;
  std::string firstName_;
  std::string lastName_;
  std::shared_ptr<VLStatusMessage> status_;
  int32_t availability_ = 0;
};

using VLIdentityIMPtr = std::shared_ptr<VLIdentityIM>;

}  // namespace model
