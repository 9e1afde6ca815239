// The contact screens end to end, as a person walks them after `make run`:
// bob's details (his picture, status and mobile), his name edited and a
// work number added, sent to the messenger double as only the changed
// details; bob merged into Rob Lee of the device address book, whose e-mail
// then shows on the details and whose contact holds bob in the store; the
// list's row named as chosen; the chooser offers neither the user herself
// nor a row without a name. Then a buddy added with "+" and deleted again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ab/address_book.h"
#include "contacts/vl_contact_details_view_controller.h"
#include "contacts/vl_contact_merge_view_controller.h"
#include "contacts/vl_contact_table_view_cell.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "contacts/vl_edit_identity_view_controller.h"
#include "end_to_end_fixture.h"
#include "model/vl_contact_controller.h"
#include "model/vl_identity_email.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "ui/tab_bar_controller.h"

namespace {

constexpr const char* kRobsEmail = "rob.lee@work.example";

class ContactScreensEndToEnd : public messenger_e2e::ProgramEndToEnd {
 protected:
  void SetUp() override {
    ProgramEndToEnd::SetUp();
    // The device address book holds Rob Lee, who shares nothing with bob.
    addressBook_ = (fnd::Paths::home() / "AddressBook.json").string();
    ab::AddressBook book(addressBook_);
    ab::Person rob;
    rob.firstName = "Rob";
    rob.lastName = "Lee";
    rob.phones.add(ab::kLabelWork, "415 555 0166");
    rob.emails.add(ab::kLabelWork, kRobsEmail);
    book.addPerson(rob);
    ASSERT_TRUE(book.save());
  }

  static std::shared_ptr<contacts::VLContactsNavigationController> navigation() {
    return contacts::VLContactsNavigationController::sharedController();
  }
  std::shared_ptr<contacts::VLContactsTableViewController> list() const {
    return navigation()->contactsTableViewController();
  }
  // The list's visible row of the buddy, with its place.
  std::shared_ptr<contacts::VLContactTableViewCell> rowOf(const std::string& buddy, ui::IndexPath* at = nullptr) const {
    if (!contacts::VLContactsNavigationController::exists() || !list() || !list()->isViewLoaded()) return nullptr;
    auto table = list()->tableView();
    for (const auto& cell : table->visibleCells())
      if (auto row = std::dynamic_pointer_cast<contacts::VLContactTableViewCell>(cell);
          row && row->identity() && row->identity()->rawID() == buddy) {
        if (at) *at = *table->indexPathForCell(*row);
        return row;
      }
    return nullptr;
  }
  template <class T>
  std::shared_ptr<T> top(const std::shared_ptr<ui::NavigationController>& stack) const {
    return std::dynamic_pointer_cast<T>(stack->topViewController());
  }
  // Moves on in tenths of a second until done, within the limit.
  std::string screenTexts() const {
    std::string text;
    for (const std::string& t : driver_->visibleTexts()) text += "[" + t + "] ";
    return text;
  }
  bool saidStartingWith(const std::string& start) {
    std::lock_guard lock(linesMutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  }
  static model::VLContactPtr storedContactOf(const model::VLIdentityPtr& identity) {
    return model::VLContactController::sharedController()->coalescedContactWithIdentity(identity);
  }
  static bool stored(const model::VLIdentityPtr& contactRecord) {
    for (const auto& identity : model::VLContactController::sharedController()->contactIdentities())
      if (identity->isEqual(*contactRecord)) return true;
    return false;
  }
};

TEST_F(ContactScreensEndToEnd, EditMergeAddAndDeleteAsAPersonDoes) {
  run();
  auto bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  auto robsEmail = model::VLIdentityEmail::identityWithIdentifier(kRobsEmail);
  ui::IndexPath bobsPath{0, 0};
  ASSERT_TRUE(waitOn([&] {
    return launch_->showingTabs() && rowOf("bob", &bobsPath) && storedContactOf(robsEmail) &&
           !model::VLContactController::sharedController()->messengerGroupNamesForIdentity(bob).empty();
  })) << "bob's row and Rob's imported contact";
  ASSERT_TRUE(waitOn([&] { return rowOf("bob")->statusMessage() == "Around today"; }));

  // Bob's details: his picture, his status and his mobile.
  ASSERT_TRUE(driver_->tapAccessory(*list()->tableView(), bobsPath.section, bobsPath.row));
  driver_->advance(0.5);
  auto details = top<contacts::VLContactDetailsViewController>(navigation());
  ASSERT_TRUE(details);
  const model::VLIdentityPtr bobsRecord = details->currentContact()->identity();
  ASSERT_TRUE(waitOn([&] {
    auto well = details->headerDisplayViewController()->contactImageView();
    return well && well->image() && well->image().pixelWidth() > 0 &&
           well->image().data() != ui::Image::named("default_display_image.png").data();
  })) << "bob's picture in the header";
  driver_->runUntilIdle();
  auto status = details->headerDisplayViewController()->headerView()->statusMessageView()->statusMessage();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text(), "Around today");
  auto phones = details->identitiesForTableSectionTypeIdentifier(contacts::kVLSectionPhoneNumbers);
  ASSERT_EQ(phones.size(), 1u);
  EXPECT_EQ(phones[0]->rawID(), model::VLIdentityTelephone::identityWithIdentifier("4155550100")->rawID());
  EXPECT_EQ(phones[0]->label(), "mobile");

