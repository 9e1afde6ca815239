/*
 * Lays out text, images and breaks in a RichTextView and checks where the resulting drawables
 * land. On the usual path a state is pushed, a block or div is opened, content is added,
 * flushLineBox() places the open line, and positions are read from currentDiv(). Closing a block
 * or div moves the current div back to its parent, so the tests that close one keep a pointer to
 * the block or reach it through topDrawable(). The word splitter, the stack of layout states and
 * the clamping of sizes are checked without the fixture.
 */
#include <gtest/gtest.h>

#include "toolkit/rich_text_view.h"
#include "ui/text_measurer.h"

using namespace toolkit;

namespace {

// Measures at run time, so expectations built on it follow the font in use instead of fixed pixel
// numbers.
double widthOf(std::string_view text, const ui::Font& font) { return ui::TextMeasurer::shared().width(text, font); }

// A view with one state pushed from the theme and one block of `width` open.
class LayoutFixture : public ::testing::Test {
 protected:
  // Replaces the fixture's view, so a test may call it several times and start each case from an
  // empty layout.
  void open(double width, int lines = -1) {
    view = RichTextView::create(ui::Rect(0, 0, width, 0));
    view->pushLayoutUsingTheme(true);
    view->startBlock(lines, false);
  }
  // Looks only at direct children and keeps their order; text inside nested divs is not found.
  std::vector<std::shared_ptr<StringDrawable>> texts(const DivDrawable& div) const {
    std::vector<std::shared_ptr<StringDrawable>> out;
    for (const auto& d : div.drawables)
      if (auto s = std::dynamic_pointer_cast<StringDrawable>(d)) out.push_back(s);
    return out;
  }
  std::shared_ptr<RichTextView> view;
};

}  // namespace

TEST(SplitIntoWords, Table) {
  // A break falls after a hyphen or after a run of spaces, and those characters stay with the word
  // before them. Leading spaces join the first word. In every row the pieces joined together give
  // back the input.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"   ", {"   "}},
      {"a-b-c", {"a-", "b-", "c"}},
      {"well-known fact", {"well-", "known ", "fact"}},
      {"a - b", {"a ", "- ", "b"}},
      {" lead", {" lead"}},
      {"two  words  ", {"two  ", "words  "}},
  };
  for (const auto& [text, words] : cases) EXPECT_EQ(RichTextView::splitIntoWords(text), words) << text;
}

TEST_F(LayoutFixture, WordsFillLinesAndTwoFontsShareABaseline) {
  open(300);
  view->addText("plain ");
  view->setFontStyle(1, true);
  view->setFontSize(24);
  view->addText("Bold");
  ASSERT_TRUE(view->flushLineBox());
  auto runs = texts(*view->currentDiv());
  ASSERT_EQ(runs.size(), 2u);
  ui::Font small = *runs[0]->font, big = *runs[1]->font;
  // A baseline is the run's top plus its font's ascender. The tolerance of one point leaves room
  // for rounding of the tops.
  EXPECT_NEAR(runs[0]->y() + small.ascender(), runs[1]->y() + big.ascender(), 1.0);
  double ascent = std::max(small.ascender(), big.ascender());
  double descent = std::min(small.descender(), big.descender());
  EXPECT_EQ(view->currentDiv()->height(), toPoints(ascent - descent));
  EXPECT_EQ(runs[1]->x(), toPoints(widthOf("plain ", small)));
}

TEST_F(LayoutFixture, AlignmentOffsets) {
  // A 100 wide image in a 300 wide block leaves 200 free: value 0 puts none of it on the left, 2
  // puts half, 3 puts it all there.
  const std::pair<uint8_t, int> cases[] = {{0, 0}, {2, 100}, {3, 200}};
  for (auto [align, offset] : cases) {
    open(300);
    view->setAlignment(align);
    auto image = std::make_shared<ImageDrawable>();
    image->setWidth(100);
    image->setHeight(10);
    view->addImageDrawable(image, std::nullopt, nullptr, 0, 0);
    view->flushLineBox();
    EXPECT_EQ(image->x(), offset) << int(align);
  }
  open(300);
  view->setAlignment(3);
  // With no free width left, even value 3 must give offset 0.
  auto full = std::make_shared<ImageDrawable>();
  full->setWidth(300);
  view->addImageDrawable(full, std::nullopt, nullptr, 0, 0);
  view->flushLineBox();
  EXPECT_EQ(full->x(), 0);
}

