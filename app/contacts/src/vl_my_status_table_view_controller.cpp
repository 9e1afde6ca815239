/*
 * Runs the screen where users pick their display image and, optionally, their availability. Edits
 * stay in members until Done: picked photos, the strip's selection and the availability row reach
 * the backend, preferences and image store in saveForm(), while Cancel just closes. Data flows
 * from the image members into two parallel arrays, from there into the strip, and back through the
 * strip's selected index. Outside services are reached mostly through a struct of replaceable
 * functions. One shared instance serves two entry points at the end, each installing its own
 * delegate to close the screen the way it was opened.
 */
#include "contacts/vl_my_status_table_view_controller.h"

#include "base/app_preferences.h"
#include "base/application_delegate.h"
#include "fnd/bundle.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"
#include "messaging/vl_connector_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "model/vl_data_cache_images.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "widgets/bar_button_factories.h"
#include "widgets/device_additions.h"
#include "widgets/drawing_utilities.h"
#include "widgets/navigation_controller.h"

namespace contacts {

namespace {

constexpr const char* kStripCellIdentifier = "DisplayImageSelectionCell";
constexpr const char* kImageOptionsCellIdentifier = "ImageOptionsTextCell";
constexpr const char* kPresenceCellIdentifier = "PresenceStateTextCell";
// Entry slots of the screen's display-image choice.
constexpr int kSlotCurrent = 0, kSlotPrevious = 1, kSlotAvatar = 2, kSlotNone = 3;
// The stored choice.
constexpr long kStoredNone = 0, kStoredAvatar = 1, kStoredCustom = 2;

// Held weakly, so the shared screen lives just as long as something else, such as a navigation
// stack, owns it.
std::weak_ptr<VLMyStatusTableViewController>& sharedMyStatusScreen() {
  static std::weak_ptr<VLMyStatusTableViewController> screen;
  return screen;
}

VLMyStatusSeams& myStatusSeamsSlot() {
  static VLMyStatusSeams seams = VLMyStatusSeams::defaultSeams();
  return seams;
}

// Two pictures are the same when their pixels are.
bool samePicture(const ui::Image& a, const ui::Image& b) {
  // An empty image equals nothing, not even another empty one.
  if (!a || !b) return false;
  if (a.data() == b.data()) return true;
  // Encoding is costly, so the dimensions are compared first and the PNG bytes come into play when
  // both sizes agree.
  return a.pixelWidth() == b.pixelWidth() && a.pixelHeight() == b.pixelHeight() && a.encodePNG() == b.encodePNG();
}

// Cheap identity test with no pixel comparison. It suits the selector entries because they are
// copies of the image members; two separately loaded images with equal pixels do not match here.
bool sameObject(const ui::Image& a, const ui::Image& b) { return a && b && a.data() == b.data(); }

std::shared_ptr<messaging::VLBackendDisplayImages> ownPictures() {
  return messaging::VLBackendIMKorvi::sharedBackend()->displayImages();
}

}  // namespace

VLMyStatusSeams VLMyStatusSeams::defaultSeams() {
  VLMyStatusSeams seams;
  seams.isNetworkAvailable = [] {
    auto delegate = base::applicationDelegate();
    // With no application delegate the network counts as available, so saving is not blocked.
    return !delegate || delegate->isNetworkAvailable();
  };
  seams.isCameraAvailable = [] { return ui::ImagePickerController::isSourceTypeAvailable(ui::ImagePickerSource::Camera); };
  seams.myCustomImage = [] { auto p = ownPictures(); return p ? p->myCustomImage() : ui::Image(); };
  seams.myPreviousImage = [] { auto p = ownPictures(); return p ? p->myPreviousImage() : ui::Image(); };
  seams.myAvatarImage = [] { auto p = ownPictures(); return p ? p->myAvatarImage() : ui::Image(); };
  seams.setMyCustomImage = [](const ui::Image& image) {
    auto pictures = ownPictures();
    if (!pictures) return;
    pictures->setMyCustomImage(image, messaging::VLCredentialManagerKorvi::defaultManager()->crumb().value_or(""));
  };
  seams.setMyPreviousImage = [](const ui::Image& image) {
    if (auto pictures = ownPictures()) pictures->setMyPreviousImage(image);
  };
  seams.me = []() -> model::VLIdentityPtr {
    auto connector = messaging::VLConnectorIMKorvi::sharedKorviIMController();
    return connector ? connector->me() : nullptr;
  };
  seams.storeImage = [](const ui::Image& image, const model::VLIdentityPtr& identity, const std::string& type) {
    // Display images are filed per identity, so without one there is nothing to store them under.
    if (!identity) return;
    if (auto store = model::VLDataCacheImages::defaultCache()) store->addDisplayImageForIdentityType(image, *identity, type);
  };
  seams.updateDisplayImagePreference = [] { messaging::VLBackendIMKorvi::sharedBackend()->updateDisplayImagePreference(); };
  seams.selfAvailabilityState = [] { return messaging::VLChatController::sharedController()->selfAvailabilityState(); };
  seams.selfStatusFullText = []() -> std::optional<std::string> {
    auto message = messaging::VLChatController::sharedController()->selfStatusMessage();
    return message ? message->fullText() : std::nullopt;
  };
  seams.setPresenceWithMessage = [](int32_t availability, const std::string& message) {
    messaging::VLBackendIMKorvi::sharedBackend()->setPresenceWithMessage(availability, message);
  };
  seams.updateSelfAvailabilityStateOrMessage = [] {
    messaging::VLChatController::sharedController()->updateSelfAvailabilityStateOrMessage();
  };
  return seams;
}

std::shared_ptr<VLMyStatusTableViewController> VLMyStatusTableViewController::sharedController() {
  // A live screen is returned with its unsaved edits intact. A new one is built from the seams set
  // at that moment, so setSharedSeams() has no effect on a screen that already exists.
  if (auto screen = sharedMyStatusScreen().lock()) return screen;
  auto screen = create(myStatusSeamsSlot());
  sharedMyStatusScreen() = screen;
  return screen;
}

bool VLMyStatusTableViewController::exists() { return !sharedMyStatusScreen().expired(); }
void VLMyStatusTableViewController::setSharedSeams(VLMyStatusSeams seams) { myStatusSeamsSlot() = std::move(seams); }
const VLMyStatusSeams& VLMyStatusTableViewController::sharedSeams() { return myStatusSeamsSlot(); }

std::shared_ptr<VLMyStatusTableViewController> VLMyStatusTableViewController::create(VLMyStatusSeams seams) {
  auto screen = std::make_shared<VLMyStatusTableViewController>(std::move(seams));
  // Setup runs here and not in the constructor because start() calls shared_from_this(), which
  // works only once a shared_ptr owns the object.
  screen->start();
  return screen;
}

VLMyStatusTableViewController::VLMyStatusTableViewController(VLMyStatusSeams seams)
    : ui::TableViewController(ui::TableViewStyle::Grouped), seams_(std::move(seams)) {}

VLMyStatusTableViewController::~VLMyStatusTableViewController() {
  // The picker may still be held elsewhere when the screen goes, so it is detached first.
  if (imagePicker_) imagePicker_->setDelegate({});
}

void VLMyStatusTableViewController::start() {
  isCameraAvailable_ = seams_.isCameraAvailable && seams_.isCameraAvailable();
  // Row numbers depend on the camera: with one, row 1 takes a photo and row 2 chooses an existing
  // one; without one, row 1 is the chooser. Code handling a tap must therefore look the item up in
  // this list.
  displayImageItems_ = {kItemStrip};
  if (isCameraAvailable_) displayImageItems_.push_back(kItemTakePhoto);
  displayImageItems_.push_back(kItemChooseExisting);

  // Stored values and slots are numbered differently: stored 2 becomes slot 0, stored 1 becomes
  // slot 2, and anything else becomes slot 3.
  switch (base::VLAppPreferences::sharedPreferences()->displayImageState()) {
    case kStoredCustom: displayImageState_ = kSlotCurrent; break;
    case kStoredAvatar: displayImageState_ = kSlotAvatar; break;
    default: displayImageState_ = kSlotNone; break;
  }

  if (seams_.myCustomImage) currentDisplayImage_ = seams_.myCustomImage();
  if (seams_.myPreviousImage) previousDisplayImage_ = seams_.myPreviousImage();
  if (seams_.myAvatarImage) avatarDisplayImage_ = seams_.myAvatarImage();
  // Avoids offering the same picture twice, as both Current and Previous. This one compares pixels
  // because the two images are fetched separately.
  if (samePicture(previousDisplayImage_, currentDisplayImage_)) previousDisplayImage_ = ui::Image();
  // The arrays must be filled first: selecting searches them, and it also creates the strip's
  // cell, which loads its buttons from them.
  configureSelectorArrays();
  configureSelectedItem();

  // The bar buttons and notification handlers below capture this weak pointer, so none of them
  // keeps the screen alive or runs on a destroyed one.
  std::weak_ptr<VLMyStatusTableViewController> weak =
      std::static_pointer_cast<VLMyStatusTableViewController>(shared_from_this());
  auto cancel = ui::BarButtonItem::withTitle(fnd::localized("Cancel"));
  cancel->setTarget(weak_from_this(), [weak](ui::BarButtonItem&) {
    if (auto self = weak.lock()) self->dismissForm();
  });
  navigationItem()->setLeftBarButtonItem(cancel);
  navigationItem()->setRightBarButtonItem(widgets::customDoneButtonWithTitle(
      fnd::localized("Done"), weak_from_this(), [weak](ui::Control&, const ui::Event*) {
        if (auto self = weak.lock()) self->saveForm();
      }));

  auto& center = fnd::NotificationCenter::defaultCenter();
  // Builds the handler for either backend picture, with the flag choosing the member to replace. A
  // notification without a usable image stores an empty one, which drops that picture's entry from
  // the strip.
  auto picture = [weak](bool custom) {
    return [weak, custom](const fnd::Notification& note) {
      auto self = weak.lock();
      if (!self) return;
      ui::Image image;
      if (const fnd::Value* boxed = note.userInfo.find("image"))
        if (auto object = boxed->asObjectOf<messaging::VLImageObject>()) image = object->image;
      (custom ? self->currentDisplayImage_ : self->avatarDisplayImage_) = image;
      self->configureSelectorArrays();
      self->configureSelectedItem();
      // The index was already updated above, so the rebuilt buttons pick up the right selection
      // from it.
      self->reloadStrip(true);
    };
  };
  observers_.emplace_back(center, center.addObserver(messaging::kVLBackendIMKorviCustomImageNotification, nullptr, picture(true)));
  observers_.emplace_back(center, center.addObserver(messaging::kVLBackendIMKorviAvatarImageNotification, nullptr, picture(false)));
}

// Fills titles and images in step, so one index addresses both. A freshly picked photo takes the
// Current place and pushes the others down: with all four pictures present the row reads new
// photo, former current, avatar, None, and the older previous picture drops out. None is added
// unconditionally, which keeps the arrays from being empty.
void VLMyStatusTableViewController::configureSelectorArrays() {
  imageSelectorTitles_.clear();
  imageSelectorImages_.clear();
  auto add = [this](const char* title, const ui::Image& image) {
    imageSelectorTitles_.push_back(fnd::localized(title));
    imageSelectorImages_.push_back(image);
  };
  if (newDisplayImage_) {
    add("Current", newDisplayImage_);
    if (currentDisplayImage_)
      add("Previous", currentDisplayImage_);
    else if (previousDisplayImage_)
      add("Previous", previousDisplayImage_);
  } else {
    if (currentDisplayImage_) add("Current", currentDisplayImage_);
    if (previousDisplayImage_) add("Previous", previousDisplayImage_);
  }
  if (avatarDisplayImage_) add("K! Avatar", avatarDisplayImage_);
  add("None", ui::Image::named("default_display_image.png"));
}

// Turns the chosen slot into an index by finding the entry that holds the wanted image. If there
// is none, index 0 is selected and fallbackIndex_ stays 0 to mark that as a stopgap. Say the
// stored choice is custom but no current picture exists: the wanted image is empty, nothing
// matches, and saveForm() leaves the stored choice alone unless the user selects something else.
void VLMyStatusTableViewController::configureSelectedItem() {
  ui::Image wanted;
  bool none = false;
  switch (displayImageState_) {
    case kSlotCurrent: wanted = newDisplayImage_ ? newDisplayImage_ : currentDisplayImage_; break;
    case kSlotPrevious: wanted = newDisplayImage_ ? currentDisplayImage_ : previousDisplayImage_; break;
    case kSlotAvatar: wanted = avatarDisplayImage_; break;
    case kSlotNone: none = true; break;
    default: break;
  }
  size_t index = 0;
  fallbackIndex_ = 0;
  for (size_t i = 0; i < imageSelectorImages_.size(); ++i) {
    const ui::Image& entry = imageSelectorImages_[i];
    // The None entry has no member of its own, so it is recognised as the first entry that is none
    // of the four known images.
    const bool match = none ? !(sameObject(entry, newDisplayImage_) || sameObject(entry, currentDisplayImage_) ||
                                sameObject(entry, previousDisplayImage_) || sameObject(entry, avatarDisplayImage_))
                            : sameObject(entry, wanted);
    if (match) {
      index = i;
      fallbackIndex_.reset();
      break;
    }
  }
  displayImageSelectionCell()->selectionView()->setSelectedIndex(index);
}

std::shared_ptr<VLMyDisplayImageSelectionCell> VLMyStatusTableViewController::displayImageSelectionCell() {
  if (!displayImageSelectionCell_) {
    // The delegate has to be set before the reload, because a strip without one shows no buttons.
    displayImageSelectionCell_ = VLMyDisplayImageSelectionCell::initWithReuseIdentifier(kStripCellIdentifier);
    displayImageSelectionCell_->selectionView()->setDelegate(this);
    displayImageSelectionCell_->selectionView()->reloadDataWithAnimation(false);
  }
  return displayImageSelectionCell_;
}

void VLMyStatusTableViewController::reloadStrip(bool animated) {
  displayImageSelectionCell()->selectionView()->reloadDataWithAnimation(animated);
}

void VLMyStatusTableViewController::loadView() {
  ui::TableViewController::loadView();
}

// ---- table ----

int VLMyStatusTableViewController::numberOfSections(ui::TableView&) { return showPresenceSection_ ? 2 : 1; }

int VLMyStatusTableViewController::numberOfRows(ui::TableView&, int section) {
  return section == 0 ? static_cast<int>(displayImageItems_.size()) : 3;
}

std::optional<std::string> VLMyStatusTableViewController::titleForHeader(ui::TableView&, int section) {
  return fnd::localized(section == 0 ? "Display Image" : "Availability");
}

std::optional<double> VLMyStatusTableViewController::heightForRow(ui::TableView&, ui::IndexPath ip) {
  if (ip.section == 0 && ip.row < static_cast<int>(displayImageItems_.size()) &&
      displayImageItems_[static_cast<size_t>(ip.row)] == kItemStrip)
    return VLMyDisplayImageSelectionView::kHeight;
  return 44.0;
}

std::shared_ptr<ui::TableViewCell> VLMyStatusTableViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  if (ip.section == 0) {
    const int item = ip.row < static_cast<int>(displayImageItems_.size()) ? displayImageItems_[static_cast<size_t>(ip.row)]
                                                                           : kItemEditSelected;
    // The strip's cell is kept by the screen and bypasses the reuse queue, since it carries the
    // current selection.
    if (item == kItemStrip) return displayImageSelectionCell();
    auto cell = tv.dequeueReusableCell(kImageOptionsCellIdentifier);
    if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, kImageOptionsCellIdentifier);
    static constexpr std::pair<const char*, const char*> kOptions[] = {
        {"Take Photo", "options_take_photo_camera.png"},
        {"Choose Existing Photo", "options_choose_photo.png"},
        {"Edit Selected Photo", "options_edit_photo.png"}};
    // The table is indexed by distance from kItemTakePhoto, so its order must follow the item
    // constants.
    const auto& [text, image] = kOptions[item - kItemTakePhoto];
    cell->textLabel()->setText(fnd::localized(text));
    cell->imageView()->setImage(ui::Image::named(image));
    return cell;
  }
  auto cell = tv.dequeueReusableCell(kPresenceCellIdentifier);
  if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, kPresenceCellIdentifier);
  static constexpr std::pair<const char*, const char*> kRows[] = {
      {"Available", "availability_indicator_available.png"},
      {"Busy", "availability_indicator_busy.png"},
      {"Invisible", "availability_indicator_invisible.png"}};
  // Clamping keeps the table lookup in range whatever row is asked for.
  const auto& [text, image] = kRows[std::clamp(ip.row, 0, 2)];
  cell->textLabel()->setText(fnd::localized(text));
  cell->imageView()->setImage(ui::Image::named(image));
  // The checkmark comes from presenceState_, so a cell that is created or reused later still shows
  // the right row.
  cell->setAccessoryType(ip.row == presenceState_ ? ui::CellAccessory::Checkmark : ui::CellAccessory::None);
  return cell;
}

void VLMyStatusTableViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  tv.deselectRow(ip, false);
  if (ip.section == 0) {
    if (ip.row >= static_cast<int>(displayImageItems_.size())) return;
    const int item = displayImageItems_[static_cast<size_t>(ip.row)];
    if (item == kItemTakePhoto) openPicker(ui::ImagePickerSource::Camera, ip);
    if (item == kItemChooseExisting) openPicker(ui::ImagePickerSource::PhotoLibrary, ip);
    return;
  }
  // Tapping the checked row changes nothing. Another tap merely moves the checkmark and records
  // the row; the new availability is sent when the form is saved.
  if (ip.row == presenceState_ || ip.row < 0 || ip.row > 2) return;
  // The table can return no cell for a row that is not on screen, hence the null checks.
  if (auto old = tv.cellForRow({1, presenceState_})) old->setAccessoryType(ui::CellAccessory::None);
  if (auto now = tv.cellForRow(ip)) now->setAccessoryType(ui::CellAccessory::Checkmark);
  presenceState_ = ip.row;
}

// ---- strip ----

size_t VLMyStatusTableViewController::numberOfImagesInSelectionView(VLMyDisplayImageSelectionView&) {
  return imageSelectorImages_.size();
}

ui::Image VLMyStatusTableViewController::selectionViewImageAtIndex(VLMyDisplayImageSelectionView&, size_t index) {
  return index < imageSelectorImages_.size() ? imageSelectorImages_[index] : ui::Image();
}

