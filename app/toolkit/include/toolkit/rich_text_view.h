// A view that turns building calls (push a text state, open a block, add text
// and images, break lines, close the block) into a tree of drawables while
// the calls are made, then draws that tree and resolves taps against it.
// The height the content needs is read back from the frame after the last
// div is closed.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fnd/run_loop.h"
#include "toolkit/drawables.h"
#include "toolkit/layout_state.h"
#include "toolkit/theme.h"
#include "ui/scroll_view.h"
#include "ui/text_input.h"

namespace toolkit {

class ImageLoader;
class ChunkView;
class FormModel;
class PageHost;
class SelectItem;
class InputDrawable;
class TriggerDrawable;
class SubmitDrawable;
class TextAreaDrawable;
class SelectDrawable;
class SelectOneDrawable;
class LocationDrawable;

// Hook for form-control drawables placed on a line (laid out by their own code).
class ControlDrawable : public Drawable {
 public:
  virtual bool isInputField() const { return false; }
};

// The view is its own scroll-view delegate (create() sets it): the end of a
// scroll draws the visible strips in full, and a deceleration is damped.
class RichTextView : public ui::ScrollView, public ui::ScrollViewDelegate {
 public:
  static constexpr size_t kLayoutStackSlots = 30;
  // The speed a deceleration keeps at every offset change while the view is
  // its own delegate.
  static constexpr double kDecelerationDamping = 0.93;

  static std::shared_ptr<RichTextView> create(const ui::Rect& frame);
  explicit RichTextView(const ui::Rect& frame);
  ~RichTextView() override;

  const std::shared_ptr<Theme>& theme() const { return theme_; }
  void setTheme(std::shared_ptr<Theme> theme) { theme_ = std::move(theme); }
  const std::shared_ptr<DivDrawable>& topDrawable() const { return rootDiv_; }
  DivDrawable* currentDiv() const { return currentDiv_; }
  int maxLines() const { return maxLines_; }
  float actualTextWidth() const { return actualTextWidth_; }
  bool inLayout() const { return inLayout_; }
  // How many layout-state objects have been made (at most one per slot).
  size_t layoutStatesMade() const { return statesMade_; }

  void startLayout();
  void endLayout();

  // The layout stack. A push past the last slot or a pop of an empty stack
  // is ignored; with nothing pushed, the current state is a plain default.
  LayoutState& pushLayoutUsingTheme(bool useTheme);
  LayoutState& pushLayout() { return pushLayoutUsingTheme(false); }
  LayoutState& pushLayoutBlock();
  void popLayout();
  LayoutState& getCurrentLayout();
  size_t layoutStackPointer() const { return stackPointer_; }

  void setColor(ColorRef color) { getCurrentLayout().color = std::move(color); }
  ColorRef getCurrentColor() { return getCurrentLayout().color; }
  void setFontSize(float size) { getCurrentLayout().fontSize = size; }
  float getFontSize() { return getCurrentLayout().fontSize; }
  void setFontStyle(uint8_t bits, bool on);
  ui::Font getCurrentFont();
  void setShadowType(uint8_t type) { getCurrentLayout().shadow = type; }
  uint8_t getCurrentShadow() { return getCurrentLayout().shadow; }
  void setLeftPadding(float padding) { getCurrentLayout().leftPadding = padding; }
  void setRightPadding(float padding) { getCurrentLayout().rightPadding = padding; }
  float getPadding() { return getCurrentLayout().leftPadding + getCurrentLayout().rightPadding; }
  void setAlignment(uint8_t align) { getCurrentLayout().align = align; }
  void setLayoutBackgroundColor(ColorRef color);
  void setLayoutBackgroundColor(ColorRef top, ColorRef bottom);
  void setRectStyle(uint16_t style) { getCurrentLayout().rectStyle = style; }
  uint16_t getRectStyle() { return getCurrentLayout().rectStyle; }
  void setColumnMargin(float margin) { getCurrentLayout().columnMargin = margin; }
  float getColumnMargin() { return getCurrentLayout().columnMargin; }