  // Edit; the name row; "Bobby"; Save.
  ASSERT_TRUE(driver_->tap(*details->editButton()->view()));
  driver_->advance(0.5);
  ASSERT_EQ(details->mode(), contacts::kVLContactDetailsModeEdit);
  EXPECT_EQ(navigation()->navigationBar()->titleLabel()->text(), "Edit Contact") << "the bar follows the mode";
  ASSERT_TRUE(driver_->selectRow(*details->headerAddTableView(), 0, 0));
  driver_->advance(0.5);
  auto names = top<contacts::VLEditIdentityContactViewController>(navigation());
  ASSERT_TRUE(names);
  ASSERT_TRUE(names->firstNameTextField()->isFirstResponder());
  ASSERT_TRUE(driver_->deleteBackward(int(names->firstNameTextField()->text().size())));
  ASSERT_TRUE(driver_->type("Bobby"));
  ASSERT_TRUE(driver_->tap(*names->navigationItem()->rightBarButtonItem()->view()));
  ASSERT_TRUE(waitOn([&] { return navigation()->topViewController() == details; }));
  EXPECT_EQ(details->addTableNameLabel()->text(), "Bobby Lee");

  // "Add new Phone/SMS", 415 555 0123, work, Save.
  ASSERT_TRUE(driver_->tapText("Add new Phone/SMS")) << screenTexts();
  driver_->advance(0.5);
  auto phone = top<contacts::VLEditIdentityTelephoneViewController>(navigation());
  ASSERT_TRUE(phone);
  ASSERT_TRUE(driver_->tap(*phone->rawIDTextField()));
  ASSERT_TRUE(driver_->type("415 555 0123"));
  ASSERT_TRUE(driver_->selectRow(*phone->tableView(), 1, 0));
  driver_->advance(0.5);
  ASSERT_TRUE(phone->labelViewController());
  ASSERT_TRUE(driver_->tapText("work")) << screenTexts();
  ASSERT_TRUE(waitOn([&] { return navigation()->topViewController() == phone; }));
  ASSERT_TRUE(driver_->tap(*phone->saveButton()->view()));
  ASSERT_TRUE(waitOn([&] { return navigation()->topViewController() == details; }));
  phones = details->identitiesForTableSectionTypeIdentifier(contacts::kVLSectionPhoneNumbers);
  ASSERT_EQ(phones.size(), 2u);

  // Done: the double is sent the first name and the work number only.
  messenger_->clearRequests();
  ASSERT_TRUE(driver_->tapText("Done")) << screenTexts();
  driver_->advance(0.5);
  EXPECT_EQ(details->mode(), contacts::kVLContactDetailsModeDisplay);
  EXPECT_EQ(navigation()->navigationBar()->titleLabel()->text(), "Details");
  std::vector<messenger_double::RecordedRequest> puts;
  ASSERT_TRUE(waitOn([&] {
    puts = requestsTo("PUT", "/v1/contact/korvi/bob");
    return !puts.empty();
  }));
  ASSERT_EQ(puts.size(), 1u);
  const auto sent = nlohmann::json::parse(puts[0].body, nullptr, false);
  ASSERT_TRUE(sent.contains("addressbook")) << puts[0].body;
  std::map<std::string, std::string> keys;
  for (const auto& [key, value] : sent["addressbook"].items())
    keys[key] = value.is_string() ? value.get<std::string>() : value.dump();
  ASSERT_EQ(keys.size(), 2u) << puts[0].body;
  EXPECT_EQ(keys["firstname"], "Bobby");
  ASSERT_TRUE(keys.count("workno")) << puts[0].body;
  std::string digits;
  for (char c : keys["workno"]) if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
  EXPECT_EQ(digits.substr(digits.size() - 10), "4155550123") << keys["workno"];
  // The double logs a request before its handler has stored what it carried.
  EXPECT_TRUE(waitOn([&] {
    for (const auto& buddy : messenger_->buddies())
      if (buddy.id == "bob") return buddy.addressbook.value("firstname", std::string()) == "Bobby";
    return false;
  })) << "the double keeps the details";

