// The chat registry: incoming items, duplicates, the unread summary, empty
// chats, saved counts, the archive load and add requests.
#include "messaging/vl_chat_controller.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/app_preferences.h"
#include "base/core_data_manager.h"
#include "base/preference_keys.h"
#include "fnd/paths.h"
#include "fnd/user_defaults.h"
#include "messaging/vl_backend_file_transfers.h"
#include "model/vl_contact_info.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_identity_contact.h"
#include "source_tree.h"
#include "ui/image.h"
#include "support/chat_fixture.h"

namespace messaging {
namespace {

using model::VLChatPtr;
using testing::kim;

class ChatRegistryTest : public testing::ChatControllerTest {};

TEST_F(ChatRegistryTest, IncomingMessageOpensAChatCountsAndArchivesIt) {
  controller->addInstantMessageForContactWithIdentity(incoming("hi", "bob", "m1"), kim("bob"));
  ASSERT_EQ(controller->chats().size(), 1u);
  VLChatPtr chat = controller->chats().front();
  EXPECT_EQ(chat->numberOfUnreadMessages(), 1u);
  EXPECT_TRUE(controller->emptyChats().empty());
  EXPECT_EQ(chat->localIdentity()->rawID(), "ann");  // the recipient of an incoming message
  drain();
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].get("count").toInteger(), 1);
  EXPECT_EQ(summaries[0].get("chat").asObjectOf<model::VLChat>(), chat);
  EXPECT_EQ(summaries[0].get("im").asObjectOf<model::VLInstantMessage>()->text(), "hi");
  auto archived = model::VLDataCacheContacts::defaultCache()->archivedInstantMessagesForChatIDSinceDateMaxCountAscending(
      chat->uniqueID(), std::nullopt, 0, true);
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_EQ(archived[0]->text(), "hi");
}

TEST_F(ChatRegistryTest, DuplicatesByMessageIdAreDroppedButNeverWithoutAnId) {
  struct Case {
    std::optional<std::string> id;
    bool local;
    size_t shown;
  };
  const Case cases[] = {{"m1", false, 1}, {std::nullopt, false, 2}, {"", false, 2}, {"m2", true, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.value_or("(none)") + (c.local ? " local" : ""));
    controller->removeAllChats();
    for (int i = 0; i < 2; ++i) {
      auto message = incoming("again", "bob", c.id);
      message->setIsLocal(c.local);
      controller->addInstantMessageForContactWithIdentity(message, kim("bob"));
    }
    ASSERT_EQ(controller->chats().size(), 1u);
    EXPECT_EQ(controller->chats().front()->instantMessages().size(), c.shown);
    model::VLDataCacheContacts::defaultCache()->deleteAllChats();
    controller->chats().front()->mutableInstantMessages().clear();
  }
  // Counted once when delivered twice.
  controller->removeAllChats();
  controller->addInstantMessageForContactWithIdentity(incoming("x", "cy", "m9"), kim("cy"));
  controller->addInstantMessageForContactWithIdentity(incoming("x", "cy", "m9"), kim("cy"));
  EXPECT_EQ(controller->chatWithIdentity(kim("cy"))->numberOfUnreadMessages(), 1u);
}

TEST_F(ChatRegistryTest, SummaryIsCoalescedPerPassWithTheLastValues) {
  controller->addInstantMessageForContactWithIdentity(incoming("one", "bob"), kim("bob"));
  controller->addInstantMessageForContactWithIdentity(incoming("two", "bob"), kim("bob"));
  drain();
  ASSERT_EQ(summaries.size(), 1u);
  EXPECT_EQ(summaries[0].get("count").toInteger(), 2);
  EXPECT_EQ(summaries[0].get("im").asObjectOf<model::VLInstantMessage>()->text(), "two");

  controller->updateUnreadMessageCount();
  drain();
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_TRUE(summaries[1].contains("chat"));
  EXPECT_TRUE(summaries[1].contains("unreadChats"));
  EXPECT_TRUE(summaries[1].contains("addRequestCount"));
  EXPECT_FALSE(summaries[1].contains("im"));

  controller->addInstantMessageForContactWithIdentity(incoming("hey", "cy"), kim("cy"));
  drain();
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries[2].get("count").toInteger(), 3);
  EXPECT_EQ(summaries[2].get("unreadChats").size(), 2u);
  EXPECT_FALSE(summaries[2].contains("chat"));
  EXPECT_FALSE(summaries[2].contains("im"));

  controller->markAllChatsAsRead();
  drain();
  EXPECT_EQ(summaries.back().get("count").toInteger(), 0);
  EXPECT_FALSE(summaries.back().contains("chat"));
  controller->clearUnreadCount();
  EXPECT_EQ(summaries.back().size(), 1u);
}

