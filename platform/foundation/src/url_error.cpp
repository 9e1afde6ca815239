// URL errors mapped from libcurl result codes, and libcurl's one-time setup.
#include "url_error.h"

#include <cerrno>
#include <mutex>
#include <utility>

#include "fnd/bundle.h"

namespace fnd::detail {

namespace {

// Picks the English text by code alone; makeUrlError passes it through localized(). The default
// covers kURLErrorUnknown and codes not listed, so the result is never null, and as a string
// literal it needs no freeing.
const char* textFor(long code) {
  switch (code) {
    case kURLErrorTimedOut: return "The request timed out.";
    case kURLErrorUnsupportedURL: return "unsupported URL";
    case kURLErrorCannotFindHost: return "A server with the specified hostname could not be found.";
    case kURLErrorCannotConnectToHost: return "Could not connect to the server.";
    case kURLErrorNetworkConnectionLost: return "The network connection was lost.";
    case kURLErrorHTTPTooManyRedirects: return "too many HTTP redirects";
    case kURLErrorNotConnectedToInternet: return "The Internet connection appears to be offline.";
    case kURLErrorServerCertificateUntrusted: return "The certificate for this server is invalid.";
    default: return "An unknown error occurred.";
  }
}

}  // namespace

void ensureCurlInitialized() {
  static std::once_flag once;
  // A thread arriving while another is in the setup blocks here until it has finished, so no
  // caller goes on with libcurl half initialised.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

ErrorPtr makeUrlError(long code, const std::string& detail) {
  Dict info;
  info.set(kLocalizedDescriptionKey, Value(localized(textFor(code))));
  // With an empty detail the key is left out rather than set to an empty string.
  if (!detail.empty()) info.set("NSDebugDescription", Value(detail));
  return Error::make(kURLErrorDomain, code, std::move(info));
}

// osErrno matters only for CURLE_COULDNT_CONNECT; the other results map by code alone.
long urlErrorCodeFor(CURLcode code, long osErrno) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return kURLErrorTimedOut;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return kURLErrorUnsupportedURL;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return kURLErrorCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      // ENETUNREACH means there was no route out, so it reads as being offline; ECONNREFUSED, for
      // one, falls to kURLErrorCannotConnectToHost.
      return (osErrno == ENETUNREACH || osErrno == ENETDOWN) ? kURLErrorNotConnectedToInternet
                                                             : kURLErrorCannotConnectToHost;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return kURLErrorNetworkConnectionLost;
    case CURLE_TOO_MANY_REDIRECTS:
      return kURLErrorHTTPTooManyRedirects;
    // Local TLS set-up failures, such as an unreadable CA file, share this code with a rejected
    // server certificate; only the detail given to makeUrlError can tell them apart.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return kURLErrorServerCertificateUntrusted;
    // CURLE_OK lands here too, so ask only about a transfer that failed.
    default:
      return kURLErrorUnknown;
  }
}

}  // namespace fnd::detail
