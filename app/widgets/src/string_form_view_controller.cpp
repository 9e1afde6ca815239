/*
 * Shows a form for one string: a title, Save and Cancel buttons and a single text field on a drawn
 * box. The factory method sets up the controller and its buttons; loadView later makes the field
 * and listens for changes to its text, and each change decides whether Save is enabled. The
 * buttons only report to the delegate, so closing the form is left to it. The background view
 * takes the position of the field and of the box from the same offset, which keeps the two aligned
 * when the device turns.
 */
#include "widgets/string_form_view_controller.h"

#include "fnd/bundle.h"
#include "ui/application.h"
#include "ui/bar_button_item.h"
#include "ui/device.h"
#include "ui/text_input.h"
#include "widgets/colors.h"
#include "widgets/drawing_utilities.h"

namespace widgets {

namespace {

constexpr double kFieldX = 19;
constexpr double kFieldHeight = 44;

}  // namespace

std::shared_ptr<VLStringFormBackgroundView> VLStringFormBackgroundView::create(const ui::Rect& frame) {
  return std::make_shared<VLStringFormBackgroundView>(frame);
}

// Read afresh at each layout and each drawing, so field and box follow the current orientation: 32
// down in landscape, 64 otherwise.
double VLStringFormBackgroundView::fieldOffset() {
  return ui::isLandscape(ui::Application::shared().statusBarOrientation()) ? 32 : 64;
}

void VLStringFormBackgroundView::layoutSubviews() {
  // A layout pass can come before the field has been handed over.
  if (!textField_) return;
  const ui::Rect b = bounds();
  textField_->setFrame({b.x() + kFieldX, fieldOffset(), b.width() - 2 * kFieldX, kFieldHeight});
}

void VLStringFormBackgroundView::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  drawContainerForRect(ctx, bounds(), fieldOffset(), 1);
}

// The delegate is kept as a raw pointer, so it must outlive the form or be cleared first; null is
// allowed.
std::shared_ptr<VLStringFormViewController> VLStringFormViewController::initWithTitleDelegate(
    std::string title, VLStringFormViewControllerDelegate* delegate) {
  auto form = std::make_shared<VLStringFormViewController>();
  form->setTitle(std::move(title));
  form->delegate_ = delegate;
  // The form owns its navigation item, which holds the buttons. A shared pointer in their handlers
  // would close a cycle and keep the form from ever being freed.
  std::weak_ptr<VLStringFormViewController> weak = form;
  auto save = ui::BarButtonItem::withSystemItem(static_cast<int>(ui::SystemItem::Save));
  save->setTarget(weak, [weak](ui::BarButtonItem&) {
    if (auto f = weak.lock()) f->performSave();
  });
  auto cancel = ui::BarButtonItem::withTitle(fnd::Bundle::localized("Cancel"));
  cancel->setTarget(weak, [weak](ui::BarButtonItem&) {
    if (auto f = weak.lock()) f->performCancel();
  });
  form->navigationItem()->setRightBarButtonItem(save);
  form->navigationItem()->setLeftBarButtonItem(cancel);
  return form;
}

void VLStringFormViewController::loadView() {
  auto background = VLStringFormBackgroundView::create(ui::Application::shared().applicationFrame());
  background->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  // The box depends on the size and orientation, so a resize has to redraw it instead of
  // stretching the old picture.
  background->setContentMode(ui::ContentMode::Redraw);
  background->setBackgroundColor(Colors::windowBackgroundColor());
  setView(background);
  // The field is made once. If the view is loaded again, the same field moves to the new
  // background with the text typed so far, and the initial value isn't applied a second time.
  if (!textField_) {
    // The 64 is only a starting position; layoutSubviews sets the real one.
    textField_ = ui::TextField::create({kFieldX, 64, background->frame().width() - 2 * kFieldX, kFieldHeight});
    textField_->setFont(ui::Font::system(16));
    textField_->setTextColor(ui::Color::rgb(0.2, 0.31, 0.52, 1));
    textField_->traits().autocapitalization = ui::Autocapitalization::None;
    textField_->setContentVerticalAlignment(ui::VerticalAlignment::Center);
    if (initialValue_) textField_->setText(*initialValue_);
    if (placeholder_) textField_->setPlaceholder(*placeholder_);
    if (phoneNumber_) {
      textField_->traits().keyboardType = ui::KeyboardType::PhonePad;
      textField_->traits().autocorrection = ui::Autocorrection::No;
    }
  }
  background->addSubview(textField_);
  background->setTextField(textField_);
  std::weak_ptr<VLStringFormViewController> weak =
      std::static_pointer_cast<VLStringFormViewController>(shared_from_this());
  auto& center = fnd::NotificationCenter::defaultCenter();
  // Passing the field as the object limits the notifications to this field, so the field has to
  // exist by now.
  fieldObserver_ = fnd::ObserverHandle(
      center, center.addObserver(ui::kTextFieldTextDidChangeNotification, textField_.get(),
                                 [weak](const fnd::Notification&) {
                                   if (auto f = weak.lock()) f->validateButtons();
                                 }));
  // Checks once without waiting for typing, so a form that opens empty starts with Save disabled.
  validateButtons();
}

void VLStringFormViewController::validateButtons() {
  const auto& save = navigationItem()->rightBarButtonItem();
  // When empty values are allowed, the button is left as it is, which means enabled unless someone
  // else has disabled it.
  if (!save || allowsEmptyValue_) return;
  save->setEnabled(textField_ && !textField_->text().empty());
}

void VLStringFormViewController::performSave() {
  // If the view was never loaded there is no field, and the delegate gets an empty string.
  if (delegate_) delegate_->stringFormSaveValue(*this, textField_ ? textField_->text() : std::string());
}

void VLStringFormViewController::performCancel() {
  if (delegate_) delegate_->stringFormCancelWithAnimation(*this, true);
}

void VLStringFormViewController::viewWillAppear(bool) {
  if (ui::Device::current().isPad()) setContentSizeForViewInPopover({320, 480});
  // A first try, which brings the keyboard up early if the field can already take it;
  // viewDidAppear tries again if not.
  if (textField_) textField_->becomeFirstResponder();
}

void VLStringFormViewController::viewDidAppear(bool) {
  // Before it is in a window the field cannot take the keyboard.
  if (textField_ && !textField_->isFirstResponder()) textField_->becomeFirstResponder();
}

void VLStringFormViewController::viewWillDisappear(bool) {
  // Gives up the keyboard before the form goes, so it doesn't stay up over the next screen.
  if (textField_) textField_->resignFirstResponder();
}

}  // namespace widgets
