/*
 * Holds three process-wide hooks through which other code reaches the application: a delegate and
 * two text receivers, one for the current chat and one for the status message. Setting a hook
 * replaces the previous one, and text sent while its receiver is empty is dropped.
 */
#include "base/application_delegate.h"

namespace base {

namespace {

// Held weakly, so installing a delegate does not keep it alive: after its last owner lets go,
// applicationDelegate() returns null, and callers must check for that.
std::weak_ptr<ApplicationDelegate>& installed() {
  static std::weak_ptr<ApplicationDelegate> delegate;
  return delegate;
}

TextReceiver& chatTextReceiver() {
  static TextReceiver receiver;
  return receiver;
}

TextReceiver& statusMessageTextReceiver() {
  static TextReceiver receiver;
  return receiver;
}

}  // namespace

void setChatTextReceiver(TextReceiver receiver) { chatTextReceiver() = std::move(receiver); }
void sendTextToCurrentChat(const std::string& text) {
  if (chatTextReceiver()) chatTextReceiver()(text);
}
void setStatusMessageTextReceiver(TextReceiver receiver) { statusMessageTextReceiver() = std::move(receiver); }
void sendStatusMessageText(const std::string& text) {
  if (statusMessageTextReceiver()) statusMessageTextReceiver()(text);
}

void setApplicationDelegate(const std::shared_ptr<ApplicationDelegate>& delegate) { installed() = delegate; }

std::shared_ptr<ApplicationDelegate> applicationDelegate() { return installed().lock(); }

}  // namespace base
