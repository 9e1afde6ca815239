// Groups: a named list of contact identities divided into sections, as the
// contact screens show it. The plain group is filled from the store's group
// membership; the all-contacts smart group is sectioned by initial letter.
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/vl_contact.h"
#include "model/vl_identity.h"

namespace model {

// One section: its title (none for an untitled one) and its identities in
// display order.
struct VLGroupSection {
  std::optional<std::string> name;
  std::vector<VLIdentityPtr> identities;
};

class VLGroup : public std::enable_shared_from_this<VLGroup> {
 public:
  explicit VLGroup(std::string name);
  virtual ~VLGroup() = default;
  VLGroup(const VLGroup&) = delete;
  VLGroup& operator=(const VLGroup&) = delete;

  // The group controller's group of that name.
  static std::shared_ptr<VLGroup> groupWithName(const std::string& name);

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

  // Loaded on first use and kept.
  const std::vector<VLGroupSection>& sectionsAndIdentities();
  // One untitled section of the store's members of the group's name.
  virtual std::vector<VLGroupSection> loadSectionsAndIdentities();

  virtual size_t numberOfSections();
  // None past the end.
  virtual std::optional<std::string> nameForSection(size_t section);
  virtual std::vector<VLIdentityPtr> contactIdentitiesForSection(size_t section);
  // The contact of the identity at that row, not coalesced, made when forced;
  // none when there is no such row.
  virtual VLContactPtr contactForSectionIndexForce(size_t section, size_t row, bool force);
  VLContactPtr contactForSectionIndex(size_t section, size_t row) { return contactForSectionIndexForce(section, row, false); }
  // Every section's identities sorted with the comparison ("less").
  void sortContactsUsing(const std::function<bool(const VLIdentityPtr&, const VLIdentityPtr&)>& less);
  virtual bool supportsSections() const { return false; }
  virtual size_t countForSection(size_t) { return 0; }
  virtual std::optional<std::string> nameForSectionIndex(size_t, size_t) { return std::nullopt; }
  virtual VLIdentityPtr identityForSectionIndex(size_t, size_t) { return nullptr; }
  virtual void updateForPresenceEvent() {}
  virtual void updateForChatEvent() {}
  // "<Group: 0x... "name" N contactIdentities>".
  std::string descripton();

 protected:
  void setSections(std::vector<VLGroupSection> sections) {
    sections_ = std::move(sections);
    loaded_ = true;
  }

 private:
  std::string name_;
  std::vector<VLGroupSection> sections_;
  bool loaded_ = false;
};

using VLGroupPtr = std::shared_ptr<VLGroup>;

// All contacts, sectioned A-Z and "#".
class VLGroupSmartAll : public VLGroup {
 public:
  using VLGroup::VLGroup;
  std::vector<VLGroupSection> loadSectionsAndIdentities() override;
  // The sections of the store's rows (index text, identity), in row order.
  static std::vector<VLGroupSection> sectionsForRows(const std::vector<std::pair<std::string, VLIdentityPtr>>& rows);
};

}  // namespace model
