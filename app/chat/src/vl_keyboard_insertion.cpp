/*
 * Runs the panel that takes the keyboard's place and offers things to insert into the chat input
 * bar. A segmented control on top, or at the left in a wide panel, picks a module; its change
 * event leads to loadViewForSegmentedControl, which reuses or builds the module for that segment,
 * shows it in the content well and saves the choice. Text chosen in a module comes back through
 * insertText, which splices it into the bar at the remembered cursor. The panel has to be made
 * through create(), since setUp needs shared ownership.
 */
#include "chat/vl_keyboard_insertion.h"

#include <algorithm>

#include "base/app_preferences.h"
#include "base/preference_keys.h"
#include "chat/vl_chat_input_bar.h"
#include "chat/vl_keyboard_insert_modules.h"
#include "fnd/run_loop.h"
#include "fnd/text.h"
#include "ui/device.h"
#include "ui/graphics_context.h"
#include "ui/image.h"

namespace chat {

namespace {

constexpr double kPanelLandscapeWidth = 320;  // a wider panel is laid out for landscape
constexpr double kModuleInset = 5;

}  // namespace

VLKeyboardInsertion::VLKeyboardInsertion(const ui::Rect& frame) : ui::View(frame) {
  setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleTopMargin | ui::kFlexibleBottomMargin);
}

VLKeyboardInsertion::~VLKeyboardInsertion() {
  // Pending display notices are dropped with the panel.
  for (const auto& timer : timers_) timer->invalidate();
}

std::shared_ptr<VLKeyboardInsertion> VLKeyboardInsertion::create(const ui::Rect& frame) {
  auto panel = std::make_shared<VLKeyboardInsertion>(frame);
  // Kept out of the constructor because shared_from_this does not work until a shared pointer owns
  // the panel.
  panel->setUp();
  return panel;
}

const std::vector<VLKeyboardInsertModuleClass>& VLKeyboardInsertion::availableInsertModuleClasses() {
  // The order here is the order of the segments, of their background images and of the saved
  // selection index, so moving an entry means changing the images too and gives saved choices
  // another meaning. Titles are asked for through a function at each use, and serve as the key
  // that ties a segment to its module.
  static const std::vector<VLKeyboardInsertModuleClass> classes{
      {&VLKeyboardInsertModuleEmoticons::classTitle,
       [](const ui::Rect& r) -> std::shared_ptr<VLKeyboardInsertModule> { return VLKeyboardInsertModuleEmoticons::create(r); }},
      {&VLKeyboardInsertModuleURLs::classTitle,
       [](const ui::Rect& r) -> std::shared_ptr<VLKeyboardInsertModule> { return VLKeyboardInsertModuleURLs::create(r); }},
      {&VLKeyboardInsertModulePhotos::classTitle,
       [](const ui::Rect& r) -> std::shared_ptr<VLKeyboardInsertModule> { return VLKeyboardInsertModulePhotos::create(r); }},
  };
  return classes;
}

void VLKeyboardInsertion::setUp() {
  const double w = frame().width(), h = frame().height();
  // A panel exactly 320 wide still gets the portrait layout.
  const bool landscape = w > kPanelLandscapeWidth;
  ui::Rect controlFrame{7, 10, w - 14, 30};
  if (landscape) controlFrame = ui::Device::current().isPad() ? ui::Rect{0, 0, 118, 352} : ui::Rect{0, 0, 118, 161};
  segmentedControl_ = VLKeyboardInsertSegmentedControl::create(controlFrame);
  segmentedControl_->setSegmentedControlStyle(2);
  segmentedControl_->setButtonHeightInLandscape(52);
  std::weak_ptr<VLKeyboardInsertion> weak = std::static_pointer_cast<VLKeyboardInsertion>(shared_from_this());
  // Attached before the first load below, which relies on this handler. The control belongs to the
  // panel, so the handler holds the panel weakly.
  segmentedControl_->addTarget(std::weak_ptr<void>(weak.lock()), [weak](ui::Control& control, const ui::Event*) {
    if (auto panel = weak.lock()) panel->loadViewForSegmentedControl(static_cast<VLKeyboardInsertSegmentedControl&>(control));
  }, ui::kValueChanged);
  segmentedControl_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleRightMargin);
  segmentedControl_->setAutoresizesSubviews(true);
  const auto& classes = availableInsertModuleClasses();
  for (size_t i = 0; i < classes.size(); ++i) segmentedControl_->insertSegmentWithTitle(classes[i].title(), i, false);
  addSubview(segmentedControl_);

  // The landscape well starts just right of the 118-point column: a panel 480 wide gets a well
  // from 121 to 474.
  contentWell_ = std::make_shared<VLKeyboardContentWell>(landscape ? ui::Rect{121, 2, w - 127, h}
                                                                   : ui::Rect{5, 40, w - 10, h - 35});
  contentWell_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleWidth);
  contentWell_->setAutoresizesSubviews(true);
  addSubview(contentWell_);

  insertModules_.clear();
  // The control still stands at -1, so this restores the saved segment. It comes last because
  // loading reads the frame of the well.
  loadViewForSegmentedControl(*segmentedControl_);
}

// Passing null just forgets the current module; its view is taken out by
// loadViewForSegmentedControl, not here.
void VLKeyboardInsertion::setCurrentKeyboardModule(std::shared_ptr<VLKeyboardInsertModule> module) {
  currentModule_ = std::move(module);
  if (!currentModule_) return;
  currentModule_->setKeyboard(this);
  // A module built after setDelegate was called gets the delegate here.
  if (currentModule_->takesDelegate()) currentModule_->setDelegate(delegate_);
  const ui::Rect well = contentWell_->frame();
  auto view = currentModule_->view();
  // Set at each showing, so a reused module follows a well that has changed size since.
  view->setFrame({kModuleInset, kModuleInset, well.width() - 2 * kModuleInset, well.height() - 2 * kModuleInset});
  contentWell_->addSubview(view);
}

