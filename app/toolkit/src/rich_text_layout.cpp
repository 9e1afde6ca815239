// The layout half of RichTextView: the state stack, divs and blocks, word
// splitting and line filling, and line flushing.
#include "toolkit/rich_text_view.h"

#include "toolkit/chunk_view.h"

#include <cmath>

#include "fnd/text.h"
#include "toolkit/string_additions.h"
#include "ui/text_measurer.h"

namespace toolkit {

namespace {

double measure(std::string_view text, const ui::Font& font) { return ui::TextMeasurer::shared().width(text, font); }

}  // namespace

// The view acts as its own scroll delegate. This is set here because a shared pointer to the view
// does not exist yet inside the constructor.
std::shared_ptr<RichTextView> RichTextView::create(const ui::Rect& frame) {
  auto view = std::make_shared<RichTextView>(frame);
  view->setDelegate(std::static_pointer_cast<ui::ScrollViewDelegate>(view));
  return view;
}

// The root div is owned by rootDiv_, while currentDiv_ is a plain pointer into the tree and owns
// nothing.
RichTextView::RichTextView(const ui::Rect& frame)
    : ui::ScrollView(frame), theme_(Theme::themeWithName("default")), rootDiv_(std::make_shared<DivDrawable>()) {
  rootDiv_->setWidth(bounds().width());
  rootDiv_->tag = "root";
  currentDiv_ = rootDiv_.get();
  setOpaque(false);
}

RichTextView::~RichTextView() = default;

// Opens the "content" div under the root and blocks draw until endLayout. Each div opened after
// this must be closed before endLayout, whose single popDiv is meant for "content".
void RichTextView::startLayout() {
  inLayout_ = true;
  actualTextWidth_ = 0;
  pushDiv();
  currentDiv_->tag = "content";
}

void RichTextView::endLayout() {
  popDiv();
  lineBox_.reset();
  growFrameTo(currentDiv_->height());
  inLayout_ = false;
  // Chunk views made from the earlier tree no longer match it.
  if (useChunksForSpeed) removeChunkViews();
}

// The frame is only ever made taller here, so a shorter layout keeps the earlier height.
void RichTextView::growFrameTo(double height) {
  ui::Rect f = frame();
  if (f.height() < height) setFrame({f.x(), f.y(), f.width(), height});
}

// ---- Layout stack --------------------------------------------------------------

LayoutState& RichTextView::pushLayoutUsingTheme(bool useTheme) {
  if (stackPointer_ >= kLayoutStackSlots) return getCurrentLayout();  // full: the push is ignored
  // Slots outlive their pop and are used again, so a reference to a state stays valid but is
  // overwritten by the next push at the same depth.
  auto& slot = layoutStack_[stackPointer_];
  if (!slot) {
    slot = std::make_unique<LayoutState>();
    ++statesMade_;
  }
  // A new state starts from the one below it; the theme is read only for the bottom state.
  if (stackPointer_ > 0)
    slot->initWithLayout(*layoutStack_[stackPointer_ - 1]);
  else if (useTheme)
    slot->initWithTheme(*theme_);
  else
    slot->init();
  ++stackPointer_;
  return *slot;
}

// pushDiv has already taken the outer padding off the div's x and width, so the state inside
// starts at zero. With a parent of 320 and padding of 10 on both sides the div is 300 wide;
// inherited padding would cut its lines to 280.
LayoutState& RichTextView::pushLayoutBlock() {
  LayoutState& state = pushLayout();
  state.leftPadding = state.rightPadding = 0;
  return state;
}

void RichTextView::popLayout() {
  if (stackPointer_ > 0) --stackPointer_;
}

// With an empty stack the fallback state is reset on each call, so a change made through the
// reference does not last.
LayoutState& RichTextView::getCurrentLayout() {
  if (stackPointer_ == 0) {
    fallbackState_.init();
    return fallbackState_;
  }
  return *layoutStack_[stackPointer_ - 1];
}

void RichTextView::setFontStyle(uint8_t bits, bool on) {
  auto& state = getCurrentLayout();
  state.fontStyle = on ? (state.fontStyle | bits) : (state.fontStyle & ~bits);
}

// Style 1 is bold, 2 italic and 3 both; any other value takes the default font. A name that gives
// no font falls back to the system font of the same size.
ui::Font RichTextView::getCurrentFont() {
  const auto& state = getCurrentLayout();
  const std::string& name = state.fontStyle == 1   ? theme_->fontBold
                            : state.fontStyle == 2 ? theme_->fontItalic
                            : state.fontStyle == 3 ? theme_->fontBoldItalic
                                                   : theme_->fontDefault;
  return ui::Font::named(name, state.fontSize).value_or(ui::Font::system(state.fontSize));
}

void RichTextView::setLayoutBackgroundColor(ColorRef color) {
  auto& state = getCurrentLayout();
  state.backgroundColor = std::move(color);
  // The second colour is cleared so that pushDiv does not pair an older one with this colour.
  state.backgroundColor2 = nullptr;
}

void RichTextView::setLayoutBackgroundColor(ColorRef top, ColorRef bottom) {
  auto& state = getCurrentLayout();
  state.backgroundColor = std::move(top);
  state.backgroundColor2 = std::move(bottom);
}

// ---- Divs and blocks -----------------------------------------------------------

void RichTextView::pushDiv(std::shared_ptr<DivDrawable> div) {
  // The div is placed by the padding of the state current now, so callers push the state for the
  // content after the div.
  const LayoutState& state = getCurrentLayout();
  DivDrawable* parent = currentDiv_;
  div->drawables.clear();
  div->drawables.reserve(3);
  div->parentDiv = parent;
  div->setX(state.leftPadding);
  // A div's height doubles as its fill mark: the next child starts where the content so far ends.
  div->setY(parent->height());
  div->setHeight(0);
  div->setWidth(double(parent->width()) - state.leftPadding - state.rightPadding);
  div->gradientColors.clear();
  if (state.backgroundColor) {
    div->gradientColors.push_back(state.backgroundColor);
    if (state.backgroundColor2) div->gradientColors.push_back(state.backgroundColor2);
  }
  div->style = state.rectStyle | (theme_->silver ? kSilverLook : 0);
  // The parent's list is what keeps the div alive once currentDiv_ points to it.
  parent->drawables.push_back(div);
  currentDiv_ = div.get();
  // Whatever was still waiting in the old line box is dropped, so a pending line must be flushed
  // before a div is opened.
  lineBox_ = std::make_unique<LineBox>();
}

// Adds the closed div's height to its parent, which moves the place of the next child down. No
// line box is left afterwards, so text or images added before the next pushDiv are ignored.
void RichTextView::popDiv() {
  lineBox_.reset();
  DivDrawable* closed = currentDiv_;
  if (!closed->parentDiv) return;  // the root stays open
  closed->parentDiv->setHeight(double(closed->parentDiv->height()) + closed->height());
  currentDiv_ = closed->parentDiv;
  growFrameTo(currentDiv_->height());
}

void RichTextView::startBlock(int lines, bool usePadding) {
  // This space goes to the outer div before pushDiv reads its height, so it lies above the block.
  if (usePadding) currentDiv_->setHeight(currentDiv_->height() + 5.0);
  pushDiv();
  currentDiv_->tag = "block";
  LayoutState& inside = pushLayoutBlock();
  if (usePadding) {
    inside.leftPadding = float(theme_->paddingLeftBlock);
    inside.rightPadding = float(theme_->paddingRightBlock);
  }
  // -1 means no limit; a positive count is lowered by flushLineBox, and at 0 further content is
  // refused.
  maxLines_ = lines > 0 ? lines : -1;
}

// The line is flushed first because it needs the block's own state and div. A block lower than the
// minimum is raised and its children are centred: at height 20 with a minimum of 44 they move down
// by 12.
void RichTextView::endBlock(bool usePadding, float minimumHeight) {
  flushLineBox();
  DivDrawable* block = currentDiv_;
  if (block->height() < minimumHeight) {
    double grow = (std::trunc(minimumHeight) - block->height()) * 0.5;
    block->setHeight(minimumHeight);
    for (auto& child : block->drawables) child->setY(child->y() + std::trunc(grow));
  }
  popDiv();
  popLayout();
  if (usePadding) currentDiv_->setHeight(currentDiv_->height() + 5.0);
}

float RichTextView::getAvailableWidth() {
  const auto& state = getCurrentLayout();
  float width = float(currentDiv_->width()) - state.leftPadding - state.rightPadding;
  // A submenu row keeps room at its side for the arrow.
  if (currentDiv_->submenu) width -= float(DivDrawable::submenuArrowWidth()) + state.columnMargin;
  return width;
}

// ---- Words and lines ------------------------------------------------------------

std::vector<std::string> RichTextView::splitIntoWords(std::string_view text) {
  // Blanks stay at the end of the word before them, and a hyphen ends its word, so joining the
  // pieces gives the text back. "re-do it  now" becomes "re-", "do ", "it  " and "now". A hyphen
  // at the start of a word does not split it, so "-5" stays whole.
  enum { BeforeWord, InWord, AfterWord } state = BeforeWord;
  const auto& blanks = CharacterSet::whitespaceAndNewline();
  std::vector<std::string> words;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    auto cp = fnd::decodeUtf8At(text, i);
    bool blank = blanks.contains(cp.value);
    size_t next = i + cp.bytes;
    switch (state) {
      case BeforeWord:
        if (!blank) state = InWord;
        break;
      case InWord:
        if (cp.value == '-') {
          words.emplace_back(text.substr(start, next - start));
          start = next;
          state = BeforeWord;
        } else if (blank) {
          state = AfterWord;
        }
        break;
      case AfterWord:
        if (!blank) {
          words.emplace_back(text.substr(start, i - start));
          start = i;
          state = InWord;
        }
        break;
    }
    i = next;
  }
  // The last word has no following word to close it; text of blanks alone also comes out here, as
  // one word.
  if (start < text.size()) words.emplace_back(text.substr(start));
  return words;
}