TEST_F(ChatRegistryTest, OpenedChatWaitsInEmptyChatsUntilItsFirstMessage) {
  VLChatPtr chat = controller->chatWithContact(contact(kim("bob")));
  ASSERT_TRUE(chat);
  EXPECT_EQ(controller->emptyChats(), std::vector<VLChatPtr>{chat});
  EXPECT_TRUE(controller->chats().empty());
  EXPECT_FALSE(controller->hasChats());
  EXPECT_EQ(model::VLDataCacheContacts::defaultCache()->archivedChatIDs().count(chat->uniqueID()), 1u);
  EXPECT_EQ(controller->chatWithIdentity(kim("bob")), chat);  // found again, not made twice
  listEvents.clear();
  controller->addInstantMessageForContactWithIdentity(incoming("hi"), kim("bob"));
  EXPECT_TRUE(controller->emptyChats().empty());
  EXPECT_EQ(controller->chats(), std::vector<VLChatPtr>{chat});
  EXPECT_EQ(listEvents, (std::vector<std::string>{"chats+", "emptyChats+", "emptyChats-", "chats-"}));
  // An empty chat is not kept by the next load and leaves the archive.
  VLChatPtr empty = controller->chatWithContact(contact(kim("cy")));
  controller->reset();
  ASSERT_EQ(controller->chats().size(), 1u);
  EXPECT_EQ(model::VLDataCacheContacts::defaultCache()->archivedChatIDs().count(empty->uniqueID()), 0u);
}

TEST_F(ChatRegistryTest, AnEqualContactObjectFindsTheSameChat) {
  controller->addInstantMessageForContactWithIdentity(incoming("hi"), kim("bob"));
  // Another object for the same person (same messenger account).
  auto twin = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  twin->setDetails(fnd::Dict{{model::vlci_otherIdentites, model::valueWithIdentities({kim("bob")})}});
  EXPECT_EQ(controller->chatWithContact(twin), controller->chats().front());
  EXPECT_TRUE(controller->emptyChats().empty());
}

TEST_F(ChatRegistryTest, OnTheTabletAtMostOneChatWaitsEmpty) {
  tablet = true;
  controller->chatWithContact(contact(kim("bob")));
  VLChatPtr second = controller->chatWithContact(contact(kim("cy")));
  EXPECT_EQ(controller->emptyChats(), std::vector<VLChatPtr>{second});
  tablet = false;
  controller->chatWithContact(contact(kim("dee")));
  EXPECT_EQ(controller->emptyChats().size(), 2u);
  // A given local identity keeps the others.
  tablet = true;
  controller->chatAsIdentityWithContact(kim("ann"), contact(kim("eve")));
  EXPECT_EQ(controller->emptyChats().size(), 3u);
}

TEST_F(ChatRegistryTest, CountsAreSavedOnlyWhenNotZeroAndReadBack) {
  auto prefs = base::VLAppPreferences::sharedPreferences();
  controller->addInstantMessageForContactWithIdentity(incoming("a"), kim("bob"));
  controller->addInstantMessageForContactWithIdentity(incoming("b"), kim("bob"));
  controller->addInstantMessageForContactWithIdentity(incoming("c", "cy"), kim("cy"));
  controller->chatWithIdentity(kim("cy"))->markUnreadMessagesAsRead();
  controller->saveUnreadMessageCounts();
  const std::string bobID = controller->chatWithIdentity(kim("bob"))->uniqueID();
  EXPECT_EQ(prefs->objectForUserKey(base::prefs::kUnreadMessageCounts),
            fnd::Value(fnd::Dict{{bobID, int64_t{2}}}));
  controller->reset();
  EXPECT_EQ(controller->chatWithIdentity(kim("bob"))->numberOfUnreadMessages(), 2u);
  EXPECT_EQ(controller->chatWithIdentity(kim("cy"))->numberOfUnreadMessages(), 0u);
  controller->markAllChatsAsRead();
  controller->saveUnreadMessageCounts();
  EXPECT_TRUE(prefs->objectForUserKey(base::prefs::kUnreadMessageCounts).isNull());
}

TEST_F(ChatRegistryTest, ArchiveLoadsNewestFirstWithPlaceholdersThenTheNewestTwentyInOrder) {
  fnd::ManualClock clock;
  for (int i = 0; i < 25; ++i) {
    clock.advance(fnd::Ms(1000));
    controller->addInstantMessageForContactWithIdentity(incoming(("bob " + std::to_string(i)).c_str()), kim("bob"));
  }
  clock.advance(fnd::Ms(1000));
  controller->addInstantMessageForContactWithIdentity(incoming("from cy", "cy"), kim("cy"));
  controller->reset();
  const auto& chats = controller->chats();
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[0]->lastIncomingMessage()->text(), "from cy");
  EXPECT_EQ(chats[1]->lastIncomingMessage()->text(), "bob 24");
  ASSERT_EQ(chats[1]->instantMessages().size(), 1u);
  EXPECT_EQ(chats[1]->instantMessages()[0], nullptr);
  controller->willLoadViewForChat(chats[1]);
  const auto& loaded = chats[1]->instantMessages();
  ASSERT_EQ(loaded.size(), 20u);
  EXPECT_EQ(loaded.front()->text(), "bob 5");
  EXPECT_EQ(loaded.back()->text(), "bob 24");
  controller->willLoadViewForChat(chats[1]);  // no placeholder: unchanged
  EXPECT_EQ(chats[1]->instantMessages().size(), 20u);
}

