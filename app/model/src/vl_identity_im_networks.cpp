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

// Capitals are not listed because the caller lowercases first. Bytes of non-ASCII characters match
// nothing here and are dropped.
bool isMessengerIDCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '+' || c == '@' || c == '.' ||
         c == '-';
}

}  // namespace

// ---- factories shared by every network's class ----

template <class Self>
std::shared_ptr<Self> VLIdentityIMNetwork<Self>::initWithIdentifierAndNetworkSpecifier(std::string_view rawID,
                                                                                     std::string_view network) {
  // The result is a Self whatever the network says, and the raw ID is used as given, with no
  // default domain added.
  return buildOnNetwork<Self>(rawID, network);
}

template <class Self>
std::shared_ptr<VLIdentityIM> VLIdentityIMNetwork<Self>::identityWithIdentifierAndNetworkSpecifier(
    std::string_view rawID, std::string_view network) {
  // Here the network picks the class; Self is used only for a network that has no class of its
  // own.
  return buildByNetwork<Self>(rawID, network);
}

template <class Self>
std::shared_ptr<VLIdentityIM> VLIdentityIMNetwork<Self>::identityWithRawIdentifier(std::string_view identifier) {
  // The parsed raw ID goes through the chosen class's usual factory, so an MSN identifier stored
  // without a domain comes back with the default one.
  return parseByNetwork<Self>(identifier);
}

template <class Self>
std::shared_ptr<Self> VLIdentityIMNetwork<Self>::initWithRawIdentifier(std::string_view identifier) {
  return rebuildFromIdentifier<Self>(identifier);
}

// The member bodies above live in this source file, so other files can link to them only through
// these instantiations. A new network class needs its own line.
template class VLIdentityIMNetwork<VLIdentityKIM>;
template class VLIdentityIMNetwork<VLIdentityAIM>;
template class VLIdentityIMNetwork<VLIdentityMSN>;
template class VLIdentityIMNetwork<VLIdentityLotus>;
template class VLIdentityIMNetwork<VLIdentityLCS>;

// ---- VLIdentityKIM ----

std::shared_ptr<VLIdentityKIM> VLIdentityKIM::identityWithIdentifier(std::string_view rawID) {
  return buildOnNetwork<VLIdentityKIM>(rawID, kNetwork);
}

// ---- VLIdentityAIM ----

std::shared_ptr<VLIdentityAIM> VLIdentityAIM::identityWithIdentifier(std::string_view rawID) {
  return buildOnNetwork<VLIdentityAIM>(rawID, kNetwork);
}

// ---- VLIdentityMSN ----

std::shared_ptr<VLIdentityMSN> VLIdentityMSN::identityWithIdentifier(std::string_view rawID) {
  // The domain is added before building, so it is part of both raw ID and identifier, and "joe"
  // equals the same name typed with the default domain.
  return buildOnNetwork<VLIdentityMSN>(withDefaultDomain(rawID, config()->msnDefaultMailDomain), kNetwork);
}

// ---- VLIdentityLotus ----

std::shared_ptr<VLIdentityLotus> VLIdentityLotus::identityWithIdentifier(std::string_view rawID) {
  // Lotus and LCS complete a bare name with the same domain, so only the network and class tell
  // the two apart.
  return buildOnNetwork<VLIdentityLotus>(withDefaultDomain(rawID, config()->makerMailDomain), kNetwork);
}

// ---- VLIdentityLCS ----

std::shared_ptr<VLIdentityLCS> VLIdentityLCS::identityWithIdentifier(std::string_view rawID) {
  return buildOnNetwork<VLIdentityLCS>(withDefaultDomain(rawID, config()->makerMailDomain), kNetwork);
}

// ---- messenger ID normalisation ----

std::shared_ptr<VLIdentityKIM> VLIdentityKIM::normalizedIdentityWithIdentifier(std::string_view typed) {
  // Unlisted characters are removed rather than refused: "Joe Smith" becomes "joesmith".
  std::string kept;
  for (char c : text::lowercased(typed)) {
    if (isMessengerIDCharacter(c)) kept += c;
  }
  if (kept.empty()) return nullptr;

  auto settings = config();
  const std::string exempt = "@" + text::lowercased(settings->exemptRegionalMailDomain);
  const std::string maker = "@" + text::lowercased(settings->makerDomainName) + ".";
  // An address on the exempt domain keeps its domain, even if the maker's name would match it too.
  if (kept.find(exempt) == std::string::npos) {
    size_t at = kept.find(maker);
    if (at != std::string::npos) kept.resize(at);
  }
  // An address that was nothing but the maker's domain names nobody.
  if (kept.empty()) return nullptr;
  return identityWithIdentifier(kept);
}

}  // namespace model
