// Which contact source to believe: a fixed preference of sources, the
// modification dates in their information, and a name check that decides
// whether a shared telephone number or e-mail address joins two contacts.
// Holds no state; any thread may call it.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "fnd/value.h"
#include "model/vl_contact_data_source.h"
#include "model/vl_identity.h"
#include "model/vl_identity_contact.h"

namespace model {

// What the contact controller asks when several sources know one person.
class VLContactControllerTruthDelegate {
 public:
  virtual ~VLContactControllerTruthDelegate() = default;
  // The information to keep, built from the maps (one per entry of sources).
  virtual std::optional<fnd::Dict> preferredContactInformationForFromSourcesForContactWithIdentity(
      const std::vector<fnd::Dict>& information, const std::vector<VLContactDataSourcePtr>& sources,
      const VLIdentityContactPtr& contactIdentity) = 0;
  // Whether the identity found in both sources' information joins them.
  virtual bool shouldAttemptMatchFromIdentityOverlapWithInformationFromSourcesForContactWithIdentity(
      const VLIdentityPtr& matchingIdentity, const std::vector<fnd::Dict>& information,
      const std::vector<VLContactDataSourcePtr>& sources, const VLIdentityContactPtr& contactIdentity) = 0;
};

class VLContactControllerTruthSource : public VLContactControllerTruthDelegate {
 public:
  // The single instance, made on first call.
  static std::shared_ptr<VLContactControllerTruthSource> sharedTruthSource();

  // Preferred source titles, most preferred first; weight 5000 / (position + 1),
  // 0 for any other title.
  static const std::vector<std::string>& preferredSourceTitles();
  static unsigned weightForTitle(const std::string& title);

  // The sources by weight, heaviest first (equal weights in no fixed order).
  std::vector<VLContactDataSourcePtr> dataSourcesInPreferredOrder(
      const std::vector<VLContactDataSourcePtr>& sources) const;

  // Orders the entries (dated information first, earlier dates first, then by
  // weight), then takes for each single-valued key the first value that is not
  // an empty text, and for "vlci_labels" and "vlci_otherIdentites" the union of
  // all sets. The derived display name replaces "vlci_displayName". nullopt for
  // no information.
  std::optional<fnd::Dict> preferredContactInformationForFromSourcesForContactWithIdentity(
      const std::vector<fnd::Dict>& information, const std::vector<VLContactDataSourcePtr>& sources,
      const VLIdentityContactPtr& contactIdentity) override;

  // Accepts an overlap of two or more sources on any identity but a plain
  // telephone number or e-mail address; on those only when labelled "mobile",
  // or when the first two maps have the same first name and their last names
  // agree (or one is missing).
  bool shouldAttemptMatchFromIdentityOverlapWithInformationFromSourcesForContactWithIdentity(
      const VLIdentityPtr& matchingIdentity, const std::vector<fnd::Dict>& information,
      const std::vector<VLContactDataSourcePtr>& sources,
      const VLIdentityContactPtr& contactIdentity) override;
};

}  // namespace model
