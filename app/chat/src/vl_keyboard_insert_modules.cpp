/*
 * Builds the emoticon and media panes of the insertion panel, and the table cell that media rows
 * are drawn with. A pane comes from its create() as a shared module with a table for a view: the
 * emoticon pane gives that table to an image grid, while the media pane serves it directly as data
 * source and delegate. A tap on an emoticon ends in insertText on the keyboard, and a tap on a
 * media row ends in a call on the delegate. The emoticon images reach the grid in viewDidAppear,
 * so that call has to follow create().
 */
#include "chat/vl_keyboard_insert_modules.h"

#include "fnd/bundle.h"
#include "messaging/vl_emoticons_parser.h"
#include "model/vl_urls_parser.h"
#include "ui/graphics_context.h"
#include "ui/media_services.h"

namespace chat {

namespace {

constexpr const char* kURLCellIdentifier = "VLURLInsertionCell";
constexpr const char* kPhotosCellIdentifier = "VLPhotosSelectionCell";
// The comparison is strict: a frame 300 wide gets 5 images a row, one 301 wide gets 6.
constexpr double kModuleWideFrame = 300;  // wider content holds 6 emoticons a row

// The look the links and media tables share.
void styleModuleTable(ui::TableView& table, double rowHeight) {
  table.setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleRightMargin);
  table.setSeparatorColor(ui::Color::white(1, 0.2));
  table.setBackgroundColor(ui::Color::clear());
  table.setRowHeight(rowHeight);
}

template <typename Module>
std::shared_ptr<Module> withTable(std::shared_ptr<Module> module, const ui::Rect& frame, double rowHeight) {
  // The module holds the table as its view, so the table gets weak pointers back; strong ones
  // would keep both alive for good.
  auto table = ui::TableView::create(frame, ui::TableViewStyle::Plain);
  module->setView(table);
  table->setDataSource(std::weak_ptr<ui::TableViewDataSource>(module));
  table->setDelegate(std::weak_ptr<ui::TableViewDelegate>(module));
  styleModuleTable(*table, rowHeight);
  return module;
}

}  // namespace

// ---- cells ----

VLKeyboardInsertModuleTableCell::VLKeyboardInsertModuleTableCell(std::string reuseIdentifier)
    : ui::TableViewCell(ui::CellStyle::Default, std::move(reuseIdentifier)) {
  textLabel()->setFont(ui::Font::boldSystem(16));
  textLabel()->setTextColor(ui::Color::whiteColor());
  textLabel()->setShadowColor(ui::Color::white(0, 0.35));
  textLabel()->setShadowOffset({0, -1});
}

void VLKeyboardInsertModuleTableCell::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  // Clear over the panel's tray: only a chosen row is lit, then the table's
  // separator and a dark line just above it.
  const ui::Rect b = bounds();
  if ((isSelected() || isHighlighted()) && selectionStyle() != ui::CellSelectionStyle::None) {
    ctx.setFillColor(ui::Color::rgb255(4, 116, 234));
    ctx.fillRect(b);
  }
  // A cell outside a table has no separator colour to borrow, so that step is left out.
  if (ui::TableView* table = tableView()) {
    ctx.setFillColor(table->separatorColor());
    ctx.fillRect({b.x(), b.maxY() - 1, b.width(), 1});
  }
  // Stroked last because it overlaps the separator. In a 60-point row the separator fills 59 to
  // 60, and this half-point line, centred on 59, covers 58.75 to 59.25.
  ctx.setStrokeColor(ui::Color::white(0, 0.3));
  ctx.setLineWidth(0.5);
  ctx.beginPath();
  ctx.moveTo({b.x(), b.maxY() - 1});
  ctx.lineTo({b.maxX(), b.maxY() - 1});
  ctx.strokePath();
}

// ---- emoticons ----

std::string VLKeyboardInsertModuleEmoticons::classTitle() { return fnd::Bundle::localized("Emoticons"); }

std::shared_ptr<VLKeyboardInsertModuleEmoticons> VLKeyboardInsertModuleEmoticons::create(const ui::Rect& contentFrame) {
  auto module = std::make_shared<VLKeyboardInsertModuleEmoticons>();
  module->view_ = ui::TableView::create(contentFrame, ui::TableViewStyle::Plain);
  module->grid_ = VLImageGridViewController::create();
  module->grid_->setTableView(module->view_);
  module->grid_->setImagesPerRow(contentFrame.width() > kModuleWideFrame ? 6 : 5);
  module->grid_->setPreferredImageSize({44, 44});
  // The grid gets a raw pointer, which the destructor has to take back.
  module->grid_->setDelegate(module.get());
  const auto paths = messaging::VLEmoticonsParser::sharedParser()->largeEmoticonImagePaths();
  for (size_t i = 0; i < paths.size(); ++i) {
    // Images that fail to load are left out, so a grid position may differ from the parser's
    // index. The two vectors grow together to keep the link: if path 1 of 0, 1, 2 fails, the
    // indexes are {0, 2} and a tap on the second image looks up emoticon 2.
    if (auto image = ui::Image::load(paths[i])) {
      module->emoticons_.push_back(image);
      module->emoticonIndexes_.push_back(static_cast<unsigned>(i));
    }
  }
  return module;
}

