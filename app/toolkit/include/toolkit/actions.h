// What a markup page does when a link, image, div or trigger button of a
// rich-text view is tapped: open a web page or a URL, push or pop a page of
// the markup page host, or offer triggers (each with further actions) in an
// alert or an action sheet. Pushes and pops are posted to the main thread
// without waiting, so actions may run on any thread; the rest runs on the
// caller's (main) thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/drawables.h"
#include "ui/action_sheet.h"
#include "ui/alert_view.h"

namespace ui {
class ViewController;
}

namespace toolkit {

class RichTextView;

// The markup page host: registers and shows pages. Main thread.
class PageHost {
 public:
  virtual ~PageHost() = default;
  virtual void addNewPageController(std::shared_ptr<ui::ViewController> controller, const std::string& pageName) = 0;
  virtual void pushPage(const std::string& pageName) = 0;
  virtual void popPage() = 0;
  virtual void popToPage(const std::string& pageName) = 0;
  // Optional: none when the host has no web pages; true when the host showed
  // the page itself, false when the system should open the URL instead.
  virtual std::optional<bool> pushWebPageWithURLString(const std::string& url) {
    (void)url;
    return std::nullopt;
  }
};

// The base of every markup action: it knows its host (shared, set from any thread).
class RTAction : public Action {
 public:
  std::shared_ptr<PageHost> appdelegate() const;
  void setAppdelegate(std::shared_ptr<PageHost> host);
  // The base does nothing.
  virtual void doAction() {}
  void perform() override { doAction(); }
  // doAction on each element in order; nothing for none.
  static void doActions(const ActionList& actions) { toolkit::doActions(actions); }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<PageHost> appdelegate_;
};

// 1: a web page for the host (the system opens it when the host does not);
// 2: a URL for the system; other types do nothing.
class RTActionLoad : public RTAction {
 public:
  uint8_t resourceType = 0;
  uint8_t eventType = 0;
  std::string resource;
  std::string loadingText;
  void addResource(std::string url) {
    resource = std::move(url);
    resourceType = 1;
  }
  void doAction() override;
};

class RTActionLoadPage : public RTAction {
 public:
  uint8_t eventType = 0;
  std::string page;
  std::string loadingText;
  void doAction() override;
};

// 1: back by one page; 2: back to `toPage`; other types do nothing.
class RTActionPopPage : public RTAction {
 public:
  uint8_t actionType = 0;
  std::string toPage;
  void doAction() override;
};

// One choice of an alert or sheet: 4 the cancel choice, 2 the destructive
// one (sheets only), anything else an ordinary choice.
class RTTrigger {
 public:
  uint8_t type = 0;
  std::string label;
  ActionList actions;
};

// 3: an alert view; any other type: an action sheet in the view. A tap on
// button i runs the actions of trigger i. Make with std::make_shared (it is
// the alert's or sheet's delegate).
class RTActionDisplayAlert : public RTAction,
                             public ui::AlertViewDelegate,
                             public ui::ActionSheetDelegate,
                             public std::enable_shared_from_this<RTActionDisplayAlert> {
 public:
  uint8_t severity = 0;
  uint8_t actionType = 0;
  std::string text;
  std::vector<std::shared_ptr<RTTrigger>> triggers;
  std::weak_ptr<RichTextView> view;

  void doAction() override;
  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;
  void clickedButtonAtIndex(ui::ActionSheet& sheet, int index) override;

 private:
  void runTrigger(int index);
};

}  // namespace toolkit
