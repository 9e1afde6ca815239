// The form for one typed value: a single text field in a grouped box, Save
// and Cancel, reporting to its delegate (an SMS number, a custom value).
// Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "fnd/notification.h"
#include "ui/text_field.h"
#include "ui/view.h"
#include "ui/view_controller.h"

namespace widgets {

class VLStringFormViewController;

class VLStringFormViewControllerDelegate {
 public:
  virtual ~VLStringFormViewControllerDelegate() = default;
  // Save was pressed; taking the form away is the delegate's task.
  virtual void stringFormSaveValue(VLStringFormViewController& form, const std::string& value) = 0;
  virtual void stringFormCancelWithAnimation(VLStringFormViewController& form, bool animated) = 0;
};

// The form's ground: the box around the field, 64 from the top (32 in landscape).
class VLStringFormBackgroundView : public ui::View {
 public:
  static std::shared_ptr<VLStringFormBackgroundView> create(const ui::Rect& frame);
  explicit VLStringFormBackgroundView(const ui::Rect& frame) : ui::View(frame) {}

  const std::shared_ptr<ui::TextField>& textField() const { return textField_; }
  void setTextField(std::shared_ptr<ui::TextField> field) { textField_ = std::move(field); }
  static double fieldOffset();

  void layoutSubviews() override;
  std::string className() const override { return "VLStringFormBackgroundView"; }
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;

 private:
  std::shared_ptr<ui::TextField> textField_;
};

class VLStringFormViewController : public ui::ViewController {
 public:
  static std::shared_ptr<VLStringFormViewController> initWithTitleDelegate(std::string title,
                                                                           VLStringFormViewControllerDelegate* delegate);
  VLStringFormViewController() = default;

  VLStringFormViewControllerDelegate* delegate() const { return delegate_; }
  void setDelegate(VLStringFormViewControllerDelegate* delegate) { delegate_ = delegate; }
  void setInitialValue(std::string value) { initialValue_ = std::move(value); }
  void setPlaceholder(std::string placeholder) { placeholder_ = std::move(placeholder); }
  bool isPhoneNumber() const { return phoneNumber_; }
  void setPhoneNumber(bool on) { phoneNumber_ = on; }
  void setAllowsEmptyValue(bool on) { allowsEmptyValue_ = on; }
  const std::shared_ptr<ui::TextField>& textField() const { return textField_; }

  void performSave();
  void performCancel();
  // Save is on only while the field holds something (unless empty is allowed).
  void validateButtons();

  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;

 private:
  VLStringFormViewControllerDelegate* delegate_ = nullptr;
  std::optional<std::string> initialValue_;
  std::optional<std::string> placeholder_;
  bool phoneNumber_ = false;
  bool allowsEmptyValue_ = false;
  std::shared_ptr<ui::TextField> textField_;
  fnd::ObserverHandle fieldObserver_;
};

}  // namespace widgets