float RichTextView::measureWords(const std::vector<std::string>& words) {
  ui::Font font = getCurrentFont();
  double total = 0;
  for (const auto& word : words) total += measure(word, font);
  return float(total);
}

void RichTextView::addText(std::string_view text, ActionList actions) {
  if (maxLines_ == 0) return;
  addWords(splitIntoWords(text), std::move(actions));
}

void RichTextView::emitRun(const std::string& run, float runStart, float runWidth, bool truncate,
                           const ActionList& actions) {
  // Only x is set here; y is not known until flushLineBox has seen the whole line. A link that
  // wraps becomes one link drawable per run, each given the same actions.
  if (!lineBox_) return;
  std::shared_ptr<StringDrawable> drawable;
  if (actions) {
    auto link = std::make_shared<LinkStringDrawable>();
    link->actions = actions;
    drawable = link;
  } else {
    drawable = std::make_shared<StringDrawable>();
  }
  const auto& state = getCurrentLayout();
  drawable->setX(state.leftPadding + runStart);
  drawable->color = state.color;
  drawable->string = run;
  drawable->font = getCurrentFont();
  drawable->shadow = state.shadow;
  drawable->setWidth(runWidth);
  drawable->truncate = truncate;
  lineBox_->append(drawable);
}

// Words are gathered into one run for as long as they fit, so a line gets one drawable per run
// rather than one per word. The run is emitted when the line is full or the words end; the line
// itself stays open for later calls.
void RichTextView::addWords(const std::vector<std::string>& words, ActionList actions) {
  if (words.empty() || maxLines_ == 0 || !lineBox_) return;
  const float available = getAvailableWidth();
  const ui::Font font = getCurrentFont();
  float runStart = lineBox_->x;
  float runWidth = 0;
  bool truncate = false;
  std::string run;
  for (const auto& word : words) {
    if (!lineBox_) return;
    float w = float(measure(word, font));
    std::string_view trimmed = stringWithoutTrailingSpaces(word);
    float t = trimmed.size() == word.size() ? w : float(measure(trimmed, font));
    // Trailing blanks may hang over the edge. With 100 available, x at 60 and a word 43 wide, 40
    // without its blank, the word stays on this line and x becomes 103.
    if (lineBox_->x + w <= available || lineBox_->x + t <= available) {
      run += word;
      lineBox_->x += w;
      runWidth += w;
      continue;
    }
    // On the last allowed line the word that does not fit is still added, the run is given exactly
    // the width that is left, and the words after it are dropped.
    if (maxLines_ == 1) {
      run += word;
      runWidth = available - runStart;
      lineBox_->x += runWidth;
      truncate = true;
      break;
    }
    if (!run.empty()) {
      emitRun(run, runStart, runWidth, false, actions);
      runStart += float(toPoints(runWidth));
      run.clear();
      runWidth = 0;
    }
    // The word fits on a line of its own, so it moves down whole.
    if (t <= available) {
      flushLineBox();
      if (maxLines_ == 0) return;
      run = word;
      runStart = 0;
      lineBox_->x = w;
      runWidth = w;
      continue;
    }
    // Longer than a whole line: break it into pieces by characters.
    std::string piece;
    // Breaking starts in the space left on the current line, after the run just emitted.
    float position = runStart;
    float pieceWidth = 0;
    for (size_t i = 0; i < word.size();) {
      auto cp = fnd::decodeUtf8At(word, i);
      std::string_view chars = std::string_view(word).substr(i, cp.bytes);
      i += cp.bytes;
      float cw = float(measure(chars, font));
      // A piece at the very start of a line takes its first character even if the column is
      // narrower than that character.
      if (position + cw <= available || (piece.empty() && runStart == 0)) {
        piece += chars;
        position += cw;
        pieceWidth += cw;
        continue;
      }
      if (maxLines_ == 1) {
        // The last allowed line: the rest of the word is cut with an ellipsis.
        piece += word.substr(i - cp.bytes);
        pieceWidth = available - runStart;
        truncate = true;
        break;
      }
      if (!piece.empty()) {
        emitRun(piece, runStart, pieceWidth, false, actions);
        // flushLineBox aligns the line by x, so the piece's width has to be counted before the
        // flush.
        lineBox_->x += pieceWidth;
      }
      flushLineBox();
      if (maxLines_ == 0 || !lineBox_) return;
      runStart = 0;
      piece.assign(chars);
      position = cw;
      pieceWidth = cw;
    }
    // The last piece is not emitted yet: it becomes the current run, and the next words continue
    // on its line.
    run = piece;
    runWidth = pieceWidth;
    lineBox_->x = runStart + pieceWidth;
    if (truncate) break;
  }
  if (!run.empty()) emitRun(run, runStart, runWidth, truncate, actions);
}

