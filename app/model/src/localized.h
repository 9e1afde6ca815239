// Private: the model's user-visible texts, looked up in a strings table with
// the English wording (or the built-in address) as key.
#pragma once

#include <string>
#include <string_view>

namespace model {

// The table "Localizable" by default; "URLs" for built-in addresses.
std::string localizedText(std::string_view key, std::string_view table = "Localizable");

}  // namespace model
