// Request building: POST bodies (multipart or form-encoded), the common
// headers and the user agent, the text encoding a response names, and the
// one-line traces of URL loads.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fnd/error.h"
#include "fnd/http.h"

namespace toolkit {

inline constexpr const char* kMultipartBoundary = "0xKhTmLbOuNdArY";

// A file whose whole content is one part of a multipart body.
struct PostFile {
  std::filesystem::path path;
};

// One POST field value: a text, several texts under one name, or a file.
using PostValue = std::variant<std::string, std::vector<std::string>, PostFile>;
using PostFields = std::vector<std::pair<std::string, PostValue>>;

// Sets the method "POST", the "Content-Type" header and the body. Form
// encoding escapes names and values so that "&", "=" and "+" survive. Fails
// (leaving the request as it was) when a file cannot be read.
fnd::ErrorPtr setHTTPPOSTDictionary(fnd::HttpRequest& request, const PostFields& fields, bool asMIME);

// "User-Agent", "X-Client-Info" and "X-Application-Id", replacing earlier values.
void setCommonHeaders(fnd::HttpRequest& request);
// Built on first use and kept for the process.
const std::string& userAgentString();
// "<short version>.<build version>" from the bundle information.
std::string userAgentVersionString();

// The character set named by a response's Content-Type, canonical upper-case
// ("UTF-8" when none is named).
std::string textEncoding(const fnd::HttpResponse& response);

// Trace lines of URL loads.
std::string statusTraceLine(long status, std::string_view url, const fnd::ErrorPtr& error = nullptr);
std::string redirectTraceLine(long status, std::string_view newURL);
std::string loaderTraceLine(const fnd::HttpRequest& request);

}  // namespace toolkit
