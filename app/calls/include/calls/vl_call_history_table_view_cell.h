// One Recents row: the party's picture, its name (with the number of calls
// when more than one; red for missed calls), the newest call's date and
// time, and an image of the call type. Main thread.
#pragma once

#include <memory>
#include <string>

#include "calls/vl_call_history_controller.h"
#include "ui/image_view.h"
#include "ui/label.h"
#include "ui/table_view_cell.h"

namespace calls {

inline constexpr const char* kVLCallHistoryTableViewCellIdentifier = "VLCallHistoryTableViewCell";
// The smallest size the time label's 11-point font shrinks to.
inline constexpr double kTimeLabelMinimumFontSize = 8;

class VLCallHistoryTableViewCell : public ui::TableViewCell {
 public:
  static std::shared_ptr<VLCallHistoryTableViewCell> create(
      const std::string& reuseIdentifier = kVLCallHistoryTableViewCellIdentifier);
  explicit VLCallHistoryTableViewCell(const std::string& reuseIdentifier);

  const VLCallHistoryRecordPtr& record() const { return record_; }
  // Fills the name, its colour, the time and the call-type image.
  void setRecord(VLCallHistoryRecordPtr record);

  // The image of the row's first call's type.
  ui::Image imageForCallType() const;
  // The newest call's date as the short date and short time.
  std::string formattedCallTime() const;

  const std::shared_ptr<ui::ImageView>& displayImage() const { return displayImage_; }
  const std::shared_ptr<ui::ImageView>& callTypeImage() const { return callTypeImage_; }
  const std::shared_ptr<ui::Label>& identityLabel() const { return identityLabel_; }
  const std::shared_ptr<ui::Label>& timeLabel() const { return timeLabel_; }
  std::string className() const override { return "VLCallHistoryTableViewCell"; }

 private:
  VLCallHistoryRecordPtr record_;
  std::shared_ptr<ui::ImageView> displayImage_;
  std::shared_ptr<ui::ImageView> callTypeImage_;
  std::shared_ptr<ui::Label> identityLabel_;
  std::shared_ptr<ui::Label> timeLabel_;
};

}  // namespace calls
