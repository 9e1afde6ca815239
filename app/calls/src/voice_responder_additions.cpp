// Errors climbing the responder chain to the window.
#include "calls/voice_responder_additions.h"

#include <typeinfo>

#include "base/session_logger.h"
#include "ui/view.h"
#include "ui/window.h"

namespace calls {

namespace {

// Views name themselves through className(); other responders fall back to typeid, whose text is
// implementation-defined, so use the result for logging only.
std::string vlResponderName(const ui::Responder& responder) {
  if (const auto* view = dynamic_cast<const ui::View*>(&responder)) return view->className();
  return typeid(responder).name();
}

}  // namespace

// Returns null when no window is found, so callers must check the result.
std::shared_ptr<VLErrorAlertView> reportError(ui::Responder& responder, const fnd::ErrorPtr& error) {
  ui::Responder* current = &responder;
  while (current) {
    // Tested before nextResponder(), so the starting responder may itself be the window, and the
    // climb stops at the first window met.
    if (auto* window = dynamic_cast<ui::Window*>(current)) return reportError(*window, error);
    ui::Responder* next = current->nextResponder();
    KM_SESSION_LOG(4, "UIResponder(KVoiceAdditions): Passing an error further to ",
                   next ? vlResponderName(*next) : std::string("(null)"));
    current = next;
  }
  KM_SESSION_LOG(2, "an error reached the end of the responder chain without a window: ",
                 error ? error->description() : std::string("(null)"));
  return nullptr;
}

}  // namespace calls
