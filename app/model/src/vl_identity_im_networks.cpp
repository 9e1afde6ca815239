// The IM identity classes of the known networks, and messenger ID normalisation.
#include "model/vl_identity_im_networks.h"

#include "model/config.h"
#include "utf8_text.h"
#include "vl_identity_im_build.h"

namespace model {

namespace {

// "<raw ID>@<domain>" unless the raw ID already holds an "@".
std::string withDefaultDomain(std::string_view rawID, const std::string& domain) {
  std::string out(rawID);
  if (out.find('@') == std::string::npos) out += "@" + domain;
  return out;
}

bool isMessengerIDCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '@' || c == '.' ||
         c == '-';
}

}  // namespace

// ---- VLIdentityKIM ----

std::shared_ptr<VLIdentityKIM> VLIdentityKIM::identityWithIdentifier(std::string_view rawID) {
  return buildOnNetwork<VLIdentityKIM>(rawID, kNetwork);
}

std::shared_ptr<VLIdentityKIM> VLIdentityKIM::initWithIdentifierAndNetworkSpecifier(
    std::string_view rawID, std::string_view network) {
  return buildOnNetwork<VLIdentityKIM>(rawID, network);
}

std::shared_ptr<VLIdentityIM> VLIdentityKIM::identityWithIdentifierAndNetworkSpecifier(
    std::string_view rawID, std::string_view network) {
  return buildByNetwork<VLIdentityKIM>(rawID, network);
}

std::shared_ptr<VLIdentityIM> VLIdentityKIM::identityWithRawIdentifier(std::string_view identifier) {
  return parseByNetwork<VLIdentityKIM>(identifier);
}

std::shared_ptr<VLIdentityKIM> VLIdentityKIM::initWithRawIdentifier(std::string_view identifier) {
  return rebuildFromIdentifier<VLIdentityKIM>(identifier);
}

bool VLIdentityKIM::isKindOfReceiverClass(const VLIdentity& other) const {
  return dynamic_cast<const VLIdentityKIM*>(&other) != nullptr;
}

// ---- VLIdentityAIM ----

std::shared_ptr<VLIdentityAIM> VLIdentityAIM::identityWithIdentifier(std::string_view rawID) {
  return buildOnNetwork<VLIdentityAIM>(rawID, kNetwork);
}

std::shared_ptr<VLIdentityAIM> VLIdentityAIM::initWithIdentifierAndNetworkSpecifier(
    std::string_view rawID, std::string_view network) {
  return buildOnNetwork<VLIdentityAIM>(rawID, network);
}

std::shared_ptr<VLIdentityIM> VLIdentityAIM::identityWithIdentifierAndNetworkSpecifier(
    std::string_view rawID, std::string_view network) {
  return buildByNetwork<VLIdentityAIM>(rawID, network);
}

std::shared_ptr<VLIdentityIM> VLIdentityAIM::identityWithRawIdentifier(std::string_view identifier) {
  return parseByNetwork<VLIdentityAIM>(identifier);
}

std::shared_ptr<VLIdentityAIM> VLIdentityAIM::initWithRawIdentifier(std::string_view identifier) {
  return rebuildFromIdentifier<VLIdentityAIM>(identifier);
}

bool VLIdentityAIM::isKindOfReceiverClass(const VLIdentity& other) const {
  return dynamic_cast<const VLIdentityAIM*>(&other) != nullptr;
}

// ---- VLIdentityMSN ----

std::shared_ptr<VLIdentityMSN> VLIdentityMSN::identityWithIdentifier(std::string_view rawID) {
  return buildOnNetwork<VLIdentityMSN>(withDefaultDomain(rawID, config()->msnDefaultMailDomain), kNetwork);
}

std::shared_ptr<VLIdentityMSN> VLIdentityMSN::initWithIdentifierAndNetworkSpecifier(
    std::string_view rawID, std::string_view network) {
  return buildOnNetwork<VLIdentityMSN>(rawID, network);
}

std::shared_ptr<VLIdentityIM> VLIdentityMSN::identityWithIdentifierAndNetworkSpecifier(
    std::string_view rawID, std::string_view network) {
  return buildByNetwork<VLIdentityMSN>(rawID, network);
}

