// VLMyStatusTableViewController: the screen on which the signed-in user picks
// the own display image (current, previous, network avatar, none, or a new
// photo from the picker) and, when asked, the own availability. Done uploads
// and stores the picture choice and sends the availability; Cancel discards.
// One shared screen at a time: the class keeps only a weak reference, so each
// opening after a close starts afresh. Main thread.
//
// Two numberings meet here. The stored preference "displayImageState" is 0
// none, 1 avatar, 2 custom; the screen's displayImageState() is the entry
// slot: 0 current, 1 previous, 2 avatar, 3 none. The stored "presenceState"
// holds availability values (1, 3, 6); the screen's presenceState() is the
// row: 0 Available, 1 Busy, 2 Invisible.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "contacts/vl_my_display_image_selection_view.h"
#include "fnd/notification.h"
#include "model/vl_identity.h"
#include "ui/media_services.h"
#include "ui/popover_controller.h"
#include "ui/table_view_controller.h"
#include "widgets/vl_availability_bar_controller.h"

namespace contacts {

class VLMyStatusTableViewController;

class VLMyStatusTableViewControllerDelegate {
 public:
  virtual ~VLMyStatusTableViewControllerDelegate() = default;
  // The screen asks its opener to close it.
  virtual void dismissMyStatusTableViewController(VLMyStatusTableViewController& screen) = 0;
};

// What the screen asks of the messaging core; defaultSeams() wires the
// shared backend, chat controller, connector and image store. An empty
// function answers none (or NO) and does nothing.
struct VLMyStatusSeams {
  // The application delegate's reachability (it alerts itself when down).
  std::function<bool()> isNetworkAvailable;
  // The device has a camera.
  std::function<bool()> isCameraAvailable;
  std::function<ui::Image()> myCustomImage;
  std::function<ui::Image()> myPreviousImage;
  std::function<ui::Image()> myAvatarImage;
  // Uploads the picture as the custom one; keeps a picture as the previous.
  std::function<void(const ui::Image&)> setMyCustomImage;
  std::function<void(const ui::Image&)> setMyPreviousImage;
  // The messenger connector's own identity.
  std::function<model::VLIdentityPtr()> me;
  // The image store: the picture kept for the identity under a type ("" the
  // display image itself).
  std::function<void(const ui::Image&, const model::VLIdentityPtr&, const std::string& type)> storeImage;
  // Sends the stored display-image choice.
  std::function<void()> updateDisplayImagePreference;
  std::function<int32_t()> selfAvailabilityState;
  // The own status message's full text, none while there is none.
  std::function<std::optional<std::string>()> selfStatusFullText;
  std::function<void(int32_t availability, const std::string& message)> setPresenceWithMessage;
  std::function<void()> updateSelfAvailabilityStateOrMessage;