std::string VLMyStatusTableViewController::selectionViewTitleForImageAtIndex(VLMyDisplayImageSelectionView&,
                                                                             size_t index) {
  return index < imageSelectorTitles_.size() ? imageSelectorTitles_[index] : std::string();
}

// ---- picker ----

void VLMyStatusTableViewController::openPicker(ui::ImagePickerSource source, ui::IndexPath from) {
  // On an iPad the picker opens in a popover pointing at the tapped row, otherwise as a modal
  // screen. Both the picker and the popover are kept in members so that dismissPicker() can tell
  // which way to close.
  auto picker = std::make_shared<ui::ImagePickerController>();
  picker->setSourceType(source);
  picker->setAllowsEditing(true);
  picker->setDelegate(std::static_pointer_cast<ui::ImagePickerDelegate>(
      std::static_pointer_cast<VLMyStatusTableViewController>(shared_from_this())));
  imagePicker_ = picker;
  if (widgets::isPad()) {
    auto popover = ui::PopoverController::create(picker);
    popover->setDelegate(std::static_pointer_cast<ui::PopoverControllerDelegate>(
        std::static_pointer_cast<VLMyStatusTableViewController>(shared_from_this())));
    auto table = tableView();
    popover->presentFromRect(table->rectForRow(from), table, ui::kPopoverArrowLeft | ui::kPopoverArrowRight, true);
    imagePickerPopoverContainer_ = std::move(popover);
    return;
  }
  presentModalViewController(picker, true);
}

