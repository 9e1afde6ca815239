// What code below the launch may ask of the application delegate. The
// delegate itself lives at the top of the application (it builds the
// screens); it installs itself here at launch so that lower targets reach it
// through this interface and never include it. Main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace ui {
class BarButtonItem;
class NavigationItem;
class PopoverController;
class SplitViewController;
class TabBarController;
class View;
class ViewController;
class Window;
}  // namespace ui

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

  // The window and the main interface's containers (null while not built).
  virtual std::shared_ptr<ui::Window> window() const { return nullptr; }
  virtual std::shared_ptr<ui::View> mainView() const { return nullptr; }
  virtual std::shared_ptr<ui::TabBarController> tabBarController() const { return nullptr; }
  virtual std::shared_ptr<ui::SplitViewController> splitViewController() const { return nullptr; }
  virtual std::shared_ptr<ui::PopoverController> currentVisiblePopoverController() const { return nullptr; }
  virtual std::shared_ptr<ui::PopoverController> settingsPopoverController() const { return nullptr; }
  // The tablet's add-contact popover, and forgetting it (with the current
  // visible popover) once it is dismissed.
  virtual std::shared_ptr<ui::PopoverController> addContactPopoverController() const { return nullptr; }
  virtual void clearAddContactPopover() {}

  // Screen switches: the sign-in screen after a successful sign-in, or when
  // the account is locked; the settings screen's erase.
  virtual void switchToMainUI() {}
  virtual void switchToLoginUI() {}
  virtual void switchToUnlockAccountUI() {}
  virtual void resetAllDataAndSettings() {}
  virtual void openConversationForUser(const std::string& userID) { (void)userID; }
  virtual void saveStateBeforeShutdown() {}

  // Tablet: the settings popover from a bar item; the composite right item
  // (settings, add contact, new conversation) put into a navigation item and
  // returned; a call screen presented over the split view and dismissed.
  virtual void showSettingsPopoverForItem(const std::shared_ptr<ui::BarButtonItem>& item) { (void)item; }
  virtual std::shared_ptr<ui::BarButtonItem> createCompositeRightBarButtonItemForNavigationItem(
      ui::NavigationItem& item) {
    (void)item;
    return nullptr;
  }
  virtual void showMediaCallViewController(const std::shared_ptr<ui::ViewController>& screen) { (void)screen; }
  virtual void dismissMediaCallViewController(const std::shared_ptr<ui::ViewController>& screen) { (void)screen; }
  // Phone: a call screen takes the main interface's place in the window and
  // gives it back. The owner is the controller of the view, asked when the
  // device turns.
  virtual void replaceMainViewWith(const std::shared_ptr<ui::View>& view,
                                   const std::shared_ptr<ui::ViewController>& owner = nullptr) {
    (void)view;
    (void)owner;
  }
  virtual void restoreMainViewAfter(const std::shared_ptr<ui::View>& view) { (void)view; }

  // The user's Documents, Caches and Library/Logs folders, created when missing.
  virtual std::filesystem::path documentsPath() { return {}; }
  virtual std::filesystem::path cachesPath() { return {}; }
  virtual std::filesystem::path logsPath() { return {}; }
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
