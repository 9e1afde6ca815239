// The first screens walked through without a display: the UI test driver
// taps and types in the launch's window as a person would, while a manual
// clock paced by real time drives the timers and animations, and each step
// leaves a PNG: the sign-in screen, the password typed and Sign In tapped,
// the Contacts tab once its list has filled (pictures, presence, the bar
// settled), the Contacts tab after carol's presence changed, and then the
// contact screens: bob's details, his name and a work number edited, bob
// merged into Rob Lee of the device address book, and the renamed row; then
// bob's conversation: his greeting, his photo offer accepted, the photo in
// the media viewer, "hello" sent and his reply, and a text sent as SMS; then
// the Messages tab listing his conversation and erin's add request, the
// inbox, her conversation, Accept and her thanks, a new message to a
// stranger, an abuse report about him and its confirmation, edit mode and a
// row deleted; then
// the settings: Privacy on, Offline Contacts off, Sign Out and in again, a
// problem report sent, a library photo as the own picture, and Reset. On the
// tablet the walk goes on from the filled list through the welcome page,
// bob's and carol's conversation pages, the swipe back to bob, the turn to
// portrait with the lists' popover and carol's conversation deleted.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "fnd/clock.h"
#include "fnd/notification.h"
#include "launch.h"
#include "model/vl_chat.h"
#include "paced_clock.h"
#include "ui/test_driver.h"

namespace chat {
class VLChatViewController;
}

namespace messenger {

class Demo {
 public:
  using Say = std::function<void(const std::string&)>;

  // Moves the manual clock along with real time from now on; the clock must
  // have been installed before anything scheduled a timer. The steps wait in
  // the clock's time, so a test moves them on by advancing it.
  Demo(const Launch& launch, fnd::ManualClock& clock, std::string password, std::filesystem::path folder, Say say);
  ~Demo();
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;

  // Brings the clock up to real time and takes the next step when it is due;
  // called for as long as the program runs. False once the walk has ended
  // (each wait is bounded).
  bool step();
  bool finished() const { return stage_ == Stage::Done; }

  // The message with the text that the user sent last in the chat (one sent
  // in this walk, not one kept from an earlier session); none without one.
  static model::VLInstantMessagePtr lastSentByUser(const model::VLChatPtr& chat, const std::string& text,
                                                   const std::string& partner);
  // Whether the partner said something after the message `said` (so an
  // answer kept from an earlier session does not count).
  static bool answeredAfter(const model::VLChatPtr& chat, const model::VLInstantMessagePtr& said,
                            const std::string& partner);
  // Whether the chat holds a photo the partner sent that came whole (its
  // picture decoded or not): one of an earlier session when the walk meets
  // it before any offer.
  static bool holdsReceivedPhoto(const model::VLChatPtr& chat, const std::string& partner);

 private:
  enum class Stage {
    SignInShown,
    PasswordTyped,
    TabsShown,
    ListFilled,
    CarolChanged,
    ContactScreens,
    RowRenamed,
    ConversationOpened,
    OfferAsked,
    PhotoReceived,
    ReplyShown,
    Messages,
    ErinThanked,
    Settings,
    SignedOut,
    SignedInAgain,
    PhotoPicked,
    PhotoChosen,
    ResetDone,
    // The tablet's walk after the list has filled (demo_tablet.cpp).
    TabletWelcome,
    TabletBobsPage,
    TabletBobsOffer,
    TabletHello,
    TabletCarolsPage,
    TabletSwipedBack,
    TabletTurned,
    TabletDeleted,
    Done
  };
  void pace();
  // `seconds` have passed since the stage began, on the clock and in real time.
  bool waitedFor(double seconds) const;
  void next(Stage stage);
  void picture(const std::string& name);
  // The contact screens walked in one go up to the merge; false (said why)
  // when a screen is not as expected.
  bool walkContactScreens();
  bool bobsRowRenamed() const;
  // The conversation's steps (demo_conversation.cpp); each returns the next stage.
  Stage openConversation();
  Stage answerOffer();
  Stage showPhoto();
  Stage sendSMS();
  // The Messages tab (demo_chats.cpp): the list, erin's add request accepted
  // and her thanks awaited, a new message to a stranger, an abuse report
  // about him, edit mode, a row deleted.
  Stage walkMessages();
  bool acceptAddRequest();
  bool erinThanked();
  void showErinThanked();
  Stage walkNewMessageAndReport();
  void reportAbuseAbout(chat::VLChatViewController& screen);
  bool photoArrived() const;
  bool replyArrived() const;
  // The settings walk, one stage at a time (demo_settings.cpp).
  void stepSettings();
  bool walkSettingsOptions();
  bool sendProblemReportAndChoosePhoto();
  bool resetEverything();
  // The tablet's walk: the welcome page, bob's and carol's pages, the swipe
  // back, the turn and the popover, carol's conversation deleted.
  void stepTablet();
  // Accepts bob's photo offer when its alert is up; true when it was.
  bool acceptTabletOffer();

  const Launch& launch_;
  fnd::ManualClock& clock_;
  std::string password_;
  std::filesystem::path folder_;
  Say say_;
  ui::TestDriver driver_;
  Stage stage_ = Stage::SignInShown;
  PacedClock paced_;
  int64_t stageStartMs_ = 0;  // on the (manual) clock: the waits are in its time
  // The same start in real time: what a stage waits for comes from other
  // threads and processes, which a clock moved on faster than real time
  // (a test's) does not hurry.
  std::chrono::steady_clock::time_point stageStart_ = std::chrono::steady_clock::now();
  std::shared_ptr<std::atomic<int>> carolChanges_ = std::make_shared<std::atomic<int>>(0);
  int carolChangesSeen_ = 0;
  fnd::ObserverHandle presence_;
  std::shared_ptr<ui::ViewController> conversation_;  // bob's conversation screen, once open
  bool photoOfEarlierRun_ = false;                   // bob's conversation held his photo as it opened
  model::VLInstantMessagePtr hello_;                 // "hello" as sent in this walk, once sent
  model::VLChatPtr bobsChat_;                        // the tablet's conversation with bob, once shown
  bool tabletOfferAnswered_ = false;                 // bob's photo offer accepted on the tablet
  bool saidDone_ = false;
};

}  // namespace messenger