void VLMyStatusTableViewController::dismissPicker(bool animated) {
  // The delegate is cleared before closing, so a picker that is still going away cannot call back
  // into the screen.
  if (imagePicker_) imagePicker_->setDelegate({});
  if (imagePickerPopoverContainer_) {
    imagePickerPopoverContainer_->dismiss(animated);
    imagePickerPopoverContainer_.reset();
  } else if (imagePicker_ && modalViewController() == imagePicker_) {
    dismissModalViewController(animated);
  }
  imagePicker_.reset();
}

void VLMyStatusTableViewController::didFinishPickingMedia(ui::ImagePickerController&, const ui::PickedMedia& media) {
  // The user's crop wins over the original. With neither present, the selection stays as it was
  // and the picker just closes.
  const ui::Image picked = media.editedImage ? media.editedImage : media.originalImage;
  if (picked) {
    newDisplayImage_ = widgets::imageScaledToMaximumSize(picked, {kPhotoSide, kPhotoSide});
    // The new photo occupies the Current place, so the slot has to point there before the arrays
    // are rebuilt and the selection is worked out again.
    displayImageState_ = kSlotCurrent;
    configureSelectorArrays();
    reloadStrip(false);
    configureSelectedItem();
  }
  dismissPicker(true);
}

void VLMyStatusTableViewController::didCancel(ui::ImagePickerController&) { dismissPicker(true); }

