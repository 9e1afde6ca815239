// New identifiers for Call-IDs, tags and branches.
#pragma once

#include <string>

namespace sip {

// A random UUID in its 36-character lower-case text form.
std::string generate_uuid();

}  // namespace sip