// Turns the waiting line into placed children of the current div. The first pass finds the line's
// height, the second sets positions. An empty line gives false and uses up no line of the limit.
bool RichTextView::flushLineBox() {
  if (!lineBox_ || lineBox_->drawables.empty()) return false;
  const float available = getAvailableWidth();
  const uint8_t align = getCurrentLayout().align;
  double slack = available - lineBox_->x;
  double offset = 0;
  // Alignment 3 is right and 2 is centred: 200 used of 300 shifts the line by 100 or by 50. A line
  // that overhangs has negative slack and stays at the left.
  if (slack > 0) offset = align == 3 ? slack : align == 2 ? slack * 0.5 : 0;

  double ascent = 0, descent = 0, height = 0;
  for (const auto& drawable : lineBox_->drawables) {
    if (auto* text = dynamic_cast<StringDrawable*>(drawable.get())) {
      if (!text->font) continue;
      ascent = std::max(ascent, text->font->ascender());
      // Descenders count as negative, so the height is ascent minus descent: 15 and -4 give 19.
      descent = std::min(descent, text->font->descender());
      height = std::max(height, ascent - descent);
    } else if (auto* image = dynamic_cast<ImageDrawable*>(drawable.get())) {
      height = std::max(height, double(image->totalHeight()));
      // Effect 2 needs 35 extra: 15 above the image, where it is placed below, and 20 under it.
      if (image->effect == 2) height += 35;
    } else if (dynamic_cast<ControlDrawable*>(drawable.get())) {
      height = std::max(height, double(drawable->totalHeight()));
    }
  }
  const double top = currentDiv_->height();
  const double textHeight = ascent - descent;
  const double centring = height > textHeight ? std::trunc((height - textHeight) * 0.5) : 0;
  for (const auto& drawable : lineBox_->drawables) {
    if (auto* text = dynamic_cast<StringDrawable*>(drawable.get())) {
      double fontAscent = text->font ? text->font->ascender() : 0;
      // Lines up the baselines of mixed fonts: if the tallest ascent is 15, text with an ascent of
      // 12 starts 3 lower.
      text->setY(top + ascent - fontAscent + centring);
    } else if (auto* image = dynamic_cast<ImageDrawable*>(drawable.get())) {
      image->setY(image->effect == 2 ? top + 15 : top + (height - image->totalHeight()) * 0.5);
      // The caption has an x of its own, outside the line box, so it is shifted along with its
      // image.
      if (image->caption) image->caption->setX(image->caption->x() + offset);
    } else if (auto* control = dynamic_cast<ControlDrawable*>(drawable.get()); control && control->isInputField()) {
      control->setY(top + (height - control->totalHeight()) * 0.5);
    } else {
      drawable->setY(top);
      break;  // other controls: positioning ends here
    }
    drawable->setX(drawable->x() + offset);
  }
  // Ownership passes from the line box to the div, and the box is emptied to be used for the next
  // line.
  for (auto& drawable : lineBox_->drawables) currentDiv_->drawables.push_back(std::move(drawable));
  lineBox_->drawables.clear();
  currentDiv_->setHeight(top + height);
  actualTextWidth_ = std::max(actualTextWidth_, lineBox_->x);
  lineBox_->x = 0;
  // An unlimited -1 is left as it is; going from 1 to 0 closes the block to more text.
  if (maxLines_ >= 1) --maxLines_;
  return true;
}

// The first break ends the line; another one right after it finds nothing to flush and leaves a
// blank space one font size high.
void RichTextView::addBreak() {
  if (!flushLineBox()) addVerticalSpace(float(getCurrentFont().pointSize()));
}

void RichTextView::addVerticalSpace(float amount) {
  currentDiv_->setHeight(double(currentDiv_->height()) + amount);
  // The table minimum grows by the same amount, so it keeps up with space added inside a table.
  minimumTableHeight_ += amount;
}

}  // namespace toolkit
