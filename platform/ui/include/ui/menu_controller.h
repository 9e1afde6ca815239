// The edit menu and the pasteboard. The menu points at a rectangle in a
// view and offers the commands the first responder says it can perform
// (Copy, and the others when they apply); choosing one calls it on the
// first responder and hides the menu. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/geometry.h"
#include "ui/responder.h"

namespace ui {

class View;

class Pasteboard {
 public:
  static Pasteboard& general();
  std::optional<std::string> string() const { return string_; }
  void setString(std::string s) {
    string_ = std::move(s);
    ++changeCount_;
  }
  int changeCount() const { return changeCount_; }
  void clear() { string_.reset(); }

 private:
  std::optional<std::string> string_;
  int changeCount_ = 0;
};

// Posted through the default notification centre with the menu as sender.
inline constexpr const char* kMenuControllerDidShowMenuNotification = "MenuControllerDidShowMenuNotification";
inline constexpr const char* kMenuControllerDidHideMenuNotification = "MenuControllerDidHideMenuNotification";

class MenuController {
 public:
  static MenuController& shared();

  // The rectangle (in view's coordinates) the menu points at; view kept weakly.
  void setTargetRect(const Rect& r, const std::shared_ptr<View>& view);
  Rect targetRect() const { return target_; }
  std::shared_ptr<View> targetView() const { return view_.lock(); }
  bool isMenuVisible() const { return visible_; }
  // Shows the menu when the key window's first responder offers a command.
  void setMenuVisible(bool visible, bool animated = false);
  // Titles of the commands on offer now ("Cut", "Copy", "Paste", "Select", "Select All").
  std::vector<std::string> items() const;
  // Performs the command with this title on the first responder; false when not offered.
  bool performItem(const std::string& title);
  void resetForTesting();

 private:
  MenuController() = default;
  Rect target_;
  std::weak_ptr<View> view_;
  bool visible_ = false;
};

}  // namespace ui