void VLMyStatusTableViewController::popoverControllerDidDismissPopover(ui::PopoverController&) {
  // The popover has already closed, so there is nothing to dismiss here; the references are just
  // released.
  if (imagePicker_) imagePicker_->setDelegate({});
  imagePicker_.reset();
  imagePickerPopoverContainer_.reset();
}

// ---- appearing ----

void VLMyStatusTableViewController::viewWillAppear(bool animated) {
  setTitle(fnd::localized(showPresenceSection_ ? "Edit" : "Edit Image"));
  const int32_t availability = seams_.selfAvailabilityState ? seams_.selfAvailabilityState() : 0;
  // Availability 6 maps to row 2, 3 to row 1, and any other value to row 0. It is read again each
  // time the screen appears, and the table reload below then moves the checkmark.
  presenceState_ = availability == 6 ? 2 : availability == 3 ? 1 : 0;
  ui::TableViewController::viewWillAppear(animated);
  tableView()->reloadData();
}

void VLMyStatusTableViewController::viewWillDisappear(bool animated) {
  if (imagePicker_) dismissPicker(animated);
}

// ---- Done and Cancel ----

void VLMyStatusTableViewController::saveForm() {
  // While offline Done does nothing: the screen stays open with the edits kept, so the user can
  // try again.
  if (seams_.isNetworkAvailable && !seams_.isNetworkAvailable()) return;
  const size_t index = displayImageSelectionCell()->selectionView()->selectedIndex();
  const ui::Image chosen = index < imageSelectorImages_.size() ? imageSelectorImages_[index] : ui::Image();
  const model::VLIdentityPtr me = seams_.me ? seams_.me() : nullptr;
  // Makes a picture the custom one and hands the picture it replaces on as the previous one, which
  // is empty if there was no current picture.
  auto uploadAsCustom = [&](const ui::Image& picture) {
    if (seams_.setMyCustomImage) seams_.setMyCustomImage(picture);
    if (seams_.setMyPreviousImage) seams_.setMyPreviousImage(currentDisplayImage_);
    if (seams_.storeImage) seams_.storeImage(picture, me, "custom");
  };
  auto preferences = base::VLAppPreferences::sharedPreferences();
  // The stored choice's picture was absent when the screen opened and the
  // user left the selection where that put it: the choice stays as stored.
  const bool keepStored = fallbackIndex_ && *fallbackIndex_ == index;
  // Images are matched by identity with the members they came from. A new photo or the previous
  // picture must be uploaded, whereas the current one is already in place and needs just the
  // stored value 2. The avatar gives 1, and an entry matching none of them, which is None, leaves
  // 0.
  if (!keepStored) {
    long choice = kStoredNone;
    if (sameObject(chosen, newDisplayImage_)) {
      uploadAsCustom(newDisplayImage_);
      choice = kStoredCustom;
    } else if (sameObject(chosen, currentDisplayImage_)) {
      choice = kStoredCustom;
    } else if (sameObject(chosen, previousDisplayImage_)) {
      uploadAsCustom(previousDisplayImage_);
      choice = kStoredCustom;
    } else if (sameObject(chosen, avatarDisplayImage_)) {
      choice = kStoredAvatar;
    }
    // Comparing first spares the backend an update when the kind of choice is unchanged, for
    // instance when one custom picture replaces another.
    if (choice != preferences->displayImageState()) {
      preferences->setDisplayImageState(choice);
      if (seams_.updateDisplayImagePreference) seams_.updateDisplayImagePreference();
    }
    // This and the notification run even if the stored choice stayed the same, because the picture
    // itself may differ. For None, the default art is what gets stored and announced.
    if (seams_.storeImage) seams_.storeImage(chosen, me, "");
    fnd::Dict info;
    info.set("image", fnd::Value(std::static_pointer_cast<fnd::Object>(std::make_shared<messaging::VLImageObject>(chosen))));
    fnd::NotificationCenter::defaultCenter().post(messaging::kVLDisplayImageDidChangeNotification, nullptr, std::move(info), me);
  }

  if (showPresenceSection_) {
    // Reverses the mapping in viewWillAppear(): row 1 sends 3, row 2 sends 6 and row 0 sends 1.
    const int32_t availability = presenceState_ == 1 ? 3 : presenceState_ == 2 ? 6 : 1;
    preferences->setPresenceState(availability);
    std::string message;
    // The existing status text is passed along with the new availability so that it is not lost.
    // For 6 the message is left empty.
    if (availability != 6 && seams_.selfStatusFullText) message = seams_.selfStatusFullText().value_or("");
    if (seams_.setPresenceWithMessage) seams_.setPresenceWithMessage(availability, message);
    if (seams_.updateSelfAvailabilityStateOrMessage) seams_.updateSelfAvailabilityStateOrMessage();
  }
  dismissForm();
}