TEST_F(ChatRegistryTest, LoadedChatShowsTheLiveTransferItem) {
  fnd::ManualClock clock;
  auto transfer = model::VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal(
      "a.pdf", 10, kim("bob"), kim("ann"), false);
  transfer->setStatus(model::VLInstantMessageDocument::kStatusOffered);
  controller->addDocumentMessageForContactWithIdentity(transfer, kim("bob"));
  controller->setChats({});  // as after a new load of the list
  controller->reset();
  VLChatPtr chat = controller->chatWithIdentity(kim("bob"));
  controller->willLoadViewForChat(chat);
  ASSERT_EQ(chat->instantMessages().size(), 1u);
  EXPECT_EQ(chat->instantMessages()[0], transfer);
}

// The offers received and not yet received when the program stops are asked
// about again by the next start: each comes back offered, in place of its
// archived line; answered, finished, echoed and own offers do not.
TEST_F(ChatRegistryTest, OffersNotYetReceivedAreOfferedAgainByTheNextStart) {
  using Document = model::VLInstantMessageDocument;
  struct Row {
    const char* name;
    int32_t status;
    bool echo, local, kept;
  };
  const Row rows[] = {
      {"offered.png", Document::kStatusOffered, false, false, true},
      {"accepted.pdf", Document::kStatusAccepted, false, false, true},
      {"under-way.png", Document::kStatusInTransfer, false, false, true},
      {"received.png", Document::kStatusComplete, false, false, false},
      {"declined.png", Document::kStatusDeclined, false, false, false},
      {"timed-out.png", Document::kStatusTimedOut, false, false, false},
      {"answered-elsewhere.png", Document::kStatusOffered, true, false, false},
      {"sent.png", Document::kStatusOffered, false, true, false},
  };
  fnd::ManualClock clock;
  for (const Row& row : rows) {
    clock.advance(fnd::Ms(1000));
    const bool photo = std::string(row.name).ends_with(".png");
    auto from = row.local ? kim("ann") : kim("bob"), to = row.local ? kim("bob") : kim("ann");
    model::VLInstantMessageDocumentPtr item =
        photo ? model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(row.name, 1551, from, to,
                                                                                              row.local)
              : Document::initWithNameAndSizeFromIdentityToIdentityIsLocal(row.name, 1551, from, to, row.local);
    item->setSessionID(row.name);
    item->setStatus(Document::kStatusOffered);
    controller->addDocumentMessageForContactWithIdentity(item, kim("bob"));
    item->setEcho(row.echo);
    item->setStatus(row.status);
  }
  controller->savePendingFileOffers();

  makeController();  // the next start
  VLChatPtr chat = controller->chatWithIdentity(kim("bob"));
  ASSERT_TRUE(chat);
  controller->willLoadViewForChat(chat);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto item = controller->fileTransferWithSessionID(row.name);
    ASSERT_EQ(item != nullptr, row.kept);
    if (!item) continue;
    EXPECT_EQ(item->status(), Document::kStatusOffered);
    EXPECT_EQ(item->name(), row.name);
    EXPECT_EQ(item->size(), 1551u);
    EXPECT_EQ(std::dynamic_pointer_cast<model::VLInstantMessagePhoto>(item) != nullptr,
              std::string(row.name).ends_with(".png"));
    ASSERT_TRUE(item->sender() && item->recipient());
    EXPECT_TRUE(item->sender()->isEqual(*kim("bob")));
    EXPECT_TRUE(item->recipient()->isEqual(*kim("ann")));
    const auto& shown = chat->instantMessages();
    EXPECT_NE(std::find(shown.begin(), shown.end(), model::VLInstantMessagePtr(item)), shown.end())
        << "the archived line became the offer";
  }
  // Saved again with nothing pending, the next start offers nothing.
  for (const auto& item : controller->fileTransfers()) item->setStatus(Document::kStatusDeclined);
  controller->savePendingFileOffers();
  makeController();
  controller->chats();
  EXPECT_TRUE(controller->fileTransfers().empty());
}

