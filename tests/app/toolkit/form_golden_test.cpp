// Goldens of a markup page with every page structure and form control, and
// of the picker and editor pages it opens. MESSENGER_WRITE_GOLDEN set
// rewrites them; a person looks at each rewritten picture.
#include <gtest/gtest.h>

#include "fnd/run_loop.h"
#include "support/form_fakes.h"
#include "support/toolkit_golden.h"
#include "toolkit/form_controls.h"
#include "toolkit/form_pages.h"
#include "ui/navigation_controller.h"
#include "ui/renderer.h"
#include "ui/window.h"

using namespace toolkit;
using toolkit::testing::checkGolden;
using toolkit::testing::RecordingFormModel;
using toolkit::testing::RecordingPageHost;

namespace {

// Draws a whole markup page in code and compares its rendering, and that of the two pages its
// controls hand to the host, with stored pictures. buildPage drives one rich-text view through
// paired start and end calls, so the order of the calls is the order on the page, and both tests
// start from its result. The host is set before the controls are added, because the picker and
// editor pages are read from it afterwards without a tap. The column widths here, 110 and 160 with
// a margin of 10 between them, add up to the table's 280.
ColumnSettings goldenColumns() {
  auto settings = std::make_shared<std::vector<std::shared_ptr<ColumnSetting>>>();
  for (float width : {110.f, 160.f}) {
    auto setting = ColumnSetting::setting();
    setting->width = width;
    setting->setValign(0x20);
    settings->push_back(setting);
  }
  return settings;
}

SelectItems goldenItems(std::initializer_list<const char*> names) {
  SelectItems items;
  for (const char* name : names) items.push_back(std::make_shared<SelectItem>(name, name));
  return items;
}

class FormGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    window = ui::Window::create(ui::Rect(0, 0, 320, 480));
    window->makeKeyAndVisible();
    // Set before the page is built, so that the text area bound to the same name has text to show.
    model->values["notes"] = "Bring the tickets and a warm coat.";
  }
  // One turn of the main loop runs work the test left queued while the window, host and model
  // still exist.
  void TearDown() override { fnd::RunLoop::main().runFor(fnd::Ms(0)); }

  std::shared_ptr<RichTextView> buildPage() {
    auto view = RichTextView::create(ui::Rect(0, 0, 320, 0));
    view->setTheme(Theme::themeWithName("collection"));
    view->appDelegate = host;
    view->pushLayoutUsingTheme(true);
    view->startModuleAtLevel(1, false);
    for (int level = 1; level <= 3; ++level) {
      view->startHeader(level);
      view->setLeftPadding(10);
      view->setFontStyle(1, true);
      view->addText("Header level " + std::to_string(level));
      view->setFontStyle(1, false);
      view->endHeader(level);
    }
    view->setColumnMargin(10);
    view->startTable(goldenColumns(), 280);
    const std::pair<const char*, const char*> cells[] = {{"Venue", "Harbour Hall"}, {"Doors", "19:30, seats free"}};
    for (const auto& [name, value] : cells) {
      view->startRow();
      view->startCell();
      view->setLeftPadding(10);
      view->setFontStyle(1, true);
      view->addText(name);
      view->endCell();
      view->startCell();
      view->addText(value);
      view->endCell();
      view->endRow();
    }
    // Written apart from the loop because its second cell holds a rating instead of text.
    view->startRow();
    view->startCell();
    view->setLeftPadding(10);
    view->setFontStyle(1, true);
    view->addText("Rating");
    view->endCell();
    view->startCell();
    view->addRating(4, 12, std::nullopt);
    view->endCell();
    view->endRow();
    view->endTableWithMinimumHeight(0);
    view->pushSubmenuDiv();
    view->setLeftPadding(10);
    view->addText("More about the evening");
    view->flushLineBox();
    view->popSubmenuDivWithMinimumHeight(44);

    list = view->addSelectWithItems(goldenItems({"Aisle seat", "Vegetarian meal", "Parking"}), model, "extras",
                                    "Extras", 1);
    list->items[0]->setOn(true);
    TriggerInfo pressed;
    // One and a half rows below the label band is the middle of the second row: with rows 40 high,
    // 60 below the band. The picture thus has the first item on and the second one touched.
    pressed.y = uint16_t(list->labelBand() + list->rowHeight() * 1.5);
    list->touched(&pressed);
    view->addSelectOneWithItems(goldenItems({"Stalls", "Balcony"}), 1, model, "area", "Seating");
    view->addTextArea("Notes", "Anything else?", model, "notes");
    view->addInputWithText("Ada Lovelace", "Your name", "Name", ui::KeyboardType::Default, false, model, "name");
    const char* titles[] = {"Regular", "Warning", "Default", "Cancel"};
    // Looks count from 1 and titles from 0. The triggers have no actions, as they are drawn and
    // not tapped.
    for (int look = 1; look <= 4; ++look) view->addTrigger(titles[look - 1], look, nullptr, "", "");
    view->addSubmit("Submit", "", "", model);
    view->endModule();
    view->popLayout();
    window->addSubview(view);
    return view;
  }

  std::shared_ptr<ui::Window> window;
  std::shared_ptr<RecordingPageHost> host = std::make_shared<RecordingPageHost>();
  std::shared_ptr<RecordingFormModel> model = RecordingFormModel::make();
  std::shared_ptr<SelectDrawable> list;
};

TEST_F(FormGolden, APageWithEveryStructureAndControl) {
  auto view = buildPage();
  EXPECT_GT(view->frame().height(), 700);
  checkGolden(ui::Renderer::render(*view), "form_page.png");
}

TEST_F(FormGolden, ThePickerAndEditorPages) {
  auto view = buildPage();
  // The pages come in the order their controls were added, the single choice before the text area;
  // a wrong count stops the test before the indexing below.
  ASSERT_EQ(host->pageOrder.size(), 2u);
  auto picker = host->pages.at(host->pageOrder[0]);
  auto editor = host->pages.at(host->pageOrder[1]);
  // Each page as the host shows it: under a navigation bar with its items.
  const std::pair<std::shared_ptr<ui::ViewController>, const char*> shown[] = {{picker, "form_picker.png"},
                                                                               {editor, "form_editor.png"}};
  for (const auto& [page, golden] : shown) {
    auto navigation = ui::NavigationController::create(page);
    navigation->view()->setFrame({0, 0, 320, 460});
    window->addSubview(navigation->view());
    navigation->view()->layoutIfNeeded();
    // For a page that is not a table controller the cast gives null and the reload is passed over.
    if (auto table = std::dynamic_pointer_cast<ui::TableViewController>(page)) table->tableView()->reloadData();
    checkGolden(ui::Renderer::render(*navigation->view()), golden);
    navigation->view()->removeFromSuperview();
  }
}

}  // namespace
