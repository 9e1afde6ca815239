// The IM identity classes of the networks the system knows: the maker's
// messenger, AIM, MSN, Lotus and LCS. Each has the factories of VLIdentityIM:
// identityWithIdentifier builds on the class's own network;
// initWithIdentifierAndNetworkSpecifier builds this class on any network;
// identityWithIdentifierAndNetworkSpecifier and identityWithRawIdentifier follow
// the network and fall back to this class for an unknown one.
#pragma once

#include "model/vl_identity_im.h"

namespace model {

// The factories every network's class shares, written once for each class
// `Self`; the five instantiations are in the source file.
template <class Self>
class VLIdentityIMNetwork : public VLIdentityIM {
 public:
  using VLIdentityIM::VLIdentityIM;

  static std::shared_ptr<Self> initWithIdentifierAndNetworkSpecifier(std::string_view rawID,
                                                                     std::string_view network);
  static std::shared_ptr<VLIdentityIM> identityWithIdentifierAndNetworkSpecifier(std::string_view rawID,
                                                                                 std::string_view network);
  static std::shared_ptr<VLIdentityIM> identityWithRawIdentifier(std::string_view identifier);
  static std::shared_ptr<Self> initWithRawIdentifier(std::string_view identifier);

 protected:
  bool isKindOfReceiverClass(const VLIdentity& other) const override {
    return dynamic_cast<const Self*>(&other) != nullptr;
  }
};

// The maker's messenger network: "kmsgr:<ID> ;korvi".
class VLIdentityKIM : public VLIdentityIMNetwork<VLIdentityKIM> {
 public:
  using VLIdentityIMNetwork::VLIdentityIMNetwork;

  static constexpr const char* kNetwork = "korvi";

  static std::shared_ptr<VLIdentityKIM> identityWithIdentifier(std::string_view rawID);

  // A messenger identity from text a user typed: lower-cased, only a-z 0-9
  // "_+@.-" kept, an address at the maker's domain cut at its "@" (the exempt
  // regional domain stays whole). Null when nothing is left.
  static std::shared_ptr<VLIdentityKIM> normalizedIdentityWithIdentifier(std::string_view text);

  const char* className() const override { return "VLIdentityKIM"; }
  std::string serviceIdentifier() const override { return "kmsgr"; }
};

// AIM: "aim:<ID> ;aim".
class VLIdentityAIM : public VLIdentityIMNetwork<VLIdentityAIM> {
 public:
  using VLIdentityIMNetwork::VLIdentityIMNetwork;

  static constexpr const char* kNetwork = "aim";

  static std::shared_ptr<VLIdentityAIM> identityWithIdentifier(std::string_view rawID);

  const char* className() const override { return "VLIdentityAIM"; }
  std::string serviceIdentifier() const override { return "aim"; }
};

// MSN: "msn:<ID> ;msn"; identityWithIdentifier adds "@" and the MSN mail domain to an ID without "@".
class VLIdentityMSN : public VLIdentityIMNetwork<VLIdentityMSN> {
 public:
  using VLIdentityIMNetwork::VLIdentityIMNetwork;

  static constexpr const char* kNetwork = "msn";

  static std::shared_ptr<VLIdentityMSN> identityWithIdentifier(std::string_view rawID);

  const char* className() const override { return "VLIdentityMSN"; }
  std::string serviceIdentifier() const override { return "msn"; }
};

// Lotus: "lotus:<ID> ;lotus"; identityWithIdentifier adds "@" and the maker's mail domain to an ID without
// "@".
class VLIdentityLotus : public VLIdentityIMNetwork<VLIdentityLotus> {
 public:
  using VLIdentityIMNetwork::VLIdentityIMNetwork;

  static constexpr const char* kNetwork = "lotus";

  static std::shared_ptr<VLIdentityLotus> identityWithIdentifier(std::string_view rawID);

  const char* className() const override { return "VLIdentityLotus"; }
  std::string serviceIdentifier() const override { return "lotus"; }
};

// LCS: "lcs:<ID> ;lcs"; identityWithIdentifier adds "@" and the maker's mail domain to an ID without "@".
class VLIdentityLCS : public VLIdentityIMNetwork<VLIdentityLCS> {
 public:
  using VLIdentityIMNetwork::VLIdentityIMNetwork;

  static constexpr const char* kNetwork = "lcs";

  static std::shared_ptr<VLIdentityLCS> identityWithIdentifier(std::string_view rawID);

  const char* className() const override { return "VLIdentityLCS"; }
  std::string serviceIdentifier() const override { return "lcs"; }
};

}  // namespace model
