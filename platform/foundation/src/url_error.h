// URL errors for HTTP transfers and libcurl's one-time initialisation.
#pragma once

#include <curl/curl.h>

#include <string>

#include "fnd/http.h"

namespace fnd::detail {

// Initialises libcurl once per process (thread-safe).
void ensureCurlInitialized();

// A transport error in kURLErrorDomain with its Foundation-like text; the
// detail (libcurl's message) goes under "NSDebugDescription".
ErrorPtr makeUrlError(long code, const std::string& detail = {});
// The URL error code for a curl result (osErrno from CURLINFO_OS_ERRNO).
long urlErrorCodeFor(CURLcode code, long osErrno);

}  // namespace fnd::detail