// A received file stays a link to it: the next start, and the one after it,
// show its line as the finished transfer again, a photo with its picture;
// a file no longer there leaves the plain line.
TEST_F(ChatRegistryTest, ReceivedFilesAreTheirTransfersAgainAfterARestart) {
  using Document = model::VLInstantMessageDocument;
  const std::filesystem::path folder = fnd::Paths::documents() / "received-here";
  std::filesystem::create_directories(folder);
  const std::filesystem::path picture = folder / "photo.png";
  std::filesystem::copy_file(testsupport::sourcePath("tools/file_relay_double/pictures/demo-photo.png"), picture,
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream(folder / "notes.txt") << "notes";
  std::ofstream(folder / "gone.png") << "soon gone";
  fnd::ManualClock clock;
  for (const char* name : {"photo.png", "notes.txt", "gone.png"}) {
    clock.advance(fnd::Ms(1000));
    const bool photo = std::string(name).ends_with(".png");
    model::VLInstantMessageDocumentPtr item =
        photo ? model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(name, 1551, kim("bob"),
                                                                                              kim("ann"), false)
              : Document::initWithNameAndSizeFromIdentityToIdentityIsLocal(name, 1551, kim("bob"), kim("ann"), false);
    item->setSessionID(name);
    item->setStatus(Document::kStatusOffered);
    controller->addDocumentMessageForContactWithIdentity(item, kim("bob"));
    item->setStatus(Document::kStatusAccepted);
    item->setPath((folder / name).string());
    item->setStatus(Document::kStatusComplete);
  }
  std::filesystem::remove(folder / "gone.png");

  for (int start : {1, 2}) {
    SCOPED_TRACE(start);
    makeController();
    VLChatPtr chat = controller->chatWithIdentity(kim("bob"));
    ASSERT_TRUE(chat);
    controller->willLoadViewForChat(chat);
    std::map<std::string, model::VLInstantMessagePtr> shown;
    for (const auto& message : chat->instantMessages()) shown[message->text()] = message;
    auto photo = std::dynamic_pointer_cast<model::VLInstantMessagePhoto>(shown["Received photo.png"]);
    ASSERT_TRUE(photo);
    EXPECT_EQ(photo->status(), Document::kStatusComplete);
    EXPECT_EQ(photo->path(), picture.string());
    // Its picture follows, decoded away from the window's thread.
    EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return static_cast<bool>(photo->image()); }, fnd::Ms(20000)))
        << "the picture from its file";
    auto notes = std::dynamic_pointer_cast<Document>(shown["Received notes.txt"]);
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->path(), (folder / "notes.txt").string());
    ASSERT_TRUE(shown["Received gone.png"]);
    EXPECT_FALSE(std::dynamic_pointer_cast<Document>(shown["Received gone.png"])) << "its file is gone";
    controller->savePendingFileOffers();  // as at the end of a run: no offers
  }
}

// bob's photo offer, then his greeting (the offer is handled as the poll
// reads it, the messages after it), then the photo received: the conversation
// restored by the next start shows the two in the order the live one did.
TEST_F(ChatRegistryTest, ARestoredConversationKeepsAReceivedPhotoWhereItStood) {
  using Document = model::VLInstantMessageDocument;
  const std::filesystem::path folder = fnd::Paths::documents() / "received-order";
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(testsupport::sourcePath("tools/file_relay_double/pictures/demo-photo.png"),
                             folder / "photo.png", std::filesystem::copy_options::overwrite_existing);
  auto item = model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal("photo.png", 1551,
                                                                                           kim("bob"), kim("ann"), false);
  item->setSessionID("offer-1");
  item->setStatus(Document::kStatusOffered);
  controller->addDocumentMessageForContactWithIdentity(item, kim("bob"));
  controller->addInstantMessageForContactWithIdentity(incoming("Hi there!", "bob", "m1"), kim("bob"));
  item->setStatus(Document::kStatusAccepted);
  item->setPath((folder / "photo.png").string());
  item->setStatus(Document::kStatusComplete);
  auto texts = [](const VLChatPtr& chat) {
    std::vector<std::string> shown;
    for (const auto& message : chat->instantMessages()) shown.push_back(message->text());
    return shown;
  };
  const std::vector<std::string> live = texts(controller->chatWithIdentity(kim("bob")));
  ASSERT_EQ(live, (std::vector<std::string>{"Received photo.png", "Hi there!"}));
  makeController();
  VLChatPtr chat = controller->chatWithIdentity(kim("bob"));
  ASSERT_TRUE(chat);
  controller->willLoadViewForChat(chat);
  EXPECT_EQ(texts(chat), live);
}

