// VLSettingsViewController: a base for settings forms built in code. A
// subclass's loadView() calls the add operations in order, top to bottom,
// then completeLoadView(); runs of text fields and switches are drawn inside
// rounded group boxes by VLSettingsContainerView. While a text field is
// edited the form shortens itself above the keyboard and scrolls the field
// into view; return moves to the next field. Main thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fnd/notification.h"
#include "ui/button.h"
#include "ui/control.h"
#include "ui/label.h"
#include "ui/scroll_view.h"
#include "ui/switch.h"
#include "ui/table_view.h"
#include "ui/text_field.h"
#include "ui/view_controller.h"

namespace widgets {

// The view behind a form: the window background with one rounded box per group.
class VLSettingsContainerView : public ui::View {
 public:
  struct Container {
    double position = 0;  // top edge
    int rows = 0;         // 44-point rows
  };
  using ui::View::View;

  const std::vector<Container>& containers() const { return containers_; }
  void setContainers(std::vector<Container> containers);
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;

 private:
  std::vector<Container> containers_;
};

// A table view with two stored margins and no behaviour of its own.
class VLMarginTableView : public ui::TableView {
 public:
  using ui::TableView::TableView;
  double leftMargin = 0;
  double rightMargin = 0;
};

class VLSettingsViewController : public ui::ViewController, public ui::TextFieldDelegate {
 public:
  static constexpr double kRowHeight = 44;
  static constexpr double kButtonHeight = 42;
  static constexpr double kButtonInset = 9;
  static constexpr double kLabelLeft = 19;
  static constexpr double kMargin = 10;
  static constexpr double kSmallSeparator = 10;
  static constexpr double kSeparator = 20;
  static constexpr int kButtonLeftCap = 13;

  enum class ItemKind { GroupLabel, Label, LongText, TextField, Switch, Button, Separator, SeparatorSmall };
  struct Item {
    ItemKind kind;
    std::shared_ptr<ui::View> view;  // none for separators
  };

  ~VLSettingsViewController() override;

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

  // ---- building the form ----
  std::shared_ptr<ui::Label> addGroupLabel(const std::string& text);
  std::shared_ptr<ui::Label> addLoginGroupLabel(const std::string& text);
  std::shared_ptr<ui::Label> addLoginLabel(const std::string& text);
  std::shared_ptr<ui::Label> addLongText(const std::string& text, int maxLineCount);
  std::shared_ptr<ui::TextField> addTextField(const std::string& identifier, const std::string& label,
                                              const std::string& placeholder);
  std::shared_ptr<ui::Switch> addSwitch(const std::string& identifier, const std::string& label);
  // The slider row is not offered: answers null (after the first-item margin).
  std::shared_ptr<ui::View> addSlider(const std::string& identifier, const std::string& label);
  std::shared_ptr<ui::Button> addButton(const std::string& title, std::weak_ptr<void> target, ui::Control::Action action);
  std::shared_ptr<ui::Button> addSignInButton(const std::string& title, std::weak_ptr<void> target,
                                              ui::Control::Action action);
  void addSeparator(bool small);
  void addContentSize(double amount);
  void completeLoadView();
  // The text field or switch added under the identifier, or null.
  std::shared_ptr<ui::View> itemForIdentifier(const std::string& identifier) const;

  const std::vector<Item>& itemsArray() const { return items_; }
  const std::shared_ptr<VLSettingsContainerView>& containerView() const { return containerView_; }
  std::shared_ptr<ui::ScrollView> scrollView() const;
  double contentHeight() const;

  // ---- keyboard ----
  void keyboardDidShow(const fnd::Notification& notification);
  void keyboardWillHide(const fnd::Notification& notification);
  void setMovedUpAmount(double amount);
  double movedUpAmount() const { return movedUpAmount_; }
  bool pendingTextFieldBeginEdit() const { return pendingTextFieldBeginEdit_; }

  bool textFieldShouldBeginEditing(ui::TextField& field) override;
  void textFieldDidBeginEditing(ui::TextField& field) override;
  bool textFieldShouldReturn(ui::TextField& field) override;

 private:
  void incrementVerticalContentSize(double amount);
  void addTopMarginIfEmpty();
  std::shared_ptr<ui::Button> addStyledButton(const std::string& title, std::weak_ptr<void> target,
                                              ui::Control::Action action, const char* normal,
                                              const char* highlighted);
  std::shared_ptr<ui::Label> makeGroupLabel(const std::string& text);
  double width() const;

  std::shared_ptr<ui::ScrollView> scroll_;
  std::shared_ptr<VLSettingsContainerView> containerView_;
  std::vector<Item> items_;
  std::map<std::string, std::shared_ptr<ui::View>> itemsDictionary_;
  double movedUpAmount_ = 0;
  bool pendingTextFieldBeginEdit_ = false;
  ui::TextField* editingField_ = nullptr;
  fnd::ObserverHandle didShowObserver_;
  fnd::ObserverHandle willHideObserver_;
};

}  // namespace widgets
