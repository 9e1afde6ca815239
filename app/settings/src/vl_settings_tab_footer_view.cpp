/*
 * Draws the sign-out and reset buttons below the settings table and carries out both actions. A
 * tap leads either straight to the action or to an action sheet, whose answer comes back through
 * clickedButtonAtIndex and is told apart by the sheet's tag. On the tablet a process-wide flag
 * keeps the settings popover from being dismissed while a sheet is up, so every path out of a
 * sheet has to raise it again. The work itself goes through the seams, each tested before it is
 * called.
 */
#include "settings/vl_settings_tab_footer_view.h"

#include "base/app_preferences.h"
#include "base/application_delegate.h"
#include "fnd/bundle.h"
#include "fnd/user_defaults.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/window.h"
#include "widgets/colors.h"
#include "widgets/device_additions.h"
#include "widgets/panic_button.h"

namespace settings {

namespace {

// Shared by all footers and readable without one, since popoverMayDismiss takes it from here. It
// starts as true because no sheet is open.
bool& settingsPopoverMayDismiss() {
  static bool may = true;
  return may;
}

}  // namespace

// Building is a separate step because shared_from_this, which build relies on, does not work until
// make_shared has finished the constructor. Create footers through this function, or they stay
// empty.
std::shared_ptr<VLSettingsTabFooterView> VLSettingsTabFooterView::init(VLSettingsSeams seams) {
  auto footer = std::make_shared<VLSettingsTabFooterView>(std::move(seams));
  footer->build();
  return footer;
}

VLSettingsTabFooterView::VLSettingsTabFooterView(VLSettingsSeams seams)
    : ui::View(ui::Rect(0, 0, kWidth, kHeight)), seams_(std::move(seams)) {
  setAutoresizingMask(ui::kFlexibleWidth);
  setBackgroundColor(ui::Color::clear());
}

void VLSettingsTabFooterView::build() {
  // The button handlers hold the footer weakly. The footer owns its buttons through the view tree,
  // so a strong capture would form a cycle and neither would be freed.
  std::weak_ptr<VLSettingsTabFooterView> weak = std::static_pointer_cast<VLSettingsTabFooterView>(shared_from_this());
  auto signOut = ui::Button::buttonWithType(ui::ButtonType::Custom);
  signOut->setFrame(ui::Rect(9, 30, 302, 43));
  signOut->setTitle(fnd::localized("Sign Out"));
  signOut->setTitleFont(ui::Font::boldSystem(17));
  signOut->setTitleColor(ui::Color::rgb(0.2, 0.2, 0.2));
  signOut->setBackgroundImage(ui::Image::named("button_gray_light.png").stretchable(13, 0), ui::kStateNormal);
  signOut->setBackgroundImage(ui::Image::named("button_gray_dark.png").stretchable(13, 0), ui::kStateHighlighted);
  signOut->addTarget(weak_from_this(),
                     [weak](ui::Control&, const ui::Event*) {
                       if (auto self = weak.lock()) self->performSignOut();
                     },
                     ui::kTouchUpInside);
  auto reset = widgets::PanicButton::create(ui::Rect(9, 100, 302, 43));
  reset->setTitle(fnd::localized("Reset Korvi! Zevavorad"));
  reset->addTarget(weak_from_this(),
                   [weak](ui::Control&, const ui::Event*) {
                     if (auto self = weak.lock()) self->performReset();
                   },
                   ui::kTouchUpInside);
  auto notice = ui::Label::create(ui::Rect(9, 143, 302, 80));
  notice->setFont(ui::Font::boldSystem(13));
  notice->setNumberOfLines(5);
  notice->setTextColor(widgets::Colors::darkBlueInfoTextColor());
  notice->setTextAlignment(ui::TextAlign::Center);
  notice->setBackgroundColor(ui::Color::clear());
  notice->setText(fnd::localized("Resetting will remove all Korvi! Zevavorad data on your device (contacts and "
                                 "conversations). Your Korvi! Address Book and iPhone Contacts will not be affected."));
  // The list type is spelled out because the three pointers have different types, from which no
  // common element type could be deduced.
  for (const std::shared_ptr<ui::View>& view : std::initializer_list<std::shared_ptr<ui::View>>{signOut, reset, notice}) {
    view->setAutoresizingMask(ui::kFlexibleWidth);
    addSubview(view);
  }
}

bool VLSettingsTabFooterView::popoverMayDismiss() { return settingsPopoverMayDismiss(); }

// On the phone the call changes nothing, so the flag keeps its initial true there.
void VLSettingsTabFooterView::setShouldDismissPopover(bool may) {
  if (widgets::isPad()) settingsPopoverMayDismiss() = may;
}

// Shows the sheet in the popover's content view on the tablet and in the window on the phone,
// falling back to the footer itself when neither can be found. The flag is lowered before the
// sheet appears, so there is no moment when the sheet is up and the popover may still close.
void VLSettingsTabFooterView::showSheet(const std::shared_ptr<ui::ActionSheet>& sheet) {
  sheet->setStyle(ui::ActionSheetStyle::Default);
  sheet_ = sheet;
  if (widgets::isPad()) {
    auto delegate = base::applicationDelegate();
    auto popover = delegate ? delegate->settingsPopoverController() : nullptr;
    setShouldDismissPopover(false);
    std::shared_ptr<ui::View> host = popover && popover->contentViewController() ? popover->contentViewController()->view()
                                                                                 : nullptr;
    sheet->showInView(host ? host : shared_from_this());
    return;
  }
  auto delegate = base::applicationDelegate();
  std::shared_ptr<ui::View> window = delegate ? delegate->window() : nullptr;
  sheet->showInView(window ? window : shared_from_this());
}

// The preference is the row picked in the table's Sign Out Preference list: 0 here, 1 everywhere,
// 2 ask. Asking makes sense only with more than one endpoint, so preference 2 with a single
// endpoint goes on to sign out here.
void VLSettingsTabFooterView::performSignOut() {
  const long preference = base::VLAppPreferences::sharedPreferences()->signoutPreference();
  const long endpoints = seams_.numberOfEndpoints ? seams_.numberOfEndpoints() : 0;
  if (preference == 2 && endpoints > 1) {
    auto sheet = ui::ActionSheet::create(
        fnd::localized("You are signed in to Korvi! Zevavorad in multiple places. Where do you want to sign out?"),
        std::static_pointer_cast<ui::ActionSheetDelegate>(std::static_pointer_cast<VLSettingsTabFooterView>(shared_from_this())),
        fnd::localized("Cancel"), std::nullopt, {fnd::localized("Sign out here"), fnd::localized("Sign out everywhere")});
    sheet->setTag(kSignOutSheetTag);
    showSheet(sheet);
    return;
  }
  // Preference 1 becomes mode 2, everywhere; 0 and 2 both become mode 0, this endpoint only.
  performSignOutWithMode(preference == 1 ? 2 : 0);
}

// Mode 2 signs out everywhere and any other value signs out here. The sign-out call comes first
// and the credentials are dropped after it, in both modes.
void VLSettingsTabFooterView::performSignOutWithMode(int mode) {
  if (auto delegate = base::applicationDelegate())
    if (auto popover = delegate->settingsPopoverController()) popover->dismiss(true);
  if (mode == 2) {
    if (seams_.signoutFromAllEndpoints) seams_.signoutFromAllEndpoints();
  } else if (seams_.signoutFromCurrentEndpoint) {
    seams_.signoutFromCurrentEndpoint();
  }
  if (seams_.disposeCredentials) seams_.disposeCredentials();
  fnd::UserDefaults::standard().set("fullPresenceState", fnd::Value(0));
}

void VLSettingsTabFooterView::performReset() {
  auto sheet = ui::ActionSheet::create(
      fnd::localized("Erase all Korvi! Zevavorad data?"),
      std::static_pointer_cast<ui::ActionSheetDelegate>(std::static_pointer_cast<VLSettingsTabFooterView>(shared_from_this())),
      fnd::localized("Cancel"), fnd::localized("Reset Korvi! Zevavorad"));
  sheet->setTag(kResetSheetTag);
  showSheet(sheet);
}

// Sign-out answers are matched by title, so these strings must stay the same as those
// performSignOut passes to the sheet. Cancel matches neither and only raises the popover flag. The
// flag goes up before performSignOutWithMode, which dismisses the popover.
void VLSettingsTabFooterView::clickedButtonAtIndex(ui::ActionSheet& sheet, int index) {
  if (sheet.tag() == kSignOutSheetTag) {
    setShouldDismissPopover(true);
    const std::string title = sheet.buttonTitleAtIndex(index);
    if (title == fnd::localized("Sign out here")) performSignOutWithMode(0);
    if (title == fnd::localized("Sign out everywhere")) performSignOutWithMode(2);
    return;
  }
  if (sheet.tag() != kResetSheetTag) return;
  // Index 0 is taken as the reset button of the sheet made in performReset. The buttons are
  // disabled first so that a second tap cannot start another reset, and the spinner stays until
  // the reset call returns.
  if (index == 0) {
    disableButtonsInActionSheet(sheet);
    startProgressIndicatorInView(sheet);
    if (seams_.resetAllDataAndSettings) seams_.resetAllDataAndSettings();
    stopProgressIndicator();
  }
  setShouldDismissPopover(true);
  // The popover is dismissed only after the flag is true again, and only after a reset; cancelling
  // leaves the settings open.
  if (index == 0 && widgets::isPad())
    if (auto delegate = base::applicationDelegate())
      if (auto popover = delegate->settingsPopoverController()) popover->dismiss(true);
}

void VLSettingsTabFooterView::disableButtonsInActionSheet(ui::ActionSheet& sheet) {
  for (int i = 0; i < sheet.numberOfButtons(); ++i) sheet.setButtonEnabled(i, false);
}

void VLSettingsTabFooterView::startProgressIndicatorInView(ui::View& view) {
  auto indicator = ui::ActivityIndicator::create(ui::ActivityIndicatorStyle::White);
  indicator->setHidesWhenStopped(true);
  const ui::Rect b = view.bounds();
  // Centres a 50 by 50 spinner and then lifts it by 200. In a view 320 wide and 500 high it lands
  // at x 135 and y 25.
  indicator->setFrame(ui::Rect((b.width() - 50) / 2, (b.height() - 50) / 2 - 200, 50, 50));
  view.addSubview(indicator);
  resetActivityIndicator_ = indicator;
  indicator->startAnimating();
}

void VLSettingsTabFooterView::stopProgressIndicator() {
  // Makes a call without a running spinner harmless.
  if (!resetActivityIndicator_) return;
  resetActivityIndicator_->stopAnimating();
  resetActivityIndicator_->removeFromSuperview();
  resetActivityIndicator_.reset();
}

}  // namespace settings