// A photo received and a photo sent are kept by their paths from the home,
// so that both still open after the home is moved or renamed with its files;
// a record of an earlier version naming the old home's absolute path finds
// its file in the moved folder. Clearing the conversation removes the files.
TEST_F(ChatRegistryTest, KeptPhotosOpenFromAHomeMovedOrRenamed) {
  using Document = model::VLInstantMessageDocument;
  namespace fs = std::filesystem;
  const fs::path picture = testsupport::sourcePath("tools/file_relay_double/pictures/demo-photo.png");
  const fs::path received = VLBackendFileTransfers::receivedFilesFolder();
  fs::create_directories(received);
  fnd::ManualClock clock;
  const auto receive = [&](const std::string& name) {
    clock.advance(fnd::Ms(1000));
    fs::copy_file(picture, received / name, fs::copy_options::overwrite_existing);
    auto item = model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(name, 1551, kim("bob"),
                                                                                             kim("ann"), false);
    item->setSessionID(name);
    item->setStatus(Document::kStatusOffered);
    controller->addDocumentMessageForContactWithIdentity(item, kim("bob"));
    item->setPath((received / name).string());
    item->setStatus(Document::kStatusComplete);
  };
  receive("photo.png");
  receive("older.png");
  clock.advance(fnd::Ms(1000));
  controller->sendPhotoForChat(ui::Image::fromPixels(2, 2, std::vector<uint32_t>(4, 0xFF336699u)),
                               controller->chatWithIdentity(kim("bob")));
  auto sent = std::dynamic_pointer_cast<model::VLInstantMessagePhoto>(backend.sent.at(0));
  ASSERT_TRUE(sent && sent->path());
  EXPECT_EQ(fs::path(*sent->path()).parent_path(), VLBackendFileTransfers::sentFilesFolder());
  sent->setSessionID("out-1");
  sent->setStatus(Document::kStatusOffered);
  sent->setStatus(Document::kStatusComplete);

  // The records name the files from the home; one is made as an earlier
  // version wrote it, with its absolute path.
  auto prefs = base::VLAppPreferences::sharedPreferences();
  fnd::Array records = *prefs->objectForUserKey(base::prefs::kReceivedFiles).asArray();
  ASSERT_EQ(records.size(), 3u);
  std::vector<std::string> paths;
  for (const fnd::Value& record : records) paths.push_back(record["path"].toString());
  const std::string sentName = fs::path(*sent->path()).filename().string();
  EXPECT_EQ(paths, (std::vector<std::string>{"Documents/Received Files/photo.png", "Documents/Received Files/older.png",
                                             "Documents/Sent Files/" + sentName}));
  fnd::Dict older = *records[1].asDict();
  older.set("path", (received / "older.png").string());
  records[1] = fnd::Value(std::move(older));
  prefs->setObjectForUserKey(fnd::Value(std::move(records)), base::prefs::kReceivedFiles);

  // The home moves, as when the folder holding it is renamed.
  fnd::UserDefaults::standard().synchronize();
  model::VLDataCacheContacts::dispose();
  base::VLCoreDataManager::sharedManager().dispose();
  const fs::path moved = fnd::Paths::home().parent_path() / (fnd::Paths::home().filename().string() + "-moved");
  fs::rename(fnd::Paths::home(), moved);
  fnd::Paths::setHome(moved);
  makeController();
  VLChatPtr chat = controller->chatWithIdentity(kim("bob"));
  ASSERT_TRUE(chat);
  controller->willLoadViewForChat(chat);
  std::map<std::string, model::VLInstantMessagePhotoPtr> shown;
  for (const auto& message : chat->instantMessages())
    shown[message->text()] = std::dynamic_pointer_cast<model::VLInstantMessagePhoto>(message);
  const std::vector<std::pair<std::string, fs::path>> expected = {
      {"Received photo.png", moved / "Documents/Received Files/photo.png"},
      {"Received older.png", moved / "Documents/Received Files/older.png"},
      {"Sent Image.jpg", moved / "Documents/Sent Files" / sentName}};
  for (const auto& [text, file] : expected) {
    SCOPED_TRACE(text);
    const model::VLInstantMessagePhotoPtr& photo = shown[text];
    ASSERT_TRUE(photo) << "a plain line, no photo";
    EXPECT_EQ(photo->status(), Document::kStatusComplete);
    EXPECT_EQ(photo->path(), file.string());
    EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return static_cast<bool>(photo->image()); }, fnd::Ms(20000)))
        << "the picture from its file";
  }
  EXPECT_TRUE(shown["Sent Image.jpg"]->isLocal());

  controller->deleteAllMessagesForChat(chat);
  for (const auto& [text, file] : expected) EXPECT_FALSE(fs::exists(file)) << text;
}

