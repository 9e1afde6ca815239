// Form-encoded text of the double: query fields and path segments.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace messenger_double {

// "+" is a blank, %XX a byte; a "%" that starts no escape stays.
std::string formDecode(std::string_view text);

// Query fields in order, names and values form-decoded.
using QueryFields = std::vector<std::pair<std::string, std::string>>;
QueryFields parseQuery(std::string_view query);
// The first value of a field; "" when absent.
std::string queryValue(const QueryFields& fields, std::string_view key);
bool hasQueryField(const QueryFields& fields, std::string_view key);
std::vector<std::string> queryValues(const QueryFields& fields, std::string_view key);

// The segments of a raw path, each form-decoded ("/v1/a/b%20c" -> v1, a, "b c").
std::vector<std::string> pathSegments(std::string_view rawPath);

// A cookie's value in a Cookie header ("K=v; path=/; T=w" -> "v" for K); ""
// when absent.
std::string cookieValue(std::string_view header, std::string_view name);

}  // namespace messenger_double
