// The identity family's root: one address of a person on one service. Every
// other part of the system keys contacts, conversations, presence and stored
// rows by an identity's identifier, so its formats and equality live here.
#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fnd/object.h"

namespace model {

// Capabilities: actions a connector can carry out for an identity.
inline constexpr const char* kVLCapabilitySendEmail = "kVLCapabilitySendEmail";
inline constexpr const char* kVLCapabilityCallTelephone = "kVLCapabilityCallTelephone";
inline constexpr const char* kVLCapabilitySendInstantMessage = "kVLCapabilitySendInstantMessage";

// Labels shared by sources and editors ("home" is every new identity's label).
inline constexpr const char* kVLIdentityLabelHome = "home";
inline constexpr const char* kVLIdentityLabelWork = "work";
inline constexpr const char* kVLIdentityLabelMobile = "mobile";

// Identities are shared objects, created by the static factories of each class
// (there is no identity without a raw ID, except a new contact identity) and
// never copied: copy() answers the same object, so a change of label,
// favourite flag or (for IM identities) names, status and availability is
// seen by every holder. They carry no lock; the contact controller's threads
// build and read them.
class VLIdentity : public fnd::Object {
 protected:
  // Only the family's factories construct identities.
  struct Key {
    explicit Key() = default;
  };

 public:
  explicit VLIdentity(Key) {}

  // Built from a raw ID: identifier "<service>:<raw ID>", label "home".
  static std::shared_ptr<VLIdentity> identityWithIdentifier(std::string_view rawID);
  // Rebuilt from a full identifier: the raw ID is the text after the first
  // "<service>:"; the identifier is kept as given. Null when the text does not
  // hold "<service>:" at all.
  static std::shared_ptr<VLIdentity> initWithRawIdentifier(std::string_view identifier);
  static std::shared_ptr<VLIdentity> identityWithRawIdentifier(std::string_view identifier);

  // Rebuilds an identity that the store kept as its class name and identifier,
  // through that class's identityWithRawIdentifier. Null for an unknown class.
  static std::shared_ptr<VLIdentity> identityWithClassNameAndRawIdentifier(std::string_view className,
                                                                           std::string_view identifier);

  // The class's name as stored ("VLIdentityKIM" ...).
  virtual const char* className() const { return "VLIdentity"; }
  // The class constant: "none" here, "mailto", "tel", "kmsgr" ... in the subclasses.
  virtual std::string serviceIdentifier() const { return "none"; }

  const std::string& identifier() const { return identifier_; }
  void setIdentifier(std::string identifier) { identifier_ = std::move(identifier); }
  const std::string& rawID() const { return rawID_; }
  // Stores the raw ID without rebuilding the identifier (telephone identities
  // store it normalised).
  virtual void setRawID(std::string_view rawID) { rawID_ = std::string(rawID); }
  const std::string& label() const { return label_; }
  void setLabel(std::string label) { label_ = std::move(label); }
  bool isFavorite() const { return isFavorite_; }
  void setIsFavorite(bool favorite) { isFavorite_ = favorite; }

  bool isHome() const { return label_ == kVLIdentityLabelHome; }
  bool isWork() const { return label_ == kVLIdentityLabelWork; }
  bool isMobile() const { return label_ == kVLIdentityLabelMobile; }

  // What screens show: the raw ID (telephone identities: the pretty number).
  virtual std::string displayID() const { return rawID_; }
  // The icon's resource name; empty when the class or network has none.
  virtual std::string iconName() const { return {}; }
  // The icon image's resource path; nullopt when there is no icon name or no such image.
  std::optional<std::filesystem::path> icon() const;
  // One of the kVLCapability constants; empty when the class names none.
  virtual std::string defaultCapability() const { return {}; }
  // The button text for a capability on this identity, localised.
  virtual std::string localizedStringForCapability(std::string_view capability) const;

  // Order of the raw IDs, plain and case-sensitive.
  std::strong_ordering compare(const VLIdentity& other) const { return rawID_ <=> other.rawID_; }

  // The same object: identities are shared, never duplicated.
  std::shared_ptr<VLIdentity> copy() { return std::static_pointer_cast<VLIdentity>(shared_from_this()); }

  // "<Class:0x... identifier>".
  std::string description() const override;
  // Equal when other is of this object's class or a subclass of it and the
  // identifiers match ignoring case (so the test is not symmetric across
  // classes); IM identities also need the same network.
  bool isEqual(const fnd::Object& other) const override;
  // Hash of the lower-cased identifier, so identities equal ignoring case hash alike.
  size_t hash() const override;

 protected:
  // Whether other is an instance of this object's class or of a subclass.
  virtual bool isKindOfReceiverClass(const VLIdentity& other) const;

  // The steps shared by the family's factories.
  template <class T>
  static std::shared_ptr<T> buildWithRawID(std::string_view rawID) {
    auto identity = std::make_shared<T>(Key{});
    VLIdentity& base = *identity;
    base.setRawID(rawID);
    base.identifier_ = base.serviceIdentifier() + ":" + base.rawID_;
    return identity;
  }
  // Kept identifier, raw ID after its first "<service>:"; null when absent.
  template <class T>
  static std::shared_ptr<T> rebuildFromIdentifier(std::string_view identifier) {
    auto identity = std::make_shared<T>(Key{});
    if (!static_cast<VLIdentity&>(*identity).adoptIdentifier(identifier)) return nullptr;
    return identity;
  }
  // Takes the identifier as given and the raw ID from it; false when it lacks
  // the parts this class needs.
  virtual bool adoptIdentifier(std::string_view identifier);

  std::string identifier_;
  std::string rawID_;
  std::string label_ = kVLIdentityLabelHome;
  bool isFavorite_ = false;
};

using VLIdentityPtr = std::shared_ptr<VLIdentity>;

// Protocol of identities that can stand as the remote party of a conversation
// on a network: IM identities and telephone identities (network "SMS").
class VLIdentityIMProtocol {
 public:
  virtual ~VLIdentityIMProtocol() = default;
  virtual std::string networkSpecifier() const = 0;
};

// The integer value of a text: leading blanks, an optional sign, then digits up
// to the first other character; 0 when there are none; clamped to the 32-bit
// range. Record numbers are read this way.
int32_t intValueOf(std::string_view text);

}  // namespace model
