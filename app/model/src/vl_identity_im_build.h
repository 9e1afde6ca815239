// Private: the building steps shared by the IM identity classes' factories.
#pragma once

#include "model/vl_identity_im.h"
#include "model/vl_identity_im_networks.h"

namespace model {

// Raw ID, then the network, then the identifier "<service>:<raw ID> ;<network>".
template <class T>
std::shared_ptr<T> VLIdentityIM::buildOnNetwork(std::string_view rawID, std::string_view network) {
  std::shared_ptr<T> identity = buildWithRawID<T>(rawID);
  VLIdentityIM& im = *identity;
  im.networkSpecifier_ = std::string(network);
  im.identifier_ = im.serviceIdentifier() + ":" + std::string(rawID) + " ;" + im.networkSpecifier_;
  im.availability_ = 0;
  return identity;
}

// The class follows the network; an unknown network gives a T on that network.
template <class T>
std::shared_ptr<VLIdentityIM> VLIdentityIM::buildByNetwork(std::string_view rawID, std::string_view network) {
  if (network == VLIdentityKIM::kNetwork) return VLIdentityKIM::identityWithIdentifier(rawID);
  if (network == VLIdentityAIM::kNetwork) return VLIdentityAIM::identityWithIdentifier(rawID);
  if (network == VLIdentityMSN::kNetwork) return VLIdentityMSN::identityWithIdentifier(rawID);
  if (network == VLIdentityLotus::kNetwork) return VLIdentityLotus::identityWithIdentifier(rawID);
  if (network == VLIdentityLCS::kNetwork) return VLIdentityLCS::identityWithIdentifier(rawID);
  return buildOnNetwork<T>(rawID, network);
}

// "<anything>:<raw ID> ;<network>": the network after the last ";", the raw ID
// from the first ":" up to the character before that ";".
template <class T>
std::shared_ptr<VLIdentityIM> VLIdentityIM::parseByNetwork(std::string_view identifier) {
  size_t colon = identifier.find(':');
  size_t semicolon = identifier.rfind(';');
  if (colon == std::string_view::npos || semicolon == std::string_view::npos || semicolon < colon + 2) {
    return nullptr;
  }
  std::string_view rawID = identifier.substr(colon + 1, semicolon - 1 - (colon + 1));
  return buildByNetwork<T>(rawID, identifier.substr(semicolon + 1));
}

}  // namespace model
