// Markup actions: loads, page pushes and pops through the main thread, and
// alerts and sheets whose buttons run their triggers' actions.
#include <gtest/gtest.h>

#include <thread>

#include "fnd/run_loop.h"
#include "support/form_fakes.h"
#include "toolkit/actions.h"
#include "ui/application.h"

using namespace toolkit;
using toolkit::testing::RecordingPageHost;

namespace {

// Runs markup actions built by hand and reads their effect from places that record it: a counter
// in each test action, the recording host, the application's list of opened addresses and the
// alerts and sheets on show. Loads, alerts and sheets are checked straight after the call, while
// pushes and pops reach the host when the main loop turns. The application, alerts and sheets are
// shared by the whole process, so tests compare counts before and after or dismiss what they
// opened.
class CountingAction : public Action {
 public:
  void perform() override { ++runs; }
  int runs = 0;
};

ActionList actionListOf(std::vector<std::shared_ptr<Action>> actions) {
  return std::make_shared<std::vector<std::shared_ptr<Action>>>(std::move(actions));
}

class MarkupActions : public ::testing::Test {
 protected:
  // Alerts and sheets left open would be counted by the next test, which expects to find one. The
  // turn of the loop then runs queued work while the host still exists.
  void TearDown() override {
    ui::AlertView::dismissAllForTesting();
    ui::ActionSheet::dismissAllForTesting();
    fnd::RunLoop::main().runFor(fnd::Ms(0));
  }
  size_t openedSoFar() const { return ui::Application::shared().openedURLs().size(); }
  std::shared_ptr<RecordingPageHost> host = std::make_shared<RecordingPageHost>();
};

TEST_F(MarkupActions, NoActionsDoNothing) {
  doActions(nullptr);
  doActions(actionListOf({}));
  auto counting = std::make_shared<CountingAction>();
  // The null entry is passed over without ending the run, and an action listed twice runs twice,
  // hence 2.
  doActions(actionListOf({counting, nullptr, counting}));
  EXPECT_EQ(counting->runs, 2);
}

TEST_F(MarkupActions, LoadsOpenWebPagesOrURLs) {
  struct Row {
    const char* name;
    uint8_t type;
    bool hostHasWebPages;
    bool hostShows;
    bool systemOpens;
    bool hostAsked;
  };
  // Type 1 first asks a host that has web pages, and falls back to the system when the host
  // declines or has none. Type 2 goes to the system without asking, and type 0 opens nothing.
  const Row rows[] = {
      {"web page shown by the host", 1, true, true, false, true},
      {"web page the host passes on", 1, true, false, true, true},
      {"host without web pages", 1, false, false, true, false},
      {"system URL", 2, true, true, true, false},
      {"other type", 0, true, true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    host->webPages = row.hostHasWebPages;
    host->showsWebPages = row.hostShows;
    // The host serves all rows, so what an earlier row asked is cleared.
    host->webPagesAsked.clear();
    RTActionLoad load;
    load.setAppdelegate(host);
    load.resource = "http://example.invalid/page";
    load.resourceType = row.type;
    const size_t before = openedSoFar();
    load.doAction();
    EXPECT_EQ(openedSoFar() - before, row.systemOpens ? 1u : 0u);
    if (row.systemOpens) {
      EXPECT_EQ(ui::Application::shared().openedURLs().back(), "http://example.invalid/page");
    }
    EXPECT_EQ(host->webPagesAsked.size(), row.hostAsked ? 1u : 0u);
  }
  // Adding a resource sets the type to 1, a web page, without a further call.
  RTActionLoad added;
  added.addResource("http://example.invalid/added");
  EXPECT_EQ(added.resourceType, 1);
}

TEST_F(MarkupActions, PagesArePushedAndPoppedOnTheMainThread) {
  auto push = std::make_shared<RTActionLoadPage>();
  push->page = "details";
  push->setAppdelegate(host);
  auto popOne = std::make_shared<RTActionPopPage>();
  // Type 1 pops one page, type 2 pops to a named page, and the untouched type 0 does neither.
  popOne->actionType = 1;
  auto popTo = std::make_shared<RTActionPopPage>();
  popTo->actionType = 2;
  popTo->toPage = "start";
  auto popNothing = std::make_shared<RTActionPopPage>();
  for (auto& pop : {popOne, popTo, popNothing}) pop->setAppdelegate(host);

  // Run from another thread: nothing reaches the host until the main loop turns.
  std::thread([&] { doActions(actionListOf({push, popOne, popTo, popNothing})); }).join();
  EXPECT_TRUE(host->pushed.empty());
  EXPECT_EQ(host->pops, 0);
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(host->pushed, std::vector<std::string>{"details"});
  EXPECT_EQ(host->pops, 1) << "type 0 pops nothing";
  EXPECT_EQ(host->poppedTo, std::vector<std::string>{"start"});

  RTActionLoadPage orphan;  // no host: nothing happens
  orphan.page = "x";
  orphan.doAction();
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(host->pushed.size(), 1u);
}

// Triggers: a cancel, a second cancel, a destructive and an ordinary one,
// each counting its own runs.
struct AlertTriggers {
  // Filled in step with the alert's triggers, so the counter at an index belongs to the button at
  // that index.
  std::vector<std::shared_ptr<CountingAction>> counters;
  std::shared_ptr<RTActionDisplayAlert> alert = std::make_shared<RTActionDisplayAlert>();
  explicit AlertTriggers(uint8_t actionType) {
    alert->actionType = actionType;
    alert->text = "Choose";
    const std::pair<uint8_t, const char*> specs[] = {{1, "Open"}, {4, "Cancel"}, {4, "Also cancel"}, {2, "Delete"}};
    for (const auto& [type, label] : specs) {
      auto counter = std::make_shared<CountingAction>();
      auto trigger = std::make_shared<RTTrigger>();
      trigger->type = type;
      trigger->label = label;
      trigger->actions = actionListOf({counter});
      alert->triggers.push_back(trigger);
      counters.push_back(counter);
    }
  }
};

TEST_F(MarkupActions, AnActionSheetMakesOnlyTheFirstCancelTheCancelButton) {
  // Action type 1 gives a sheet. Of the two triggers of type 4, at 1 and 2, the first becomes the
  // cancel button; the second stays a button with its own actions.
  AlertTriggers triggers(1);
  triggers.alert->doAction();
  auto sheets = ui::ActionSheet::visibleSheets();
  ASSERT_EQ(sheets.size(), 1u);
  auto sheet = sheets[0];
  EXPECT_EQ(sheet->title(), "Choose");
  ASSERT_EQ(sheet->numberOfButtons(), 4);
  EXPECT_EQ(sheet->cancelButtonIndex(), 1);
  EXPECT_EQ(sheet->destructiveButtonIndex(), 3);
  EXPECT_EQ(sheet->buttonTitleAtIndex(2), "Also cancel");
  ASSERT_TRUE(sheet->clickButtonAtIndex(2));
  EXPECT_EQ(triggers.counters[2]->runs, 1) << "the second cancel runs its own actions";
  EXPECT_EQ(triggers.counters[1]->runs, 0);
}

TEST_F(MarkupActions, AnAlertRunsTheTriggerAtTheTappedIndex) {
  // Action type 3 gives an alert view with the same four triggers in the same order.
  AlertTriggers triggers(3);
  triggers.alert->doAction();
  auto alerts = ui::AlertView::visibleAlerts();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->cancelButtonIndex(), 1);
  EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "Open");
  ASSERT_TRUE(alerts[0]->clickButtonAtIndex(0));
  EXPECT_EQ(triggers.counters[0]->runs, 1);
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(triggers.counters[i]->runs, 0);
}

}  // namespace