  // Divs and blocks.
  void pushDiv(std::shared_ptr<DivDrawable> div);
  void pushDiv() { pushDiv(std::make_shared<DivDrawable>()); }
  void popDiv();
  void startBlock(int lines, bool usePadding);
  void endBlock(bool usePadding, float minimumHeight);
  void startControl(int lines, bool usePadding) { startBlock(lines, usePadding); }
  void endControl() { endBlock(false, 0); }
  float getAvailableWidth();

  // Inline content.
  void addText(std::string_view text, ActionList actions = nullptr);
  static std::vector<std::string> splitIntoWords(std::string_view text);
  void addWords(const std::vector<std::string>& words, ActionList actions = nullptr);
  float measureWords(const std::vector<std::string>& words);
  float measureText(std::string_view text) { return measureWords(splitIntoWords(text)); }
  bool flushLineBox();
  void addBreak();
  void addVerticalSpace(float amount);

  // Images.
  void addImageFromString(std::string_view source, ui::Size size, std::optional<std::string> caption,
                          ActionList actions, uint8_t fillStyle, uint8_t effect = 0);
  void addImageWithURL(const std::string& url, ui::Size size, std::optional<std::string> caption,
                       ActionList actions, uint8_t fillStyle, uint8_t effect);
  void addImageWithPath(const std::string& path, ui::Size size, std::optional<std::string> caption,
                        ActionList actions, uint8_t fillStyle, uint8_t effect);
  void addImage(const ui::Image& image, std::optional<std::string> caption, ActionList actions, uint8_t fillStyle,
                uint8_t effect);
  bool addImageDrawable(const std::shared_ptr<ImageDrawable>& image, std::optional<std::string> caption,
                        ActionList actions, uint8_t fillStyle, uint8_t effect);
  // The image-loader delegate: a loader that finished is forgotten.
  void loaderDidFinishLoading(ImageLoader& loader);
  bool isLoadingImages() const { return !imageLoaders_.empty(); }
  const std::map<std::string, std::shared_ptr<ImageLoader>>& imageLoaders() const { return imageLoaders_; }

  // Tables: a "table" div of "row" divs of "cell" divs, laid out by the
  // column settings (widths, vertical alignment, whether a column's cells
  // set the row's height). A cell past the last column setting is skipped
  // (its content is dropped) and logged once per row.
  void startTable(ColumnSettings columns, float totalWidth, ActionList actions = nullptr);
  void startRow();
  void startCell() { startCellWithSpan(1); }
  // A span of 0 covers every column.
  void startCellWithSpan(unsigned span);
  void skipCell();
  void endCell();
  void endRow();
  void endTableWithMinimumHeight(float minimumHeight);
  void clearMinimumTableHeight();
  float minimumTableHeight() const { return minimumTableHeight_; }

  // Modules (boxed sections), headers of three levels, speech bubbles and
  // submenu rows with an arrow.
  void startModuleAtLevel(int level, bool hadContent);
  void endModule();
  void startHeader(int level);
  void endHeader(int level);
  void pushBubbleDiv(int tickStyle);
  void startBubbleWithColor(ColorRef color, int tickStyle);
  void endBubble();
  void pushSubmenuDiv();
  void pushSubmenuDivWithActions(ActionList actions);
  void popSubmenuDivWithMinimumHeight(float minimumHeight);

  // Star ratings on the pending line: appearance "compact" uses 0.8 of the
  // font, "minimal" writes "%d/5"; a review count of 0 or more adds " (%d)".
  void addRating(unsigned rating, int reviews, const std::optional<std::string>& appearance);
  float measureRating(unsigned rating, int reviews, const std::optional<std::string>& appearance);

