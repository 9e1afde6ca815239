/*
 * Carries out actions attached to rich-text content: opening a resource, pushing or popping pages,
 * and showing an alert or action sheet whose buttons run further action lists. Page changes need a
 * host and are posted to the main thread, with the host captured by shared pointer so that it
 * lives until the closure has run. Button taps return through the two delegate callbacks, which
 * both end in runTrigger.
 */
#include "toolkit/actions.h"

#include "fnd/thread.h"
#include "toolkit/rich_text_view.h"
#include "ui/application.h"

namespace toolkit {

std::shared_ptr<PageHost> RTAction::appdelegate() const {
  std::lock_guard lock(mutex_);
  return appdelegate_;
}

void RTAction::setAppdelegate(std::shared_ptr<PageHost> host) {
  std::lock_guard lock(mutex_);
  appdelegate_ = std::move(host);
}

void RTActionLoad::doAction() {
  if (resourceType != 1 && resourceType != 2) return;
  if (resourceType == 1) {
    // A missing host, an empty result and a false one all fall through to openURL; type 2 goes
    // there directly.
    if (auto host = appdelegate()) {
      auto shown = host->pushWebPageWithURLString(resource);
      if (shown && *shown) return;
    }
  }
  ui::Application::shared().openURL(resource);
}

void RTActionLoadPage::doAction() {
  auto host = appdelegate();
  if (!host) return;
  fnd::MainThread::post([host, name = page] { host->pushPage(name); });
}

void RTActionPopPage::doAction() {
  auto host = appdelegate();
  if (!host) return;
  if (actionType == 1) fnd::MainThread::post([host] { host->popPage(); });
  if (actionType == 2) fnd::MainThread::post([host, name = toPage] { host->popToPage(name); });
}

void RTActionDisplayAlert::doAction() {
  int cancel = -1, destructive = -1;
  for (size_t i = 0; i < triggers.size(); ++i) {
    // A null trigger counts as type 0 but still gets an untitled button, so button indexes equal
    // trigger indexes. Types 1, 4, 2 give cancel 1 and destructive 2; -1 means no such trigger.
    const uint8_t type = triggers[i] ? triggers[i]->type : 0;
    if (type == 4 && cancel < 0) cancel = int(i);
    if (type == 2 && destructive < 0) destructive = int(i);
  }
  auto label = [&](size_t i) { return triggers[i] ? triggers[i]->label : std::string(); };
  if (actionType == 3) {
    auto alert = ui::AlertView::create(text, "", weak_from_this(), std::nullopt);
    for (size_t i = 0; i < triggers.size(); ++i) alert->addButtonWithTitle(label(i));
    alert->setCancelButtonIndex(cancel);
    alert->show();
    return;
  }
  auto sheet = ui::ActionSheet::create(text, weak_from_this(), std::nullopt, std::nullopt);
  sheet->setStyle(ui::ActionSheetStyle::Default);
  for (size_t i = 0; i < triggers.size(); ++i) sheet->addButtonWithTitle(label(i));
  sheet->setCancelButtonIndex(cancel);
  sheet->setDestructiveButtonIndex(destructive);
  sheet->showInView(view.lock());
}

void RTActionDisplayAlert::runTrigger(int index) {
  if (index < 0 || size_t(index) >= triggers.size() || !triggers[size_t(index)]) return;
  auto keep = shared_from_this();  // a trigger's actions may drop this alert
  doActions(triggers[size_t(index)]->actions);
}

void RTActionDisplayAlert::clickedButtonAtIndex(ui::AlertView&, int index) { runTrigger(index); }

void RTActionDisplayAlert::clickedButtonAtIndex(ui::ActionSheet&, int index) { runTrigger(index); }

}  // namespace toolkit