  // "Merge With…" (below the rows), Rob Lee, Conflicts (bob's name), Preview, Merge.
  auto table = details->mainTableView();
  const auto& mergeButton = details->mergeButton();
  table->scrollRectToVisible(mergeButton->convertRectTo(mergeButton->bounds(), table.get()), false);
  driver_->runUntilIdle();
  ASSERT_TRUE(driver_->tap(*details->mergeButton()));
  driver_->advance(1);
  auto stack = std::dynamic_pointer_cast<ui::NavigationController>(navigation()->modalViewController());
  ASSERT_TRUE(stack);
  ASSERT_TRUE(top<contacts::VLContactChooserMergeIntoTableViewController>(stack));
  {
    // Each row names someone the user knows (dave, who has no names, by his
    // ID), and the user's own card is not among them.
    auto chooserTable = top<contacts::VLContactChooserMergeIntoTableViewController>(stack)->tableView();
    const ui::Point offset = chooserTable->contentOffset();
    std::vector<std::string> rowNames;
    for (int section = 0; section < chooserTable->numberOfSections(); ++section)
      for (int row = 0; row < chooserTable->numberOfRows(section); ++row) {
        chooserTable->scrollToRow({section, row}, ui::ScrollPosition::Middle, false);
        driver_->runUntilIdle();
        auto cell = chooserTable->cellForRow({section, row});
        rowNames.push_back(cell ? cell->textLabel()->text() : "?");
      }
    EXPECT_EQ(std::count(rowNames.begin(), rowNames.end(), "ann"), 0) << "the user herself";
    EXPECT_EQ(std::count(rowNames.begin(), rowNames.end(), ""), 0) << "a row without a name";
    EXPECT_EQ(std::count(rowNames.begin(), rowNames.end(), "dave"), 1);
    chooserTable->setContentOffset(offset, false);
    driver_->runUntilIdle();
  }
  ASSERT_TRUE(driver_->tapText("Rob Lee")) << screenTexts();
  driver_->advance(1);
  auto merge = top<contacts::VLContactMergeViewController>(stack);
  ASSERT_TRUE(merge);
  ASSERT_TRUE(merge->hasConflicts());
  EXPECT_EQ(merge->segmentedControl()->selectedSegmentIndex(), 0) << "the conflicts come first";
  // The conflict rows: the target's value first, bob's second.
  auto conflicts = merge->conflictViewController()->tableView();
  std::optional<ui::IndexPath> bobsName;
  for (int section = 0; section < conflicts->numberOfSections(); ++section)
    if (auto cell = conflicts->cellForRow({section, 1}); cell && cell->textLabel()->text() == "Bobby Lee")
      bobsName = ui::IndexPath{section, 1};
  ASSERT_TRUE(bobsName) << screenTexts();
  ASSERT_TRUE(driver_->selectRow(*conflicts, bobsName->section, bobsName->row));
  EXPECT_EQ(merge->preferredContactForConflicts().size(), merge->conflictKeys().size());
  driver_->advance(0.5);
  auto segments = merge->segmentedControl();
  const ui::Rect bar = segments->convertRectTo(segments->bounds(), nullptr);
  ASSERT_TRUE(driver_->tap(ui::Point{bar.x() + bar.width() * 0.75, bar.y() + bar.height() / 2}));
  driver_->advance(0.5);
  ASSERT_EQ(segments->selectedSegmentIndex(), 1);
  auto preview = merge->previewViewController();
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->nameLabel()->text(), "Bobby Lee");
  ASSERT_EQ(preview->displayedEmailAddresses().size(), 1u);
  EXPECT_EQ(preview->displayedEmailAddresses()[0]->rawID(), kRobsEmail);
  ASSERT_TRUE(driver_->tap(*merge->navigationItem()->rightBarButtonItem()->view()));
  ASSERT_TRUE(waitOn([&] { return !navigation()->modalViewController(); }));
  driver_->runUntilIdle();

  // The details show the merged contact: Rob's e-mail and "Send Email".
  ASSERT_EQ(navigation()->topViewController(), details);
  auto emails = details->identitiesForTableSectionTypeIdentifier(contacts::kVLSectionEmailAddresses);
  ASSERT_EQ(emails.size(), 1u);
  EXPECT_EQ(emails[0]->rawID(), kRobsEmail);
  EXPECT_GE(details->sendEmailRowIndex(), 0);
  auto texts = driver_->visibleTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Send Email"), texts.end()) << screenTexts();
  EXPECT_EQ(details->mode(), contacts::kVLContactDetailsModeDisplay);
  EXPECT_EQ(details->title(), "Details");

