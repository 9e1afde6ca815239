// The backend's file-transfer steps: invitation, offer checks, answers,
// upload and download start, and the relay client's results on the item.
#include "messaging/vl_backend_file_transfers.h"
#include "text_helpers.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "fnd/bundle.h"
#include "fnd/paths.h"
#include "fnd/text.h"
#include "messaging/vl_backend_conversions.h"
#include "toolkit/picture_decodes.h"
#include "ui/image.h"

namespace messaging {

namespace {

// Compares exactly, letter case included, so callers pass what extensionOf returns, which is in
// lower case.
template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The offered size, when it is a whole number from 0 to the cap.
std::optional<int64_t> acceptableSize(const fnd::Value& size) {
  std::optional<int64_t> whole = size.asInteger();
  if (!whole) return std::nullopt;
  int64_t n = *whole;
  // The cap must stay below 2^32, because didReceiveInvite narrows the accepted number to
  // uint32_t.
  if (n < 0 || n > kVLFileTransferMaxSize) return std::nullopt;
  return n;
}

// The downloaded file moved into the folder of received files under its
// own name; where it cannot move, it stays where it was downloaded.
std::filesystem::path keptReceivedFile(const std::filesystem::path& downloaded) {
  const std::filesystem::path folder = VLBackendFileTransfers::receivedFilesFolder();
  std::error_code ec;
  // The error is not read here: a folder that cannot be made shows as a failed move and a failed
  // copy, and the caller gets the original place. A rename that succeeds clears ec again.
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path kept = folder / downloaded.filename();
  std::filesystem::rename(downloaded, kept, ec);
  if (!ec) return kept;
  // Another file system: a copy, then the download goes.
  if (!std::filesystem::copy_file(downloaded, kept, std::filesystem::copy_options::overwrite_existing, ec)) {
    // A copy that broke off may have left part of a file under the final name; that part goes and
    // the download remains whole.
    std::filesystem::remove(kept, ec);
    return downloaded;
  }
  std::filesystem::remove(downloaded, ec);
  return kept;
}

}  // namespace

// Entries are lower-case and without a dot, to match extensionOf. An extension on this list makes
// the offer a photo item whose picture is decoded after arrival; the two lists below give a plain
// document item. The element count is part of the return type, so a new entry changes the
// declaration as well.
const std::array<std::string_view, 7>& VLBackendFileTransfers::allowedPhotoTransferTypes() {
  static const std::array<std::string_view, 7> kTypes = {"jpeg", "jpg", "gif", "png", "bmp", "tif", "tiff"};
  return kTypes;
}
const std::array<std::string_view, 4>& VLBackendFileTransfers::allowedMovieTransferTypes() {
  static const std::array<std::string_view, 4> kTypes = {"mov", "mp4", "mpv", "3gp"};
  return kTypes;
}
const std::array<std::string_view, 8>& VLBackendFileTransfers::allowedDocumentTransferTypes() {
  static const std::array<std::string_view, 8> kTypes = {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt"};
  return kTypes;
}

// The folder part is cut off first, at either kind of slash, so a dot in a folder name does not
// count: "v1.2/readme" gives nothing, "C:\docs\Report.PDF" gives "pdf" and "a.tar.gz" gives "gz".
// A name ending in a dot gives an empty extension too, which is on no list.
std::string VLBackendFileTransfers::extensionOf(std::string_view name) {
  size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// Neither service is owned here; a step that needs one locks it first and leaves that part out
// when it has gone.
void VLBackendFileTransfers::setServices(std::weak_ptr<KMService> service, std::weak_ptr<KMFileTransferService> relay) {
  service_ = std::move(service);
  relay_ = std::move(relay);
}

model::VLInstantMessageDocumentPtr VLBackendFileTransfers::itemFor(const std::string& sessionId) const {
  return seams_.fileTransferWithSessionID ? seams_.fileTransferWithSessionID(sessionId) : nullptr;
}

// The way in for failures and time-outs. Steps that move a transfer forward set the item's status
// directly and so pass by this check.
void VLBackendFileTransfers::setStatus(const std::string& sessionId, int32_t status) const {
  auto item = itemFor(sessionId);
  // A transfer whose file has come (or gone out) stays finished: a failure
  // reported after it, as a late failed reply to one of its requests, or a
  // time-out, does not mark it failed.
  if (!item || item->status() == kVLFileTransferComplete) return;
  item->setStatus(status);
}

void VLBackendFileTransfers::sendFileTransferInvitation(const model::VLInstantMessageDocumentPtr& item) {
  if (!item) return;
  std::string sessionId = fnd::uuidString();
  // Set before sending, because the answer is matched to the item by this id.
  item->setSessionID(sessionId);
  fnd::Array files;
  // The form that didReceiveInvite accepts on the receiving side: an array with exactly one
  // dictionary, holding "fileName" and "fileSize".
  files.push_back(fnd::Dict{{"fileName", item->name()}, {"fileSize", static_cast<int64_t>(item->size())}});
  if (auto service = service_.lock()) {
    service->sendFileTransferInvitationToIdentityFromSessionIdFiles(
        kmIdentityForVLIdentity(item->recipient()), kmIdentityForVLIdentity(item->sender()), sessionId,
        fnd::Value(files));
  }
  item->setStatus(kVLFileTransferOffered);
  // The answer comes in by polling, so the next poll is brought forward and polls stay frequent
  // while an answer is awaited.
  if (seams_.pollSoon) seams_.pollSoon();
  if (seams_.pollOftenFor) seams_.pollOftenFor(kVLFileTransferAnswerWait);
}

void VLBackendFileTransfers::sendResponseForDocument(bool accept, const model::VLInstantMessageDocumentPtr& item) {
  if (!item) return;
  item->setStatus(accept ? kVLFileTransferAccepted : kVLFileTransferDeclined);
  if (auto service = service_.lock()) {
    // The answer goes back to the one who offered, so the item's sender is the target and its
    // recipient the origin.
    service->sendFileTransferResponseToIdentityFromSessionIdAccept(kmIdentityForVLIdentity(item->sender()),
                                                                   kmIdentityForVLIdentity(item->recipient()),
                                                                   item->sessionID().value_or(""), accept);
  }
  if (seams_.resetPollingScheduleForActivityEvent) seams_.resetPollingScheduleForActivityEvent();
  if (accept && seams_.pollOftenFor) seams_.pollOftenFor(kVLFileTransferStartWait);
}

void VLBackendFileTransfers::didReceiveInvite(const KMIdentityPtr& from, const KMIdentityPtr& to,
                                              const std::string& sessionId, const fnd::Value& files, bool isEcho) {
  if (isEcho) return;
  std::optional<int64_t> size;
  std::string name, ext;
  // No file, several files or an entry of another form leave size unset, and the offer is declined
  // below.
  if (files.isArray() && files.size() == 1 && files[size_t{0}].isDict()) {
    const fnd::Value& file = files[size_t{0}];
    if (const std::string* text = file["fileName"].asString()) name = *text;
    ext = extensionOf(name);
    size = acceptableSize(file["fileSize"]);
  }
  bool photo = contains(allowedPhotoTransferTypes(), ext);
  // With "trip.MOV" and an acceptable size, ext is "mov": photo is false, the movie list makes
  // known true, and the item becomes a document. A name without an extension is on none of the
  // lists.
  bool known = photo || contains(allowedMovieTransferTypes(), ext) || contains(allowedDocumentTransferTypes(), ext);
  auto sender = vlIdentityForKMIdentity(from);
  auto recipient = vlIdentityForKMIdentity(to);
  // Tested before an item is made, so a declined offer leaves nothing in the conversation. The
  // inviter, from, is the target of the answer.
  if (!known || !size || !sender || !recipient) {
    if (auto service = service_.lock()) {
      service->sendFileTransferResponseToIdentityFromSessionIdAccept(from, to, sessionId, false);
    }
    return;
  }
  model::VLInstantMessageDocumentPtr item;
  auto bytes = static_cast<uint32_t>(*size);
  if (photo) {
    item = model::VLInstantMessagePhoto::initWithNameAndSizeFromIdentityToIdentityIsLocal(name, bytes, sender,
                                                                                          recipient, false);
  } else {
    item = model::VLInstantMessageDocument::initWithNameAndSizeFromIdentityToIdentityIsLocal(name, bytes, sender,
                                                                                             recipient, false);
  }
  item->setText(filled(fnd::localized("Receiving %@"), name));
  item->setSessionID(sessionId);
  item->setStatus(kVLFileTransferOffered);
  // Handed over last, when text, session id and status are set, so the conversation gets a
  // complete item.
  if (seams_.addDocumentMessageForContactWithIdentity) seams_.addDocumentMessageForContactWithIdentity(item, sender);
}

void VLBackendFileTransfers::didReceiveAnswer(int32_t status, const KMIdentityPtr& from, const KMIdentityPtr& to,
                                              const std::string& sessionId, bool isEcho) {
  auto item = itemFor(sessionId);
  if (!item || item->ignoreEcho()) return;
  // didReceiveIncomingTransfer reads this flag later and starts no download for an offer answered
  // elsewhere.
  item->setEcho(isEcho);
  item->setStatus(status);
  if (isEcho) {
    // Answered on another endpoint: the item leaves this conversation.
    if (seams_.removeDocumentMessageForContactWithIdentity) {
      // An echoed answer was sent from this account, so to names the other party, whose
      // conversation holds the item.
      seams_.removeDocumentMessageForContactWithIdentity(item, vlIdentityForKMIdentity(to));
    }
    if (seams_.dismissQuestionForDocument) seams_.dismissQuestionForDocument(item);
    return;
  }
  if (status != kVLFileTransferAccepted) return;
  if (auto service = service_.lock()) {
    service->sendFileTransferToIdentityFromSessionIdFileName(from, to, sessionId, item->name());
  }
  if (seams_.pollOftenFor) seams_.pollOftenFor(kVLFileTransferStartWait);
}

void VLBackendFileTransfers::didReceiveOutgoingTransfer(const KMIdentityPtr& from, const KMIdentityPtr& to,
                                                        const std::string& sessionId, const std::string& token) {
  auto item = itemFor(sessionId);
  auto service = service_.lock();
  auto relay = relay_.lock();
  if (!item || !service || !relay) return;
  item->setStatus(kVLFileTransferInTransfer);
  std::string relayHost = service->relayServerIpAddress();
  // A photo whose picture is loaded is encoded anew as JPEG; one without a loaded picture falls to
  // the next branch and goes out from its path.
  if (auto photo = std::dynamic_pointer_cast<model::VLInstantMessagePhoto>(item); photo && photo->image()) {
    std::vector<uint8_t> jpeg = photo->image().encodeJPEG(0.8);
    relay->uploadFileDataToRelayServerToFromTokenSessionId(std::string(jpeg.begin(), jpeg.end()), relayHost, from, to,
                                                           token, sessionId);
  } else if (item->path()) {
    // A document goes out straight from its file.
    relay->uploadFileAtPathToRelayServerToFromTokenSessionId(*item->path(), relayHost, from, to, token, sessionId);
  } else {
    item->setStatus(kVLFileTransferFailed);  // nothing to send
  }
}

void VLBackendFileTransfers::didReceiveIncomingTransfer(const KMIdentityPtr& from, const KMIdentityPtr& to,
                                                        const std::string& sessionId, const std::string& fileName,
                                                        const std::string& relayServer, const std::string& token) {
  // Only this session has begun: another accepted offer keeps its own timer.
  auto service = service_.lock();
  // Comes before the checks below, so the timer ends even if the item or the relay is gone;
  // otherwise it could still report a time-out.
  if (service) service->invalidateFileTransferInitTimer(sessionId);
  auto item = itemFor(sessionId);
  auto relay = relay_.lock();
  if (!item || item->isEcho() || !service || !relay) return;
  // The service is told before the relay download starts. The two calls take the identities in
  // opposite order, so to and from must not be made alike.
  service->receiveFileTransferFromIdentityToSessionIdFileNameToken(to, from, sessionId, fileName, token);
  // The relay takes a signed 32-bit size: 3000000000 is passed as 2147483647, where a plain cast
  // would turn negative.
  relay->downloadFileFromRelayServerToFromTokenSessionIdNameExpectedSize(
      relayServer, from, to, token, sessionId, fileName, static_cast<int32_t>(std::min<uint32_t>(item->size(), INT32_MAX)));
}

void VLBackendFileTransfers::didReceiveIncomingTransferError(const std::string& sessionId) {
  // Without this the timer could run out later and change failed to timed out, since setStatus
  // holds back just for complete items.
  if (auto service = service_.lock()) service->invalidateFileTransferInitTimer(sessionId);
  setStatus(sessionId, kVLFileTransferFailed);
}

void VLBackendFileTransfers::didFail(const std::string& sessionId) { setStatus(sessionId, kVLFileTransferFailed); }

void VLBackendFileTransfers::didTimeoutOnFileTransferInit(const std::string& sessionId) {
  setStatus(sessionId, kVLFileTransferTimedOut);
}

void VLBackendFileTransfers::fileTransferServiceUpdateTransferProgressSessionId(KMFileTransferService&, float progress,
                                                                                const std::string& sessionId) {
  if (auto item = itemFor(sessionId)) item->setProgress(progress);
}

void VLBackendFileTransfers::fileTransferServiceTransferCompleteForSessionPath(
    KMFileTransferService&, const std::string& sessionId, const std::optional<std::filesystem::path>& path) {
  auto item = itemFor(sessionId);
  if (!item) return;
  // The file first: whoever follows the status finds the place the item's
  // file is kept. Its picture follows when decoded, away from the window's
  // thread; until then the item shows its placeholder.
  if (path) {
    const std::filesystem::path kept = keptReceivedFile(*path);
    item->setPath(kept.string());
    if (auto photo = std::dynamic_pointer_cast<model::VLInstantMessagePhoto>(item)) loadPhotoFromPath(photo, kept);
  }
  item->setStatus(kVLFileTransferComplete);
}

std::filesystem::path VLBackendFileTransfers::receivedFilesFolder() {
  return fnd::Paths::documents() / "Received Files";
}

std::filesystem::path VLBackendFileTransfers::sentFilesFolder() { return fnd::Paths::documents() / "Sent Files"; }

void VLBackendFileTransfers::loadPhotoFromPath(const model::VLInstantMessagePhotoPtr& photo,
                                               const std::filesystem::path& path) {
  if (!photo) return;
  // Read and decoded on a worker, a larger photo straight at 1024 x 1024 at
  // most, never whole; the picture lands on the main loop. A photo gone by
  // then, or one that names another file by then, takes nothing.
  // No larger than a file the user may be offered.
  const toolkit::PictureFit fit{1024, 1024, kVLFileTransferMaxPhotoSourcePixels, kVLFileTransferPhotoFormats,
                                static_cast<uint64_t>(kVLFileTransferMaxSize)};
  std::weak_ptr<model::VLInstantMessagePhoto> weak = photo;
  const std::string file = path.string();
  // A tap on it meanwhile waits for the picture or the refusal.
  photo->beginDecoding();
  // Counted to its sender: one whose pictures all run to their limits
  // holds no one else's.
  const std::string sender = photo->sender() ? photo->sender()->identifier() : std::string();
  toolkit::PictureDecodes::decodeFile(
      path, fit, weak,
      [weak, file](const ui::Image& image) {
        auto shown = weak.lock();
        // Relies on setPath having run before this method with the same text, as
        // fileTransferServiceTransferCompleteForSessionPath does. For a photo that was given
        // another file since, the comparison fails, and neither setImage nor refusePicture is
        // called.
        if (!shown || shown->path() != file) return;
        // An empty image means there is no picture to show for this file; refusePicture then ends
        // the wait that beginDecoding started.
        if (image) shown->setImage(image);
        else shown->refusePicture();
      },
      sender);
}

void VLBackendFileTransfers::fileTransferServiceTransferFailedWithErrorSessionId(KMFileTransferService&,
                                                                                 const fnd::ErrorPtr&,
                                                                                 const std::string& sessionId) {
  setStatus(sessionId, kVLFileTransferFailed);
}

void VLBackendFileTransfers::fileTransferServiceTransferTimedOutForSession(KMFileTransferService&,
                                                                          const std::string& sessionId) {
  // Same status as a transfer that did not begin in time, so the item does not tell which of the
  // two waits ran out.
  setStatus(sessionId, kVLFileTransferTimedOut);
}

}  // namespace messaging
