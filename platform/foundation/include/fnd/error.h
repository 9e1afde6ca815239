// Error objects: a domain string, an integer code and a user-info dictionary
// whose "NSLocalizedDescription" key holds the user-facing text.
#pragma once

#include <memory>
#include <string>

#include "fnd/object.h"
#include "fnd/value.h"

namespace fnd {

inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";

class Error : public Object {
 public:
  static std::shared_ptr<Error> make(std::string domain, long code, Dict userInfo = {});
  static std::shared_ptr<Error> make(std::string domain, long code, std::string localizedDescription);

  Error(std::string domain, long code, Dict userInfo);

  const std::string& domain() const { return domain_; }
  long code() const { return code_; }
  const Dict& userInfo() const { return userInfo_; }
  // The user-info description, else "The operation couldn't be completed. (<domain> error <code>.)".
  std::string localizedDescription() const;

  std::string description() const override;
  bool isEqual(const Object& other) const override;  // same domain and code
  size_t hash() const override;

 private:
  std::string domain_;
  long code_;
  Dict userInfo_;
};

using ErrorPtr = std::shared_ptr<Error>;

}  // namespace fnd