void VLMyStatusTableViewController::dismissForm() {
  // The screen does not close itself, since it cannot know whether it was pushed or presented.
  // Without a live delegate it stays open.
  if (auto delegate = delegate_.lock()) delegate->dismissMyStatusTableViewController(*this);
}

namespace {

// Closes the screen the way showMyStatusImageScreenFrom opened it.
class MyStatusImageOpener : public VLMyStatusTableViewControllerDelegate {
 public:
  MyStatusImageOpener(std::weak_ptr<ui::ViewController> host, bool pushed) : host_(std::move(host)), pushed_(pushed) {}
  void dismissMyStatusTableViewController(VLMyStatusTableViewController& screen) override {
    auto host = host_.lock();
    if (!host) return;
    // A pushed screen is popped from its own navigation controller, while a modal one is dismissed
    // by the host that presented it.
    if (pushed_) {
      if (auto navigation = screen.navigationController()) navigation->popViewController(true);
    } else {
      host->dismissModalViewController(true);
    }
  }

 private:
  std::weak_ptr<ui::ViewController> host_;
  bool pushed_;
};

// Hands the screen's closing to the shared availability bar controller.
class BarMyStatusCloser : public VLMyStatusTableViewControllerDelegate {
 public:
  void dismissMyStatusTableViewController(VLMyStatusTableViewController&) override {
    widgets::VLAvailabilityBarController::sharedController()->dismissMyStatusTableViewController();
  }
};

// The screen holds its delegate weakly, so this static reference is what keeps the opener alive
// while the screen is showing.
std::shared_ptr<MyStatusImageOpener>& myStatusImageOpener() {
  static std::shared_ptr<MyStatusImageOpener> opener;
  return opener;
}

}  // namespace