  // Form models by identifier; the first added is the default (for none).
  void addModel(const std::shared_ptr<FormModel>& model);
  std::shared_ptr<FormModel> modelNamed(const std::optional<std::string>& identifier) const;
  const std::shared_ptr<FormModel>& defaultModel() const { return defaultModel_; }

  // Trigger button backgrounds: "vexaFrame/<file>" stretchable at left cap 11.
  static ui::Image preloadButton(const std::string& fileName);
  static ui::Image triggerNormalImage();
  static ui::Image triggerDefaultImage();
  static ui::Image triggerWarningImage();
  static ui::Image triggerSubmitImage();
  static ui::Image triggerCancelImage();
  static ui::Image triggerActiveImage();
  static ui::Image triggerWarningActiveImage();

  // Form controls (form_controls.h). Each flushes the pending line, lays the
  // control out at the current padding with the available width and adds
  // its platform controls as subviews; the drawable is returned.
  std::shared_ptr<InputDrawable> addInputWithText(const std::string& text, const std::string& placeHolder,
                                                  const std::string& label, ui::KeyboardType keyboard, bool isSecret,
                                                  std::shared_ptr<FormModel> model, const std::string& modelRef);
  // Looks: 1 regular, 2 warning, 3 default, 4 cancel, 127 submit, others plain.
  std::shared_ptr<TriggerDrawable> addTrigger(const std::string& title, int look, ActionList actions,
                                              const std::string& hint, const std::string& help);
  std::shared_ptr<SubmitDrawable> addSubmit(const std::string& title, const std::string& hint, const std::string& help,
                                            std::shared_ptr<FormModel> model);
  void setupTrigger(const std::shared_ptr<TriggerDrawable>& trigger, const std::string& title, int look,
                    ActionList actions, const std::string& hint, const std::string& help);
  std::shared_ptr<TextAreaDrawable> addTextArea(const std::string& label, const std::string& placeHolder,
                                                std::shared_ptr<FormModel> model, const std::string& modelRef);
  std::shared_ptr<SelectDrawable> addSelectWithItems(std::vector<std::shared_ptr<SelectItem>> items,
                                                     std::shared_ptr<FormModel> model, const std::string& ref,
                                                     const std::string& label, uint8_t style);
  std::shared_ptr<SelectOneDrawable> addSelectOneWithItems(std::vector<std::shared_ptr<SelectItem>> items,
                                                           size_t selected, std::shared_ptr<FormModel> model,
                                                           const std::string& ref, const std::string& label);
  std::shared_ptr<LocationDrawable> addLocation(const std::string& label, ui::Size size, const std::string& location);
  std::shared_ptr<LocationDrawable> addLocationPicker(const std::string& label, ui::Size size,
                                                      const std::string& placeHolder, std::shared_ptr<FormModel> model,
                                                      const std::string& modelRef);
  void setMaxLines(int lines) { maxLines_ = lines; }

  // The markup page host that form controls push and pop pages on (not owned).
  std::weak_ptr<PageHost> appDelegate;
  // Set while a control's page (picker, editor) is shown over this view.
  bool inSubComponent = false;

  // Drawing: the page colour, then the tree; nothing while laying out.
  void draw(ui::GraphicsContext& context, const ui::Rect& dirty) override;
  // Redrawing reaches the strips: every subview is marked, then the view;
  // for a rectangle, every subview whose frame meets it is marked in its own
  // coordinates (the rectangle moved up by the subview's y), then the view
  // (so a loaded picture or a pressed link repaints with chunks on or off).
  void setNeedsDisplay();
  void setNeedsDisplayInRect(const ui::Rect& r);

