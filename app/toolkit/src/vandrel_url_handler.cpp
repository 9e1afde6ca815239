/*
 * Extends the plain handler with "try again later" replies. A 202 with a Retry-After header is
 * reported to a retry delegate as a location, a delay and a reason taken from the XML body; other
 * replies finish through the base class. The status saved when the response arrives decides the
 * path taken at the end.
 */
#include "toolkit/vandrel_url_handler.h"

#include <algorithm>

#include "toolkit/string_additions.h"
#include "toolkit/xml.h"

namespace toolkit {

int64_t parseRetryAfter(std::string_view value) {
  // Negative values become 0, so the delay is at least zero.
  return std::max<int64_t>(0, leadingIntegerValue(value, VandrelURLHandler::kLongestRetry));
}

std::optional<std::string> retryReason(std::string_view body) {
  auto document = XMLDocument::documentWithXMLString(body);
  if (!document || !document->rootElement()) return std::nullopt;
  auto reason = document->rootElement()->firstChildNamed("reason");
  if (!reason) return std::nullopt;
  return reason->stringValue();
}

void VandrelURLHandler::connectionDidReceiveResponse(fnd::HttpConnection& connection,
                                                     const fnd::HttpResponse& response) {
  // The base call comes first because it clears the storage that will collect this reply's body.
  URLHandler::connectionDidReceiveResponse(connection, response);
  if (!current(connection)) return;
  statusCode_ = response.status;
  if (statusCode_ == 200) {
    if (auto tag = response.headers.get("Etag"))
      timestamp_ = stringByRemovingCharactersInSet(*tag, CharacterSet::withCharacters("\""));
  } else if (statusCode_ == 202) {
    location_ = response.headers.get("Location");
    if (auto after = response.headers.get("Retry-After"))
      retryAfter_ = parseRetryAfter(*after);
    else
      statusCode_ = 0;  // finished like any other reply
  }
}

void VandrelURLHandler::connectionDidFinishLoading(fnd::HttpConnection& connection) {
  if (statusCode_ != 202) {
    URLHandler::connectionDidFinishLoading(connection);
    return;
  }
  if (!current(connection)) return;
  auto keep = shared_from_this();
  auto delegate = lockDelegate();
  if (auto* retry = dynamic_cast<URLManagerRetryDelegate*>(delegate.get())) {
    std::optional<std::string> body = storage() ? storage()->data() : std::nullopt;
    retry->retryLocation(location_, retryAfter_, body ? retryReason(*body) : std::nullopt);
  }
  // Same order as in the base class: connection first, then the slot. Bypassing the base finish
  // also keeps the 202 body out of the cache, which would accept any 2xx reply to a GET.
  clearConnection();
  if (manager()) manager()->handlerDidStop(*this);
}

}  // namespace toolkit
