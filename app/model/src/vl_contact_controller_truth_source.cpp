// Source ranking, preferred information and the overlap rule.
#include "model/vl_contact_controller_truth_source.h"

#include <algorithm>
#include <typeinfo>

#include "model/vl_contact.h"
#include "model/vl_contact_info.h"
#include "model/vl_identity_email.h"
#include "model/vl_identity_telephone.h"

namespace model {

namespace {

// Keys of the preferred information, in order; the set-valued ones are united.
constexpr const char* kSingleValuedKeys[] = {vlci_displayName, vlci_firstName,    vlci_lastName,
                                             vlci_CorpTitle,   vlci_CompanyTitle, vlci_IMStatus};
constexpr const char* kMergedKeys[] = {vlci_labels, vlci_otherIdentites};

// One source with its information, as the comparator sees it.
struct Entry {
  VLContactDataSourcePtr source;
  // Points into the caller's vector, so an entry must not outlive it; null when only sources are
  // ranked.
  const fnd::Dict* information = nullptr;
  std::optional<double> date;  // vlci_lastModifiedDate
  unsigned weight = 0;
};

Entry makeEntry(VLContactDataSourcePtr source, const fnd::Dict* information) {
  Entry entry;
  // A missing source weighs 0, the same as one whose title is not in the preferred list. The title
  // is read here because the next line moves the source away.
  entry.weight = source ? VLContactControllerTruthSource::weightForTitle(source->title()) : 0;
  entry.source = std::move(source);
  entry.information = information;
  if (information) {
    if (auto date = information->get(vlci_lastModifiedDate).asDate()) entry.date = date->secondsSince2001;
  }
  return entry;
}

// Dated before undated, earlier dates first; equal or no dates: heavier first.
bool comesBefore(const Entry& a, const Entry& b) {
  // Two missing dates compare equal too, so undated entries are ranked by weight alone. Entries
  // level on both date and weight compare as neither before the other, and the stable sorts below
  // then keep the caller's order.
  if (a.date == b.date) return a.weight > b.weight;
  if (a.date && b.date) return *a.date < *b.date;
  // Exactly one of the two has a date here.
  return a.date.has_value();
}

// Only a string can be empty text; a value of another type returns false and so still counts as
// usable.
bool isEmptyText(const fnd::Value& value) {
  const std::string* s = value.asString();
  return s && s->empty();
}

const std::string* stringOrNull(const fnd::Dict& information, const char* key) {
  return information.get(key).asString();
}

}  // namespace

std::shared_ptr<VLContactControllerTruthSource> VLContactControllerTruthSource::sharedTruthSource() {
  static const auto instance = std::make_shared<VLContactControllerTruthSource>();
  return instance;
}

// The position in this list is the rank: weightForTitle derives the weight from it, so reordering
// the titles changes which source wins.
const std::vector<std::string>& VLContactControllerTruthSource::preferredSourceTitles() {
  static const std::vector<std::string> titles = {"iPhone Contacts", "Korvi! Contacts",
                                                  "Korvi! Instant Zevavorad", "AOL Instant Zevavorad",
                                                  "vexaLink Local AB Cache"};
  return titles;
}

unsigned VLContactControllerTruthSource::weightForTitle(const std::string& title) {
  const auto& titles = preferredSourceTitles();
  auto it = std::find(titles.begin(), titles.end(), title);
  if (it == titles.end()) return 0;
  // Integer division by the one-based position: the first title gets 5000, the second 2500, the
  // third 1666, the fourth 1250 and the fifth 1000. Every listed title therefore outweighs an
  // unlisted one, which gets 0.
  return 5000u / static_cast<unsigned>(it - titles.begin() + 1);
}

std::vector<VLContactDataSourcePtr> VLContactControllerTruthSource::dataSourcesInPreferredOrder(
    const std::vector<VLContactDataSourcePtr>& sources) const {
  std::vector<Entry> entries;
  // Without information no entry has a date, so the order comes from the title weights alone.
  for (const auto& source : sources) entries.push_back(makeEntry(source, nullptr));
  std::stable_sort(entries.begin(), entries.end(), comesBefore);
  std::vector<VLContactDataSourcePtr> sorted;
  for (auto& entry : entries) sorted.push_back(std::move(entry.source));
  return sorted;
}

std::optional<fnd::Dict>
VLContactControllerTruthSource::preferredContactInformationForFromSourcesForContactWithIdentity(
    const std::vector<fnd::Dict>& information, const std::vector<VLContactDataSourcePtr>& sources,
    const VLIdentityContactPtr&) {
  if (information.empty()) return std::nullopt;

  // Each map keeps its own source (a list of sources shorter than the maps
  // leaves the rest without one), so a source that sent two maps loses neither.
  std::vector<Entry> entries;
  for (size_t i = 0; i < information.size(); ++i) {
    entries.push_back(makeEntry(i < sources.size() ? sources[i] : nullptr, &information[i]));
  }
  // Maps that all share one source, or all have none, stay in the order given: neither their dates
  // nor weights reorder them.
  bool oneSource = std::all_of(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.source == entries.front().source; });
  if (!oneSource) std::stable_sort(entries.begin(), entries.end(), comesBefore);

