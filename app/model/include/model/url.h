// A parsed URL as the platform's URL parser would give it: the text as
// written (its absolute string), its scheme and its host. Words holding
// characters that may not stand in a URL are refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace model {

class Url {
 public:
  // Accepts printable ASCII except blanks and "<>\"\\^`{|}", "%" only before two
  // hex digits, at most one "#", and "[" "]" only inside the host part.
  // Relative references (no scheme) are accepted as they are.
  static std::optional<Url> parse(std::string_view text);

  const std::string& absoluteString() const { return absolute_; }
  // Empty when the text has no scheme.
  const std::string& scheme() const { return scheme_; }
  // Empty when the text has no "//" authority (a "mailto:" address has none).
  const std::string& host() const { return host_; }

  bool operator==(const Url& other) const { return absolute_ == other.absolute_; }

 private:
  std::string absolute_;
  std::string scheme_;
  std::string host_;
};

}  // namespace model
