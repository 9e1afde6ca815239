// The footer under the settings table: Sign Out, the red Reset button and
// the notice about what resetting removes. Signing out follows the per-user
// preference (0 here, 1 everywhere, 2 ask when more than one endpoint is
// signed in: sheet 101); resetting asks first (sheet 102). While a sheet is
// up on the tablet the settings popover refuses outside taps. Main thread.
#pragma once

#include <memory>

#include "settings/vl_settings_seams.h"
#include "ui/action_sheet.h"
#include "ui/activity_indicator.h"
#include "ui/popover_controller.h"
#include "ui/view.h"

namespace settings {

inline constexpr int kSignOutSheetTag = 101;
inline constexpr int kResetSheetTag = 102;

class VLSettingsTabFooterView : public ui::View, public ui::ActionSheetDelegate {
 public:
  static constexpr double kWidth = 320;
  static constexpr double kHeight = 250;

  static std::shared_ptr<VLSettingsTabFooterView> init(VLSettingsSeams seams);
  explicit VLSettingsTabFooterView(VLSettingsSeams seams);

  void performSignOut();
  // Mode 0 this endpoint, 2 every endpoint.
  void performSignOutWithMode(int mode);
  void performReset();
  void clickedButtonAtIndex(ui::ActionSheet& sheet, int index) override;

  const std::shared_ptr<ui::ActivityIndicator>& resetActivityIndicator() const { return resetActivityIndicator_; }
  // The sheet now shown, or null.
  std::shared_ptr<ui::ActionSheet> sheet() const { return sheet_.lock(); }
  // Whether the settings popover may close on an outside tap.
  static bool popoverMayDismiss();
  std::string className() const override { return "VLSettingsTabFooterView"; }

 private:
  void build();
  void showSheet(const std::shared_ptr<ui::ActionSheet>& sheet);
  void setShouldDismissPopover(bool may);
  void startProgressIndicatorInView(ui::View& view);
  void stopProgressIndicator();
  void disableButtonsInActionSheet(ui::ActionSheet& sheet);

  VLSettingsSeams seams_;
  std::shared_ptr<ui::ActivityIndicator> resetActivityIndicator_;
  std::weak_ptr<ui::ActionSheet> sheet_;
};

}  // namespace settings
