// Action sheet: a column of choices that slides up from the bottom (or, on
// the tablet when shown from a rectangle or bar item, shows in a popover
// without its cancel button, where a tap outside counts as cancel). Button
// indexes are the platform's: given at creation, the destructive button is
// 0, the other buttons follow and the cancel button is last; buttons added
// one by one take the next index, with the cancel and destructive indexes
// set by the caller. Buttons can be disabled. A shown sheet keeps itself
// alive until dismissed. Main thread; made with create().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/bar_button_item.h"
#include "ui/view.h"

namespace ui {

class ActionSheet;
class PopoverController;
namespace detail { class ButtonPanel; }

class ActionSheetDelegate {
 public:
  virtual ~ActionSheetDelegate() = default;
  virtual void clickedButtonAtIndex(ActionSheet& /*sheet*/, int /*index*/) {}
  virtual void willPresentActionSheet(ActionSheet& /*sheet*/) {}
  virtual void didPresentActionSheet(ActionSheet& /*sheet*/) {}
  virtual void willDismissWithButtonIndex(ActionSheet& /*sheet*/, int /*index*/) {}
  virtual void didDismissWithButtonIndex(ActionSheet& /*sheet*/, int /*index*/) {}
};

enum class ActionSheetStyle { Automatic = -1, Default = 0, BlackTranslucent = 1, BlackOpaque = 2 };

class ActionSheet : public View {
 public:
  static std::shared_ptr<ActionSheet> create(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                                             std::optional<std::string> cancelButtonTitle,
                                             std::optional<std::string> destructiveButtonTitle,
                                             std::vector<std::string> otherButtonTitles = {});
  ActionSheet();
  ~ActionSheet() override;

  const std::string& title() const { return title_; }
  void setDelegate(std::weak_ptr<ActionSheetDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<ActionSheetDelegate> delegate() const { return delegate_.lock(); }
  ActionSheetStyle style() const { return style_; }
  void setStyle(ActionSheetStyle s) { style_ = s; }

  int addButtonWithTitle(std::string title);
  int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
  std::string buttonTitleAtIndex(int index) const;
  int indexOfButtonWithTitle(const std::string& title) const;
  int cancelButtonIndex() const { return cancelIndex_; }
  void setCancelButtonIndex(int i) { cancelIndex_ = i; }
  int destructiveButtonIndex() const { return destructiveIndex_; }
  void setDestructiveButtonIndex(int i) { destructiveIndex_ = i; }
  int firstOtherButtonIndex() const;
  // A disabled button shows dimmed and ignores taps.
  void setButtonEnabled(int index, bool enabled);
  bool isButtonEnabled(int index) const;

  void showInView(const std::shared_ptr<View>& view);
  void showFromRect(const Rect& r, const std::shared_ptr<View>& view, bool animated);
  void showFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, bool animated);
  bool isVisible() const { return visible_; }
  // Whether the sheet shows in a popover (tablet), where there is no cancel button.
  bool isInPopover() const { return popover_ != nullptr; }
  void dismissWithClickedButtonIndex(int index, bool animated);
  // A tap on the button: nothing when disabled or out of range; else clicked, then will/did dismiss.
  bool clickButtonAtIndex(int index);
  // A tap outside a sheet in a popover: clicked and dismissed with the cancel index.
  bool tapOutside();
  std::shared_ptr<View> buttonViewAtIndex(int index) const;

  std::string describeContents() const override { return title_; }

  static std::vector<std::shared_ptr<ActionSheet>> visibleSheets();
  static void dismissAllForTesting();

 private:
  struct Button {
    std::string title;
    bool enabled = true;
  };
  void present(const std::shared_ptr<View>& container, bool inPopover);
  void removeFromScreen();
  std::string title_;
  std::weak_ptr<ActionSheetDelegate> delegate_;
  ActionSheetStyle style_ = ActionSheetStyle::Automatic;
  std::vector<Button> buttons_;
  int cancelIndex_ = -1;
  int destructiveIndex_ = -1;
  bool visible_ = false;
  std::shared_ptr<View> shade_;
  std::shared_ptr<detail::ButtonPanel> panel_;
  std::shared_ptr<PopoverController> popover_;
  std::shared_ptr<void> popoverDelegate_;
};

}  // namespace ui