TEST_F(LayoutFixture, TrailingSpaceMayHangPastTheEdge) {
  ui::Font font = *ui::Font::named("Helvetica", 15);
  double word = widthOf("word", font);
  double space = widthOf("word ", font) - word;
  // Letters of 31.7 and a space of 4.2 give 31 + 2.1 = 33.1: enough for the letters, too little
  // for the 35.9 they need with the space. The minimum of 1 makes up for the fraction that trunc()
  // drops.
  open(std::trunc(word) + std::max(1.0, space / 2));  // the letters fit, the space does not
  view->addText("word next");
  view->flushLineBox();
  view->flushLineBox();
  auto runs = texts(*view->currentDiv());
  ASSERT_EQ(runs.size(), 2u);
  // The hanging space stays in the first line's string; it is neither dropped nor carried over to
  // the next line.
  EXPECT_EQ(runs[0]->string, "word ");
  EXPECT_EQ(runs[1]->string, "next");
  EXPECT_GT(runs[1]->y(), runs[0]->y());
}

TEST_F(LayoutFixture, LongWordsBreakIntoPiecesAndTheLastStaysPending) {
  open(100);
  std::string longWord(10000, 'w');
  view->addText(longWord);
  // Counted before any explicit flush, so these pieces were placed by addText() itself as lines
  // filled up.
  auto pending = view->currentDiv()->drawables.size();
  EXPECT_GT(pending, 10u);
  std::string joined;
  for (const auto& run : texts(*view->currentDiv())) {
    EXPECT_LE(run->width(), 100);
    joined += run->string;
  }
  view->addText(" tail");
  view->flushLineBox();
  std::string all;
  for (const auto& run : texts(*view->currentDiv())) all += run->string;
  // Joining the runs must give back the input exactly, so breaking a word may not lose, repeat or
  // reorder characters.
  EXPECT_EQ(all, longWord + " tail");
}

TEST_F(LayoutFixture, OneLineLimitTruncatesThenIgnores) {
  open(120, 1);
  view->addText("one two three four five six seven");
  EXPECT_EQ(view->maxLines(), 1);
  view->endBlock(false, 0);
  // endBlock() has already left the block, so it is fetched as the last child of the top drawable.
  auto block = std::static_pointer_cast<DivDrawable>(view->topDrawable()->drawables.back());
  auto runs = texts(*block);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(runs[0]->truncate);
  EXPECT_EQ(runs[0]->width(), 120);
  // Zero here means the line allowance is used up: a newly pushed state and div still take no
  // text, and flushing reports false. It differs from a zero passed to startBlock(), after which
  // maxLines() is -1.
  EXPECT_EQ(view->maxLines(), 0);
  view->pushLayoutUsingTheme(true);
  view->pushDiv();
  view->addText("ignored");
  EXPECT_TRUE(view->currentDiv()->drawables.empty());
  EXPECT_FALSE(view->flushLineBox());
}

TEST_F(LayoutFixture, BreaksAndVerticalSpace) {
  open(300);
  view->setFontSize(14);
  view->addBreak();
  // With no text on the line, a break adds the font size, here 14.
  EXPECT_EQ(view->currentDiv()->height(), 14);
  view->addText("x");
  // This break closes the line holding the text, so the height grows without a call to
  // flushLineBox().
  view->addBreak();
  EXPECT_GT(view->currentDiv()->height(), 14);
  open(300);
  view->addVerticalSpace(10);
  view->addVerticalSpace(2.7f);
  // 10 + 2.7 is stored as 12, because heights are cut to whole points.
  EXPECT_EQ(view->currentDiv()->height(), 12);
}

