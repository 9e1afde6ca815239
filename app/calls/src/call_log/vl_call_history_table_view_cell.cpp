/*
 * Draws one row of the call history: a picture, a name with the number of calls, the time and a
 * mark for the kind of call. The constructor builds the subviews once; setRecord then fills them
 * for each row the cell is used for, storing the record first because formattedCallTime and
 * imageForCallType read it from record_. The picture's content is not set here, so whoever fills
 * the cell does that through displayImage().
 */
#include "calls/vl_call_history_table_view_cell.h"

#include <cstdio>

#include "calls_tab/calls_tab_images.h"
#include "ui/font.h"
#include "widgets/colors.h"
#include "widgets/date_texts.h"

namespace calls {

std::shared_ptr<VLCallHistoryTableViewCell> VLCallHistoryTableViewCell::create(const std::string& reuseIdentifier) {
  return std::make_shared<VLCallHistoryTableViewCell>(reuseIdentifier);
}

VLCallHistoryTableViewCell::VLCallHistoryTableViewCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::CellStyle::Default, reuseIdentifier) {
  displayImage_ = ui::ImageView::create(ui::Rect(0, 0, 48, 48));
  displayImage_->setContentMode(ui::ContentMode::ScaleAspectFit);

  // In these starting frames the text begins at x 56, 8 points past the 48-point picture, and the
  // time ends at 150 (56 + 94), 8 points before the call mark at 158.
  identityLabel_ = ui::Label::create(ui::Rect(56, 2, 228, 22));
  identityLabel_->setFont(ui::Font::boldSystem(18));
  identityLabel_->setTextColor(ui::Color::black());
  identityLabel_->setHighlightedTextColor(ui::Color::whiteColor());
  identityLabel_->setLineBreakMode(ui::LineBreak::MiddleTruncation);
  identityLabel_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleRightMargin);

  timeLabel_ = ui::Label::create(ui::Rect(56, 24, 94, 22));
  timeLabel_->setFont(ui::Font::system(11));
  // A date and time as long as "11/14/23, 10:13 PM" is wider than the label
  // at 11 points: its font shrinks to fit rather than the time being cut.
  timeLabel_->setAdjustsFontSizeToFitWidth(true);
  timeLabel_->setMinimumFontSize(kTimeLabelMinimumFontSize);
  timeLabel_->setTextColor(widgets::Colors::darkBlueInfoTextColor());
  timeLabel_->setHighlightedTextColor(ui::Color::whiteColor());
  timeLabel_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleRightMargin);

  callTypeImage_ = ui::ImageView::create(ui::Rect(158, 24, 21, 21));
  callTypeImage_->setContentMode(ui::ContentMode::ScaleAspectFit);

  for (const std::shared_ptr<ui::View>& view :
       {std::static_pointer_cast<ui::View>(displayImage_), std::static_pointer_cast<ui::View>(identityLabel_),
        std::static_pointer_cast<ui::View>(timeLabel_), std::static_pointer_cast<ui::View>(callTypeImage_)})
    contentView()->addSubview(view);
}

void VLCallHistoryTableViewCell::setRecord(VLCallHistoryRecordPtr record) {
  record_ = std::move(record);
  // A null record is stored as null and the subviews stay as they were.
  if (!record_) return;
  std::string name;
  if (record_->contact) {
    name = record_->contact->displayName();
  } else if (record_->remoteIdentity) {
    name = record_->remoteIdentity->displayID();
  }
  // Two or more grouped calls add their number, so a group of three reads "Name (3)"; a single
  // call adds nothing.
  if (record_->callRecords.size() > 1) {
    char count[32];
    std::snprintf(count, sizeof count, " (%d)", static_cast<int>(record_->callRecords.size()));
    name += count;
  }
  identityLabel_->setText(std::move(name));
  // Black is set again in the other case because a reused cell may still be red from its last row.
  identityLabel_->setTextColor(record_->callRecordType == 1 ? ui::Color::red() : ui::Color::black());
  timeLabel_->setText(formattedCallTime());
  callTypeImage_->setImage(imageForCallType());
}

ui::Image VLCallHistoryTableViewCell::imageForCallType() const {
  if (!record_ || record_->callRecords.empty()) return callsTabImage("swipe_menu_mic.png");
  // The first record of the group decides the mark; the check above keeps front() from being
  // called on an empty group.
  switch (record_->callRecords.front()->callType()) {
    case KMediaCallTypePC2PSTN:
      return callsTabImage("icn_list_phone.png");
    case KMediaCallTypePC2PCVideo:
      return callsTabImage("swipe_menu_camera.png");
    default:
      return callsTabImage("swipe_menu_mic.png");
  }
}

std::string VLCallHistoryTableViewCell::formattedCallTime() const {
  if (!record_) return {};
  return widgets::shortDateAndTimeString(record_->latestRecordDate.secondsSince2001);
}

}  // namespace calls
