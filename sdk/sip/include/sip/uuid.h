// New identifiers for Call-IDs, tags and branches.
#pragma once

#include <string>
#include <string_view>

namespace sip {

// A random UUID in its 36-character lower-case text form.
std::string generate_uuid();

// The same text held in place, for a builder that copies it on at once.
struct UuidText {
  char text[36];
  std::string_view view() const { return {text, sizeof text}; }
};
UuidText new_uuid_text();

}  // namespace sip
