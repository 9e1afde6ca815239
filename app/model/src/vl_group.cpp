/*
 * Splits the contact identities of a named group into sections and serves them by section and row.
 * The readers go through sectionsAndIdentities(), which runs the load when loaded_ is unset and
 * otherwise answers from sections_. A plain group loads one section from the contacts cache;
 * VLGroupSmartAll loads the cache's whole contact list and cuts it into sections by index text.
 */
#include "model/vl_group.h"

#include <algorithm>
#include <cstdio>

#include "model/vl_contact_controller.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_group_controller.h"

namespace model {

VLGroup::VLGroup(std::string name) : name_(std::move(name)) {}

VLGroupPtr VLGroup::groupWithName(const std::string& name) {
  return VLGroupController::sharedGroupController()->groupWithName(name);
}

const std::vector<VLGroupSection>& VLGroup::sectionsAndIdentities() {
  if (!loaded_) setSections(loadSectionsAndIdentities());
  return sections_;
}

std::vector<VLGroupSection> VLGroup::loadSectionsAndIdentities() {
  VLGroupSection section;
  for (const VLIdentityContactPtr& identity : VLDataCacheContacts::defaultCache()->contactIdentitiesForGroupName(name_)) {
    section.identities.push_back(identity);
  }
  // A plain group has one section whose name is never set, even when the cache returns no
  // identities for it.
  std::vector<VLGroupSection> sections{std::move(section)};
  setSections(sections);
  return sections;
}

size_t VLGroup::numberOfSections() { return sectionsAndIdentities().size(); }

std::optional<std::string> VLGroup::nameForSection(size_t section) {
  const auto& sections = sectionsAndIdentities();
  if (section >= sections.size()) return std::nullopt;
  return sections[section].name;
}

std::vector<VLIdentityPtr> VLGroup::contactIdentitiesForSection(size_t section) {
  const auto& sections = sectionsAndIdentities();
  if (section >= sections.size()) return {};
  return sections[section].identities;
}

VLContactPtr VLGroup::contactForSectionIndexForce(size_t section, size_t row, bool force) {
  std::vector<VLIdentityPtr> identities = contactIdentitiesForSection(section);
  // A row past the end or an empty slot gives null before the contact controller is asked.
  if (row >= identities.size() || !identities[row]) return nullptr;
  return VLContactController::sharedController()->contactWithIdentityCoalescedAllowCreate(identities[row], false,
                                                                                          force);
}

void VLGroup::sortContactsUsing(const std::function<bool(const VLIdentityPtr&, const VLIdentityPtr&)>& less) {
  // Called for its effect: sections_ has to be filled before it is pruned and sorted in place.
  sectionsAndIdentities();
  // Dropping empty sections shifts the ones behind them, so a section index taken before the sort
  // may no longer fit.
  std::erase_if(sections_, [](const VLGroupSection& s) { return s.identities.empty(); });
  for (VLGroupSection& section : sections_) std::stable_sort(section.identities.begin(), section.identities.end(), less);
}

std::string VLGroup::descripton() {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<Group: " + std::string(address) + " \"" + name_ + "\" " + std::to_string(numberOfSections()) +
         " contactIdentities>";
}

// A new section starts when the key differs from that of the row before, so rows must arrive
// grouped: keys A, A, B, A give three sections, A, B and A again.
std::vector<VLGroupSection> VLGroupSmartAll::sectionsForRows(
    const std::vector<std::pair<std::string, VLIdentityPtr>>& rows) {
  static constexpr std::string_view kLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::vector<VLGroupSection> sections;
  std::optional<std::string> previous;
  for (const auto& [indexText, identity] : rows) {
    // The first character decides, but the whole text becomes the key: "Ab" stays "Ab", while "a",
    // "7" and an empty text go under "#".
    std::string key = (!indexText.empty() && kLetters.find(indexText[0]) != std::string_view::npos) ? indexText : "#";
    if (!previous || *previous != key) {
      sections.push_back(VLGroupSection{key, {}});
      previous = key;
    }
    sections.back().identities.push_back(identity);
  }
  return sections;
}

std::vector<VLGroupSection> VLGroupSmartAll::loadSectionsAndIdentities() {
  std::vector<std::pair<std::string, VLIdentityPtr>> rows;
  for (const VLContactGroupEntry& entry : VLDataCacheContacts::defaultCache()->allContactGroupIdentities()) {
    rows.emplace_back(entry.groupName, entry.identity);
  }
  std::vector<VLGroupSection> sections = sectionsForRows(rows);
  setSections(sections);
  return sections;
}

}  // namespace model