void VLKeyboardInsertion::setDelegate(VLKeyboardInsertModuleDelegate* delegate) {
  delegate_ = delegate;
  // Reaches the modules built so far, including those not on show.
  for (const auto& module : insertModules_)
    if (module->takesDelegate()) module->setDelegate(delegate);
}

// Shows the module of the selected segment. Modules are built at their first showing and then kept
// in insertModules_, so returning to a segment finds the same module again.
void VLKeyboardInsertion::loadViewForSegmentedControl(VLKeyboardInsertSegmentedControl& control) {
  if (currentModule_) currentModule_->view()->removeFromSuperview();
  auto preferences = base::VLAppPreferences::sharedPreferences();
  const int index = control.selectedSegmentIndex();
  if (index == -1) {
    // The segment chosen last; setting it runs this again.
    long stored = preferences->integerForUserKey(base::prefs::kKeyboardInsertionSelectionIndex);
    // The saved number may not fit the present segments: with three of them, a stored 3 or -2
    // falls back to 0.
    if (stored < 0 || stored >= static_cast<long>(control.buttons().size())) stored = 0;
    // The change event calls this method again with a real index, and that inner call does the
    // loading and saving, so the outer one returns at once.
    control.setSelectedSegmentIndex(static_cast<int>(stored));
    return;
  }
  const std::string title = control.titleForSegmentAtIndex(static_cast<size_t>(index));
  for (const auto& module : insertModules_) {
    if (module->title() != title) continue;
    setCurrentKeyboardModule(module);
    preferences->setIntegerForUserKey(index, base::prefs::kKeyboardInsertionSelectionIndex);
    return;
  }
  for (const auto& kind : availableInsertModuleClasses()) {
    if (kind.title() != title) continue;
    const ui::Rect well = contentWell_->frame();
    // The same rectangle that setCurrentKeyboardModule sets. It matters at creation because the
    // emoticon module picks its images per row from it: a 320-point panel has a 310-point well and
    // a 300-point module, hence 5 a row, while a 480-point panel gives 343 and 6.
    auto module = kind.make({kModuleInset, kModuleInset, well.width() - 2 * kModuleInset, well.height() - 2 * kModuleInset});
    insertModules_.push_back(module);
    setCurrentKeyboardModule(module);
    std::weak_ptr<VLKeyboardInsertModule> weakModule = module;
    std::weak_ptr<VLKeyboardInsertion> weak = std::static_pointer_cast<VLKeyboardInsertion>(shared_from_this());
    // The notice of display is delayed by 100 ms and given for a newly built module; a reused one
    // has returned above. Either side may be gone by then, so both are held weakly.
    timers_.push_back(fnd::RunLoop::main().performAfter(fnd::Ms(100), [weak, weakModule] {
      auto panel = weak.lock();
      auto m = weakModule.lock();
      if (panel && m) panel->informKeyboardOfDisplay(*m);
    }));
    break;
  }
  // Also reached when no class has the title, in which case the index is saved with nothing on
  // show.
  preferences->setIntegerForUserKey(index, base::prefs::kKeyboardInsertionSelectionIndex);
}

void VLKeyboardInsertion::insertText(const std::string& text) {
  auto bar = textInput();
  if (!bar) return;
  const std::string current = bar->text();
  // The remembered cursor counts UTF-16 units of the text view; the visible
  // input may be the shorter landscape field, so it is held to the text.
  size_t split = current.size();
  // Turns the cursor from UTF-16 units into a byte offset, as substr counts bytes. In "né" a
  // cursor after both letters is 2 units but 3 bytes. Without a saved cursor the text goes at the
  // end.
  if (savedInsertLocation_ != kNotFound) {
    const size_t units = fnd::utf16Length(current);
    split = fnd::utf8RangeForUtf16Range(current, std::min(savedInsertLocation_, units), 0).offset;
  }
  std::string before = current.substr(0, split);
  std::string after = current.substr(split);
  // Sets the insertion apart with spaces where there are none: ":)" between "hi" and "there" gives
  // "hi :) there". At the very start no space goes before it, while at the end one follows, ready
  // for more typing.
  if (!before.empty() && before.back() != ' ') before += ' ';
  if (after.empty() || after.front() != ' ') after.insert(after.begin(), ' ');
  std::string result = before + text + after;
  // If the result is too long, its last space is given up first. If it is still too long, the bar
  // keeps its old text but takes the focus all the same.
  if (!bar->canSetTextToString(result) && !result.empty() && result.back() == ' ') result.pop_back();
  if (bar->canSetTextToString(result)) bar->setText(result);
  bar->becomeFirstResponder();
}

void VLKeyboardInsertion::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  const ui::Image ground = ui::Image::named("keyboard_bg.png").stretchable(17, 0);
  // An image that is not found is left undrawn.
  if (ground) ctx.drawImage(ground, bounds());
  const ui::Rect f = frame();
  if (f.width() > kPanelLandscapeWidth) {
    // Drawn over the ground, from the right edge of the segment column, which is 118 points wide.
    const ui::Image well = ui::Image::named("contentwell_bg_landscape.png").stretchable(14, 40);
    if (well) ctx.drawImage(well, {118, 0, f.width() - 118, f.height()});
  }
}

}  // namespace chat