std::shared_ptr<VLIdentityIM> VLIdentityMSN::identityWithRawIdentifier(std::string_view identifier) {
  return parseByNetwork<VLIdentityMSN>(identifier);
}

std::shared_ptr<VLIdentityMSN> VLIdentityMSN::initWithRawIdentifier(std::string_view identifier) {
  return rebuildFromIdentifier<VLIdentityMSN>(identifier);
}

bool VLIdentityMSN::isKindOfReceiverClass(const VLIdentity& other) const {
  return dynamic_cast<const VLIdentityMSN*>(&other) != nullptr;
}

// ---- VLIdentityLotus ----

std::shared_ptr<VLIdentityLotus> VLIdentityLotus::identityWithIdentifier(std::string_view rawID) {
  return buildOnNetwork<VLIdentityLotus>(withDefaultDomain(rawID, config()->makerMailDomain), kNetwork);
}

std::shared_ptr<VLIdentityLotus> VLIdentityLotus::initWithIdentifierAndNetworkSpecifier(
    std::string_view rawID, std::string_view network) {
  return buildOnNetwork<VLIdentityLotus>(rawID, network);
}

std::shared_ptr<VLIdentityIM> VLIdentityLotus::identityWithIdentifierAndNetworkSpecifier(
    std::string_view rawID, std::string_view network) {
  return buildByNetwork<VLIdentityLotus>(rawID, network);
}

std::shared_ptr<VLIdentityIM> VLIdentityLotus::identityWithRawIdentifier(std::string_view identifier) {
  return parseByNetwork<VLIdentityLotus>(identifier);
}

std::shared_ptr<VLIdentityLotus> VLIdentityLotus::initWithRawIdentifier(std::string_view identifier) {
  return rebuildFromIdentifier<VLIdentityLotus>(identifier);
}

bool VLIdentityLotus::isKindOfReceiverClass(const VLIdentity& other) const {
  return dynamic_cast<const VLIdentityLotus*>(&other) != nullptr;
}

// ---- VLIdentityLCS ----

std::shared_ptr<VLIdentityLCS> VLIdentityLCS::identityWithIdentifier(std::string_view rawID) {
  return buildOnNetwork<VLIdentityLCS>(withDefaultDomain(rawID, config()->makerMailDomain), kNetwork);
}

std::shared_ptr<VLIdentityLCS> VLIdentityLCS::initWithIdentifierAndNetworkSpecifier(
    std::string_view rawID, std::string_view network) {
  return buildOnNetwork<VLIdentityLCS>(rawID, network);
}

std::shared_ptr<VLIdentityIM> VLIdentityLCS::identityWithIdentifierAndNetworkSpecifier(
    std::string_view rawID, std::string_view network) {
  return buildByNetwork<VLIdentityLCS>(rawID, network);
}

std::shared_ptr<VLIdentityIM> VLIdentityLCS::identityWithRawIdentifier(std::string_view identifier) {
  return parseByNetwork<VLIdentityLCS>(identifier);
}

std::shared_ptr<VLIdentityLCS> VLIdentityLCS::initWithRawIdentifier(std::string_view identifier) {
  return rebuildFromIdentifier<VLIdentityLCS>(identifier);
}

bool VLIdentityLCS::isKindOfReceiverClass(const VLIdentity& other) const {
  return dynamic_cast<const VLIdentityLCS*>(&other) != nullptr;
}

// ---- messenger ID normalisation ----

std::shared_ptr<VLIdentityKIM> VLIdentityKIM::normalizedIdentityWithIdentifier(std::string_view typed) {
  std::string kept;
  for (char c : text::lowercased(typed)) {
    if (isMessengerIDCharacter(c)) kept += c;
  }
  if (kept.empty()) return nullptr;

  auto settings = config();
  const std::string exempt = "@" + text::lowercased(settings->exemptRegionalMailDomain);
  const std::string maker = "@" + text::lowercased(settings->makerDomainName) + ".";
  if (kept.find(exempt) == std::string::npos) {
    size_t at = kept.find(maker);
    if (at != std::string::npos) kept.resize(at);
  }
  // An address that was nothing but the maker's domain names nobody.
  if (kept.empty()) return nullptr;
  return identityWithIdentifier(kept);
}

}  // namespace model
