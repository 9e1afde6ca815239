// The contact list's swipe menu: one row at a time carries it; scrolling,
// leaving the list or pressing one of its buttons takes it away.
#include "contacts/vl_contacts_table_view_controller.h"

namespace contacts {

void VLContactsTableViewController::addGestureRecognizer() {
  // The recognizer doubles as the mark that setup has run, so a second call does nothing. A call
  // before the table exists does nothing either and has to be repeated.
  if (!tableView_ || swipeRecognizer_) return;
  swipeMenu_ = calls::VLSwipeMenuViewController::create();
  auto self = std::static_pointer_cast<VLContactsTableViewController>(shared_from_this());
  swipeMenu_->setDelegate(std::static_pointer_cast<calls::VLSwipeMenuDelegate>(self));
  swipeRecognizer_ = ui::SwipeGestureRecognizer::create(ui::kSwipeRight | ui::kSwipeLeft);
  swipeRecognizer_->addTarget(self, &VLContactsTableViewController::handleSwipe);
  tableView_->addGestureRecognizer(swipeRecognizer_);
}

void VLContactsTableViewController::removeGestureRecognizer() {
  if (swipeRecognizer_ && tableView_) tableView_->removeGestureRecognizer(*swipeRecognizer_);
  swipeRecognizer_.reset();
  // The delegate is cleared before the menu controller is let go, so that one still held elsewhere
  // cannot call back into a list that is going away.
  if (swipeMenu_) swipeMenu_->setDelegate({});
  swipeMenu_.reset();
}

void VLContactsTableViewController::handleSwipe(ui::GestureRecognizer& recognizer) {
  if (recognizer.state() != ui::kGestureRecognized || !tableView_ || !swipeMenu_) return;
  auto ip = tableView_->indexPathForRowAtPoint(recognizer.locationInView(tableView_.get()));
  if (!ip) return;
  auto cell = std::dynamic_pointer_cast<VLContactTableViewCell>(tableView_->cellForRow(*ip));
  // A swipe on the row that already carries the menu leaves it in place, without taking it off and
  // animating it in again.
  if (!cell || (currentSwipeMenuIndexPath_ && *currentSwipeMenuIndexPath_ == *ip)) return;
  // All rows share one menu view, so the old row has to give it up first. This must run while the
  // stored index path still names that old row.
  removeCurrentSwipeMenu();
  swipeMenu_->setIdentity(cell->identity());
  cell->addSwipeMenu(swipeMenu_->swipeMenuView());
  currentSwipeMenuIndexPath_ = *ip;
}

std::shared_ptr<VLContactTableViewCell> VLContactsTableViewController::menuCell() const {
  if (!currentSwipeMenuIndexPath_ || !tableView_) return nullptr;
  return std::dynamic_pointer_cast<VLContactTableViewCell>(tableView_->cellForRow(*currentSwipeMenuIndexPath_));
}

void VLContactsTableViewController::removeCurrentSwipeMenu() {
  if (!currentSwipeMenuIndexPath_ || !swipeMenu_) return;
  if (auto cell = menuCell()) {
    cell->removeSwipeMenu(swipeMenu_->swipeMenuView());
    // The reload fills the row afresh from the group. The path is cleared last because finding the
    // cell and this reload both need it.
    tableView_->reloadRows({*currentSwipeMenuIndexPath_});
    currentSwipeMenuIndexPath_.reset();
  } else {
    // The row scrolled away with the menu on it; the menu leaves with it.
    swipeMenu_->swipeMenuView()->removeFromSuperview();
    currentSwipeMenuIndexPath_.reset();
  }
}

void VLContactsTableViewController::scrollViewWillBeginDragging(ui::ScrollView&) { removeCurrentSwipeMenu(); }

void VLContactsTableViewController::scrollViewDidEndDragging(ui::ScrollView&, bool willDecelerate) {
  // With momentum left the rows keep moving, so the work waits for scrollViewDidEndDecelerating
  // and is done once, at rest.
  if (!willDecelerate) updateVisibleCellsAfterScrollingEnds();
}

void VLContactsTableViewController::scrollViewDidEndDecelerating(ui::ScrollView&) {
  updateVisibleCellsAfterScrollingEnds();
}

void VLContactsTableViewController::pictureButtonPressed() {
  // The chat is opened before the menu is removed, because the removal clears the index path that
  // names the row.
  if (currentSwipeMenuIndexPath_) showChatForIndexPath(*currentSwipeMenuIndexPath_, true);
  removeCurrentSwipeMenu();
}

void VLContactsTableViewController::smsButtonPressed() {
  if (currentSwipeMenuIndexPath_) {
    showChatForIndexPath(*currentSwipeMenuIndexPath_, false);
    // The switch is given no contact: it acts on the chat shown by the line above, so the order
    // matters.
    if (seams_.switchShownChatToSMS) seams_.switchShownChatToSMS();
  }
  removeCurrentSwipeMenu();
}

void VLContactsTableViewController::voiceButtonPressed() {
  auto cell = menuCell();
  // Unlike the chat buttons, a call needs the row's live cell for its raw ID. If the row has no
  // cell or no identity no call is made, but the menu still goes away.
  if (cell && cell->identity() && seams_.makeVoiceCallFor) seams_.makeVoiceCallFor(cell->identity()->rawID());
  removeCurrentSwipeMenu();
}

void VLContactsTableViewController::videoButtonPressed() {
  auto cell = menuCell();
  if (cell && cell->identity() && seams_.makeVideoCallFor) seams_.makeVideoCallFor(cell->identity()->rawID());
  removeCurrentSwipeMenu();
}

}  // namespace contacts
