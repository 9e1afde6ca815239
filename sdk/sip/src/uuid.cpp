#include "sip/uuid.h"

#include <uuid/uuid.h>

namespace sip {

std::string generate_uuid() {
  uuid_t id;
  uuid_generate(id);
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text, 36);
}

}  // namespace sip
