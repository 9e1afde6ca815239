// The sending half of the chat controller: texts, photos and movies, transfer
// items, acknowledgement, parsed content, errors, failed messages and the
// user's own status.
#include "messaging/vl_chat_controller.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

#include "base/app_preferences.h"
#include "base/foundation_additions.h"
#include "base/preference_keys.h"
#include "fnd/bundle.h"
#include "fnd/file_handle.h"
#include "fnd/paths.h"
#include "fnd/text.h"
#include "messaging/alert_presenter.h"
#include "messaging/vl_backend_file_transfers.h"
#include "messaging/vl_emoticons_parser.h"
#include "model/vl_identity_im.h"
#include "model/vl_identity_telephone.h"
#include "model/vl_urls_parser.h"
#include "text_helpers.h"

namespace messaging {

using model::VLChatPtr;
using model::VLIdentityPtr;
using model::VLInstantMessagePtr;

namespace {

constexpr int32_t kAvailabilityOffline = 5;
constexpr int32_t kAvailabilityInvisible = 6;

bool sameIdentity(const VLIdentityPtr& a, const VLIdentityPtr& b) {
  return (!a && !b) || (a && b && (a == b || a->isEqual(*b)));
}

std::string withSize(std::string_view key, std::string_view fallback, uint64_t bytes) {
  std::string format = fnd::Bundle::localized(key, "Localizable", fallback);
  if (size_t at = format.find("%@"); at != std::string::npos) format.replace(at, 2, base::fileSizeFromBytes(bytes));
  return format;
}

std::string lowerExtension(const std::string& name) {
  std::string ext = std::filesystem::path(name).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string iconForFile(const std::string& name) {
  const std::string ext = lowerExtension(name);
  if (ext == "mov" || ext == "mp4" || ext == "mpv" || ext == "3gp") return "chats_icon_mov";
  if (ext == "pdf") return "chats_icon_pdf";
  if (ext == "doc" || ext == "docx") return "chats_icon_doc";
  if (ext == "xls" || ext == "xlsx") return "chats_icon_xls";
  if (ext == "ppt" || ext == "pptx") return "chats_icon_ppt";
  return "chats_icon_txt";
}

int64_t locationOf(const fnd::Dict& range) { return range.get(model::VLIMAttributeSourceLocation).toInteger(0); }

}  // namespace

// ---- sending ----

void VLChatController::sendMessageTextForChatAsSMS(const std::string& text, const VLChatPtr& chat, bool sms) {
  if (!chat) return;
  VLIdentityPtr sender, recipient;
  if (sms) {
    sender = seams_.smsMe ? seams_.smsMe() : nullptr;
    auto contact = seams_.coalescedContactWithIdentity ? seams_.coalescedContactWithIdentity(chat->remoteIdentity())
                                                       : nullptr;
    if (!contact) return;
    for (const auto& number : contact->phoneNumbers()) {
      if (number->isMobile()) {
        recipient = number;
        break;
      }
    }
    if (!recipient) return;
  } else {
    recipient = chat->remoteIdentityIM();
    const VLIdentityPtr& local = chat->localIdentity();
    // The dereferences are named first: clang warns about calls inside typeid.
    bool same_kind = false;
    if (local && recipient) {
      const model::VLIdentity& local_object = *local;
      const model::VLIdentity& recipient_object = *recipient;
      same_kind = typeid(local_object) == typeid(recipient_object);
    }
    if (same_kind) sender = local;
    else if (seams_.meForIdentity && recipient) sender = seams_.meForIdentity(recipient);
  }
  if (!sender || !recipient) return;
  sendInstantMessageToChat(model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(text, sender, recipient, true),
                           chat);
}

void VLChatController::sendInstantMessageToChat(const VLInstantMessagePtr& message, const VLChatPtr& chat) {
  if (!message) return;
  if (seams_.sendInstantMessage) seams_.sendInstantMessage(message);
  if (chat) addInstantMessageToChatShouldArchiveAndNotify(message, chat, true, true);
  else addInstantMessageForContactWithIdentity(message, message->recipient());
}

void VLChatController::sendPhotoForChat(const ui::Image& image, const VLChatPtr& chat) {
  if (!chat || !image) return;
  VLIdentityPtr sender = std::dynamic_pointer_cast<model::VLIdentityIM>(chat->localIdentity()) ? chat->localIdentity()
                                                                                                 : nullptr;
  if (!sender) {
    sender = seams_.meForIdentity ? seams_.meForIdentity(chat->remoteIdentity()) : nullptr;
    chat->updateLocalIdentityTo(sender);
  }
  const std::vector<uint8_t> jpeg = seams_.encodeJPEG ? seams_.encodeJPEG(image, 0.8) : image.encodePNG();
  auto photo = model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(
      fnd::Bundle::localized("Image.jpg"), static_cast<uint32_t>(jpeg.size()), sender, chat->remoteIdentity(), true);
  photo->setText(withSize("Sending Image (%@)\\U2026", "Sending Image (%@)\u2026", jpeg.size()));
  photo->setImage(image);
  photo->setDownload(false);
  // The photo as it goes out is kept, so that its line still opens it after
  // a restart; without the file it is sent all the same.
  const std::filesystem::path kept = VLBackendFileTransfers::sentFilesFolder() / (fnd::uuidString() + ".jpg");
  if (fnd::writeFileAtomically(kept, std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size())))
    photo->setPath(kept.string());
  if (seams_.sendInstantMessage) seams_.sendInstantMessage(photo);
  addDocumentMessageForContactWithIdentity(photo, chat->remoteIdentityIM());
}

void VLChatController::sendMovieForChat(const std::string& path, const VLChatPtr& chat) {
  if (!chat) return;
  VLIdentityPtr sender = std::dynamic_pointer_cast<model::VLIdentityIM>(chat->localIdentity()) ? chat->localIdentity()
                                                                                                 : nullptr;
  if (!sender) {
    sender = seams_.meForIdentity ? seams_.meForIdentity(chat->remoteIdentity()) : nullptr;
    chat->updateLocalIdentityTo(sender);
  }
  std::error_code ec;
  const uintmax_t bytes = std::filesystem::file_size(path, ec);
  const uint64_t size = ec ? 0 : bytes;
  auto movie = model::VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal(
      fnd::Bundle::localized("Movie.mov"), static_cast<uint32_t>(std::min<uint64_t>(size, UINT32_MAX)), sender,
      chat->remoteIdentity(), true);
  movie->setText(withSize("Sending Movie (%@)\\U2026", "Sending Movie (%@)\u2026", size));
  movie->setPath(path);
  movie->setDownload(false);
  if (seams_.sendInstantMessage) seams_.sendInstantMessage(movie);
  addDocumentMessageForContactWithIdentity(movie, chat->remoteIdentityIM());
}

// ---- transfers ----

void VLChatController::addDocumentMessageForContactWithIdentity(const model::VLInstantMessageDocumentPtr& document,
                                                                const VLIdentityPtr& identity) {
  if (!document) return;
  fileTransfers_.push_back(document);
  VLChatPtr chat = chatWithIdentity(identity);
  if (!chat) return;
  addInstantMessageToChatShouldArchiveAndNotify(document, chat, true, true);
  if (document->status() == model::VLInstantMessageDocument::kStatusOffered && sameIdentity(document->sender(), identity)) {
    chat->addFileTransferInvite(document);
  }
}

void VLChatController::removeDocumentMessageForContactWithIdentity(const model::VLInstantMessageDocumentPtr& document,
                                                                   const VLIdentityPtr& identity) {
  removeInstantMessageToChatShouldArchiveAndNotify(document, chatWithIdentity(identity), true, true);
}

void VLChatController::sendResponseForDocument(bool accept, const model::VLInstantMessageDocumentPtr& document) {
  if (!document || document->status() != model::VLInstantMessageDocument::kStatusOffered) return;
  if (seams_.sendResponseForDocument) seams_.sendResponseForDocument(accept, document);
}

model::VLInstantMessageDocumentPtr VLChatController::fileTransferWithSessionID(const std::string& sessionID) const {
  for (const auto& transfer : fileTransfers_) {
    if (transfer->sessionID() == sessionID) return transfer;
  }
  return nullptr;
}

namespace {

// At most this many offers are kept for the next start.
constexpr size_t kMaxPendingFileOffers = 100;
// At most this many received files stay links to their files, the newest.
constexpr size_t kMaxReceivedFiles = 200;

bool isPendingOffer(const model::VLInstantMessageDocument& item) {
  using Document = model::VLInstantMessageDocument;
  const int32_t status = item.status();
  // An offer not answered, or accepted and not yet received: a transfer
  // under way ends with the program.
  return item.isDownload() && !item.isEcho() && item.sessionID() && !item.sessionID()->empty() && item.sender() &&
         item.recipient() &&
         (status == Document::kStatusOffered || status == Document::kStatusAccepted ||
          status == Document::kStatusInTransfer);
}

// A file received, or a photo the user sent, whose transfer has finished:
// kept so that its line opens it after a restart.
bool isKeptFile(const model::VLInstantMessageDocument& item) {
  const bool received = item.isDownload() && !item.isLocal() && !item.isEcho();
  const bool sentPhoto = item.isLocal() && !item.isDownload() && !item.isEcho() &&
                         dynamic_cast<const model::VLInstantMessagePhoto*>(&item) != nullptr;
  return (received || sentPhoto) && item.sessionID() && !item.sessionID()->empty() && item.sender() &&
         item.recipient() && item.path() && item.status() == model::VLInstantMessageDocument::kStatusComplete;
}

// A kept file's path as its record holds it: relative to the home when it
// lies inside, so that a home moved or renamed with its files still finds
// them; any other path as it is.
std::string storedPath(const std::string& path) {
  const std::filesystem::path file = std::filesystem::path(path).lexically_normal();
  if (!file.is_absolute()) return path;
  const std::filesystem::path relative = file.lexically_relative(fnd::Paths::home().lexically_normal());
  if (relative.empty() || *relative.begin() == "..") return path;
  return relative.string();
}

// What a transfer item is saved as for the next start.
fnd::Dict transferRecord(const model::VLInstantMessageDocument& item) {
  fnd::Dict record;
  record.set("session", *item.sessionID());
  record.set("name", item.name());
  record.set("size", static_cast<int64_t>(item.size()));
  record.set("photo", dynamic_cast<const model::VLInstantMessagePhoto*>(&item) != nullptr);
  record.set("sender", item.sender()->identifier());
  record.set("recipient", item.recipient()->identifier());
  record.set("date", item.date().secondsSince2001);
  if (item.isLocal()) record.set("local", true);
  if (item.path()) record.set("path", storedPath(*item.path()));
  return record;
}

// A saved transfer item made again, its status not yet set; none when
// the record is not whole.
model::VLInstantMessageDocumentPtr transferFromRecord(const fnd::Value& record) {
  const std::string* session = record["session"].asString();
  const std::string* name = record["name"].asString();
  const std::string* sender = record["sender"].asString();
  const std::string* recipient = record["recipient"].asString();
  const std::optional<int64_t> size = record["size"].asInteger();
  if (!session || session->empty() || !name || !sender || !recipient || !size || *size < 0 ||
      *size > kVLFileTransferMaxSize)
    return nullptr;
  VLIdentityPtr from = model::VLIdentityIM::identityWithRawIdentifier(*sender);
  VLIdentityPtr to = model::VLIdentityIM::identityWithRawIdentifier(*recipient);
  if (!from || !to) return nullptr;
  const auto bytes = static_cast<uint32_t>(*size);
  const bool local = record["local"].toBool(false);
  model::VLInstantMessageDocumentPtr item;
  if (record["photo"].toBool(false)) {
    item = model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(*name, bytes, from, to, local);
  } else {
    item = model::VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal(*name, bytes, from, to, local);
  }
  item->setDate(fnd::Date{record["date"].toReal(0)});
  item->setSessionID(*session);
  return item;
}

// The folders whose files the records of kept files own.
std::array<std::filesystem::path, 2> keptFilesFolders() {
  return {VLBackendFileTransfers::receivedFilesFolder().lexically_normal(),
          VLBackendFileTransfers::sentFilesFolder().lexically_normal()};
}

// The file a record names: a relative path from the home; an absolute one
// (as earlier records hold them) as it is, or, when no file is there and it
// named a file in one of the folders of kept files, the file of that name
// in today's folder, which moved with the home.
std::optional<std::filesystem::path> recordedFile(const fnd::Value& record) {
  const std::string* path = record["path"].asString();
  if (!path || path->empty()) return std::nullopt;
  const std::filesystem::path file(*path);
  if (file.is_relative()) return fnd::Paths::home() / file;
  std::error_code ec;
  if (std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return file;
  const std::filesystem::path named = file.lexically_normal();
  for (const std::filesystem::path& folder : keptFilesFolders()) {
    const std::filesystem::path parent = named.parent_path();
    if (parent.filename() == folder.filename() && parent.parent_path().filename() == folder.parent_path().filename())
      return folder / named.filename();
  }
  return file;
}

// The file a kept-file record names, when it lies directly inside a folder
// of kept files; none for a download that stayed where it was downloaded or
// a path that leads out of the folder, so that removing a record's file
// never reaches anything else.
std::optional<std::filesystem::path> receivedFileInFolder(const fnd::Value& record) {
  const std::optional<std::filesystem::path> named = recordedFile(record);
  if (!named) return std::nullopt;
  const std::filesystem::path file = named->lexically_normal();
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto folders = keptFilesFolders();
  if (std::find(folders.begin(), folders.end(), file.parent_path()) == folders.end()) return std::nullopt;
  return file;
}

// The files inside the folder that any user's records name.
std::set<std::filesystem::path> everyUsersReceivedFiles() {
  std::set<std::filesystem::path> files;
  for (const fnd::Value& records :
       base::VLAppPreferences::sharedPreferences()->objectsForUserKeyOfEveryUser(base::prefs::kReceivedFiles)) {
    if (const fnd::Array* list = records.asArray()) {
      for (const fnd::Value& record : *list)
        if (auto file = receivedFileInFolder(record)) files.insert(*file);
    }
  }
  return files;
}

// Removes a received file; a link goes itself, never what it points at,
// and a folder is never removed.
void removeReceivedFile(const std::filesystem::path& file) {
  std::error_code ec;
  if (std::filesystem::is_directory(std::filesystem::symlink_status(file, ec))) return;
  std::filesystem::remove(file, ec);
}

// Removes the files of records that were just dropped, each unless a record
// still kept (this user's or another's) names it too, as the newer record
// of the same transfer does.
void removeFilesOfDroppedRecords(const std::vector<fnd::Value>& dropped) {
  if (dropped.empty()) return;
  const std::set<std::filesystem::path> stillNamed = everyUsersReceivedFiles();
  for (const fnd::Value& record : dropped) {
    const auto file = receivedFileInFolder(record);
    if (file && !stillNamed.count(*file)) removeReceivedFile(*file);
  }
}

// Whether the record's file came from (or, sent, went to) someone this
// conversation is with.
bool isFromChat(const fnd::Value& record, const model::VLChat& chat) {
  const std::string* sender = record[record["local"].toBool(false) ? "recipient" : "sender"].asString();
  if (!sender) return false;
  for (const model::VLContactPtr& contact : chat.participants()) {
    if (!contact) continue;
    for (const VLIdentityPtr& identity : contact->identities())
      if (identity && identity->identifier() == *sender) return true;
  }
  const VLIdentityPtr remote = chat.remoteIdentity();
  return remote && remote->identifier() == *sender;
}

}  // namespace

void VLChatController::savePendingFileOffers() {
  // Chats never loaded have restored no offers: the saved ones stand.
  if (!chats_) return;
  fnd::Array offers;
  for (const auto& item : fileTransfers_) {
    if (!item || !isPendingOffer(*item) || offers.size() == kMaxPendingFileOffers) continue;
    fnd::Dict offer = transferRecord(*item);
    offer.remove("path");
    offers.emplace_back(std::move(offer));
  }
  auto prefs = base::VLAppPreferences::sharedPreferences();
  prefs->setObjectForUserKey(offers.empty() ? fnd::Value() : fnd::Value(std::move(offers)), base::prefs::kPendingFileOffers);
}

void VLChatController::restorePendingFileOffers() {
  const fnd::Value saved = base::VLAppPreferences::sharedPreferences()->objectForUserKey(base::prefs::kPendingFileOffers);
  const fnd::Array* offers = saved.asArray();
  if (!offers) return;
  size_t taken = 0;
  for (const fnd::Value& offer : *offers) {
    if (taken == kMaxPendingFileOffers) break;
    model::VLInstantMessageDocumentPtr item = transferFromRecord(offer);
    if (!item || fileTransferWithSessionID(*item->sessionID())) continue;
    item->setText(filled(fnd::localized("Receiving %@"), item->name()));
    item->setStatus(model::VLInstantMessageDocument::kStatusOffered);
    fileTransfers_.push_back(std::move(item));
    ++taken;
  }
}

void VLChatController::saveReceivedFile(const model::VLInstantMessageDocument& item) {
  if (!isKeptFile(item)) return;
  auto prefs = base::VLAppPreferences::sharedPreferences();
  const fnd::Value saved = prefs->objectForUserKey(base::prefs::kReceivedFiles);
  fnd::Array files;
  std::vector<fnd::Value> dropped;
  if (const fnd::Array* held = saved.asArray()) {
    for (const fnd::Value& file : *held) {
      const std::string* session = file["session"].asString();
      if (session && *session != *item.sessionID()) files.push_back(file);
      else dropped.push_back(file);
    }
  }
  files.emplace_back(transferRecord(item));
  if (files.size() > kMaxReceivedFiles) {
    const auto overflow = files.end() - kMaxReceivedFiles;
    dropped.insert(dropped.end(), files.begin(), overflow);
    files.erase(files.begin(), overflow);
  }
  prefs->setObjectForUserKey(fnd::Value(std::move(files)), base::prefs::kReceivedFiles);
  // A file whose record is no longer kept would stay on the device unseen.
  removeFilesOfDroppedRecords(dropped);
}

void VLChatController::removeReceivedFilesOfChat(const model::VLChat& chat) {
  removeReceivedFilesWhere([&chat](const fnd::Value& file) { return isFromChat(file, chat); });
}

void VLChatController::removeReceivedFilesWhere(const std::function<bool(const fnd::Value&)>& goes) {
  auto prefs = base::VLAppPreferences::sharedPreferences();
  const fnd::Value saved = prefs->objectForUserKey(base::prefs::kReceivedFiles);
  const fnd::Array* held = saved.asArray();
  if (!held) return;
  fnd::Array kept;
  std::vector<fnd::Value> dropped;
  for (const fnd::Value& file : *held) {
    if (goes(file)) dropped.push_back(file);
    else kept.push_back(file);
  }
  if (dropped.empty()) return;
  prefs->setObjectForUserKey(kept.empty() ? fnd::Value() : fnd::Value(std::move(kept)), base::prefs::kReceivedFiles);
  removeFilesOfDroppedRecords(dropped);
}

void VLChatController::removeEveryUsersReceivedFiles() {
  for (const std::filesystem::path& file : everyUsersReceivedFiles()) removeReceivedFile(file);
}

void VLChatController::restoreReceivedFiles() {
  const fnd::Value saved = base::VLAppPreferences::sharedPreferences()->objectForUserKey(base::prefs::kReceivedFiles);
  const fnd::Array* files = saved.asArray();
  if (!files) return;
  // Finished items: their completion was handled when they arrived.
  restoringTransfers_ = true;
  size_t from = files->size() > kMaxReceivedFiles ? files->size() - kMaxReceivedFiles : 0;
  for (size_t i = from; i < files->size(); ++i) {
    const std::optional<std::filesystem::path> path = recordedFile((*files)[i]);
    std::error_code ec;
    if (!path || !std::filesystem::is_regular_file(*path, ec)) continue;
    model::VLInstantMessageDocumentPtr item = transferFromRecord((*files)[i]);
    if (!item || fileTransferWithSessionID(*item->sessionID())) continue;
    item->setPath(path->string());
    item->setStatus(model::VLInstantMessageDocument::kStatusComplete);
    fileTransfers_.push_back(std::move(item));
  }
  restoringTransfers_ = false;
}

void VLChatController::fileTransferCompleted(const fnd::Notification& notification) {
  auto document = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(notification.object);
  if (!document || restoringTransfers_) return;
  saveReceivedFile(*document);
  // A sent photo's kept file that did not go: no line links to it.
  if (document->isLocal() && document->status() != model::VLInstantMessageDocument::kStatusComplete &&
      document->path()) {
    const std::filesystem::path file = std::filesystem::path(*document->path()).lexically_normal();
    if (file.parent_path() == VLBackendFileTransfers::sentFilesFolder().lexically_normal()) removeReceivedFile(file);
  }
  // The archived line of the transfer is replaced by its final one.
  VLChatPtr chat = chatWithIdentity(document->isLocal() ? document->recipient() : document->sender());
  if (chat) rearchiveInstantMessageForChat(document, chat);
  else if (auto store = archive()) store->deleteInstantMessage(document);
}

// ---- closing and acknowledging ----

namespace {

VLIdentityPtr ackLocalIdentity(const VLChatPtr& chat, const VLChatControllerSeams& seams) {
  if (std::dynamic_pointer_cast<model::VLIdentityTelephone>(chat->localIdentity())) {
    return seams.messengerMe ? seams.messengerMe() : nullptr;
  }
  return chat->localIdentity();
}

void addSender(std::vector<VLIdentityPtr>& senders, const VLIdentityPtr& sender) {
  if (!sender) return;
  for (const VLIdentityPtr& held : senders) {
    if (sameIdentity(held, sender)) return;
  }
  senders.push_back(sender);
}

}  // namespace

void VLChatController::closeChat(const VLChatPtr& chat) {
  if (!chat) return;
  std::vector<VLIdentityPtr> senders;
  const auto& list = chat->instantMessages();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const VLInstantMessagePtr& message = *it;
    if (!message) continue;  // the placeholder of unloaded history
    if (message->isLocal() || message->isEcho()) break;
    addSender(senders, message->sender());
  }
  if (!senders.empty() && seams_.closeConversation) seams_.closeConversation(senders, ackLocalIdentity(chat, seams_));
}

void VLChatController::markUnreadMessagesAsReadInChat(const VLChatPtr& chat) {
  // A request read in its conversation stays read when the service sends it
  // again after a sign-in.
  if (chat && chat->authorizationRequest()) rememberSeenAddRequest(*chat->authorizationRequest());
  if (!chat || chat->numberOfUnreadMessages() == 0) return;
  std::vector<VLIdentityPtr> senders;
  const auto& list = chat->instantMessages();
  size_t remaining = chat->numberOfUnreadMessages();
  // Walks back at most N entries and never past the start of the list (a
  // loaded chat may hold only its placeholder).
  for (auto it = list.rbegin(); it != list.rend() && remaining > 0; ++it, --remaining) {
    const VLInstantMessagePtr& message = *it;
    if (message && !message->isLocal() && !message->isEcho()) addSender(senders, message->sender());
  }
  chat->markUnreadMessagesAsRead();
  if (!senders.empty() && seams_.ackConversation) seams_.ackConversation(senders, ackLocalIdentity(chat, seams_));
}

// ---- parsed content ----

void VLChatController::interrogateInstantMessageForParsedContent(const VLInstantMessagePtr& message) {
  if (!message) return;
  std::vector<fnd::Dict> attributes;
  if (auto document = std::dynamic_pointer_cast<model::VLInstantMessageDocument>(message)) {
    const bool photo = std::dynamic_pointer_cast<model::VLInstantMessagePhoto>(message) != nullptr;
    const std::string icon = photo ? "chats_photo_icon" : iconForFile(document->name());
    const double side = photo ? 19 : 16;
    fnd::Dict iconEntry;
    iconEntry.set(model::VLIMAttributeImageURL, "file://" + (fnd::Paths::resources() / "images" / (icon + ".png")).string());
    iconEntry.set(model::VLIMAttributeImageSize, fnd::Array{side, side});
    iconEntry.set(model::VLIMAttributeSourceLocation, int64_t{0});
    iconEntry.set(model::VLIMAttributeSourceLength, int64_t{0});
    attributes.push_back(std::move(iconEntry));
    const std::string text = document->text();
    fnd::Dict title;
    title.set(model::VLIMAttributeTitle, " " + text);
    title.set(model::VLIMAttributeHighlight, true);
    title.set(model::VLIMAttributeSourceLocation, int64_t{0});
    title.set(model::VLIMAttributeSourceLength, static_cast<int64_t>(fnd::utf16Length(text)));
    attributes.push_back(std::move(title));
  } else if (message->isBuzz()) {
    fnd::Dict buzz;
    buzz.set(model::VLIMAttributeSourceLocation, int64_t{0});
    buzz.set(model::VLIMAttributeSourceLength, int64_t{6});
    buzz.set(model::VLIMAttributeTitle, "<ding>");
    attributes.push_back(std::move(buzz));
  } else {
    model::VLURLsParser::sharedParser()->interrogateReplaceRangesAndProvideActionsForRanges(*message, &attributes,
                                                                                         nullptr);
    std::vector<fnd::Dict> emoticons;
    VLEmoticonsParser::sharedParser()->interrogateReplaceRangesAndProvideActionsForRanges(*message, &emoticons, nullptr);
    for (fnd::Dict& range : emoticons) attributes.push_back(std::move(range));
    std::stable_sort(attributes.begin(), attributes.end(),
                     [](const fnd::Dict& a, const fnd::Dict& b) { return locationOf(a) < locationOf(b); });
  }
  message->setAttributes(std::move(attributes));
}

// ---- errors and failed messages ----

void VLChatController::handleError(const fnd::ErrorPtr& error) {
  if (!error) return;
  if (error->domain() == kVLBackendIMKorviErrorDomain) {
    showAlert(Alert{error->userInfo().get("NSLocalizedFailureReason").toString(), error->localizedDescription(),
                    {fnd::Bundle::localized("Continue")}});
  } else if (error->domain() == kVLBackendIMKorviSMSErrorDomain) {
    auto identity = error->userInfo().get("identity").asObjectOf<model::VLIdentity>();
    if (!identity) return;  // nothing names the conversation
    VLChatPtr chat = chatWithIdentity(identity);
    if (!chat) return;
    if (auto delegate = chat->delegate()) delegate->handleError(error);
  }
}

void VLChatController::resendFailedMessages(const std::vector<VLInstantMessagePtr>& messages) {
  for (const VLInstantMessagePtr& failed : messages) {
    if (!failed) continue;
    VLChatPtr chat = chatWithIdentity(failed->recipient());
    if (chat) {
      // The failure is reported with a converted copy of the message: the
      // original is the same object or the one with equal sender, recipient,
      // text and date.
      auto& list = chat->mutableInstantMessages();
      auto it = std::find(list.begin(), list.end(), failed);
      if (it == list.end()) {
        it = std::find_if(list.begin(), list.end(), [&](const VLInstantMessagePtr& m) {
          return m && m->text() == failed->text() && m->date() == failed->date() &&
                 sameIdentity(m->sender(), failed->sender()) && sameIdentity(m->recipient(), failed->recipient());
        });
      }
      if (it != list.end()) list.erase(it);
    }
    // The failed copy leaves the archive too, so a restart shows the resent one only.
    if (auto store = archive()) store->deleteInstantMessage(failed);
    sendInstantMessageToChat(model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(
                                 failed->text(), failed->sender(), failed->recipient(), true),
                             nullptr);
  }
}

void VLChatController::deleteFailedMessages(const std::vector<VLInstantMessagePtr>& messages) {
  auto store = archive();
  if (!store) return;
  for (const VLInstantMessagePtr& message : messages) {
    if (message) store->deleteInstantMessage(message);
  }
}

// ---- own status ----

int32_t VLChatController::selfAvailabilityState() const {
  if (!isConnected()) return kAvailabilityOffline;
  return static_cast<int32_t>(base::VLAppPreferences::sharedPreferences()->integerForUserKey(base::prefs::kPresenceState));
}

void VLChatController::setSelfAvailabilityState(int32_t availability) {
  base::VLAppPreferences::sharedPreferences()->setIntegerForUserKey(availability, base::prefs::kPresenceState);
  updateSelfAvailabilityStateOrMessage();
}

model::VLStatusMessagePtr VLChatController::selfStatusMessage() const {
  auto prefs = base::VLAppPreferences::sharedPreferences();
  if (!isConnected() || prefs->integerForUserKey(base::prefs::kPresenceState) == kAvailabilityInvisible) return nullptr;
  const fnd::Value stored = prefs->objectForUserKey(base::prefs::kStatusMessage);
  if (!stored.isString()) return nullptr;
  return model::VLStatusMessage::initWithText(*stored.asString());
}

void VLChatController::setSelfStatusMessage(const model::VLStatusMessagePtr& message) {
  auto prefs = base::VLAppPreferences::sharedPreferences();
  const std::string text = message ? message->fullText().value_or("") : std::string();
  const fnd::Value stored = prefs->objectForUserKey(base::prefs::kStatusMessage);
  if (stored.isString() && *stored.asString() == text) return;
  prefs->setObjectForUserKey(text, base::prefs::kStatusMessage);
  if (isConnected()) {
    if (seams_.setPresenceWithMessage) {
      seams_.setPresenceWithMessage(static_cast<int32_t>(prefs->integerForUserKey(base::prefs::kPresenceState)), text);
    }
  } else if (seams_.signIn) {
    seams_.signIn();
  }
  updateSelfAvailabilityStateOrMessage();
}

void VLChatController::setSelfStatusMessagePresenceState(const model::VLStatusMessagePtr& message, int32_t availability) {
  auto prefs = base::VLAppPreferences::sharedPreferences();
  prefs->setObjectForUserKey(message ? fnd::Value(message->fullText().value_or("")) : fnd::Value(), base::prefs::kStatusMessage);
  prefs->setIntegerForUserKey(availability, base::prefs::kPresenceState);
  updateSelfAvailabilityStateOrMessage();
}

void VLChatController::updateSelfAvailabilityStateOrMessage() {
  fnd::NotificationCenter::defaultCenter().post(kSelfStatusDidChangeNotification);
}

}  // namespace messaging