// A received file's file goes with its record: when its conversation is
// cleared, when the record falls out of the newest 200, and at the reset of
// all data (every user's). Only a file directly inside the folder of received
// files goes; a file another record still names stays, except at the reset.
TEST_F(ChatRegistryTest, AReceivedFilesFileGoesWithItsRecordAndNothingOutsideItsFolder) {
  using Document = model::VLInstantMessageDocument;
  namespace fs = std::filesystem;
  const fs::path folder = VLBackendFileTransfers::receivedFilesFolder();
  const fs::path documents = fnd::Paths::documents();
  enum Trigger { kClear, kCap, kReset, kDeleteAll };
  struct Kind {
    const char* what;
    fs::path recordPath;             // what bob's record names
    fs::path checked;                // the file looked at afterwards
    std::array<bool, 4> gone;        // after kClear, kCap, kReset, kDeleteAll
  };
  const std::vector<Kind> kinds = {
      {"in the folder", folder / "photo.png", folder / "photo.png", {true, true, true, true}},
      {"left where it was downloaded", documents / "received-here" / "kept.txt",
       documents / "received-here" / "kept.txt", {false, false, false, false}},
      {"leading out of the folder", folder / ".." / "escape.txt", documents / "escape.txt", {false, false, false, false}},
      {"a link out of the folder", folder / "link.txt", folder / "link.txt", {true, true, true, true}},
      {"the link's target", folder / "link.txt", documents / "target.txt", {false, false, false, false}},
      {"named by zed's record too", folder / "shared.png", folder / "shared.png", {false, false, true, false}},
  };
  const fs::path catsFile = folder / "cats.png";
  const auto exists = [](const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
  };
  const auto receive = [this](const std::string& name, const char* from, const fs::path& path) {
    auto item = Document::initWithNameAndSizeFromIdentityToIdentityIsLocal(name, 5, kim(from), kim("ann"), false);
    item->setSessionID(name + "-" + from);
    item->setStatus(Document::kStatusOffered);
    controller->addDocumentMessageForContactWithIdentity(item, kim(from));
    item->setStatus(Document::kStatusAccepted);
    item->setPath(path.string());
    item->setStatus(Document::kStatusComplete);
  };
  const std::string zedsKey = std::string(base::prefs::kReceivedFiles) + "_zed";

  for (Trigger trigger : {kClear, kCap, kReset, kDeleteAll}) {
    SCOPED_TRACE(trigger == kClear ? "clear" : trigger == kCap ? "cap" : trigger == kReset ? "reset" : "delete all");
    fs::create_directories(folder);
    fs::create_directories(documents / "received-here");
    for (const fs::path& file : {folder / "photo.png", documents / "received-here" / "kept.txt",
                                 documents / "escape.txt", documents / "target.txt", folder / "shared.png", catsFile})
      std::ofstream(file) << "bytes";
    std::error_code ec;
    fs::remove(folder / "link.txt", ec);
    fs::create_symlink(documents / "target.txt", folder / "link.txt");
    fnd::Dict zeds;
    zeds.set("path", (folder / "shared.png").string());
    fnd::UserDefaults::standard().set(zedsKey, fnd::Value(fnd::Array{fnd::Value(zeds)}));
    base::VLAppPreferences::sharedPreferences()->setObjectForUserKey(fnd::Value(), base::prefs::kReceivedFiles);
    int n = 0;
    for (const Kind& kind : kinds) receive("bob-" + std::to_string(n++), "bob", kind.recordPath);
    receive("cats", "cat", catsFile);

    if (trigger == kClear) controller->deleteAllMessagesForChat(controller->chatWithIdentity(kim("bob")));
    if (trigger == kCap) {
      // 199 later records as earlier runs left them, then one more received.
      auto prefs = base::VLAppPreferences::sharedPreferences();
      fnd::Array records = *prefs->objectForUserKey(base::prefs::kReceivedFiles).asArray();
      for (int i = 0; i < 199; ++i) {
        fnd::Dict later = records.back().asDict() ? *records.back().asDict() : fnd::Dict();
        later.set("session", "more-" + std::to_string(i));
        later.set("path", (folder / "more.txt").string());
        records.emplace_back(std::move(later));
      }
      prefs->setObjectForUserKey(fnd::Value(std::move(records)), base::prefs::kReceivedFiles);
      receive("last", "cat", folder / "more.txt");
    }
    if (trigger == kReset) VLChatController::removeEveryUsersReceivedFiles();
    if (trigger == kDeleteAll) controller->removeAllChats();

    for (const Kind& kind : kinds) EXPECT_EQ(!exists(kind.checked), kind.gone[trigger]) << kind.what;
    EXPECT_EQ(!exists(catsFile), trigger != kClear) << "only bob's conversation is cleared";
    if (trigger == kClear) {
      makeController();  // a restart: cat's photo is still a transfer, bob's files are not
      controller->chats();
      std::vector<std::string> restored;
      for (const auto& item : controller->fileTransfers()) restored.push_back(item->name());
      EXPECT_EQ(restored, std::vector<std::string>{"cats"});
    }
  }
}

TEST_F(ChatRegistryTest, AParticipantStoredTwiceLoadsOneChat) {
  auto bob = contact(kim("bob"), {testing::mobile("+15551234")});
  VLChatPtr chat = controller->chatWithContact(bob);
  model::VLDataCacheContacts::defaultCache()->archiveChatWithIDAsActiveWithParticipantsLocalIdentity(
      chat->uniqueID(), true, {kim("bob"), testing::mobile("+15551234")}, kim("ann"));
  controller->addInstantMessageToChatShouldArchiveAndNotify(incoming("hi"), chat, true, true);
  ASSERT_EQ(model::VLDataCacheContacts::defaultCache()->archivedChatsWithDefaultLocalID(kim("ann")).size(), 2u);
  controller->reset();
  EXPECT_EQ(controller->chats().size(), 1u);
}

