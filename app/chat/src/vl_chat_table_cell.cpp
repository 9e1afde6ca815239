#include "chat/vl_chat_table_cell.h"

#include <cmath>

#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "model/vl_instant_message_document.h"
#include "ui/animation.h"
#include "ui/text_measurer.h"
#include "widgets/colors.h"
#include "widgets/date_texts.h"

namespace chat {

namespace {

// The age badge's font; a long age ("< 1 Minute") shrinks no further than
// the minimum before it is cut at the tail.
constexpr double kDateFontSize = 13;
constexpr double kDateMinimumFontSize = 10;
// The badge: at least this wide, its text clear of the rounded ends by the
// padding, and off the row's right edge by the margin.
constexpr double kDateWidth = 78;
constexpr double kDatePadding = 7;
constexpr double kDateMargin = 6;

std::string formatChatCellText(const char* format, const std::string& value) {
  std::string text = fnd::localized(format);
  const auto at = text.find("%@");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

std::shared_ptr<VLChatTableCell> VLChatTableCell::create(const ui::Rect& frame, const std::string& reuseIdentifier) {
  auto cell = std::make_shared<VLChatTableCell>(reuseIdentifier);
  cell->setFrame({frame.x(), frame.y(), frame.width(), frame.height()});
  return cell;
}

VLChatTableCell::VLChatTableCell(const std::string& reuseIdentifier)
    : ui::TableViewCell(ui::CellStyle::Subtitle, reuseIdentifier) {
  setAutoresizesSubviews(true);
  setAutoresizingMask(ui::kFlexibleWidth);
  contentView()->setAutoresizesSubviews(true);
  dateView_ = ui::Label::create();
  dateView_->setFont(ui::Font::boldSystem(kDateFontSize));
  dateView_->setAdjustsFontSizeToFitWidth(true);
  dateView_->setMinimumFontSize(kDateMinimumFontSize);
  dateView_->setTextColor(widgets::Colors::attentionBlueTextColor());
  dateView_->setTextAlignment(ui::TextAlign::Center);
  dateView_->setHighlightedTextColor(ui::Color::whiteColor());
  setAccessoryView(dateView_);
  opiImageView_ = ui::ImageView::create(ui::Image());
  contentView()->addSubview(opiImageView_);
  detailTextLabel()->setNumberOfLines(2);
}

VLChatTableCell::~VLChatTableCell() = default;

void VLChatTableCell::setTitle(const std::string& title) {
  textLabel()->setText(title);
  setAccessibilityLabel(formatChatCellText("Conversation with %@", title));
}

void VLChatTableCell::setMessage(const std::string& message) {
  detailTextLabel()->setText(message);
  setAccessibilityValue(formatChatCellText(hasUnreadMessages_ ? "Latest unread message: %@" : "Latest message: %@",
                                           message));
}

void VLChatTableCell::setDate(double date) {
  date_ = date;
  dateView_->setText(widgets::localizedTimeIntervalStringSinceDate(fnd::Clock::secondsSince2001(), date));
  // The badge's width follows its text.
  setNeedsLayout();
}

void VLChatTableCell::setDisplayImage(const ui::Image& image) { imageView()->setImage(image); setNeedsLayout(); }

void VLChatTableCell::setAvailabilityIcon(const ui::Image& image) { opiImageView_->setImage(image); }

ui::Image VLChatTableCell::availabilityIcon() const { return opiImageView_->image(); }

void VLChatTableCell::setHasUnreadMessages(bool unread) {
  hasUnreadMessages_ = unread;
  dateView_->layer().cornerRadius = unread ? 10 : 0;
  dateView_->setBackgroundColor(unread ? widgets::Colors::attentionBlueTextColor() : ui::Color::clear());
  dateView_->setHighlighted(unread);
  textLabel()->setTextColor(unread ? widgets::Colors::attentionBlueTextColor() : ui::Color::black());
  if (unread) setAccessibilityValue(formatChatCellText("Latest unread message: %@", detailTextLabel()->text()));
  setNeedsDisplay();
}

void VLChatTableCell::followChat(const model::VLChatPtr& chat) {
  unreadObserver_.reset();
  if (!chat) return;
  auto& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<VLChatTableCell> weak = std::static_pointer_cast<VLChatTableCell>(shared_from_this());
  unreadObserver_ = fnd::ObserverHandle(center, center.addObserver(model::kVLChatDidUpdateUnreadMessageCountNotification,
                                                                   chat.get(), [weak](const fnd::Notification& n) {
                                                                     if (auto cell = weak.lock()) cell->didUpdateUnreadMessageCount(n);
                                                                   }));
}

void VLChatTableCell::showLastItem(const model::VLInstantMessagePtr& item) {
  lastItemObserver_.reset();
  setMessage(!item ? std::string() : item->isBuzz() ? fnd::localized("BUZZ!!!") : item->text());
  auto document = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(item);
  if (!document) return;
  auto& center = fnd::NotificationCenter::defaultCenter();
  std::weak_ptr<VLChatTableCell> weak = std::static_pointer_cast<VLChatTableCell>(shared_from_this());
  std::weak_ptr<model::VLInstantMessageDocument> followed = document;
  lastItemObserver_ = fnd::ObserverHandle(
      center, center.addObserver(model::kVLInstantMessageDocumentStatusChangedNotification, document.get(),
                                 [weak, followed](const fnd::Notification&) {
                                   auto cell = weak.lock();
                                   auto shown = followed.lock();
                                   if (cell && shown && cell->message() != shown->text()) cell->setMessage(shown->text());
                                 }));
}

void VLChatTableCell::didUpdateUnreadMessageCount(const fnd::Notification& note) {
  auto chat = std::dynamic_pointer_cast<model::VLChat>(note.object);
  if (chat) setHasUnreadMessages(chat->numberOfUnreadMessages() != 0);
}

void VLChatTableCell::layoutSubviews() {
  ui::TableViewCell::layoutSubviews();
  // A display picture larger than the bundled ones (48 points) is shown at
  // that size, so every row keeps the same columns.
  ui::Rect image = imageView()->frame();
  if (image.width() > kPictureSide || image.height() > kPictureSide) {
    image = {image.x(), std::floor((bounds().height() - kPictureSide) / 2), kPictureSide, kPictureSide};
    imageView()->setContentMode(ui::ContentMode::ScaleAspectFill);
    imageView()->setClipsToBounds(true);
    imageView()->setFrame(image);
  }
  const ui::Rect icon{image.maxX() + 3, image.height() / 2 - 8.5, 15, 17};
  opiImageView_->setFrame(icon);
  ui::Rect title = textLabel()->frame();
  ui::Rect detail = detailTextLabel()->frame();
  const double x = icon.maxX() + 5;
  const double w = bounds().width();
  const double h = bounds().height();
  const double textWidth =
      ui::TextMeasurer::shared().width(dateView_->text(), ui::Font::boldSystem(kDateFontSize));
  const double dateWidth = std::max(kDateWidth, std::ceil(textWidth) + 2 * kDatePadding);
  ui::Rect dateFrame{w - kDateMargin - dateWidth, std::floor((h - 40) / 2), dateWidth, 20};
  // The labels give up what the icon takes; the name beside the age ends
  // where the badge begins, and the message below the badge where the badge
  // ends. (The cell's own layout narrowed the content by the badge, which it
  // takes for an accessory at the row's end.)
  const double contentX = contentView()->frame().x();
  textLabel()->setFrame({x, title.y(), std::max(0.0, dateFrame.x() - contentX - x), title.height()});
  detailTextLabel()->setFrame({x, detail.y(), std::max(0.0, dateFrame.maxX() - contentX - x), detail.height()});
  // The accessory view lives in the cell, not the content view.
  dateView_->setFrame(dateFrame);
}

// ---------------------------------------------------------------- table

std::shared_ptr<VFAnimatingTableView> VFAnimatingTableView::create(const ui::Rect& frame) {
  return std::make_shared<VFAnimatingTableView>(frame);
}

VFAnimatingTableView::VFAnimatingTableView(const ui::Rect& frame) : ui::TableView(frame, ui::TableViewStyle::Plain) {}

void VFAnimatingTableView::insertCellsAtIndex(const std::vector<std::shared_ptr<ui::TableViewCell>>& cells, int) {
  if (cells.empty()) return;
  double total = 0;
  for (const auto& cell : cells) total += cell->frame().height();
  setContentSize({contentSize().width, contentSize().height + total});
  if (numberOfSections() > 0 && numberOfRows(0) > 0) {
    ui::Animation::animate(0.3, [&] {
      for (int row = 0; row < numberOfRows(0); ++row) {
        if (auto cell = cellForRow({0, row})) {
          ui::Rect f = cell->frame();
          cell->setFrame({f.x(), f.y() + total, f.width(), f.height()});
        }
      }
    });
  }
  ui::Animation::animate(0.3, [&] {
    double y = 0;
    for (const auto& cell : cells) {
      ui::Rect f = cell->frame();
      cell->setFrame({f.x(), y, f.width(), f.height()});
      cell->setHidden(false);
      y += f.height();
    }
  });
}

void VFAnimatingTableView::moveCellFromIndexToIndex(int from, int to) {
  if (from == to) return;
  auto moved = cellForRow({0, from});
  const double rowHeight = moved ? moved->frame().height() : rectForRow({0, from}).height();
  const int step = from > to ? 1 : -1;
  ui::Animation::animate(0.3, [&] {
    double passed = 0;
    for (int row = to; row != from; row += step) {
      const double height = rectForRow({0, row}).height();
      passed += height;
      if (auto cell = cellForRow({0, row})) {
        ui::Rect f = cell->frame();
        cell->setFrame({f.x(), f.y() + step * rowHeight, f.width(), f.height()});
      }
    }
    if (moved) {
      ui::Rect f = moved->frame();
      moved->setFrame({f.x(), f.y() - step * passed, f.width(), f.height()});
    }
  });
}

}  // namespace chat
