// Reporting an error from anywhere in the responder chain: a responder that
// is not a window passes the error on to its next responder, so a report
// from a screen's view arrives at its window, which shows the error alert.
// Main thread.
#pragma once

#include <memory>

#include "calls/vl_error_alert_view.h"
#include "fnd/error.h"
#include "ui/responder.h"

namespace calls {

// The alert the window showed, or null when the chain ends without a window
// (the error is then only logged).
std::shared_ptr<VLErrorAlertView> reportError(ui::Responder& responder, const fnd::ErrorPtr& error);

}  // namespace calls
