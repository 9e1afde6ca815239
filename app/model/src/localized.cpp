// Private: lookup of the model's user-visible texts.
#include "localized.h"

namespace model {

std::string localizedText(std::string_view key, std::string_view) { return std::string(key); }

}  // namespace model
