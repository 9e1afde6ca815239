// One row of the conversation list: the other party's picture with a small
// availability icon, the name as title, the last message on up to two lines
// and at the right the age of the last message, which turns into a blue
// badge while the conversation holds unread messages. Also the list's table
// class, which can move rows with an animation. Main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fnd/notification.h"
#include "model/vl_chat.h"
#include "ui/image_view.h"
#include "ui/label.h"
#include "ui/table_view.h"
#include "ui/table_view_cell.h"

namespace chat {

class VLChatTableCell : public ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "VLChatTableCell";
  static constexpr double kPictureSide = 48;
  static std::shared_ptr<VLChatTableCell> create(const ui::Rect& frame, const std::string& reuseIdentifier);
  explicit VLChatTableCell(const std::string& reuseIdentifier);
  ~VLChatTableCell() override;

  void setTitle(const std::string& title);
  std::string title() const { return textLabel()->text(); }
  void setMessage(const std::string& message);
  std::string message() const { return detailTextLabel()->text(); }
  // Keeps the date (seconds since 2001) and shows its age against now.
  void setDate(double date);
  double date() const { return date_; }
  void setDisplayImage(const ui::Image& image);
  void setAvailabilityIcon(const ui::Image& image);
  ui::Image availabilityIcon() const;

  bool hasUnreadMessages() const { return hasUnreadMessages_; }
  void setHasUnreadMessages(bool unread);
  // Follows the unread count of this one conversation (none: stops).
  void followChat(const model::VLChatPtr& chat);
  // Shows the item's text and, for a file transfer, follows its state, so
  // the row reads the last item as it is now (none: an empty message).
  void showLastItem(const model::VLInstantMessagePtr& item);
  void didUpdateUnreadMessageCount(const fnd::Notification& note);

  const std::shared_ptr<ui::Label>& dateView() const { return dateView_; }
  const std::shared_ptr<ui::ImageView>& opiImageView() const { return opiImageView_; }

  void layoutSubviews() override;

 private:
  std::shared_ptr<ui::Label> dateView_;
  std::shared_ptr<ui::ImageView> opiImageView_;
  double date_ = 0;
  bool hasUnreadMessages_ = false;
  fnd::ObserverHandle unreadObserver_;
  fnd::ObserverHandle lastItemObserver_;
};

// The conversation list's table: a plain table that can also slide rows in
// at the top and move a row with an animation.
class VFAnimatingTableView : public ui::TableView {
 public:
  static std::shared_ptr<VFAnimatingTableView> create(const ui::Rect& frame);
  explicit VFAnimatingTableView(const ui::Rect& frame);

  // Stacks the cells from the top and moves the existing rows down by their
  // total height; the index does not change the placement.
  void insertCellsAtIndex(const std::vector<std::shared_ptr<ui::TableViewCell>>& cells, int index);
  void removeCellAtIndex(int index) { (void)index; }
  void moveCellWithIndexToTop(int index) { moveCellFromIndexToIndex(index, 0); }
  void moveCellFromIndexToIndex(int from, int to);
};

}  // namespace chat