void showMyStatusImageScreenFrom(ui::ViewController& host) {
  auto screen = VLMyStatusTableViewController::sharedController();
  // The instance is shared with the availability bar, which shows the presence section, so both
  // this flag and the delegate are set on each opening.
  screen->setShowPresenceSection(false);
  auto navigation = host.navigationController();
  // Pushing needs an iPad and a host inside a navigation controller. In other cases the screen is
  // wrapped in a navigation controller of its own, which provides the bar for Cancel and Done.
  const bool push = widgets::isPad() && navigation;
  myStatusImageOpener() = std::make_shared<MyStatusImageOpener>(host.weak_from_this(), push);
  screen->setDelegate(myStatusImageOpener());
  if (push) {
    navigation->pushViewController(screen, true);
  } else {
    host.presentModalViewController(widgets::NavigationController::create(screen), true);
  }
}

widgets::VLAvailabilityBarControllerSeams availabilityBarSeamsWithMyStatusScreen() {
  widgets::VLAvailabilityBarControllerSeams seams = widgets::VLAvailabilityBarControllerSeams::defaultSeams();
  seams.myStatusScreen = []() -> std::shared_ptr<ui::ViewController> {
    // Being static, the closer outlives the call; the screen's weak delegate would otherwise
    // expire immediately.
    static const auto closer = std::make_shared<BarMyStatusCloser>();
    auto screen = VLMyStatusTableViewController::sharedController();
    screen->setShowPresenceSection(true);
    screen->setDelegate(closer);
    return screen;
  };
  return seams;
}

}  // namespace contacts