TEST_F(LayoutFixture, ImagesScaleToTheLineAndEffectTwoFramesThem) {
  open(300);
  auto image = std::make_shared<ImageDrawable>();
  image->setWidth(400);
  image->setHeight(200);
  view->addImageDrawable(image, std::nullopt, nullptr, 0, 0);
  // The image is scaled as soon as it is added, before any flush: 300 / 400 = 0.75, and 200 * 0.75
  // = 150.
  EXPECT_EQ(image->width(), 300);
  EXPECT_EQ(image->height(), 150);

  open(300);
  auto framed = std::make_shared<ImageDrawable>();
  framed->setWidth(400);
  framed->setHeight(200);
  view->addImageDrawable(framed, std::nullopt, nullptr, 0, 2);
  view->flushLineBox();
  EXPECT_EQ(framed->width(), 280);
  EXPECT_EQ(framed->height(), 140);
  EXPECT_EQ(view->currentDiv()->height(), 140 + 35);
  EXPECT_EQ(framed->y(), 15);
  EXPECT_EQ(framed->x(), 10);
  ui::Rect r = framed->rect();
  EXPECT_EQ(r.width(), 300);
  EXPECT_EQ(r.height(), 175);
}

TEST_F(LayoutFixture, BlockPaddingsAndMinimumHeight) {
  // Built by hand instead of with open(), since the block needs an enclosing div whose height can
  // be checked afterwards.
  view = RichTextView::create(ui::Rect(0, 0, 300, 0));
  view->pushLayoutUsingTheme(true);
  view->pushDiv();
  view->startBlock(0, true);
  EXPECT_EQ(view->currentDiv()->y(), 5);
  EXPECT_EQ(view->getCurrentLayout().leftPadding, 10);
  EXPECT_EQ(view->maxLines(), -1);
  view->addVerticalSpace(20);
  auto image = std::make_shared<ImageDrawable>();
  image->setWidth(10);
  image->setHeight(20);
  view->addImageDrawable(image, std::nullopt, nullptr, 0, 0);
  view->flushLineBox();
  // Taken before endBlock(), which makes the outer div current again.
  DivDrawable* block = view->currentDiv();
  EXPECT_EQ(block->height(), 40);
  view->endBlock(true, 60);
  EXPECT_EQ(block->height(), 60);
  // The minimum of 60 leaves 20 spare over the content's 40. Half of that moves the image down
  // from 20 to 30, centring the content vertically.
  EXPECT_EQ(image->y(), 30);
  EXPECT_EQ(view->currentDiv()->height(), 5 + 60 + 5);
  view->popDiv();
  // Popping the outer div passes its height on to the view's frame, which started at 0.
  EXPECT_EQ(view->frame().height(), 70);
}

TEST(LayoutStack, BoundedAndMadeOncePerSlot) {
  auto view = RichTextView::create(ui::Rect(0, 0, 100, 0));
  EXPECT_EQ(view->getCurrentLayout().fontSize, 16);  // nothing pushed: plain defaults
  view->popLayout();                                   // empty pop: ignored
  EXPECT_EQ(view->layoutStackPointer(), 0u);
  for (int i = 0; i < 31; ++i) view->pushLayout().leftPadding = float(i);
  EXPECT_EQ(view->layoutStackPointer(), 30u);
  EXPECT_EQ(view->getCurrentLayout().leftPadding, 30);  // the 31st push changed the top state only
  // Ten pops more than there are states; the surplus must leave the pointer at 0 rather than wrap
  // it around.
  for (int i = 0; i < 40; ++i) view->popLayout();
  EXPECT_EQ(view->layoutStackPointer(), 0u);
  for (int i = 0; i < 30; ++i) view->pushLayout();
  // The second round of pushes reuses the states left in their slots by the first, so the count
  // stays at 30.
  EXPECT_EQ(view->layoutStatesMade(), 30u);
}

TEST(DrawableGeometry, SaturatesAtTheEnds) {
  // Fractions are cut off and the result is held within 0 to 65535. The limit has to apply before
  // the conversion, since converting a double that the integer type cannot hold is undefined in
  // C++.
  const std::pair<double, int> cases[] = {{-5, 0}, {0.9, 0}, {12.7, 12}, {65535, 65535}, {70000, 65535}, {1e12, 65535}};
  for (auto [value, stored] : cases) {
    DivDrawable div;
    div.setWidth(value);
    div.setHeight(value);
    EXPECT_EQ(div.width(), stored) << value;
    EXPECT_EQ(div.height(), stored) << value;
  }
  auto view = RichTextView::create(ui::Rect(0, 0, 100, 0));
  view->pushLayout();
  // The paddings leave 100 - 80 - 80 = -60 for the div.
  view->setLeftPadding(80);
  view->setRightPadding(80);
  view->pushDiv();
  EXPECT_EQ(view->currentDiv()->width(), 0);  // a negative width is 0
}
