// fnd::Error: domain, code and user info, with Foundation's fallback text.
#include "fnd/error.h"

#include <functional>

namespace fnd {

// Both make() overloads end here. The user info is stored as given, so an error made without a
// description gets its text from localizedDescription() instead.
std::shared_ptr<Error> Error::make(std::string domain, long code, Dict userInfo) {
  return std::make_shared<Error>(std::move(domain), code, std::move(userInfo));
}

// The text goes into the user info under kLocalizedDescriptionKey, the key localizedDescription()
// looks up first.
std::shared_ptr<Error> Error::make(std::string domain, long code, std::string localizedDescription) {
  Dict info;
  info.set(kLocalizedDescriptionKey, Value(std::move(localizedDescription)));
  return make(std::move(domain), code, std::move(info));
}

Error::Error(std::string domain, long code, Dict userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

// Without a string under the key the text is built from domain and code: domain "Net" and code 7
// end in "(Net error 7.)".
std::string Error::localizedDescription() const {
  if (const std::string* text = userInfo_.get(kLocalizedDescriptionKey).asString()) return *text;
  return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const {
  std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" +
                    localizedDescription() + "\"";
  if (!userInfo_.empty()) out += " UserInfo=" + Value(userInfo_).description();
  return out;
}

// User info takes no part, so errors with different descriptions can be equal.
bool Error::isEqual(const Object& other) const {
  auto* e = dynamic_cast<const Error*>(&other);
  return e && e->domain_ == domain_ && e->code_ == code_;
}

// Must use no field that isEqual() ignores, or equal errors could hash differently.
size_t Error::hash() const {
  return std::hash<std::string>()(domain_) ^ (std::hash<long>()(code_) * 31);
}

}  // namespace fnd
