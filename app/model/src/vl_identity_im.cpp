// IM identities on any network: factories, network answers, equality and description.
#include "model/vl_identity_im.h"

#include <cstdio>

#include "fnd/bundle.h"
#include "vl_identity_im_build.h"

namespace model {

// IM identities add a network to the raw ID, and the network in turn decides the display name, the
// icon and part of equality. The factories that return an identity by network pick the class to
// match it, while the init ones always build a plain VLIdentityIM. A stored identifier ends in "
// ;" and the network, which adoptIdentifier splits off again.
std::shared_ptr<VLIdentityIM> VLIdentityIM::identityWithIdentifier(std::string_view rawID) {
  return buildWithRawID<VLIdentityIM>(rawID);
}

std::shared_ptr<VLIdentityIM> VLIdentityIM::initWithIdentifierAndNetworkSpecifier(std::string_view rawID,
                                                                                  std::string_view network) {
  return buildOnNetwork<VLIdentityIM>(rawID, network);
}

std::shared_ptr<VLIdentityIM> VLIdentityIM::identityWithIdentifierAndNetworkSpecifier(
    std::string_view rawID, std::string_view network) {
  return buildByNetwork<VLIdentityIM>(rawID, network);
}

std::shared_ptr<VLIdentityIM> VLIdentityIM::identityWithRawIdentifier(std::string_view identifier) {
  return parseByNetwork<VLIdentityIM>(identifier);
}

std::shared_ptr<VLIdentityIM> VLIdentityIM::initWithRawIdentifier(std::string_view identifier) {
  return rebuildFromIdentifier<VLIdentityIM>(identifier);
}

bool VLIdentityIM::adoptIdentifier(std::string_view identifier) {
  if (!VLIdentity::adoptIdentifier(identifier)) return false;
  size_t split = rawID_.find(" ;");
  // By now the base call has already stored the identifier, so a false here does not mean an
  // untouched object.
  if (split == std::string::npos) return false;
  // The network must be copied before the resize below cuts it off: "joe ;aim" leaves "aim" here
  // and "joe" as the raw ID.
  networkSpecifier_ = rawID_.substr(split + 2);
  rawID_.resize(split);
  return true;
}

// Matching is by exact lower-case name; an unknown network gives an empty string.
std::string VLIdentityIM::networkDisplayName() const {
  const std::string& n = networkSpecifier_;
  if (n == "korvi") return "Korvi!";
  if (n == "aim") return "AIM";
  if (n == "msn") return "MSN";
  if (n == "jabber") return "Jabber";
  if (n == "icq") return "ICQ";
  if (n == "lotus") return "Lotus";
  if (n == "lcs") return "LCS";
  return {};
}

// Three networks share one picture. Those without a picture, Jabber and ICQ among them, give an
// empty name, which icon() turns into no path.
std::string VLIdentityIM::iconName() const {
  const std::string& n = networkSpecifier_;
  if (n == "korvi" || n == "lotus" || n == "lcs") return "network_icon_korvi.png";
  if (n == "aim") return "network_icon_aim.png";
  if (n == "msn") return "network_icon_msn.png";
  return {};
}

std::string VLIdentityIM::localizedStringForCapability(std::string_view) const {
  return fnd::localized("Send Message");
}

// Adds the name and availability to the base form, ending for example in "Ann Lee" [2]>.
std::string VLIdentityIM::description() const {
  char head[64];
  std::snprintf(head, sizeof head, "%p", static_cast<const void*>(this));
  return std::string("<") + className() + ":" + head + " " + identifier_ + " \"" + firstName_ + " " +
         lastName_ + "\" [" + std::to_string(availability_) + "]>";
}

bool VLIdentityIM::isEqual(const fnd::Object& other) const {
  if (this == &other) return true;
  if (!VLIdentity::isEqual(other)) return false;
  // The base comparison has already passed isKindOfReceiverClass, which the cast relies on. The
  // network is compared with case, unlike the identifier: "aim" and "AIM" differ here.
  return networkSpecifier_ == static_cast<const VLIdentityIM&>(other).networkSpecifier_;
}

bool VLIdentityIM::isKindOfReceiverClass(const VLIdentity& other) const {
  return dynamic_cast<const VLIdentityIM*>(&other) != nullptr;
}

}  // namespace model
