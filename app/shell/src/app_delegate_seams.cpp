// The delegate's seams wired to the shared objects of the layers below, and
// the sign-in screen in its slot.
#include "base/core_data_manager.h"
#include "widgets/vl_availability_bar_controller.h"
#include "contacts/vl_account_settings_view_controller.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"
#include "messaging/vl_connector_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "messaging/vl_emoticons_parser.h"
#include "model/vl_connector_controller.h"
#include "model/vl_contact_controller.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_data_cache_images.h"
#include "model/vl_group_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "model/vl_identity_im_networks.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "chat/vl_add_chat_view_controller.h"
#include "chat/vl_chats_table_view_controller.h"
#include "ipad/kp_chats_container_view_controller.h"
#include "ipad/vl_ipad_welcome_view_controller.h"
#include "ui/navigation_controller.h"
#include "shell/app_delegate.h"

namespace shell {

void VLAppDelegate::installTabletScreenSeams() {
  // The availability bar's mode from its own controller, the sender of its
  // mode-change notification.
  auto barMode = [](const fnd::Notification&) { return widgets::VLAvailabilityBarController::sharedController()->mode(); };
  ipad::KPChatsContainerSeams container = ipad::KPChatsContainerSeams::defaults();
  container.availabilityBarMode = barMode;
  container.showContactsPopover = [](const std::shared_ptr<ui::BarButtonItem>& item) {
    if (auto delegate = std::dynamic_pointer_cast<VLAppDelegate>(base::applicationDelegate()))
      delegate->showContactsPopoverFromItem(item);
  };
  ipad::KPChatsContainerViewController::setSharedSeams(std::move(container));
  ipad::VLiPadWelcomeSeams welcome = ipad::VLiPadWelcomeSeams::defaults();
  welcome.availabilityBarMode = barMode;
  ipad::VLiPadWelcomeViewController::setSharedSeams(std::move(welcome));
}

VLAppDelegateSeams VLAppDelegate::defaultSeams() {
  using messaging::VLBackendIMKorvi;
  using messaging::VLCredentialManagerKorvi;
  VLAppDelegateSeams seams;
  // The call layer does not exist yet: no active call, nothing to resume.
  seams.hasActiveCall = [] { return false; };
  seams.tabScreen = defaultTabScreen;
  // The composite bar item's add button acts as the list's.
  seams.beginAddNewContact = [] {
    if (auto list = contacts::VLContactsNavigationController::sharedController()->contactsTableViewController())
      list->beginAddNewContact();
  };
  seams.isAddContactFlow = [](const ui::ViewController& content) {
    return dynamic_cast<const contacts::VLAddContactNavigationController*>(&content) != nullptr;
  };
  // Its new-conversation button acts as the conversation list's compose
  // button; the new-message screen it opens is the new-conversation popover.
  seams.addChat = [](const std::shared_ptr<ui::BarButtonItem>& from) {
    chat::VLChatsTableViewController::sharedController()->addChat(from);
  };
  seams.isAddChatScreen = [](const ui::ViewController& top) {
    return dynamic_cast<const chat::VLAddChatViewController*>(&top) != nullptr;
  };
  seams.haveCredentials = [] { return VLCredentialManagerKorvi::defaultManager()->haveCredentials(); };
  seams.userName = [] { return VLCredentialManagerKorvi::defaultManager()->userName(); };
  seams.loadConnectors = [] { model::VLConnectorController::sharedController()->loadConnectors(); };
  seams.setMe = [](const std::string& user) {
    if (auto connector = messaging::VLConnectorIMKorvi::sharedKorviIMController()) {
      connector->setMe(model::VLIdentityKIM::identityWithIdentifier(user));
    }
  };
  seams.startLoading = [] { model::VLConnectorController::sharedController()->startLoading(); };
  seams.backendConnected = [] { return VLBackendIMKorvi::sharedBackend()->isConnected(); };
  seams.saveSessionState = [] { VLBackendIMKorvi::sharedBackend()->saveSessionState(); };
  seams.signOutAndReset = [] { VLBackendIMKorvi::sharedBackend()->signOutAndReset(); };
  seams.didReceiveRemoteNotification = [](const fnd::Dict& payload) {
    VLBackendIMKorvi::sharedBackend()->didReceiveRemoteNotification(payload);
  };
  seams.didRegisterForRemoteNotificationsWithDeviceToken = [](const fnd::Data& token) {
    VLBackendIMKorvi::sharedBackend()->didRegisterForRemoteNotificationsWithDeviceToken(token);
  };
  seams.didFailToRegisterForRemoteNotificationsWithError = [](const fnd::ErrorPtr& error) {
    VLBackendIMKorvi::sharedBackend()->didFailToRegisterForRemoteNotificationsWithError(error);
  };
  seams.userActivity = [] { VLBackendIMKorvi::userActivityHandler(); };
  seams.clearEmoticonCache = [] { messaging::VLEmoticonsParser::sharedParser()->clearEmoticonElementCache(); };
  seams.resetChats = [] { messaging::VLChatController::resetShared(); };
  seams.clearUnreadCount = [] { messaging::VLChatController::sharedController()->clearUnreadCount(); };
  seams.updateUnreadMessageCount = [] { messaging::VLChatController::sharedController()->updateUnreadMessageCount(); };
  // The unread counts and the offers not yet received, as the chats will be
  // restored from them.
  seams.saveUnreadMessageCounts = [] {
    auto chats = messaging::VLChatController::sharedController();
    chats->saveUnreadMessageCounts();
    chats->savePendingFileOffers();
  };
  seams.resetContacts = [] { model::VLContactController::reset(); };
  seams.contactsListed = [] {
    if (VLBackendIMKorvi::sharedBackend()->isConnected() && VLBackendIMKorvi::contactListsInFlight() == 0) return true;
    return !model::VLDataCacheContacts::defaultCache()->messengerGroupNames().empty();
  };
  seams.contactsHavePendingWrites = [] { return model::VLGroupController::korviMessengerGroup()->hasPendingWrites(); };
  seams.saveStore = [] { base::VLCoreDataManager::sharedManager().saveChanges(); };
  seams.disposeStore = [] { base::VLCoreDataManager::sharedManager().dispose(); };
  seams.eraseStores = [] {
    std::error_code ec;
    // Every user's contact store goes (the sign-out that comes with a reset
    // may have forgotten the user already, and the store now open may be
    // nobody's): "<name>.<ext>" and "<name>-<user>.<ext>".
    const std::filesystem::path contacts = model::VLDataCacheContacts::defaultCache()->databasePath();
    model::VLDataCacheContacts::dispose();
    std::filesystem::remove(contacts, ec);
    const auto& contactsClass = model::VLDataCacheContacts::storeClassDefinition();
    const std::string bare = contactsClass.databaseName + "." + contactsClass.databaseExtension;
    const std::string suffix = "." + contactsClass.databaseExtension;
    for (std::filesystem::directory_iterator it(contacts.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const bool userStore = name.rfind(contactsClass.databaseName + "-", 0) == 0 && name.size() > suffix.size() &&
                             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
      if (name == bare || userStore) std::filesystem::remove(it->path(), ec);
    }
    ec.clear();
    const std::filesystem::path images = model::VLDataCacheImages::defaultCache()->databasePath();
    model::VLDataCacheImages::dispose();
    std::filesystem::remove(images, ec);
    base::VLCoreDataManager& store = base::VLCoreDataManager::sharedManager();
    const std::filesystem::path file = base::VLCoreDataManager::applicationDocumentsDirectory() / store.databaseFileName();
    store.clearData();
    store.dispose();
    std::filesystem::remove(file, ec);
    // The sign-out that comes with a reset may have forgotten the user by
    // now (the name above is then not the user's): every user's object store
    // goes, as erasing all data means.
    for (std::filesystem::directory_iterator it(base::VLCoreDataManager::applicationDocumentsDirectory(), ec), end;
         !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find("_mistrel.sqlite") != std::string::npos) std::filesystem::remove(it->path(), ec);
    }
  };
  seams.eraseReceivedFiles = [] { messaging::VLChatController::removeEveryUsersReceivedFiles(); };
  // The controller registers itself as the custom-status receiver when made.
  seams.startAvailabilityBar = [] { widgets::VLAvailabilityBarController::sharedController(); };
  seams.availabilityBarMode = [] { return widgets::VLAvailabilityBarController::sharedController()->mode(); };
  // A desktop never suspends the program: nothing runs out, and the handler
  // registered for the background does nothing anyway.
  seams.keepAliveHandler = [](double) {};
  seams.loginScreen = [] { return contacts::VLAccountSettingsViewController::create(); };
  // The tablet's detail pane: the welcome page at its root, the chats
  // container pushed over it; the lists' popover reaches both lists.
  seams.welcomeScreen = [] {
    installTabletScreenSeams();
    return ipad::VLiPadWelcomeViewController::sharedController();
  };
  seams.popChatsToWelcome = [] {
    auto delegate = base::applicationDelegate();
    auto split = delegate ? delegate->splitViewController() : nullptr;
    ipad::KPChatsContainerViewController::popToWelcomeViewController(
        split ? std::dynamic_pointer_cast<ui::NavigationController>(split->detail()) : nullptr);
  };
  seams.setChatsListPopover = [](const std::shared_ptr<ui::PopoverController>& popover) {
    if (!chat::VLChatsNavigationController::exists()) return;
    if (auto list = chat::VLChatsNavigationController::sharedController()->chatsTableViewController())
      list->setPopoverController(popover);
  };
  seams.setContactsListPopover = [](const std::shared_ptr<ui::PopoverController>& popover) {
    if (auto list = contacts::VLContactsNavigationController::sharedController()->contactsTableViewController())
      list->setPopoverController(popover);
  };
  return seams;
}

}  // namespace shell
