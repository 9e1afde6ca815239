// What code below the launch may ask of the application delegate. The
// delegate itself lives at the top of the application (it builds the
// screens); it installs itself here at launch so that lower targets reach it
// through this interface and never include it. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ui {
class PopoverController;
}

namespace base {

// Every operation is optional: the defaults do nothing.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;

  // The popover now shown on the tablet, so that the delegate can dismiss it
  // when the screen changes (sign-out, rotation, a call).
  virtual void setCurrentVisiblePopover(const std::shared_ptr<ui::PopoverController>& popover) {
    (void)popover;
  }
  // The main tab bar's selected index; -1 while the tabs are not shown.
  virtual int selectedTabIndex() const { return -1; }
  virtual void selectTabIndex(int index) { (void)index; }
  // Whether the network is reachable; the defaults assume it is.
  virtual bool isNetworkAvailable() { return true; }
  // Screen switches the sign-in screen asks for: the main interface after a
  // successful sign-in, the account-unlock page when the account is blocked.
  virtual void switchToMainUI() {}
  virtual void switchToUnlockAccountUI() {}
};

// Held weakly: the launch owns the delegate. Null clears it.
void setApplicationDelegate(const std::shared_ptr<ApplicationDelegate>& delegate);
// The installed delegate, or null when none is installed or it is gone.
std::shared_ptr<ApplicationDelegate> applicationDelegate();

// Where texts for the screens go: the conversation screen now shown takes a
// text into its input field (not sent), the availability bar opens its status
// field for editing with a text. Screens register a receiver while shown
// (an empty function clears it); without one the text is dropped.
using TextReceiver = std::function<void(const std::string&)>;
void setChatTextReceiver(TextReceiver receiver);
void sendTextToCurrentChat(const std::string& text);
void setStatusMessageTextReceiver(TextReceiver receiver);
void sendStatusMessageText(const std::string& text);

}  // namespace base