// Replaces the images and numbers them from 0, so they must be in the parser's own order or a tap
// inserts the wrong shortcut. The grid shows the new set at the next viewDidAppear.
void VLKeyboardInsertModuleEmoticons::setEmoticons(std::vector<ui::Image> emoticons) {
  emoticons_ = std::move(emoticons);
  emoticonIndexes_.clear();
  for (size_t i = 0; i < emoticons_.size(); ++i) emoticonIndexes_.push_back(static_cast<unsigned>(i));
}

VLKeyboardInsertModuleEmoticons::~VLKeyboardInsertModuleEmoticons() {
  // A module made without create() has no grid.
  if (grid_) grid_->setDelegate(nullptr);
}

void VLKeyboardInsertModuleEmoticons::viewDidAppear() { grid_->setImages(emoticons_); }

void VLKeyboardInsertModuleEmoticons::imageGridViewSelectedImage(ui::TableView&, const ui::Image&,
                                                                 VLImageGridIndexPath indexPath) {
  // Guards the lookup below against a position past the end of the loaded images.
  if (indexPath.index >= emoticonIndexes_.size()) return;
  const auto shortcuts =
      messaging::VLEmoticonsParser::sharedParser()->shortcutsForLargeEmoticonAtIndex(emoticonIndexes_[indexPath.index]);
  // An emoticon may have several shortcuts; the first stands for it in the text. With no shortcut
  // or no keyboard the tap does nothing.
  if (!shortcuts.empty() && keyboard()) keyboard()->insertText(shortcuts.front());
}

// ---- media ----

std::string VLKeyboardInsertModulePhotos::classTitle() { return fnd::Bundle::localized("Media"); }

VLKeyboardInsertModulePhotos::VLKeyboardInsertModulePhotos() : ui::TableViewController(ui::TableViewStyle::Plain) {
  // Asked once and kept, so that the row count, the cells and the taps agree on what row 0 is.
  cameraAvailable_ = ui::ImagePickerController::isSourceTypeAvailable(ui::ImagePickerSource::Camera);
}

std::shared_ptr<VLKeyboardInsertModulePhotos> VLKeyboardInsertModulePhotos::create(const ui::Rect& contentFrame) {
  return withTable(std::make_shared<VLKeyboardInsertModulePhotos>(), contentFrame, 60);
}

// Two rows are camera and library. The single row is the library when there is no camera, or the
// notice when media features are off.
int VLKeyboardInsertModulePhotos::numberOfRows(ui::TableView&, int) {
  return mediaFeaturesAvailable_ && cameraAvailable_ ? 2 : 1;
}

// The notice has the table to itself and gets 240 points; the choices keep the 60 that create()
// gave the table.
std::optional<double> VLKeyboardInsertModulePhotos::heightForRow(ui::TableView&, ui::IndexPath) {
  return mediaFeaturesAvailable_ ? 60.0 : 240.0;
}

std::shared_ptr<ui::TableViewCell> VLKeyboardInsertModulePhotos::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = tv.dequeueReusableCell(kPhotosCellIdentifier);
  if (!cell) cell = std::make_shared<VLKeyboardInsertModuleTableCell>(kPhotosCellIdentifier);
  if (!mediaFeaturesAvailable_) {
    cell->textLabel()->setText(fnd::Bundle::localized("Photo and Video Sharing is not available"));
    cell->textLabel()->setNumberOfLines(3);
    cell->textLabel()->setTextAlignment(ui::TextAlign::Center);
    // A reused cell may still carry the icon of a choice.
    cell->imageView()->setImage({});
    return cell;
  }
  // Without a camera row 0 is the library. didSelectRow makes the same test, and the two must stay
  // in step or a row would do something other than it says.
  const bool camera = ip.row == 0 && cameraAvailable_;
  cell->textLabel()->setText(fnd::Bundle::localized(camera ? "Take Photo or Video" : "Choose Existing"));
  cell->imageView()->setImage(ui::Image::named(camera ? "insert_photo_camera.png" : "insert_photo_library.png"));
  return cell;
}

void VLKeyboardInsertModulePhotos::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  auto keep = shared_from_this();  // the choice may take the panel away
  // The table is held as well, since it is still used after the delegate returns.
  auto table = std::static_pointer_cast<ui::TableView>(tv.shared_from_this());
  // With media features off the tap on the notice just fades its highlight.
  if (mediaFeaturesAvailable_ && delegate_) {
    if (cameraAvailable_ && ip.row == 0) delegate_->sendPhotoFromCamera(tv, ip);
    else delegate_->sendPhotoFromAlbums(tv, ip);
  }
  table->deselectRow(ip, true);
}

}  // namespace chat