  // The store: bob in the contact holding Rob's e-mail; bob's own contact gone.
  auto merged = storedContactOf(robsEmail);
  ASSERT_TRUE(merged);
  EXPECT_TRUE(merged->identity()->isEqual(*storedContactOf(bob)->identity()));
  EXPECT_FALSE(merged->identity()->isEqual(*bobsRecord));
  EXPECT_FALSE(stored(bobsRecord)) << "the contact merged away is gone";

  // Back: the list's row reads "Bobby Lee".
  navigation()->popViewController(false);
  ASSERT_TRUE(waitOn([&] { return rowOf("bob") && rowOf("bob")->displayName() == "Bobby Lee"; }))
      << (rowOf("bob") ? rowOf("bob")->displayName() : std::string("no row"));
  // The terminal prints the edited contact's line and the merged one's, as merged.
  // Each identity in words: no store identifier (no "kmsgr:" or "-ab-ref:").
  EXPECT_TRUE(saidStartingWith("contact changed: Bobby Lee (messenger ID bob"));
  EXPECT_TRUE(saidStartingWith("contacts merged: Bobby Lee (")) << "the merge line shows the merged contact";
  {
    std::lock_guard lock(linesMutex_);
    for (const std::string& line : lines_)
      if (line.rfind("contacts merged: ", 0) == 0 || line.rfind("contact changed: ", 0) == 0) {
        if (line.rfind("contacts merged: ", 0) == 0) {
          EXPECT_NE(line.find("messenger ID bob"), std::string::npos) << line;
          EXPECT_NE(line.find("e-mail " + robsEmail->displayID()), std::string::npos) << line;
        }
        EXPECT_EQ(line.find(bob->identifier()), std::string::npos) << line;
        EXPECT_EQ(line.find("-ab-ref:"), std::string::npos) << line;
      }
  };

  // "+", an IM account "erin", Save, Done: erin is a buddy in "Friends" and a row.
  auto plus = list()->navigationItem()->leftBarButtonItem();
  ASSERT_TRUE(plus);
  plus->sendAction();
  driver_->advance(1);
  auto adding =
      std::dynamic_pointer_cast<contacts::VLAddContactNavigationController>(navigation()->modalViewController());
  ASSERT_TRUE(adding);
  auto addDetails = adding->contactDetailsViewController();
  ASSERT_TRUE(driver_->tapText("Add new IM")) << screenTexts();
  driver_->advance(0.5);
  auto im = top<contacts::VLEditIdentityIMViewController>(adding);
  ASSERT_TRUE(im);
  ASSERT_TRUE(driver_->tap(*im->rawIDTextField()));
  ASSERT_TRUE(driver_->type("erin"));
  ASSERT_TRUE(driver_->tap(*im->saveButton()->view())) << screenTexts();
  ASSERT_TRUE(waitOn([&] { return adding->topViewController() == addDetails; })) << screenTexts();
  ASSERT_TRUE(driver_->tap(*addDetails->editButton()->view()));
  auto erinsGroups = [&]() -> std::optional<std::vector<std::string>> {
    for (const auto& buddy : messenger_->buddies())
      if (buddy.id == "erin") return buddy.groups;
    return std::nullopt;
  };
  ASSERT_TRUE(waitOn([&] { return erinsGroups() == std::vector<std::string>{"Friends"}; }));
  ASSERT_TRUE(waitOn([&] { return !navigation()->modalViewController() && rowOf("erin"); })) << "erin's row";

