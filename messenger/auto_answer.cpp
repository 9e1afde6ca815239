/*
 * Accepts an incoming call without a user: a call-start notification queues a delayed task on the
 * main run loop, which searches the launch window for an "Accept" control and sends it the
 * touch-up event.
 */
#include "auto_answer.h"

#include "calls/kmedia_call.h"
#include "calls/vl_media_controller_delegate.h"
#include "fnd/run_loop.h"
#include "ui/control.h"

namespace messenger {

namespace {

// The enabled control labelled `label` in the view's tree, or null.
std::shared_ptr<ui::Control> autoAnswerControl(const std::shared_ptr<ui::View>& view, const std::string& label) {
  // A hidden view rules out its whole subtree, so an enabled control under a hidden parent is not
  // found.
  if (!view || view->isHidden()) return nullptr;
  auto control = std::dynamic_pointer_cast<ui::Control>(view);
  if (control && control->isEnabled() && view->accessibilityLabel() == label) return control;
  for (const auto& child : view->subviews())
    if (auto found = autoAnswerControl(child, label)) return found;
  return nullptr;
}

}  // namespace

AutoAnswer::AutoAnswer(const Launch& launch) : launch_(launch) {
  fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter();
  started_ = fnd::ObserverHandle(
      center, center.addObserver(calls::kVLMediaControllerDelegateDidStartCallingNotification, nullptr,
                                 [this, alive = std::weak_ptr<int>(alive_)](const fnd::Notification&) {
                                   // The queued task is separate from the observer handle; it does
                                   // nothing once alive_ has expired.
                                   fnd::RunLoop::main().performAfter(kDelay, [this, alive] {
                                     if (alive.lock()) answer();
                                   });
                                 }));
}

void AutoAnswer::answer() {
  auto call = calls::VLMediaControllerDelegate::sharedDelegate()->activeCall();
  // Checked after the delay, because the call may have ended or connected meanwhile.
  if (!call || !call->isIncoming() || call->status() == calls::KMediaCall::kStatusConnected) return;
  if (auto accept = autoAnswerControl(launch_.delegate()->window(), "Accept"))
    accept->sendActionsForControlEvents(ui::kTouchUpInside);
}

}  // namespace messenger