  // Chunk views: 512-point strips that follow the scroll position, drawn in
  // the placeholder look while scrolling and in full when it stops.
  bool useChunksForSpeed = false;
  bool fastFirstDraw = false;
  void createChunkViews();
  std::shared_ptr<ChunkView> addChunkViewForYOffset(int y);
  std::shared_ptr<ChunkView> findChunkViewForChunkYOffset(int y);
  void setupChunkView(ChunkView& chunk, bool placeholder);
  void setupVisibleChunkViewsForYOffset(int c);
  void shuffleChunkViews(bool scrolling);
  void refreshFastDrawViews();
  void purgeOffscreenChunkViews();
  void removeChunkViews();
  const std::shared_ptr<ChunkView>& topChunkView() const { return topChunkView_; }
  const std::shared_ptr<ChunkView>& bottomChunkView() const { return bottomChunkView_; }
  std::vector<int> chunkOffsets() const;
  // Every offset change damps a deceleration (decelerateMore), then follows
  // with the strips in the placeholder look.
  void offsetChanged() override;
  void decelerateMore();
  bool isOwnDelegate() const;
  // The end of a scroll (a drag without deceleration, the end of a
  // deceleration, the status-bar tap): the strips in view are drawn in full.
  void scrollViewDidEndDragging(ui::ScrollView& sv, bool willDecelerate) override;
  void scrollViewDidEndDecelerating(ui::ScrollView& sv) override;
  void scrollViewDidScrollToTop(ui::ScrollView& sv) override;

  // Taps: a drawable with a trigger shows pressed after 0.3 s and runs its
  // actions when the touch ends on it; any movement cancels.
  void touchesBegan(const std::vector<ui::Touch*>& touches, const ui::Event& event) override;
  void touchesMoved(const std::vector<ui::Touch*>& touches, const ui::Event& event) override;
  void touchesEnded(const std::vector<ui::Touch*>& touches, const ui::Event& event) override;
  void touchesCancelled(const std::vector<ui::Touch*>& touches, const ui::Event& event) override;
  // The drawable under a point, searched from a div; bubble divs are not searched into.
  static std::shared_ptr<Drawable> findTouchedDrawable(const std::shared_ptr<DivDrawable>& div, ui::Point point,
                                                       int ox, int oy, TriggerInfo* info);
  const std::shared_ptr<Drawable>& touchedDrawable() const { return touchedDrawable_; }
  // Line flushing for drawables other than text, images and input fields
  // (form controls); the default places them at the line's top.
  void reallyTouched();

 private:
  std::shared_ptr<LocationDrawable> addLocationDrawable(const std::string& label, ui::Size size, bool picker);
  void emitRun(const std::string& run, float runStart, float runWidth, bool truncate, const ActionList& actions);
  void endTouch(bool runAction, const ui::Point* point);
  void growFrameTo(double height);
  int visibleOffset() const;
  void showChunk(const std::shared_ptr<ChunkView>& chunk);

  std::shared_ptr<Theme> theme_;
  std::shared_ptr<DivDrawable> rootDiv_;
  DivDrawable* currentDiv_ = nullptr;
  std::array<std::unique_ptr<LayoutState>, kLayoutStackSlots> layoutStack_;
  size_t stackPointer_ = 0;
  size_t statesMade_ = 0;
  LayoutState fallbackState_;
  std::unique_ptr<LineBox> lineBox_;
  int maxLines_ = -1;
  float minimumTableHeight_ = 0;
  bool extraCellLogged_ = false;
  std::map<std::string, std::shared_ptr<FormModel>> models_;
  std::shared_ptr<FormModel> defaultModel_;
  float actualTextWidth_ = 0;
  bool inLayout_ = false;
  std::map<std::string, std::shared_ptr<ImageLoader>> imageLoaders_;
  std::shared_ptr<Drawable> touchedDrawable_;
  TriggerInfo triggerInfo_;
  std::shared_ptr<fnd::Timer> pressTimer_;
  std::shared_ptr<ChunkView> topChunkView_, bottomChunkView_;
  std::shared_ptr<fnd::Timer> fastDrawTimer_;
};

}  // namespace toolkit
