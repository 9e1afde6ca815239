// Form controls in a rich-text view with a recording host and model, and the
// picker and editor pages they open.
#include <gtest/gtest.h>

#include "fnd/run_loop.h"
#include "support/form_fakes.h"
#include "toolkit/form_controls.h"
#include "toolkit/form_pages.h"
#include "ui/graphics_context.h"
#include "ui/navigation_item.h"
#include "ui/window.h"

using namespace toolkit;
using toolkit::testing::RecordingFormModel;
using toolkit::testing::RecordingPageHost;

namespace {

// Each value is its name with "v-" in front, so a test can tell the text shown to the user from
// the value written to the model.
SelectItems formItems(std::initializer_list<const char*> names) {
  SelectItems items;
  for (const char* name : names) items.push_back(std::make_shared<SelectItem>(name, std::string("v-") + name));
  return items;
}

// Skips the 7 characters of "__label" and reads the rest as a number. std::stoul throws if no
// digit follows, so callers check the prefix first.
unsigned pageNumber(const std::string& name) { return unsigned(std::stoul(name.substr(7))); }

// Gives each test a key window, a fresh host and model that record what controls do to them, and
// one open form. Controls are then driven by direct calls, and the checks read the records.
class FormControls : public ::testing::Test {
 protected:
  void SetUp() override {
    window = ui::Window::create();
    window->makeKeyAndVisible();
    view = openForm();
  }
  // Lets work already waiting on the main run loop run while the window, host and model still
  // exist, so it does not spill into the next test.
  void TearDown() override { fnd::RunLoop::main().runFor(fnd::Ms(0)); }
  std::shared_ptr<RichTextView> openForm() {
    auto form = RichTextView::create(ui::Rect(0, 0, 320, 0));
    // The host is set before any control is added, because controls register their pages with it
    // as they are created.
    form->appDelegate = host;
    // The layout and its block are left open on purpose, so that a test can add controls straight
    // away.
    form->pushLayoutUsingTheme(true);
    form->startBlock(-1, false);
    window->addSubview(form);
    return form;
  }
  // Draws the view's tree into a bitmap (places the subviews on the way).
  ui::Image drawForm(const std::shared_ptr<RichTextView>& form) {
    ui::ImageContext ic({320, 600});
    // The rectangle is far taller than the bitmap, so controls low in the form are still visited
    // and placed even though their paint falls outside.
    form->topDrawable()->draw(ui::Rect(0, 0, 320, 10000), ic.context(), 0, 0, 0, 0);
    return ic.makeImage();
  }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<RecordingPageHost> host = std::make_shared<RecordingPageHost>();
  std::shared_ptr<RecordingFormModel> model = RecordingFormModel::make();
  std::shared_ptr<RichTextView> view;
};

TEST_F(FormControls, PageNamesCountAcrossViews) {
  auto first = view->addSelectOneWithItems(formItems({"a", "b"}), 0, model, "choice", "Choice");
  auto second = openForm();
  auto area = second->addTextArea("Notes", "", model, "notes");
  auto third = second->addSelectOneWithItems(formItems({"c"}), 0, model, "other", "Other");
  ASSERT_EQ(first->popupName.rfind("__label", 0), 0u);
  // The counter is shared by all views and may have moved in earlier tests, so the expectations
  // start from the first name found: after "__label4" come "__label5" and "__label6".
  const unsigned n = pageNumber(first->popupName);
  EXPECT_EQ(area->popupName, "__label" + std::to_string(n + 1));
  EXPECT_EQ(third->popupName, "__label" + std::to_string(n + 2));
  // Pages are registered when the control is added, in that order, before anything is pushed.
  EXPECT_EQ(host->pageOrder, (std::vector<std::string>{first->popupName, area->popupName, third->popupName}));
  EXPECT_EQ(host->pages.at(area->popupName)->title(), "Notes");
}

TEST_F(FormControls, ListTouchesToggleTheRowUnderThem) {
  struct Row {
    const char* name;
    const char* label;
    double touchRow;     // in rows below the band (negative: inside the band)
    const char* update;  // none: nothing toggled
  };
  const Row rows[] = {
      {"first row, no label", "", 0.5, "pick:100"},
      {"third row, no label", "", 2.5, "pick:001"},
      {"first row under a label", "Colours", 0.5, "pick:100"},
      {"inside the label band", "Colours", -0.5, nullptr},
      {"below the last row", "", 3.2, nullptr},
      {"below the last row, labelled", "Colours", 3.2, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The model serves all rows of the table, so the updates of the previous row have to go first.
    model->updates.clear();
    auto list = view->addSelectWithItems(formItems({"Red", "Green", "Blue"}), model, "pick", row.label, 1);
    EXPECT_TRUE(list->hasTrigger());
    // A list is as tall as its label band plus one row height per item. The band is 0 without a
    // label.
    EXPECT_EQ(list->totalHeight(), uint16_t(list->labelBand() + 3 * list->rowHeight()));
    EXPECT_EQ(list->labelBand() > 0, *row.label != 0);
    TriggerInfo info;
    const double y = list->labelBand() + row.touchRow * list->rowHeight();
    // The touch position is unsigned, so a negative value must not reach the cast. For the row
    // inside the band this result is replaced on the next line by the middle of the band.
    info.y = uint16_t(std::max(0.0, y));
    if (row.touchRow < 0) info.y = uint16_t(list->labelBand() / 2);
    // The touch is recorded first and the action then works out the row from it. At 2.5 rows below
    // the band it is the third item, reported as "pick:001" with one digit per item. At 3.2 rows
    // it is past the last, and nothing changes.
    list->touched(&info);
    EXPECT_EQ(list->touchedY, info.y);
    list->triggerAction(&info);
    if (row.update)
      EXPECT_EQ(model->updates, std::vector<std::string>{row.update});
    else
      EXPECT_TRUE(model->updates.empty());
  }
}

// In this mode the items carry their own switches, so the list as a whole has no trigger and
// reports when a switch does.
TEST_F(FormControls, SwitchListsReportEveryMove) {
  auto list = view->addSelectWithItems(formItems({"Wi-Fi", "Sound"}), model, "opts", "", 2);
  EXPECT_FALSE(list->hasTrigger());
  ASSERT_TRUE(list->items[1]->toggle());
  list->items[1]->toggle()->setOn(true);
  // The test sends the event itself, as a user's move would. The report then holds the state of
  // all items, "01" for the second one on.
  list->items[1]->toggle()->sendActionsForControlEvents(ui::kValueChanged);
  EXPECT_EQ(model->updates, std::vector<std::string>{"opts:01"});
  drawForm(view);
  EXPECT_FALSE(list->items[0]->toggle()->isHidden()) << "shown once drawn";
}

TEST_F(FormControls, SingleChoiceSelectsWithinItsItems) {
  auto choice = view->addSelectOneWithItems(formItems({"Small", "Large"}), 1, model, "size", "Size");
  EXPECT_EQ(choice->valueLabel->text(), "Large");
  // Two items make 0 and 1 the valid indexes. An index past the end is ignored: the label stays
  // and the model hears nothing.
  choice->selectItem(2);
  EXPECT_EQ(choice->valueLabel->text(), "Large");
  EXPECT_TRUE(model->updates.empty());
  choice->selectItem(0);
  EXPECT_EQ(choice->valueLabel->text(), "Small");
  // The label shows the item's name, but the model receives its value.
  EXPECT_EQ(model->updates, std::vector<std::string>{"size->v-Small"});
  choice->triggerAction(nullptr);
  EXPECT_TRUE(view->inSubComponent);
  EXPECT_EQ(host->pushed, std::vector<std::string>{choice->popupName});
}

TEST_F(FormControls, AnEmptyTextAreaDrawsItsLabelOnly) {
  auto labelled = view->addTextArea("Comment", "", model, "comment");
  // Draws this one control instead of the whole form, so every painted pixel counted below belongs
  // to it.
  auto drawAlone = [&] {
    ui::ImageContext ic({320, 600});
    labelled->draw(ui::Rect(0, 0, 320, 600), ic.context(), 0, 0, 0, 0);
    return ic.makeImage();
  };
  const ui::Image drawn = drawAlone();
  // The label starts 5 points below the top of the control and is one line high. Paint above this
  // limit is the label, paint below it is the text.
  const double labelBottom = labelled->y() + 5 + ui::Font::named("Helvetica", 14)->lineHeight();
  int paintedAbove = 0, paintedBelow = 0;
  for (int y = labelled->y(); y < labelled->y() + labelled->totalHeight(); ++y)
    for (int x = 0; x < 320; ++x)
      if (drawn.pixel(x, y).a > 0) (y < labelBottom ? paintedAbove : paintedBelow)++;
  EXPECT_GT(paintedAbove, 0);
  EXPECT_EQ(paintedBelow, 0);

  // The control is not told about the new value. The second drawing shows it because the text is
  // looked up in the model when drawing.
  model->values["comment"] = "typed";
  const ui::Image withText = drawAlone();
  int painted = 0;
  for (int y = int(labelBottom); y < labelled->y() + labelled->totalHeight(); ++y)
    for (int x = 0; x < 320; ++x) painted += withText.pixel(x, y).a > 0;
  EXPECT_GT(painted, 0);
  labelled->triggerAction(nullptr);
  EXPECT_EQ(host->pushed, std::vector<std::string>{labelled->popupName});
}

TEST_F(FormControls, ALocationPickerNeedsLinesLeft) {
  // With no lines left both calls return null instead of a control, so callers have to check the
  // result. A limit of -1 lifts this again.
  view->setMaxLines(0);
  EXPECT_EQ(view->addLocationPicker("Where", {200, 20}, "City", model, "city"), nullptr);
  EXPECT_EQ(view->addLocation("Where", {200, 20}, "Paris"), nullptr);
  view->setMaxLines(-1);
  auto picker = view->addLocationPicker("Where", {200, 20}, "City", model, "city");
  ASSERT_TRUE(picker);
  picker->changeButton->sendActionsForControlEvents(ui::kTouchUpInside);
  // The picker's page goes by the name given for the model value, not by a counted "__label" name.
  EXPECT_EQ(host->pushed, std::vector<std::string>{"city"});
  view->addText("after");
  EXPECT_TRUE(view->flushLineBox()) << "the line goes on after the field";
  picker->locationField->setText("Lyon");
  // The end of editing is signalled by hand, since the field never took the focus. This is the
  // step that copies its text to the model.
  picker->textFieldDidEndEditing(*picker->locationField);
  EXPECT_EQ(model->values["city"], "Lyon");
}

TEST_F(FormControls, InputsWriteTheModelWhenEditingEnds) {
  auto input = view->addInputWithText("old", "Name", "Name", ui::KeyboardType::Default, false, model, "name");
  EXPECT_TRUE(input->isInputField());
  // Drawing places the field in the view tree, which is done before it is asked to take the focus.
  drawForm(view);
  ASSERT_TRUE(input->input->becomeFirstResponder());
  input->input->setText("Ada");
  EXPECT_TRUE(model->updates.empty()) << "typing alone writes nothing";
  // Return ends the editing, and that in turn writes the value. One update is expected, so the two
  // steps must not each write.
  input->textFieldShouldReturn(*input->input);
  EXPECT_EQ(model->updates, std::vector<std::string>{"name=Ada"});
  EXPECT_FALSE(input->input->isFirstResponder());
}

TEST_F(FormControls, TriggersRunTheirActionsAndSubmitReachesTheSubmission) {
  struct Counting : Action {
    void perform() override { ++runs; }
    int runs = 0;
  };
  auto counting = std::make_shared<Counting>();
  auto trigger = view->addTrigger(
      "Go", 1, std::make_shared<std::vector<std::shared_ptr<Action>>>(std::vector<std::shared_ptr<Action>>{counting}),
      "hint", "help");
  auto submit = view->addSubmit("Send", "", "", model);
  // Between the two controls lie the height of the trigger and two gaps of 3 points.
  EXPECT_EQ(submit->y(), trigger->y() + TriggerDrawable::kHeight + 3 + 3);
  trigger->button->sendActionsForControlEvents(ui::kTouchUpInside);
  EXPECT_EQ(counting->runs, 1);
  submit->button->sendActionsForControlEvents(ui::kTouchUpInside);
  EXPECT_EQ(model->submissions, 1);
  // Compares addresses: the submission gets the very model the control was built with, not a copy.
  EXPECT_EQ(model->submittedModel, model.get());
  std::string log;
  submit->logInto(log);
  EXPECT_EQ(log, "<br/>[ Send ]");
}

TEST_F(FormControls, ThePickersThirdRowSetsTheValueAndReturns) {
  auto choice = view->addSelectOneWithItems(formItems({"One", "Two", "Three", "Four"}), 0, model, "n", "Number");
  // The page can be fetched from the host without opening it, since adding the control already
  // registered it.
  auto page = std::dynamic_pointer_cast<SelectOneViewController>(host->pages.at(choice->popupName));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->title(), "Number");
  auto table = page->tableView();
  EXPECT_EQ(page->numberOfRows(*table, 0), 4);
  EXPECT_EQ(page->numberOfRows(*table, 1), 0);
  EXPECT_EQ(page->cellForRow(*table, {0, 2})->textLabel()->text(), "Three");
  EXPECT_TRUE(page->navigationItem()->leftBarButtonItem());
  // One tap does three things: it updates the label in the form, writes the value and leaves the
  // page, with no separate confirmation.
  page->didSelectRow(*table, {0, 2});
  EXPECT_EQ(choice->valueLabel->text(), "Three");
  EXPECT_EQ(model->updates, std::vector<std::string>{"n->v-Three"});
  EXPECT_EQ(host->pops, 1);
}

TEST_F(FormControls, TheEditorClearsThenStoresOnDone) {
  model->values["bio"] = "Old text";
  auto area = view->addTextArea("", "Write", model, "bio");
  auto page = std::dynamic_pointer_cast<TextAreaViewController>(host->pages.at(area->popupName));
  ASSERT_TRUE(page);
  // The label is empty, so the page falls back to a general title. With a label, the label is the
  // title.
  EXPECT_EQ(page->title(), "Text Entry");
  // Asking for the view builds it, so this has to come before the text area is used.
  page->view();
  ASSERT_TRUE(page->textArea());
  EXPECT_EQ(page->textArea()->text(), "Old text");
  EXPECT_EQ(page->textArea()->frame(), ui::Rect(10, 10, 300, 170));
  ASSERT_TRUE(page->navigationItem()->rightBarButtonItem());
  EXPECT_EQ(page->navigationItem()->rightBarButtonItem()->title(), "Clear");
  page->navigationItem()->rightBarButtonItem()->sendAction();
  EXPECT_EQ(page->textArea()->text(), "");
  EXPECT_EQ(model->values["bio"], "Old text") << "Clear leaves the model alone";
  // Only this call stores the text, empty or not, and then returns to the form. Until then the
  // edits stay in the page.
  page->doneEditing();
  EXPECT_EQ(model->values["bio"], "");
  EXPECT_EQ(host->pops, 1);
  for (auto orientation : {ui::InterfaceOrientation::Portrait, ui::InterfaceOrientation::LandscapeLeft,
                           ui::InterfaceOrientation::LandscapeRight, ui::InterfaceOrientation::PortraitUpsideDown})
    EXPECT_FALSE(page->shouldAutorotateToInterfaceOrientation(orientation));
  EXPECT_TRUE(page->isTransient());
}

}  // namespace
