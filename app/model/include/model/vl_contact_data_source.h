// Contact sources: where contacts come from (device address book, messenger
// buddy list, SMS numbers, the contact store). The truth source ranks sources
// by their title; the import machinery asks them for identities and details.
// Identity classes are named by their stored class names ("VLIdentityKIM");
// an empty name means none.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fnd/value.h"
#include "model/vl_identity.h"

namespace fnd {
class Operation;
}

namespace model {

// Import option bits of a source.
enum VLContactImportOption : unsigned {
  // After collecting, call postProcessIdentityWithInformation.
  kVLImportOptionPostProcess = 1,
  // In a full import, do not look for an existing contact through the other
  // identities of the information.
  kVLImportOptionNoOverlapInFullImport = 2,
  // Never announce a changed contact.
  kVLImportOptionNeverAnnounce = 4,
  // Never create a contact for an identity that matches none.
  kVLImportOptionNeverCreate = 8,
};

class VLContactDataSource {
 public:
  virtual ~VLContactDataSource() = default;
  // The source's name: the key of its import bookkeeping and of its rank.
  virtual std::string title() const = 0;
  // The identity class the source deals in; empty for none.
  virtual std::string identityClass() const { return {}; }
  virtual unsigned importOptions() const { return 0; }
  virtual std::vector<VLIdentityPtr> allUniqueIdentities() { return {}; }
  virtual std::vector<std::string> allGroups() { return {}; }
  virtual int64_t numberOfUniqueIdentities() { return 0; }
  virtual int64_t numberOfGroups() { return 0; }
  // The person's information map, or none.
  virtual std::optional<fnd::Dict> contactInformationForIdentity(const VLIdentityPtr&) { return std::nullopt; }
  // One value of it; null when the source has none.
  virtual fnd::Value contactInformationValueForKeyForIdentity(std::string_view, const VLIdentityPtr&) { return {}; }
  // The map when it changed since the date, else none.
  virtual std::optional<fnd::Dict> updatedContactInformationForIdentitySinceDate(const VLIdentityPtr&,
                                                                                std::optional<fnd::Date>) {
    return std::nullopt;
  }
  virtual std::vector<VLIdentityPtr> updatedIdentitiesSinceDate(std::optional<fnd::Date>) { return {}; }
  // Called around an import of this source with the import operation.
  virtual void willParticipateInOperation(fnd::Operation*) {}
  virtual void didParticipateInOperation(fnd::Operation*) {}
  // Optional: called after an identity was collected when option 1 is set.
  virtual void postProcessIdentityWithInformation(const VLIdentityPtr&, const fnd::Dict&) {}
};

using VLContactDataSourcePtr = std::shared_ptr<VLContactDataSource>;

class VLContactAsynchronousDataSource;

// Told by an asynchronous source when its identities are available or change.
class VLContactAsynchronousDataDelegate {
 public:
  virtual ~VLContactAsynchronousDataDelegate() = default;
  virtual void dataSourceInformOfIdentities(VLContactDataSource& source, const std::vector<VLIdentityPtr>& identities) = 0;
  virtual void dataSourceUpdateToContactInformationFromIdentity(VLContactDataSource& source,
                                                                const fnd::Dict& information,
                                                                const VLIdentityPtr& identity) = 0;
};

// A source that learns its identities later (the messenger, SMS).
class VLContactAsynchronousDataSource : public VLContactDataSource {
 public:
  // Not owned; null when none.
  virtual VLContactAsynchronousDataDelegate* asynchronousDataDelegate() const = 0;
  virtual void setAsynchronousDataDelegate(VLContactAsynchronousDataDelegate* delegate) = 0;
};

// A source that also takes changes back (no class of the system is one).
class VLContactDataDestination : public VLContactDataSource {
 public:
  virtual VLIdentityPtr createIdentityForInformation(const fnd::Dict& information) = 0;
  virtual void addIdentityWithInformation(const VLIdentityPtr& identity, const fnd::Dict& information) = 0;
  virtual void updateIdentityWithInformation(const VLIdentityPtr& identity, const fnd::Dict& information) = 0;
  virtual void deleteIdentity(const VLIdentityPtr& identity) = 0;
};

// A source of contact pictures.
class VLContactImageSource {
 public:
  virtual ~VLContactImageSource() = default;
  virtual std::string identityClass() const = 0;
  // A URL naming the identity's icon; the picture itself, when the source
  // has it at hand, through image.
  virtual std::optional<std::string> urlForIconOfIdentity(fnd::Data* image, const VLIdentityPtr& identity) = 0;
};

}  // namespace model