TEST_F(ChatRegistryTest, AddRequestsAreRestoredOnceAfterARestart) {
  auto request = model::VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName(
      "add me", kim("bob"), kim("ann"), "Bob", "");
  controller->addAuthorizationMessageForContactWithIdentity(request, kim("bob"));
  drain();
  EXPECT_EQ(summaries.back().get("addRequestCount").toInteger(), 1);
  EXPECT_EQ(controller->addBuddyRequestChats().size(), 1u);
  EXPECT_TRUE(controller->chatsWithSomethingOtherThanAddBuddy().empty());
  controller->addInstantMessageForContactWithIdentity(incoming("and hi"), kim("bob"));
  controller->saveUnreadMessageCounts();

  // A restart: a new controller over the same home.
  model::VLDataCacheContacts::dispose();
  base::VLCoreDataManager::sharedManager().dispose();
  makeController();
  VLChatPtr chat = controller->chatWithIdentity(kim("bob"));
  ASSERT_TRUE(chat->authorizationRequest());
  EXPECT_TRUE(chat->authorizationRequest()->isArchived());
  EXPECT_EQ(chat->authorizationRequest()->text(), "add me");
  EXPECT_EQ(chat->numberOfUnreadMessages(), 2u);  // the saved count; the restored request adds none
  EXPECT_EQ(controller->chats().size(), 1u);
  controller->removeAuthorizationMessageForContactWithIdentity(kim("bob"));
  EXPECT_FALSE(chat->authorizationRequest());
  EXPECT_EQ(base::VLCoreDataManager::sharedManager().allAddRequests()->size(), 0u);
}

TEST_F(ChatRegistryTest, ARestoredRequestWhoseChatHeldNothingElseCountsOnce) {
  controller->addAuthorizationMessageForContactWithIdentity(
      model::VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName("add me", kim("erin"),
                                                                                               kim("ann"), "Erin", ""),
      kim("erin"));
  controller->saveUnreadMessageCounts();

  // The chat had no message, so the archive did not keep it (nor its count).
  model::VLDataCacheContacts::dispose();
  base::VLCoreDataManager::sharedManager().dispose();
  makeController();
  ASSERT_EQ(controller->addBuddyRequestChats().size(), 1u);
  VLChatPtr chat = controller->addBuddyRequestChats().front();
  EXPECT_EQ(chat->numberOfUnreadMessages(), 1u);
  controller->updateUnreadMessageCount();
  drain();
  EXPECT_EQ(summaries.back().get("addRequestCount").toInteger(), 1);
  EXPECT_EQ(summaries.back().get("count").toInteger(), 1);
  // The same request arriving again changes nothing.
  controller->addAuthorizationMessageForContactWithIdentity(
      model::VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName("add me", kim("erin"),
                                                                                               kim("ann"), "Erin", ""),
      kim("erin"));
  EXPECT_EQ(chat->numberOfUnreadMessages(), 1u);
  EXPECT_EQ(base::VLCoreDataManager::sharedManager().allAddRequests()->size(), 1u);
}

// erin's request read in its conversation: the next sign-in restores it as
// read, also when the service sends it again; once answered it is forgotten,
// and a new request of hers counts again.
TEST_F(ChatRegistryTest, ARequestReadInItsConversationStaysReadAfterASignIn) {
  auto request = [](const std::string& text) {
    return model::VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName(
        text, kim("erin"), kim("ann"), "Erin", "");
  };
  controller->addAuthorizationMessageForContactWithIdentity(request("add me"), kim("erin"));
  ASSERT_EQ(controller->addBuddyRequestChats().size(), 1u);
  controller->markUnreadMessagesAsReadInChat(controller->addBuddyRequestChats().front());
  controller->saveUnreadMessageCounts();
  for (int signIn : {1, 2}) {
    SCOPED_TRACE(signIn);
    model::VLDataCacheContacts::dispose();
    base::VLCoreDataManager::sharedManager().dispose();
    makeController();
    ASSERT_EQ(controller->addBuddyRequestChats().size(), 1u);
    VLChatPtr chat = controller->addBuddyRequestChats().front();
    controller->addAuthorizationMessageForContactWithIdentity(request("add me"), kim("erin"));  // sent again
    EXPECT_EQ(chat->numberOfUnreadMessages(), 0u);
    controller->updateUnreadMessageCount();
    drain();
    EXPECT_EQ(summaries.back().get("count").toInteger(), 0);
  }
  // Answered, then asked anew: the new request is unread after a sign-in.
  controller->removeAuthorizationMessageForContactWithIdentity(kim("erin"));
  controller->addAuthorizationMessageForContactWithIdentity(request("add me"), kim("erin"));
  model::VLDataCacheContacts::dispose();
  base::VLCoreDataManager::sharedManager().dispose();
  makeController();
  ASSERT_EQ(controller->addBuddyRequestChats().size(), 1u);
  EXPECT_EQ(controller->addBuddyRequestChats().front()->numberOfUnreadMessages(), 1u);
}