  fnd::Dict preferred;
  for (const char* key : kSingleValuedKeys) {
    // The first entry with a usable value wins, key by key, so the result can mix sources. With
    // maps from two sources dated 100 and 200, the one dated 100 supplies the first name whatever
    // the weights; if its first name is empty, the one dated 200 does.
    for (const Entry& entry : entries) {
      const fnd::Value& value = entry.information->get(key);
      if (value.isNull() || isEmptyText(value)) continue;
      preferred.set(key, value);
      break;
    }
  }
  for (const char* key : kMergedKeys) {
    fnd::Value merged{fnd::Array{}};
    for (const Entry& entry : entries) merged = unionOfSetValues(merged, entry.information->get(key));
    // An empty union leaves the key out instead of storing an empty array.
    if (merged.size() > 0) preferred.set(key, std::move(merged));
  }
  // Runs after the loops because it works on the merged values. A derived name replaces the
  // display name picked above, which stays only when nothing can be derived.
  std::string derived = VLContact::displayNameForDetails(preferred);
  if (!derived.empty()) preferred.set(vlci_displayName, derived);
  return preferred;
}

bool VLContactControllerTruthSource::
    shouldAttemptMatchFromIdentityOverlapWithInformationFromSourcesForContactWithIdentity(
        const VLIdentityPtr& matchingIdentity, const std::vector<fnd::Dict>& information,
        const std::vector<VLContactDataSourcePtr>& sources, const VLIdentityContactPtr&) {
  if (!matchingIdentity || sources.size() < 2) return false;
  // Only the plain classes are weak evidence; their subclasses are not.
  const auto& identity = *matchingIdentity;  // typeid of a plain reference: no call inside it
  // typeid compares the exact dynamic class, where a dynamic_cast would also accept the
  // subclasses.
  const std::type_info& type = typeid(identity);
  if (type != typeid(VLIdentityTelephone) && type != typeid(VLIdentityEmail)) return true;
  if (matchingIdentity->isMobile()) return true;
  if (information.size() < 2) return false;

  // Only the first two maps are compared; later ones have no say.
  const std::string* first0 = stringOrNull(information[0], vlci_firstName);
  const std::string* first1 = stringOrNull(information[1], vlci_firstName);
  if (!first0 || !first1 || *first0 != *first1) return false;
  const std::string* last0 = stringOrNull(information[0], vlci_lastName);
  const std::string* last1 = stringOrNull(information[1], vlci_lastName);
  // A missing last name does not contradict: with equal first names, "Lee" against none matches,
  // while "Lee" against "Kim" does not.
  return !last0 || !last1 || *last0 == *last1;
}

}  // namespace model
