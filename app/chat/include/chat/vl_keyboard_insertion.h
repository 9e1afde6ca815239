// The insertion panel that takes the keyboard's place when the input bar's
// insert button is pressed: three segment buttons (emoticons, links, media)
// and, in a content well, the module of the chosen segment. Inserted text
// goes into the input bar at the cursor remembered when the panel opened,
// with blanks around it, and the keyboard comes back. Main thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/button.h"
#include "ui/control.h"
#include "ui/image_view.h"
#include "ui/table_view.h"
#include "ui/view.h"

namespace chat {

class VLChatInputBar;
class VLKeyboardInsertion;

// Implemented by the conversation screen: the media module's two choices.
class VLKeyboardInsertModuleDelegate {
 public:
  virtual ~VLKeyboardInsertModuleDelegate() = default;
  virtual void sendPhotoFromCamera(ui::TableView& sender, ui::IndexPath indexPath) = 0;
  virtual void sendPhotoFromAlbums(ui::TableView& sender, ui::IndexPath indexPath) = 0;
};

// One segment's content.
class VLKeyboardInsertModule {
 public:
  virtual ~VLKeyboardInsertModule() = default;
  virtual std::string title() const = 0;
  virtual std::shared_ptr<ui::View> view() = 0;
  // The panel (not owned).
  VLKeyboardInsertion* keyboard() const { return keyboard_; }
  void setKeyboard(VLKeyboardInsertion* keyboard) { keyboard_ = keyboard; }
  virtual void viewDidAppear() {}
  // Modules that act for the screen take its delegate.
  virtual bool takesDelegate() const { return false; }
  virtual void setDelegate(VLKeyboardInsertModuleDelegate* /*delegate*/) {}

 private:
  VLKeyboardInsertion* keyboard_ = nullptr;
};

// A module kind: its title and how one is made for a content frame.
struct VLKeyboardInsertModuleClass {
  std::string (*title)();
  std::shared_ptr<VLKeyboardInsertModule> (*make)(const ui::Rect& contentFrame);
};

// The segment buttons: a row in portrait, a column in landscape (a frame
// taller than wide), over a background image that names the selected segment.
class VLKeyboardInsertSegmentedControl : public ui::Control {
 public:
  static std::shared_ptr<VLKeyboardInsertSegmentedControl> create(const ui::Rect& frame);
  explicit VLKeyboardInsertSegmentedControl(const ui::Rect& frame);

  void insertSegmentWithTitle(const std::string& title, size_t index, bool animated);
  // 0, 1 and 2 change the background image; every index is stored and
  // value-changed is sent, also when it did not change.
  void setSelectedSegmentIndex(int index);
  int selectedSegmentIndex() const { return selected_; }
  std::string titleForSegmentAtIndex(size_t index) const;
  void setTitleForSegmentAtIndex(const std::string& title, size_t index);
  int segmentedControlStyle() const { return style_; }
  void setSegmentedControlStyle(int style) { style_ = style; }
  double buttonHeightInLandscape() const { return buttonHeightInLandscape_; }
  void setButtonHeightInLandscape(double h) { buttonHeightInLandscape_ = h; }
  bool isLandscape() const { return landscape_; }
  const std::vector<std::shared_ptr<ui::Button>>& buttons() const { return buttons_; }
  const std::shared_ptr<ui::ImageView>& backgroundImageView() const { return backgroundImageView_; }

  void layoutSubviews() override;
  std::string className() const override { return "VLKeyboardInsertSegmentedControl"; }

 private:
  void segmentButtonPressed(const ui::Button& button);

  std::shared_ptr<ui::ImageView> backgroundImageView_;
  std::vector<std::shared_ptr<ui::Button>> buttons_;
  int selected_ = -1;
  int style_ = 0;
  bool landscape_ = false;
  double buttonHeightInLandscape_ = 0;
};

// The area the current module's view lies in; draws nothing.
class VLKeyboardContentWell : public ui::View {
 public:
  explicit VLKeyboardContentWell(const ui::Rect& frame) : ui::View(frame) { setOpaque(false); }
  std::string className() const override { return "VLKeyboardContentWell"; }
};

class VLKeyboardInsertion : public ui::View {
 public:
  // Where the text is split when no cursor was remembered: the end.
  static constexpr size_t kNotFound = static_cast<size_t>(-1);

  // The frame is the keyboard's rectangle the input bar gives.
  static std::shared_ptr<VLKeyboardInsertion> create(const ui::Rect& frame);
  explicit VLKeyboardInsertion(const ui::Rect& frame);
  ~VLKeyboardInsertion() override;

  // Emoticons, links, media: the segment order.
  static const std::vector<VLKeyboardInsertModuleClass>& availableInsertModuleClasses();

  const std::shared_ptr<VLKeyboardInsertSegmentedControl>& segmentedControl() const { return segmentedControl_; }
  const std::vector<std::shared_ptr<VLKeyboardInsertModule>>& insertModules() const { return insertModules_; }
  const std::shared_ptr<VLKeyboardContentWell>& contentWell() const { return contentWell_; }
  const std::shared_ptr<VLKeyboardInsertModule>& currentKeyboardModule() const { return currentModule_; }
  void setCurrentKeyboardModule(std::shared_ptr<VLKeyboardInsertModule> module);

  // Where inserted text goes (held weakly: the bar owns the panel).
  std::shared_ptr<VLChatInputBar> textInput() const { return textInput_.lock(); }
  void setTextInput(std::weak_ptr<VLChatInputBar> bar) { textInput_ = std::move(bar); }
  size_t savedInsertLocation() const { return savedInsertLocation_; }
  void setSavedInsertLocation(size_t location) { savedInsertLocation_ = location; }

  VLKeyboardInsertModuleDelegate* delegate() const { return delegate_; }
  // Kept and handed to every module made so far that takes one.
  void setDelegate(VLKeyboardInsertModuleDelegate* delegate);

  // The segment chosen on the control: an existing module, or a new one
  // told it appeared 0.1 s later; the choice is remembered for the user.
  void loadViewForSegmentedControl(VLKeyboardInsertSegmentedControl& control);
  void informKeyboardOfDisplay(VLKeyboardInsertModule& module) { module.viewDidAppear(); }
  // Writes the text at the remembered cursor with blanks around it; the
  // keyboard comes back either way.
  void insertText(const std::string& text);

  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;
  std::string className() const override { return "VLKeyboardInsertion"; }

 private:
  void setUp();

  std::shared_ptr<VLKeyboardInsertSegmentedControl> segmentedControl_;
  std::vector<std::shared_ptr<VLKeyboardInsertModule>> insertModules_;
  std::weak_ptr<VLChatInputBar> textInput_;
  std::shared_ptr<VLKeyboardContentWell> contentWell_;
  std::shared_ptr<VLKeyboardInsertModule> currentModule_;
  size_t savedInsertLocation_ = kNotFound;
  VLKeyboardInsertModuleDelegate* delegate_ = nullptr;
  std::vector<std::shared_ptr<fnd::Timer>> timers_;
};

}  // namespace chat
