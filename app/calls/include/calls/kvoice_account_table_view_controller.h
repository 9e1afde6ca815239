// The Voice Settings screen: a grouped table over the voice account showing
// the balance, the addresses voicemail may be sent to and the destinations
// incoming calls may be forwarded to. Every change the user makes goes to
// the account; the rows change only when the account reports the server's
// answer (by observation of its keys). The screen is the account's delegate
// and sends its failures up the responder chain to the window's alert.
// Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "calls/editable_table_view_cell.h"
#include "calls/kmedia_account.h"
#include "ui/table_view_controller.h"

namespace calls {

// What the screen asks of the rest of the application.
struct KVoiceAccountSeams {
  // The media controller's account.
  std::function<std::shared_ptr<KMediaAccount>()> userAccount;
  // The remote feature bits; bit value 1 offers calls to phone numbers (and
  // with them the balance and forwarding). Empty: none.
  std::function<uint32_t()> features;
  // The application's reachability (it alerts the user itself when down).
  std::function<bool()> isNetworkAvailable;

  // The application delegate's reachability, the shared media controller's
  // account and the call environment's remote feature bits.
  static KVoiceAccountSeams defaultSeams();
};

inline constexpr uint32_t kVoicePhoneCallsFeature = 1;
// The page of the user's profile where voicemail addresses are added, looked
// up as a key in the "URLs" table.
inline constexpr const char* kVoiceProfileEmailPage =
    "http://edit.korvi.example/config/set_profile?.emailOnly=1&.done="
    "http%3A%2F%2Fedit.korvi.example%2Fconfig%2Fset_profile";

class KVoiceAccountTableRow {
 public:
  static std::shared_ptr<KVoiceAccountTableRow> rowWithName(std::string name, bool selected = false);
  KVoiceAccountTableRow(std::string name, bool selected) : name_(std::move(name)), selected_(selected) {}

  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }
  bool isSelected() const { return selected_; }
  void setSelected(bool selected) { selected_ = selected; }

 private:
  std::string name_;
  bool selected_ = false;
};
using KVoiceAccountTableRowPtr = std::shared_ptr<KVoiceAccountTableRow>;

class KVoiceAccountTableSection {
 public:
  static std::shared_ptr<KVoiceAccountTableSection> sectionWithNameSectionIdRows(
      std::string name, int sectionId, std::vector<KVoiceAccountTableRowPtr> rows);
  KVoiceAccountTableSection(std::string name, int id, std::vector<KVoiceAccountTableRowPtr> rows)
      : sectionId(id), name_(std::move(name)), rows_(std::move(rows)) {}

  const std::string& name() const { return name_; }
  std::vector<KVoiceAccountTableRowPtr>& rows() { return rows_; }
  const std::vector<KVoiceAccountTableRowPtr>& rows() const { return rows_; }

  int sectionId = 0;

 private:
  std::string name_;
  std::vector<KVoiceAccountTableRowPtr> rows_;
};
using KVoiceAccountTableSectionPtr = std::shared_ptr<KVoiceAccountTableSection>;

class KVoiceAccountTableViewController : public ui::TableViewController,
                                         public KMediaAccountDelegate,
                                         public EditableTableViewCellDelegate {
 public:
  enum SectionId { kBalanceSection = 0, kVoicemailSection = 1, kForwardingSection = 2 };
  static constexpr const char* kAddNewCellIdentifier = "AddNewCell";
  static constexpr const char* kOrdinaryCellIdentifier = "OrdinaryCell";

  // Grouped. Becomes the account's delegate, observes its forwarding,
  // voicemail and balance, builds the sections by the feature bits of this
  // moment and fills them from the account's current values.
  static std::shared_ptr<KVoiceAccountTableViewController> initWithStyle(KVoiceAccountSeams seams);
  explicit KVoiceAccountTableViewController(KVoiceAccountSeams seams);
  ~KVoiceAccountTableViewController() override;

  const std::vector<KVoiceAccountTableSectionPtr>& sections() const { return sections_; }
  const std::shared_ptr<KMediaAccount>& accountInfo() const { return accountInfo_; }
  bool isNavigationBarHidden() const { return navigationBarHidden_; }
  // The first section with the id, or null.
  KVoiceAccountTableSectionPtr sectionWithId(int sectionId) const;

  // Asks the account to reload its settings when the network is available.
  void refreshSettings();

  // ---- table ----
  int numberOfSections(ui::TableView& tv) override;
  int numberOfRows(ui::TableView& tv, int section) override;
  std::optional<std::string> titleForHeader(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::shared_ptr<ui::TableViewCell> dequeueReusableCellWithIdentifier(ui::TableView& tv,
                                                                      const std::string& identifier);

  // ---- the editable row ----
  std::optional<bool> cellShouldBeginEditing(EditableTableViewCell& cell) override;
  void cellDidEndEditing(EditableTableViewCell& cell) override;

  // ---- the account ----
  void mediaAccountDidFailUpdatingWithError(KMediaAccount& account, const fnd::ErrorPtr& error) override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidAppear(bool animated) override;

 private:
  void startObservingAccount();
  void buildSections(bool phoneCalls);
  void updateCallvaneBalance(const std::string& balance);
  void updateVoicemailInfo(const fnd::Array& info);
  void updateCallForwardingInfo(const fnd::Dict& info);
  void reloadTableIfLoaded();
  bool isNetworkAvailable() const;
  KVoiceAccountTableSectionPtr sectionAt(int index) const;

  KVoiceAccountSeams seams_;
  std::vector<KVoiceAccountTableSectionPtr> sections_;
  bool navigationBarHidden_ = false;
  std::shared_ptr<KMediaAccount> accountInfo_;
  std::vector<KMediaAccount::Token> observations_;
};

}  // namespace calls
