// The test driver: keyboard input, rotation, shakes, application state and
// reachability.
#include "ui/test_driver.h"

#include "fnd/text.h"
#include "ui/menu_controller.h"
#include "ui/text_input.h"

namespace ui {

namespace {

// Plays user input into the window and the shared application objects from test code. Each
// keyboard call lets pending work finish with runUntilIdle(), finds the first responder, acts on
// it and runs to idle again, so the caller sees settled state. The lookup gives null both when
// nothing has focus and when the focused responder is not a text input; type and deleteBackward
// then stop with false, and earlier keys keep their effect.
TextInput* inputOf(Window& w) { return dynamic_cast<TextInput*>(w.firstResponder()); }

}  // namespace

bool TestDriver::type(std::string_view text) {
  runUntilIdle();
  for (size_t i = 0; i < text.size();) {
    // The input may change (return moves focus): look it up for every key.
    TextInput* input = inputOf(*window_);
    if (!input) return false;
    // Steps by whole code points, so a character of several bytes reaches insertText in one piece:
    // "é" as two bytes is one call.
    fnd::Utf8CodePoint cp = fnd::decodeUtf8At(text, i);
    input->insertText(text.substr(i, cp.bytes));
    i += cp.bytes;
    runUntilIdle();
  }
  return true;
}

bool TestDriver::deleteBackward(int count) {
  runUntilIdle();
  for (int i = 0; i < count; ++i) {
    TextInput* input = inputOf(*window_);
    if (!input) return false;
    input->deleteBackward();
    runUntilIdle();
  }
  return true;
}

bool TestDriver::paste(std::string_view text) {
  runUntilIdle();
  Responder* r = window_->firstResponder();
  if (!r) return false;
  // Filled before canPerformAction is asked, because a text field offers Paste only while the
  // pasteboard holds a string. The text stays on the pasteboard even when false is returned.
  Pasteboard::general().setString(std::string(text));
  if (!r->canPerformAction(EditAction::Paste, this)) return false;
  r->paste(this);
  runUntilIdle();
  return true;
}

bool TestDriver::pressReturn() {
  runUntilIdle();
  TextInput* input = inputOf(*window_);
  if (!input) return false;
  input->pressReturn();
  runUntilIdle();
  return true;
}

void TestDriver::rotate(DeviceOrientation o) {
  runUntilIdle();
  Device::current().setOrientation(o);
  runUntilIdle();
}

void TestDriver::shake() {
  runUntilIdle();
  Event e;
  e.type = Event::Type::Motion;
  e.window = window_;
  // Through the application, so that its event filter and hooks see it.
  Application::shared().sendEvent(e);
  // Looked up after sendEvent, so a focus change made by a handler there already counts.
  Responder* target = window_->firstResponder();
  if (!target) target = window_.get();
  target->motionBegan(e);
  target->motionEnded(e);
  runUntilIdle();
}

void TestDriver::setAppState(ApplicationState s) {
  Application::shared().setState(s);
  runUntilIdle();
}

void TestDriver::sendMemoryWarning() {
  Application::shared().receiveMemoryWarning();
  runUntilIdle();
}

void TestDriver::sendTermination() {
  Application::shared().terminate();
  runUntilIdle();
}

void TestDriver::setReachable(fnd::Reachability::Status status) {
  fnd::Reachability::forceStatus(status);
  runUntilIdle();
}

bool TestDriver::tapText(const std::string& text) {
  auto found = onScreen([&text](const View& v) {
    return v.isUserInteractionEnabled() && (v.describeContents() == text || v.accessibilityLabel() == text);
  });
  // Matches are tried in turn until one takes the tap. The vector owns them, so a view that an
  // earlier tap removed is still valid here.
  for (auto& v : found)
    if (tap(*v)) return true;
  // A label inside something that takes touches: tap where the label is.
  auto labels = onScreen([&text](const View& v) { return v.describeContents() == text; });
  if (labels.empty()) return false;
  const View& v = *labels.front();
  // True from here on means that a label was found, whatever the tap reached.
  tap(v.convertPointTo(v.bounds().center(), nullptr));
  return true;
}

}  // namespace ui