  static VLMyStatusSeams defaultSeams();
};

class VLMyStatusTableViewController : public ui::TableViewController,
                                      public VLMyDisplayImageSelectionViewDelegate,
                                      public ui::ImagePickerDelegate,
                                      public ui::PopoverControllerDelegate {
 public:
  // Display-image section items.
  enum Item { kItemStrip = 0, kItemTakePhoto = 1, kItemChooseExisting = 2, kItemEditSelected = 3 };
  static constexpr double kPhotoSide = 96;

  // The screen while one exists, else a new one made with sharedSeams().
  static std::shared_ptr<VLMyStatusTableViewController> sharedController();
  static bool exists();
  // What new screens are made with (the program installs defaultSeams()).
  static void setSharedSeams(VLMyStatusSeams seams);
  static const VLMyStatusSeams& sharedSeams();
  // A screen of its own (tests).
  static std::shared_ptr<VLMyStatusTableViewController> create(VLMyStatusSeams seams);

  explicit VLMyStatusTableViewController(VLMyStatusSeams seams);
  ~VLMyStatusTableViewController() override;

  void setDelegate(std::weak_ptr<VLMyStatusTableViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<VLMyStatusTableViewControllerDelegate> delegate() const { return delegate_.lock(); }
  bool showPresenceSection() const { return showPresenceSection_; }
  void setShowPresenceSection(bool show) { showPresenceSection_ = show; }

  void saveForm();
  void dismissForm();

  // ---- state, for tests and openers ----
  int displayImageState() const { return displayImageState_; }
  int presenceState() const { return presenceState_; }
  const std::vector<std::string>& imageSelectorTitles() const { return imageSelectorTitles_; }
  const std::vector<ui::Image>& imageSelectorImages() const { return imageSelectorImages_; }
  const std::vector<int>& displayImageItems() const { return displayImageItems_; }
  const ui::Image& newDisplayImage() const { return newDisplayImage_; }
  std::shared_ptr<VLMyDisplayImageSelectionCell> displayImageSelectionCell();
  std::shared_ptr<ui::ImagePickerController> imagePicker() const { return imagePicker_; }
  std::shared_ptr<ui::PopoverController> imagePickerPopoverContainer() const { return imagePickerPopoverContainer_; }

  // ---- table ----
  int numberOfSections(ui::TableView& tv) override;
  int numberOfRows(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::optional<std::string> titleForHeader(ui::TableView& tv, int section) override;
  std::optional<double> heightForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;

  // ---- strip ----
  size_t numberOfImagesInSelectionView(VLMyDisplayImageSelectionView& view) override;
  ui::Image selectionViewImageAtIndex(VLMyDisplayImageSelectionView& view, size_t index) override;
  std::string selectionViewTitleForImageAtIndex(VLMyDisplayImageSelectionView& view, size_t index) override;
  // The choice is read at Done; a tap only ends a fallback selection.
  void selectionViewDidSelectImageAtIndex(VLMyDisplayImageSelectionView&, size_t) override { fallbackIndex_.reset(); }

  // ---- picker ----
  void didFinishPickingMedia(ui::ImagePickerController& picker, const ui::PickedMedia& media) override;
  void didCancel(ui::ImagePickerController& picker) override;
  void popoverControllerDidDismissPopover(ui::PopoverController& popover) override;

  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation) override { return false; }

 protected:
  void loadView() override;

 private:
  void start();
  void configureSelectorArrays();
  void configureSelectedItem();
  void reloadStrip(bool animated);
  void openPicker(ui::ImagePickerSource source, ui::IndexPath from);
  void dismissPicker(bool animated);

  VLMyStatusSeams seams_;
  std::weak_ptr<VLMyStatusTableViewControllerDelegate> delegate_;
  std::shared_ptr<ui::PopoverController> imagePickerPopoverContainer_;
  std::shared_ptr<ui::ImagePickerController> imagePicker_;
  std::vector<std::string> imageSelectorTitles_;
  std::vector<ui::Image> imageSelectorImages_;
  ui::Image avatarDisplayImage_;
  ui::Image previousDisplayImage_;
  ui::Image newDisplayImage_;
  ui::Image currentDisplayImage_;
  std::vector<int> displayImageItems_;
  bool showPresenceSection_ = true;
  bool isCameraAvailable_ = false;
  int displayImageState_ = 3;
  int presenceState_ = 0;
  // The strip's index when the chosen slot had no picture (none otherwise).
  std::optional<size_t> fallbackIndex_;
  std::shared_ptr<VLMyDisplayImageSelectionCell> displayImageSelectionCell_;
  std::vector<fnd::ObserverHandle> observers_;
};

// Opens the shared screen for the picture alone (no availability section)
// over a screen that is not its delegate itself (the contact details): pushed
// on the tablet, presented in a navigation controller on the phone, and
// closed again the same way.
void showMyStatusImageScreenFrom(ui::ViewController& host);

// The availability bar controller's seams with the screen behind the bar's
// picture: the shared my-status screen with its presence section, closed
// again by the shared bar controller.
widgets::VLAvailabilityBarControllerSeams availabilityBarSeamsWithMyStatusScreen();

}  // namespace contacts
