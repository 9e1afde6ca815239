// The set form of identity lists in contact-information maps.
#include "model/vl_contact_info.h"

#include <algorithm>

namespace model {

namespace {

// A linear scan using the value's own equality, so building a set takes time growing with the
// square of its size.
bool holds(const fnd::Array& set, const fnd::Value& value) {
  return std::any_of(set.begin(), set.end(), [&](const fnd::Value& v) { return v == value; });
}

}  // namespace

std::vector<VLIdentityPtr> identitiesInValue(const fnd::Value& value) {
  std::vector<VLIdentityPtr> out;
  if (const fnd::Array* array = value.asArray()) {
    for (const fnd::Value& v : *array) {
      // Elements that are not identities are skipped, and a value that is no array gives an empty
      // list.
      if (auto identity = v.asObjectOf<VLIdentity>()) out.push_back(std::move(identity));
    }
  }
  return out;
}

// The result is an array even when no identity is left; the first of equal identities keeps its
// place.
fnd::Value valueWithIdentities(const std::vector<VLIdentityPtr>& identities) {
  fnd::Array set;
  for (const VLIdentityPtr& identity : identities) {
    if (!identity) continue;
    fnd::Value v(identity);
    if (!holds(set, v)) set.push_back(std::move(v));
  }
  return fnd::Value(std::move(set));
}

// Keeps first-seen order: [x, y] and [y, z] give [x, y, z]. A side that is no array adds nothing,
// and repeats within one side are dropped too.
fnd::Value unionOfSetValues(const fnd::Value& a, const fnd::Value& b) {
  fnd::Array set;
  for (const fnd::Value* side : {&a, &b}) {
    const fnd::Array* array = side->asArray();
    if (!array) continue;
    for (const fnd::Value& v : *array) {
      if (!holds(set, v)) set.push_back(v);
    }
  }
  return fnd::Value(std::move(set));
}

std::string stringInInfo(const fnd::Dict& info, std::string_view key) {
  const fnd::Value* value = info.find(key);
  const std::string* s = value ? value->asString() : nullptr;
  // A missing key, a non-string value and an empty string all look the same to the caller.
  return s ? *s : std::string();
}

}  // namespace model
