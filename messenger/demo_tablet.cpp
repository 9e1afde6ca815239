// The tablet's part of the headless walk.
#include <algorithm>

#include "chat/kp_page_control.h"
#include "chat/vl_chat_view_controller.h"
#include "chat/vl_chats_table_view_controller.h"
#include "contacts/vl_contact_table_view_cell.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "demo.h"
#include "ipad/kp_chats_container_view_controller.h"
#include "ui/alert_view.h"
#include "ui/device.h"
#include "ui/navigation_item.h"
#include "ui/split_view_controller.h"

namespace messenger {

namespace {

// This limit also bounds how long an alert may stay over bob's page before "hello" is typed.
constexpr double kTabletPageLimit = 10;   // a page coming into view
constexpr double kTabletReplyLimit = 40;  // bob's answer to "hello"
constexpr double kTabletOfferLimit = 10;  // bob's photo offer after his page opened

// Gives null unless the container is the top screen of the split view's detail stack, so callers
// have to test it. It is looked up afresh on every step.
std::shared_ptr<ipad::KPChatsContainerViewController> shownContainer(const Launch& launch) {
  auto svc = launch.delegate()->splitViewController();
  auto detail = svc ? std::dynamic_pointer_cast<ui::NavigationController>(svc->detail()) : nullptr;
  return detail ? std::dynamic_pointer_cast<ipad::KPChatsContainerViewController>(detail->topViewController()) : nullptr;
}

// Any missing link, from the container to the remote identity, gives an empty string, which
// matches no buddy, so the page stages simply keep waiting.
std::string partnerInView(const Launch& launch) {
  auto container = shownContainer(launch);
  auto page = container ? container->currentChatViewController() : nullptr;
  auto remote = page && page->chat() ? page->chat()->remoteIdentity() : nullptr;
  return remote ? remote->rawID() : std::string();
}

// Taps a buddy's row on the Contacts list; false when it is not shown.
bool tapBuddy(ui::TestDriver& driver, const std::string& rawID) {
  auto list = contacts::VLContactsNavigationController::sharedController()->contactsTableViewController();
  if (!list || !list->isViewLoaded()) return false;
  for (const auto& cell : list->tableView()->visibleCells())
    if (auto row = std::dynamic_pointer_cast<contacts::VLContactTableViewCell>(cell);
        row && row->identity() && row->identity()->rawID() == rawID) {
      auto at = list->tableView()->indexPathForCell(*row);
      return at && driver.selectRow(*list->tableView(), at->section, at->row);
    }
  return false;
}

}  // namespace

// Returns true only on the step that accepts the offer, while tabletOfferAnswered_ stays set for
// the later stages. Alerts with another title are left open.
bool Demo::acceptTabletOffer() {
  auto alert = driver_.alert();
  if (!alert || alert->title() != "Incoming File Transfer") return false;
  say_("demo: bob's photo offer accepted");
  driver_.clickAlertButton("Accept");
  driver_.advance(0.5);
  tabletOfferAnswered_ = true;
  return true;
}

void Demo::stepTablet() {
  // bob's photo offer comes once after the sign-in: its alert would cover
  // the next tap, so it is accepted first (the photo arrives on his page).
  const bool offerAnswered = acceptTabletOffer();
  auto container = shownContainer(launch_);
  switch (stage_) {
    case Stage::TabletWelcome:
      // Turned to landscape: the lists beside the welcome page.
      ui::Device::current().setOrientation(ui::DeviceOrientation::LandscapeLeft);
      driver_.advance(2.5);
      picture("5-tablet-welcome.png");
      // Only starts the opening; whether the page really came is checked on later steps, under
      // TabletBobsPage.
      if (!tapBuddy(driver_, "bob")) {
        say_("demo: bob's row is not shown");
        next(Stage::Done);
        return;
      }
      next(Stage::TabletBobsPage);
      break;
    case Stage::TabletBobsPage:
      // The page is looked for before the offer and the time limit are considered, so a page that
      // did open is not tapped again. A repeated tap keeps the stage, and the next step checks
      // again.
      if (partnerInView(launch_) == "bob") {
        driver_.advance(1);
        picture("6-tablet-bobs-page.png");
        auto page = container->currentChatViewController();
        // Kept because bob's page stops being the current one once carol's opens, while his
        // messages are still needed to find the "hello" and its answer.
        bobsChat_ = page ? page->chat() : nullptr;
        next(Stage::TabletBobsOffer);
      } else if (offerAnswered) {
        tapBuddy(driver_, "bob");  // the alert took the earlier tap
      } else if (waitedFor(kTabletPageLimit)) {
        say_("demo: bob's page did not come");
        next(Stage::Done);
      }
      break;
    case Stage::TabletBobsOffer:
      // The offer is answered before anything is typed on the page it covers.
      if (tabletOfferAnswered_ || waitedFor(kTabletOfferLimit)) {
        // Reached without an answer only when the wait ran out. That is no failure: the completed
        // photo of an earlier run merely changes the message, and the walk goes on.
        if (!tabletOfferAnswered_)
          say_(holdsReceivedPhoto(bobsChat_, "bob") ? "demo: bob's photo came in an earlier run"
                                                    : "demo: no file offer came");
        next(Stage::TabletHello);
      }
      break;
    case Stage::TabletHello: {
      // The photo offer was already accepted at the top of this step, so an alert found here is
      // another one. The stage is kept until it goes away or the limit passes.
      if (driver_.alert()) {
        if (waitedFor(kTabletPageLimit)) {
          say_("demo: an alert covers bob's page: " + driver_.alert()->title());
          next(Stage::Done);
        }
        break;
      }
      // The newest earlier "hello" is noted so that one kept from a previous session is not
      // mistaken for the one typed now.
      const model::VLInstantMessagePtr before = lastSentByUser(bobsChat_, "hello", "bob");
      auto bar = container->chatInputBar();
      driver_.tap(*bar->horizontalTextInput());
      driver_.type("hello");
      driver_.pressReturn();
      driver_.runUntilIdle();
      hello_ = lastSentByUser(bobsChat_, "hello", "bob");
      if (hello_ == before) {
        hello_.reset();
        say_("demo: \"hello\" was not sent");
      }
      // The reply is not awaited here; it may come while carol's page is in front, and
      // TabletSwipedBack waits for it. A failed tap shows up as carol's page not coming.
      tapBuddy(driver_, "carol");
      next(Stage::TabletCarolsPage);
      break;
    }
    case Stage::TabletCarolsPage:
      if (partnerInView(launch_) == "carol") {
        driver_.advance(1);
        // Unlike on bob's page, no text input is tapped first, so this depends on carol's page
        // already taking the typing.
        driver_.type("hi carol");
        driver_.pressReturn();
        driver_.advance(1);
        picture("7-tablet-carols-page.png");
        next(Stage::TabletSwipedBack);
      } else if (offerAnswered) {
        tapBuddy(driver_, "carol");  // the alert took the earlier tap
      } else if (waitedFor(kTabletPageLimit)) {
        say_("demo: carol's page did not come");
        next(Stage::Done);
      }
      break;
    case Stage::TabletSwipedBack: {
      // No container means no slots, hence no bobsPage, and the stage ends before the container is
      // used for the drag below.
      auto slots = container ? container->orderedChatViews() : std::vector<messaging::VLChatScreenPtr>();
      messaging::VLChatScreenPtr bobsPage;
      for (const auto& page : slots)
        if (page && page->isChatScreen() && page->chat() && page->chat()->remoteIdentity() &&
            page->chat()->remoteIdentity()->rawID() == "bob")
          bobsPage = page;
      // bob's answer to the "hello" of this walk, not one kept from an earlier session.
      const bool answered = answeredAfter(bobsChat_, hello_, "bob");
      // Leaving without next() repeats the stage on the following step. If "hello" was not sent,
      // hello_ is empty and the whole limit passes before the walk continues.
      if (!answered && !waitedFor(kTabletReplyLimit)) break;
      if (!answered) say_("demo: bob did not answer");
      if (!bobsPage) {
        say_("demo: bob's page has gone");
        next(Stage::Done);
        break;
      }
      // A drag one page towards bob's page.
      const auto bob = std::find(slots.begin(), slots.end(), bobsPage) - slots.begin();
      // The two slot positions give only the direction of the drag. With bob in slot 0 and carol
      // in slot 1 the sign is +1, and four drags of a quarter page add up to one page width: at a
      // width of 800, four times 200.
      const auto carol = std::find(slots.begin(), slots.end(), container->currentChatViewController()) - slots.begin();
      auto& scroll = *container->chatScrollView();
      scroll.beginDrag();
      for (int i = 0; i < 4; ++i) scroll.dragBy({(bob < carol ? 1 : -1) * container->pageWidth() / 4, 0});
      scroll.endDrag({0, 0});
      driver_.advance(1.5);
      picture("8-tablet-swiped-back.png");
      next(Stage::TabletTurned);
      break;
    }
    case Stage::TabletTurned: {
      // Turned to portrait (Ctrl+R in the window): "Contacts" opens the lists.
      ui::Device::current().setOrientation(ui::DeviceOrientation::Portrait);
      driver_.advance(1.5);
      auto item = container ? container->navigationItem()->leftBarButtonItem() : nullptr;
      // The button's action is sent directly rather than through a tap. Without a button the
      // picture is still taken and the walk goes on.
      if (item) item->sendAction();
      driver_.advance(0.5);
      picture("9-tablet-portrait-popover.png");
      next(Stage::TabletDeleted);
      break;
    }
    case Stage::TabletDeleted: {
      // The Messages list in the popover: carol's conversation deleted.
      launch_.delegate()->selectTabIndex(1);
      driver_.advance(0.5);
      auto chats = chat::VLChatsNavigationController::sharedController()->chatsTableViewController();
      // The other branch of the conditional is a temporary, so rows refers to a vector of its own
      // and does not change when the chat is deleted.
      const auto& rows = chats ? chats->displayableChats() : std::vector<model::VLChatPtr>();
      for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i]->remoteIdentity() && rows[i]->remoteIdentity()->rawID() == "carol") {
          // The index in displayableChats is used as the row in section 0, so the table has to
          // show the chats in that same order. The loop stops after one deletion, as later indexes
          // would no longer fit the table.
          driver_.commitEdit(*chats->tableView(), 0, static_cast<int>(i));
          break;
        }
      driver_.advance(1.5);
      if (container) say_("demo: pages after deleting carol's conversation: " +
                          std::to_string(container->numberOfOrderedChatViews()));
      picture("10-tablet-carol-deleted.png");
      next(Stage::Done);
      break;
    }
    default:
      break;
  }
}

}  // namespace messenger