TEST_F(ChatRegistryTest, AListObserverReadsTheListsWhileTheArchiveLoadsItsRequests) {
  controller->addAuthorizationMessageForContactWithIdentity(
      model::VLInstantMessageAuthorization::initWithTextFromSenderToRecipientFirstNameLastName("add me", kim("erin"),
                                                                                               kim("ann"), "Erin", ""),
      kim("erin"));
  controller->addInstantMessageForContactWithIdentity(incoming("hi"), kim("bob"));
  controller->saveUnreadMessageCounts();
  model::VLDataCacheContacts::dispose();
  base::VLCoreDataManager::sharedManager().dispose();
  makeController();
  // As the Messages list does: each announcement reads both lists again.
  size_t readsDuringLoad = 0;
  const uint64_t token = controller->addListObserver([&](const std::string& key, bool willChange) {
    if (key != "chats" || willChange) return;
    controller->chatsWithSomethingOtherThanAddBuddy();
    controller->addBuddyRequestChats();
    ++readsDuringLoad;
  });
  // The first read loads the archive, which announces erin's restored request.
  const auto chats = controller->chatsWithSomethingOtherThanAddBuddy();
  controller->removeListObserver(token);
  EXPECT_GE(readsDuringLoad, 1u);
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(controller->addBuddyRequestChats().size(), 1u);
  // The summary the load leaves counts bob's saved message and erin's request.
  drain();
  EXPECT_EQ(summaries.back().get("count").toInteger(), 2);
}

// After an item moved its conversation to the front the list observers are
// told which one it was; any other change names none. An observer may remove
// itself; one added while an announcement runs hears only the next one.
TEST_F(ChatRegistryTest, ListObserversHearWhichConversationMovedToTheFront) {
  controller->addInstantMessageForContactWithIdentity(incoming("a"), kim("bob"));
  controller->addInstantMessageForContactWithIdentity(incoming("b", "cy"), kim("cy"));
  const VLChatPtr bob = controller->chatWithIdentity(kim("bob"));
  std::vector<std::string> heard;
  uint64_t added = 0, leaving = 0;
  const uint64_t naming = controller->addListObserver([&](const std::string& key, bool willChange) {
    if (key != "chats" || willChange) return;
    const VLChatPtr& moved = controller->chatMovedToFront();
    heard.push_back(!moved ? "none" : moved == bob ? "bob" : "other");
    if (added == 0)
      added = controller->addListObserver([&](const std::string& k, bool w) {
        if (k == "chats" && !w) heard.push_back("added");
      });
  });
  leaving = controller->addListObserver([&](const std::string& key, bool willChange) {
    if (key != "chats" || willChange) return;
    heard.push_back("leaving");
    controller->removeListObserver(leaving);
  });
  controller->addInstantMessageForContactWithIdentity(incoming("again"), kim("bob"));
  EXPECT_EQ(heard, (std::vector<std::string>{"bob", "leaving"}));
  EXPECT_FALSE(controller->chatMovedToFront());
  heard.clear();
  controller->removeChat(controller->chatWithIdentity(kim("cy")));
  EXPECT_EQ(heard, (std::vector<std::string>{"none", "added"}));
  controller->removeListObserver(naming);
  controller->removeListObserver(added);

  // Read into a list that holds something else, it is the list read afresh.
  controller->addInstantMessageForContactWithIdentity(incoming("c", "dee"), kim("dee"));
  for (std::vector<VLChatPtr> used : {std::vector<VLChatPtr>{}, std::vector<VLChatPtr>(5, bob),
                                      std::vector<VLChatPtr>{bob, nullptr}}) {
    controller->chatsWithSomethingOtherThanAddBuddy(used);
    EXPECT_EQ(used, controller->chatsWithSomethingOtherThanAddBuddy());
  }
}

TEST_F(ChatRegistryTest, RemovingChats) {
  controller->addInstantMessageForContactWithIdentity(incoming("a"), kim("bob"));
  controller->addInstantMessageForContactWithIdentity(incoming("b", "cy"), kim("cy"));
  controller->removeChat(controller->chatWithIdentity(kim("bob")));
  EXPECT_EQ(controller->chats().size(), 1u);
  controller->reset();
  EXPECT_EQ(controller->chats().size(), 1u);  // inactive chats stay out
  controller->deleteAllMessagesForChat(controller->chats().front());
  EXPECT_TRUE(controller->chats().front()->instantMessages().empty());
  controller->removeAllChats();
  controller->reset();
  EXPECT_TRUE(controller->chats().empty());
}

TEST_F(ChatRegistryTest, TextsThatAreEmptyOrNotUtf8NeverCrashTheParsersOrTheArchive) {
  for (const char* text : {"", "\xFF\xFE", "\xC3", ":)\xE2\x82", "www.\xF0\x9F"}) {
    controller->addInstantMessageForContactWithIdentity(incoming(text), kim("bob"));
  }
  controller->reset();
  VLChatPtr chat = controller->chatWithIdentity(kim("bob"));
  controller->willLoadViewForChat(chat);
  EXPECT_EQ(chat->instantMessages().size(), 4u);  // the empty text is not archived
}

}  // namespace
}  // namespace messaging
