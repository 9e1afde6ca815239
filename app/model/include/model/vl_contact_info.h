// The contact-information map: the keys under which a contact and every
// contact source describe a person, and the set form of its identity lists.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fnd/value.h"
#include "model/vl_identity.h"

namespace model {

// Keys (each text is its own name; "vlci_otherIdentites" is spelt as stored).
inline constexpr const char* vlci_displayName = "vlci_displayName";  // string chosen by a source or user
inline constexpr const char* vlci_firstName = "vlci_firstName";      // string
inline constexpr const char* vlci_lastName = "vlci_lastName";        // string
inline constexpr const char* vlci_primaryID = "vlci_primaryID";      // the identity a source's map is about
inline constexpr const char* vlci_otherIdentites = "vlci_otherIdentites";          // set of identities
inline constexpr const char* vlci_labels = "vlci_labels";                          // set of group names
inline constexpr const char* vlci_clientCapabilities = "vlci_clientCapabilities";  // number: client bits
inline constexpr const char* vlci_CorpTitle = "vlci_CorpTitle";                    // string: job title
inline constexpr const char* vlci_CompanyTitle = "vlci_CompanyTitle";              // string: company name
inline constexpr const char* vlci_IMStatus = "vlci_IMStatus";  // a source's messenger status value
inline constexpr const char* vlci_lastModifiedDate = "vlci_lastModifiedDate";  // date

// Sets in the map are arrays without duplicates (equality by isEqual), in the
// order they were gathered.

// The identities of a set value; values that are not identities are skipped.
std::vector<VLIdentityPtr> identitiesInValue(const fnd::Value& value);
// A set value holding the identities, dropping later duplicates.
fnd::Value valueWithIdentities(const std::vector<VLIdentityPtr>& identities);
// The union of two set values: a's elements, then b's that a does not hold.
// Values that are not arrays count as empty.
fnd::Value unionOfSetValues(const fnd::Value& a, const fnd::Value& b);

// The string under key, or empty when absent or not a string.
std::string stringInInfo(const fnd::Dict& info, std::string_view key);

}  // namespace model
