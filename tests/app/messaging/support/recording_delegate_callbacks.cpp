// The recording delegate's overrides: every callback recorded by name with its arguments.
#include "recording_delegate.h"

namespace messaging_test {

// The literal has to be the method's name without "messengerService", because named() compares
// whole strings; a slip would compile and show up as a missing event. record() finds no prefix to
// strip from such a literal and stores it as written. The client is not among the arguments, so a0
// is read back as arg(0).
void RecordingDelegate::messengerServiceDidReceiveCrumb(KMService& s, const std::string& a0) {
  record(s, "DidReceiveCrumb", a0);
}

// A bool matches toValue(bool) exactly and is stored as a boolean, not a number. A false answer is
// still this event; a failed check has an event of its own.
void RecordingDelegate::messengerServiceDidCheckForExistingLogin(KMService& s, bool a0) {
  record(s, "DidCheckForExistingLogin", a0);
}

// The error is stored as an object, to be read with object<T>(0). A null pointer becomes a null
// value, so the event still has one argument.
void RecordingDelegate::messengerServiceDidFailCheckForExistingLogin(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailCheckForExistingLogin", a0);
}

// The dictionary is one argument, however many keys it has: read arg(0) first, then look up the
// key in it.
void RecordingDelegate::messengerServiceDidBeginLogin(KMService& s, const fnd::Dict& a0) {
  record(s, "DidBeginLogin", a0);
}

void RecordingDelegate::messengerServiceDidFailBeginLogin(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailBeginLogin", a0);
}

// Shares its argument shape with DidBeginLogin, so a test tells the two login steps apart by name.
void RecordingDelegate::messengerServiceDidReceiveLoginInfo(KMService& s, const fnd::Dict& a0) {
  record(s, "DidReceiveLoginInfo", a0);
}

void RecordingDelegate::messengerServiceDidFailReceiveLoginInfo(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailReceiveLoginInfo", a0);
}

// With no arguments the fold in record() pushes nothing and args stays empty; calling arg(0) on
// this event fails the test.
void RecordingDelegate::messengerServiceDidSendKeepAlive(KMService& s) { record(s, "DidSendKeepAlive"); }

// ignore() has no effect at this point: it changes what respondsToCallback() reports, while a call
// that arrives anyway is recorded.
void RecordingDelegate::messengerServiceDidFailSendKeepAlive(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailSendKeepAlive", a0);
}

// The queue's pending count is read while this call runs, so a test can see from queuePending
// whether work was left at logout.
void RecordingDelegate::messengerServiceDidLogout(KMService& s) { record(s, "DidLogout"); }

void RecordingDelegate::messengerServiceDidFailLogout(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailLogout", a0);
}

// The list becomes one array argument rather than one argument per message: two messages give
// args.size() 1 and an arg(0) with two entries. An empty list still makes an event.
void RecordingDelegate::messengerServiceDidReceiveMessages(KMService& s, const KMMessageList& a0) {
  record(s, "DidReceiveMessages", a0);
}

// The presence updates are argument 0 and the capability updates argument 1. They are not joined
// by identity, so a test that wants both for one buddy looks in each.
void RecordingDelegate::messengerServiceDidReceivePresenceUpdatesClientCapabilities(
    KMService& s, const KMPresenceUpdates& a0, const KMClientCapabilityUpdates& a1) {
  record(s, "DidReceivePresenceUpdatesClientCapabilities", a0, a1);
}

// The whole set of updates is one argument, however many identities it covers, so count() rises by
// one per call and not per image.
void RecordingDelegate::messengerServiceDidReceiveDisplayImageUpdates(KMService& s, const KMDisplayImageUpdates& a0) {
  record(s, "DidReceiveDisplayImageUpdates", a0);
}

// toValue() wraps the array in a single value, so it is nested under arg(0) and its entries are
// not spread over the event's arguments.
void RecordingDelegate::messengerServiceDidReceiveBuddyMoves(KMService& s, const fnd::Array& a0) {
  record(s, "DidReceiveBuddyMoves", a0);
}

// The dictionary comes as a pointer and may be null, which is stored as a null value at index 0.
// The pointer overload of toValue() matters here: without it the pointer would convert to bool and
// be recorded as true or false.
void RecordingDelegate::messengerServiceDidReceiveNotifications(KMService& s, const fnd::Dict* a0) {
  record(s, "DidReceiveNotifications", a0);
}

// Unlike the nullable dictionary of DidReceiveNotifications, argument 0 is an error object here,
// so check the name before reading it.
void RecordingDelegate::messengerServiceDidFailReceiveNotifications(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailReceiveNotifications", a0);
}

// A null presence is recorded as null, so test the result of object<T>(0) before using it.
void RecordingDelegate::messengerServiceDidReceiveSelfPresenceUpdate(KMService& s, const KMPresencePtr& a0) {
  record(s, "DidReceiveSelfPresenceUpdate", a0);
}

// Two numbers at 0 and 1, then a boolean at 2. The numbers share a type, so the compiler would not
// notice if they were swapped here.
void RecordingDelegate::messengerServiceDidReceiveVisibilityStateTypeEcho(KMService& s, long a0, long a1, bool a2) {
  record(s, "DidReceiveVisibilityStateTypeEcho", a0, a1, a2);
}

void RecordingDelegate::messengerServiceDidReceiveTriggerMobileIdle(KMService& s, long a0) {
  record(s, "DidReceiveTriggerMobileIdle", a0);
}

// Both values are long; their order in this call is all that tells arg(0) from arg(1).
void RecordingDelegate::messengerServiceDidReceiveEndpointStateNumberOfEndpoints(KMService& s, long a0, long a1) {
  record(s, "DidReceiveEndpointStateNumberOfEndpoints", a0, a1);
}

void RecordingDelegate::messengerServiceDidReceivePendingBuddyResponse(KMService& s, const KMIdentityPtr& a0) {
  record(s, "DidReceivePendingBuddyResponse", a0);
}

// Identities are at 0 and 1, strings at 2 to 4. An empty string is recorded like any other, so a
// request without a message still has five arguments and the indexes do not shift.
void RecordingDelegate::messengerServiceDidReceiveAddRequestFromIdentityToIdentityFirstNameLastNameMessage(
    KMService& s, const KMIdentityPtr& a0, const KMIdentityPtr& a1, const std::string& a2, const std::string& a3,
    const std::string& a4) {
  record(s, "DidReceiveAddRequestFromIdentityToIdentityFirstNameLastNameMessage", a0, a1, a2, a3, a4);
}

// The number comes first, which moves the identities to 1 and 2 and the echo flag to 3; in the add
// request they are at 0 and 1.
void RecordingDelegate::messengerServiceDidReceiveAddRequestResponseFromIdentityToIdentityIsEcho(
    KMService& s, long a0, const KMIdentityPtr& a1, const KMIdentityPtr& a2, bool a3) {
  record(s, "DidReceiveAddRequestResponseFromIdentityToIdentityIsEcho", a0, a1, a2, a3);
}

// One identity and one group name, at 0 and 1. DidDeleteBuddy is a separate event without the
// group, and named() does not match it by its shorter name.
void RecordingDelegate::messengerServiceDidDeleteBuddyFromGroupName(KMService& s, const KMIdentityPtr& a0,
                                                                    const std::string& a1) {
  record(s, "DidDeleteBuddyFromGroupName", a0, a1);
}

// Both arguments are strings, so a test should use two different group names to notice a swap.
void RecordingDelegate::messengerServiceDidReceiveRenameGroupNewGroupName(KMService& s, const std::string& a0,
                                                                          const std::string& a1) {
  record(s, "DidReceiveRenameGroupNewGroupName", a0, a1);
}

// The error is at 0 and the identity at 1, the reverse of callbacks such as
// DidFailDeleteBuddyError, where the identity leads.
void RecordingDelegate::messengerServiceDidReceiveMessageErrorForIdentity(KMService& s, const fnd::ErrorPtr& a0,
                                                                          const KMIdentityPtr& a1) {
  record(s, "DidReceiveMessageErrorForIdentity", a0, a1);
}

// Has the argument order of DidReceiveMessageErrorForIdentity, but under its own name, so a search
// for one does not return the other.
void RecordingDelegate::messengerServiceDidReceiveSMSErrorForIdentity(KMService& s, const fnd::ErrorPtr& a0,
                                                                      const KMIdentityPtr& a1) {
  record(s, "DidReceiveSMSErrorForIdentity", a0, a1);
}

// The files come as an fnd::Value already and pass through toValue() unchanged, whatever kind they
// hold. They take index 3, which puts the echo flag at 4.
void RecordingDelegate::messengerServiceDidReceiveFileTransferInviteFromIdentityToSessionIdFilesIsEcho(
    KMService& s, const KMIdentityPtr& a0, const KMIdentityPtr& a1, const std::string& a2, const fnd::Value& a3,
    bool a4) {
  record(s, "DidReceiveFileTransferInviteFromIdentityToSessionIdFilesIsEcho", a0, a1, a2, a3, a4);
}

// Without a files value the echo flag moves up to 3, where the invite has it at 4.
void RecordingDelegate::messengerServiceDidReceiveFileTransferCancelFromIdentityToSessionIdIsEcho(
    KMService& s, const KMIdentityPtr& a0, const KMIdentityPtr& a1, const std::string& a2, bool a3) {
  record(s, "DidReceiveFileTransferCancelFromIdentityToSessionIdIsEcho", a0, a1, a2, a3);
}

// Accept, decline and cancel have the same argument types in the same places; the event's name
// alone tells which answer came.
void RecordingDelegate::messengerServiceDidReceiveFileTransferAcceptFromIdentityToSessionIdIsEcho(
    KMService& s, const KMIdentityPtr& a0, const KMIdentityPtr& a1, const std::string& a2, bool a3) {
  record(s, "DidReceiveFileTransferAcceptFromIdentityToSessionIdIsEcho", a0, a1, a2, a3);
}

void RecordingDelegate::messengerServiceDidReceiveFileTransferDeclineFromIdentityToSessionIdIsEcho(
    KMService& s, const KMIdentityPtr& a0, const KMIdentityPtr& a1, const std::string& a2, bool a3) {
  record(s, "DidReceiveFileTransferDeclineFromIdentityToSessionIdIsEcho", a0, a1, a2, a3);
}

// Seven arguments, the most that the header's parameter macros cover, at indexes 0 to 6. The
// number at 4 sits between strings: two before it, at 2 and 3, and two after it, at 5 and 6.
void RecordingDelegate::
    messengerServiceDidReceiveIncomingFileTransferFromIdentityToSessionIdFileNameTypeRelayServerToken(
        KMService& s, const KMIdentityPtr& a0, const KMIdentityPtr& a1, const std::string& a2, const std::string& a3,
        long a4, const std::string& a5, const std::string& a6) {
  record(s, "DidReceiveIncomingFileTransferFromIdentityToSessionIdFileNameTypeRelayServerToken", a0, a1, a2, a3, a4, a5,
         a6);
}

// The error is a plain number at 3, not an error object, so read it with arg(3) and not with
// object<T>().
void RecordingDelegate::messengerServiceDidReceiveIncomingFileTransferErrorFromIdentityToSessionIdError(
    KMService& s, const KMIdentityPtr& a0, const KMIdentityPtr& a1, const std::string& a2, long a3) {
  record(s, "DidReceiveIncomingFileTransferErrorFromIdentityToSessionIdError", a0, a1, a2, a3);
}

// One string shorter than the incoming transfer: the number is still at 4, but a single string
// follows at 5 and arg(6) fails the test.
void RecordingDelegate::messengerServiceDidReceiveOutgoingFileTransferFromIdentityToSessionIdFileNameTypeToken(
    KMService& s, const KMIdentityPtr& a0, const KMIdentityPtr& a1, const std::string& a2, const std::string& a3,
    long a4, const std::string& a5) {
  record(s, "DidReceiveOutgoingFileTransferFromIdentityToSessionIdFileNameTypeToken", a0, a1, a2, a3, a4, a5);
}

// Matches the incoming transfer error index for index, so one helper can check both once the name
// is known.
void RecordingDelegate::messengerServiceDidReceiveOutgoingFileTransferErrorFromIdentityToSessionIdError(
    KMService& s, const KMIdentityPtr& a0, const KMIdentityPtr& a1, const std::string& a2, long a3) {
  record(s, "DidReceiveOutgoingFileTransferErrorFromIdentityToSessionIdError", a0, a1, a2, a3);
}

// The message is stored as an object; object<T>(0) gives it back with its type, or null if it is
// of another class.
void RecordingDelegate::messengerServiceDidSendMessage(KMService& s, const KMMessagePtr& a0) {
  record(s, "DidSendMessage", a0);
}

// The message keeps index 0, as in DidSendMessage, and the error follows at 1, so the same check
// of the message fits either outcome.
void RecordingDelegate::messengerServiceDidFailSendMessageError(KMService& s, const KMMessagePtr& a0,
                                                                const fnd::ErrorPtr& a1) {
  record(s, "DidFailSendMessageError", a0, a1);
}

// The participants are one nested list: with three of them arg(0) holds three entries and the
// other identity is still arg(1).
void RecordingDelegate::messengerServiceDidAckConversationWithParticipantsFrom(KMService& s, const KMIdentityList& a0,
                                                                               const KMIdentityPtr& a1) {
  record(s, "DidAckConversationWithParticipantsFrom", a0, a1);
}

// Though it reports a failure, it carries no error: the arguments are those of the success, and
// arg(2) fails the test.
void RecordingDelegate::messengerServiceDidFailAckConversationWithParticipantsFrom(KMService& s,
                                                                                   const KMIdentityList& a0,
                                                                                   const KMIdentityPtr& a1) {
  record(s, "DidFailAckConversationWithParticipantsFrom", a0, a1);
}

void RecordingDelegate::messengerServiceDidCloseConversationWithParticipantsFrom(KMService& s, const KMIdentityList& a0,
                                                                                 const KMIdentityPtr& a1) {
  record(s, "DidCloseConversationWithParticipantsFrom", a0, a1);
}

// As with the failed acknowledgement there is no error to read; the name is the sole sign that
// closing failed.
void RecordingDelegate::messengerServiceDidFailCloseConversationWithParticipantsFrom(KMService& s,
                                                                                     const KMIdentityList& a0,
                                                                                     const KMIdentityPtr& a1) {
  record(s, "DidFailCloseConversationWithParticipantsFrom", a0, a1);
}

void RecordingDelegate::messengerServiceDidSetPresence(KMService& s, const KMPresencePtr& a0) {
  record(s, "DidSetPresence", a0);
}

// The name ends in "State" while the success is DidSetPresence, so putting "Fail" into the
// success's name does not find this event.
void RecordingDelegate::messengerServiceDidFailSetPresenceState(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailSetPresenceState", a0);
}

// Distinct from DidReceiveSelfPresenceUpdate, which has the same argument; a test waiting for one
// should not count the other.
void RecordingDelegate::messengerServiceDidReceivePresence(KMService& s, const KMPresencePtr& a0) {
  record(s, "DidReceivePresence", a0);
}

void RecordingDelegate::messengerServiceDidFailReceivePresence(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailReceivePresence", a0);
}

// There is no matching success override here, so a test cannot wait for a "DidSubscribePresence"
// event.
void RecordingDelegate::messengerServiceDidFailSubscribePresence(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailSubscribePresence", a0);
}

// An empty contact list is recorded as an empty array, so waiting for an event count still ends
// when there are no contacts.
void RecordingDelegate::messengerServiceDidReceiveContacts(KMService& s, const fnd::Array& a0) {
  record(s, "DidReceiveContacts", a0);
}

void RecordingDelegate::messengerServiceDidFailReceiveContacts(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailReceiveContacts", a0);
}

// The dictionary is at 0 and the identity at 1; in the failure below, the identity is at 0.
void RecordingDelegate::messengerServiceDidReceiveContactInfoForIdentity(KMService& s, const fnd::Dict& a0,
                                                                         const KMIdentityPtr& a1) {
  record(s, "DidReceiveContactInfoForIdentity", a0, a1);
}

// The identity leads and the error is at 1, so code that reads the identity from the success has
// to change its index.
void RecordingDelegate::messengerServiceDidFailReceiveContactInfoError(KMService& s, const KMIdentityPtr& a0,
                                                                       const fnd::ErrorPtr& a1) {
  record(s, "DidFailReceiveContactInfoError", a0, a1);
}

// A null dictionary is recorded as null at 0 rather than left out, which keeps the identity at 1.
void RecordingDelegate::messengerServiceDidSetContactInfoForIdentity(KMService& s, const fnd::Dict* a0,
                                                                     const KMIdentityPtr& a1) {
  record(s, "DidSetContactInfoForIdentity", a0, a1);
}

// Keeps the places of the success, dictionary at 0 and identity at 1, and adds the error at 2.
void RecordingDelegate::messengerServiceDidFailSetContactInfoForIdentityError(KMService& s, const fnd::Dict* a0,
                                                                              const KMIdentityPtr& a1,
                                                                              const fnd::ErrorPtr& a2) {
  record(s, "DidFailSetContactInfoForIdentityError", a0, a1, a2);
}

void RecordingDelegate::messengerServiceDidDeleteBuddy(KMService& s, const KMIdentityPtr& a0) {
  record(s, "DidDeleteBuddy", a0);
}

void RecordingDelegate::messengerServiceDidFailDeleteBuddyError(KMService& s, const KMIdentityPtr& a0,
                                                                const fnd::ErrorPtr& a1) {
  record(s, "DidFailDeleteBuddyError", a0, a1);
}

// The group name at 1 pushes the error to 2; in DidFailDeleteBuddyError it is at 1.
void RecordingDelegate::messengerServiceDidFailDeleteBuddyFromGroupNameError(KMService& s, const KMIdentityPtr& a0,
                                                                             const std::string& a1,
                                                                             const fnd::ErrorPtr& a2) {
  record(s, "DidFailDeleteBuddyFromGroupNameError", a0, a1, a2);
}

// Two identities come before the group name. They have the same type, so their order here is what
// a test relies on.
void RecordingDelegate::messengerServiceDidAddBuddyFromGroupName(KMService& s, const KMIdentityPtr& a0,
                                                                 const KMIdentityPtr& a1, const std::string& a2) {
  record(s, "DidAddBuddyFromGroupName", a0, a1, a2);
}

// The first three arguments are those of the success, with the error last at 3.
void RecordingDelegate::messengerServiceDidFailAddBuddyFromGroupNameError(KMService& s, const KMIdentityPtr& a0,
                                                                          const KMIdentityPtr& a1,
                                                                          const std::string& a2,
                                                                          const fnd::ErrorPtr& a3) {
  record(s, "DidFailAddBuddyFromGroupNameError", a0, a1, a2, a3);
}

void RecordingDelegate::messengerServiceDidReceiveGroups(KMService& s, const fnd::Array& a0) {
  record(s, "DidReceiveGroups", a0);
}

void RecordingDelegate::messengerServiceDidFailReceiveGroups(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailReceiveGroups", a0);
}

// Dictionary first, group name second. The failure has the name at 0, as it has no dictionary.
void RecordingDelegate::messengerServiceDidReceiveGroupInfoGroupName(KMService& s, const fnd::Dict& a0,
                                                                     const std::string& a1) {
  record(s, "DidReceiveGroupInfoGroupName", a0, a1);
}

void RecordingDelegate::messengerServiceDidFailReceiveGroupInfoError(KMService& s, const std::string& a0,
                                                                     const fnd::ErrorPtr& a1) {
  record(s, "DidFailReceiveGroupInfoError", a0, a1);
}

void RecordingDelegate::messengerServiceDidCreateGroup(KMService& s, const std::string& a0) {
  record(s, "DidCreateGroup", a0);
}

// The group name stays at 0, as in DidCreateGroup, so a test that starts several groups can tell
// which one failed.
void RecordingDelegate::messengerServiceDidFailCreateGroupError(KMService& s, const std::string& a0,
                                                                const fnd::ErrorPtr& a1) {
  record(s, "DidFailCreateGroupError", a0, a1);
}

void RecordingDelegate::messengerServiceDidDeleteGroup(KMService& s, const std::string& a0) {
  record(s, "DidDeleteGroup", a0);
}

void RecordingDelegate::messengerServiceDidFailDeleteGroupError(KMService& s, const std::string& a0,
                                                                const fnd::ErrorPtr& a1) {
  record(s, "DidFailDeleteGroupError", a0, a1);
}

// Both names are strings at 0 and 1; the failure below keeps these places and adds the error at 2.
void RecordingDelegate::messengerServiceDidRenameGroupTo(KMService& s, const std::string& a0, const std::string& a1) {
  record(s, "DidRenameGroupTo", a0, a1);
}

void RecordingDelegate::messengerServiceDidFailRenameGroupToError(KMService& s, const std::string& a0,
                                                                  const std::string& a1, const fnd::ErrorPtr& a2) {
  record(s, "DidFailRenameGroupToError", a0, a1, a2);
}

void RecordingDelegate::messengerServiceDidAcceptBuddyAuthorization(KMService& s, const KMIdentityPtr& a0) {
  record(s, "DidAcceptBuddyAuthorization", a0);
}

// The identity is at 0 in both outcomes, and the error at 1 appears in the failure alone.
void RecordingDelegate::messengerServiceDidFailAcceptBuddyAuthorizationError(KMService& s, const KMIdentityPtr& a0,
                                                                             const fnd::ErrorPtr& a1) {
  record(s, "DidFailAcceptBuddyAuthorizationError", a0, a1);
}

// Accepting and denying record the same single identity, so a test has to check the name as well
// as the argument.
void RecordingDelegate::messengerServiceDidDenyBuddyAuthorization(KMService& s, const KMIdentityPtr& a0) {
  record(s, "DidDenyBuddyAuthorization", a0);
}

void RecordingDelegate::messengerServiceDidFailDenyBuddyAuthorizationError(KMService& s, const KMIdentityPtr& a0,
                                                                           const fnd::ErrorPtr& a1) {
  record(s, "DidFailDenyBuddyAuthorizationError", a0, a1);
}

void RecordingDelegate::messengerServiceDidAddToIgnoreList(KMService& s, const KMIdentityPtr& a0) {
  record(s, "DidAddToIgnoreList", a0);
}

void RecordingDelegate::messengerServiceDidFailAddToIgnoreListError(KMService& s, const KMIdentityPtr& a0,
                                                                    const fnd::ErrorPtr& a1) {
  record(s, "DidFailAddToIgnoreListError", a0, a1);
}

// The identities form one list at 0, even if there is just one, whereas DidAddToIgnoreList has the
// bare identity there.
void RecordingDelegate::messengerServiceDidAddUsersToIgnoreList(KMService& s, const KMIdentityList& a0) {
  record(s, "DidAddUsersToIgnoreList", a0);
}

// One error at 1 stands for the whole list at 0; the event does not say which identity caused it.
void RecordingDelegate::messengerServiceDidFailAddUsersToIgnoreListError(KMService& s, const KMIdentityList& a0,
                                                                         const fnd::ErrorPtr& a1) {
  record(s, "DidFailAddUsersToIgnoreListError", a0, a1);
}

void RecordingDelegate::messengerServiceDidDeleteFromIgnoreList(KMService& s, const KMIdentityPtr& a0) {
  record(s, "DidDeleteFromIgnoreList", a0);
}

void RecordingDelegate::messengerServiceDidFailDeleteFromIgnoreListError(KMService& s, const KMIdentityPtr& a0,
                                                                         const fnd::ErrorPtr& a1) {
  record(s, "DidFailDeleteFromIgnoreListError", a0, a1);
}

// An empty ignore list gives an event with an empty array, which differs from a failure, recorded
// under another name with an error.
void RecordingDelegate::messengerServiceDidReceiveIgnoreList(KMService& s, const KMIdentityList& a0) {
  record(s, "DidReceiveIgnoreList", a0);
}

void RecordingDelegate::messengerServiceDidFailReceiveIgnoreList(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailReceiveIgnoreList", a0);
}

void RecordingDelegate::messengerServiceDidReceivePreferences(KMService& s, const fnd::Dict& a0) {
  record(s, "DidReceivePreferences", a0);
}

void RecordingDelegate::messengerServiceDidFailReceivePreferences(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailReceivePreferences", a0);
}

void RecordingDelegate::messengerServiceDidSetPreferences(KMService& s, const fnd::Dict& a0) {
  record(s, "DidSetPreferences", a0);
}

// Carries the error alone: the preferences that were not set are missing from the event, unlike
// the dictionary in DidFailSetContactInfoForIdentityError.
void RecordingDelegate::messengerServiceDidFailSetPreferences(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailSetPreferences", a0);
}

void RecordingDelegate::messengerServiceDidReportSpamFrom(KMService& s, const KMIdentityPtr& a0) {
  record(s, "DidReportSpamFrom", a0);
}

void RecordingDelegate::messengerServiceDidFailReportSpamFromError(KMService& s, const KMIdentityPtr& a0,
                                                                   const fnd::ErrorPtr& a1) {
  record(s, "DidFailReportSpamFromError", a0, a1);
}

// The bytes are kept as an fnd::Data value and are not turned into text, so a test compares them
// as data.
void RecordingDelegate::messengerServiceDidRegisterForNotifications(KMService& s, const fnd::Data& a0) {
  record(s, "DidRegisterForNotifications", a0);
}

void RecordingDelegate::messengerServiceDidFailRegisterForNotifications(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailRegisterForNotifications", a0);
}

// Only the failure has an override here, so a test of a successful request needs some other sign,
// such as the request that was sent.
void RecordingDelegate::messengerServiceDidFailRequestStateTransfer(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailRequestStateTransfer", a0);
}

void RecordingDelegate::messengerServiceDidFailMpopActivate(KMService& s, const fnd::ErrorPtr& a0) {
  record(s, "DidFailMpopActivate", a0);
}

// The name puts the To identity before the From one, the reverse of the received invite. The files
// value is at 3 and the error at 4.
void RecordingDelegate::messengerServiceDidFailSendFileTransferInvitationToIdentityFromSessionIdFilesError(
    KMService& s, const KMIdentityPtr& a0, const KMIdentityPtr& a1, const std::string& a2, const fnd::Value& a3,
    const fnd::ErrorPtr& a4) {
  record(s, "DidFailSendFileTransferInvitationToIdentityFromSessionIdFilesError", a0, a1, a2, a3, a4);
}

// A boolean takes index 3, where the invitation failure has its files value; the error is at 4 in
// both.
void RecordingDelegate::messengerServiceDidFailSendFileTransferResponseToIdentityFromSessionIdAcceptError(
    KMService& s, const KMIdentityPtr& a0, const KMIdentityPtr& a1, const std::string& a2, bool a3,
    const fnd::ErrorPtr& a4) {
  record(s, "DidFailSendFileTransferResponseToIdentityFromSessionIdAcceptError", a0, a1, a2, a3, a4);
}

void RecordingDelegate::messengerServiceDidFailSendFileTransferToIdentityFromSessionIdFileNameError(
    KMService& s, const KMIdentityPtr& a0, const KMIdentityPtr& a1, const std::string& a2, const std::string& a3,
    const fnd::ErrorPtr& a4) {
  record(s, "DidFailSendFileTransferToIdentityFromSessionIdFileNameError", a0, a1, a2, a3, a4);
}

// Two strings follow the session id, at 3 and 4, so the error is at 5, the furthest of the
// transfer failures.
void RecordingDelegate::messengerServiceDidFailReceiveFileTransferFromIdentityToSessionIdFileNameTokenError(
    KMService& s, const KMIdentityPtr& a0, const KMIdentityPtr& a1, const std::string& a2, const std::string& a3,
    const std::string& a4, const fnd::ErrorPtr& a5) {
  record(s, "DidFailReceiveFileTransferFromIdentityToSessionIdFileNameTokenError", a0, a1, a2, a3, a4, a5);
}

// Nothing stands between the session id at 2 and the error, which is therefore at 3.
void RecordingDelegate::messengerServiceDidFailCancelFileTransferToIdentityFromSessionIdError(
    KMService& s, const KMIdentityPtr& a0, const KMIdentityPtr& a1, const std::string& a2, const fnd::ErrorPtr& a3) {
  record(s, "DidFailCancelFileTransferToIdentityFromSessionIdError", a0, a1, a2, a3);
}

// No identities and no error come with a timeout: the string at 0 is all a test has to match it to
// its transfer.
void RecordingDelegate::messengerServiceDidTimeoutOnFileTransferInit(KMService& s, const std::string& a0) {
  record(s, "DidTimeoutOnFileTransferInit", a0);
}

}  // namespace messaging_test