  // Erin's details, Edit, Delete Contact, Delete: off the double's group and
  // the list (once the store knows her group: written behind).
  auto erin = model::VLIdentityKIM::identityWithIdentifier("erin");
  ASSERT_TRUE(waitOn([&] {
    return !model::VLContactController::sharedController()->messengerGroupNamesForIdentity(erin).empty();
  }));
  ui::IndexPath erinsPath{0, 0};
  ASSERT_TRUE(rowOf("erin", &erinsPath));
  ASSERT_TRUE(driver_->tapAccessory(*list()->tableView(), erinsPath.section, erinsPath.row));
  driver_->advance(0.5);
  auto erinsDetails = top<contacts::VLContactDetailsViewController>(navigation());
  ASSERT_TRUE(erinsDetails);
  ASSERT_TRUE(driver_->tap(*erinsDetails->editButton()->view()));
  driver_->advance(0.5);
  ASSERT_EQ(erinsDetails->mode(), contacts::kVLContactDetailsModeEdit);
  auto deleteButton = erinsDetails->footerEditView()->viewWithTag(contacts::kVLDeleteContactButtonTag);
  ASSERT_TRUE(deleteButton);
  auto erinsTable = erinsDetails->mainTableView();
  erinsTable->scrollRectToVisible(deleteButton->convertRectTo(deleteButton->bounds(), erinsTable.get()), false);
  driver_->runUntilIdle();
  // Scrolled to, the button lies whole above the tab bar.
  if (auto tabs = navigation()->tabBarController(); tabs && tabs->tabBar()) {
    const ui::Rect button = deleteButton->convertRectTo(deleteButton->bounds(), nullptr);
    const ui::Rect tabBar = tabs->tabBar()->convertRectTo(tabs->tabBar()->bounds(), nullptr);
    EXPECT_LE(button.maxY(), tabBar.minY());
  }
  ASSERT_TRUE(driver_->tap(*deleteButton));
  ASSERT_TRUE(driver_->clickSheetButton("Delete"));
  ASSERT_TRUE(waitOn([&] {
    auto groups = erinsGroups();
    return !groups || groups->empty();
  })) << "erin leaves Friends on the double; " << [&] {
    std::string text;
    for (const auto& request : messenger_->requests())
      if (request.method != "GET") text += request.method + " " + request.decodedPath() + "; ";
    return text;
  }();
  navigation()->popToRootViewController(false);
  ASSERT_TRUE(waitOn([&] { return !rowOf("erin"); })) << "erin's row goes";
}

// bob goes offline with no status text of his own: his row and his details
// show no text for him from the moment his grey dot does, before the
// buddy list has written his presence to the store, and so does the next
// run when he went offline while the program was not running.
TEST_F(ContactScreensEndToEnd, AnOfflineBuddyShowsNoStatusText) {
  messenger_ = std::make_unique<MessengerDouble>();
  messenger_double::DemoScript script;
  script.mover = "bob";
  script.presences = {{-1, ""}, {0, "Around today"}};
  messenger_->playDemo(script);
  const auto offline = ui::Image::named("availability_indicator_offline.png").data();
  auto bobShows = [&](bool isOffline, const std::string& text) {
    return waitOn([&] {
      advance(fnd::Ms(250));
      auto row = rowOf("bob");
      return row && (row->opiImage().data() == offline) == isOffline && row->statusMessage() == text;
    });
  };
  auto settled = [&] {
    auto group = model::VLContactController::sharedController()->messengerCache();
    return waitOn([&] {
      advance(fnd::Ms(500));
      return !group->hasPendingWrites();
    });
  };
  run();
  ASSERT_TRUE(waitOn([&] { return launch_->showingTabs(); }));
  ASSERT_TRUE(bobShows(false, "Around today"));
  ASSERT_TRUE(settled()) << "the store holds bob's text";

  messenger_->advanceClock(std::chrono::seconds(60));
  ASSERT_TRUE(waitOn([&] {
    advance(fnd::Ms(250));
    return rowOf("bob") && rowOf("bob")->opiImage().data() == offline;
  }));
  EXPECT_EQ(rowOf("bob")->statusMessage(), "") << "bob's row as his dot turns grey";
  ui::IndexPath bobsPath{0, 0};
  ASSERT_TRUE(rowOf("bob", &bobsPath));
  ASSERT_TRUE(driver_->tapAccessory(*list()->tableView(), bobsPath.section, bobsPath.row));
  driver_->runUntilIdle();
  auto details = top<contacts::VLContactDetailsViewController>(navigation());
  ASSERT_TRUE(details);
  auto bubble = details->headerDisplayViewController()->headerView()->statusMessageView();
  EXPECT_EQ(bubble && bubble->statusMessage() ? bubble->statusMessage()->text() : "", "") << "bob's details";
  navigation()->popToRootViewController(false);

  // bob back with his text, written; the program ends; bob goes offline.
  messenger_->advanceClock(std::chrono::seconds(60));
  ASSERT_TRUE(bobShows(false, "Around today"));
  ASSERT_TRUE(settled());
  endRun();
  messenger_->advanceClock(std::chrono::seconds(60));
  run();
  ASSERT_TRUE(waitOn([&] {
    advance(fnd::Ms(250));
    return launch_->showingTabs() && rowOf("bob") && rowOf("bob")->opiImage().data() == offline;
  }));
  EXPECT_EQ(rowOf("bob")->statusMessage(), "") << "the next run";
}

}  // namespace
