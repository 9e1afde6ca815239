// The abuse report form: the reported user, a category, a description and
// the reporter's name and e-mail, sent with the conversation's last 10
// messages as one form-encoded POST to the messenger server's abuse
// resource; afterwards it offers to ignore the user unless a buddy. Main
// thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd/http.h"
#include "fnd/notification.h"
#include "fnd/value.h"
#include "model/vl_identity.h"
#include "model/vl_instant_message.h"
#include "ui/alert_view.h"
#include "ui/table_view_controller.h"
#include "ui/text_field.h"
#include "ui/text_view.h"

namespace chat {

inline constexpr const char* kAbuseCategoryChangedNotification = "AbuseCategoryChangedNotification";
inline constexpr int kVLAbuseCategorySelect = 6;

class VLReportAbuseViewController;

class VLReportAbuseViewControllerDelegate {
 public:
  virtual ~VLReportAbuseViewControllerDelegate() = default;
  virtual void reportAbuseViewControllerIgnoreUser(VLReportAbuseViewController& form) = 0;
  virtual void reportAbuseViewControllerCancelAnimated(VLReportAbuseViewController& form, bool animated) = 0;
};

struct VLReportAbuseSeams {
  std::function<bool()> isNetworkAvailable;
  std::function<std::string()> messengerServerAddress;
  std::function<std::optional<std::string>()> crumb;
  std::function<std::optional<fnd::Dict>()> cookies;  // "K" and "T"
  std::function<std::string(const model::VLIdentityPtr&)> displayName;
  std::function<bool(const model::VLIdentityPtr&)> isBuddy;
  // The signed-in messenger identity and its contact's full name.
  std::function<model::VLIdentityPtr()> me;
  std::function<std::string()> myFullName;
  // Queues the request; the outcome is only logged.
  std::function<void(const fnd::HttpRequest&)> send;
  static VLReportAbuseSeams defaultSeams();
};

class VLReportAbuseViewController : public ui::TableViewController,
                                    public ui::AlertViewDelegate,
                                    public ui::TextFieldDelegate {
 public:
  static std::shared_ptr<VLReportAbuseViewController> create(VLReportAbuseSeams seams = VLReportAbuseSeams::defaultSeams());
  explicit VLReportAbuseViewController(VLReportAbuseSeams seams);
  ~VLReportAbuseViewController() override;

  // {"desc": sent value, "locDesc": title}, or none for other values.
  static std::optional<fnd::Dict> infoForAbuseCategory(int category);

  void setReportee(model::VLIdentityPtr r) { reportee_ = std::move(r); }
  const model::VLIdentityPtr& reportee() const { return reportee_; }
  void setCategory(int c) { category_ = c; }
  int category() const { return category_; }
  void setDescription(std::string d) { description_ = std::move(d); }
  void setReporterName(std::string n) { reporterName_ = std::move(n); }
  void setReporterEmail(std::string e) { reporterEmail_ = std::move(e); }
  const std::string& reporterName() const { return reporterName_; }
  const std::string& reporterEmail() const { return reporterEmail_; }
  void setRecentMessages(std::vector<model::VLInstantMessagePtr> m) { recentMessages_ = std::move(m); }
  void setDelegate(std::weak_ptr<VLReportAbuseViewControllerDelegate> d) { delegate_ = std::move(d); }

  // The last 10 messages as "<date> <sender>: <text>\n", oldest first.
  std::vector<std::string> formattedChatTranscript() const;
  // The POST the form sends.
  fnd::HttpRequest reportRequest() const;
  void sendReport();
  void cancelReport();
  void categoryDidChange(int category);

  int numberOfSections(ui::TableView& tv) override { (void)tv; return 4; }
  int numberOfRows(ui::TableView& tv, int section) override;
  std::optional<std::string> titleForHeader(ui::TableView& tv, int section) override;
  std::optional<double> heightForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  bool textFieldShouldReturn(ui::TextField& tf) override;
  void descriptionDidChange();
  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;

 protected:
  void viewDidLoad() override;

 private:
  VLReportAbuseSeams seams_;
  model::VLIdentityPtr reportee_;
  int category_ = kVLAbuseCategorySelect;
  std::string description_;
  std::string reporterName_;
  std::string reporterEmail_;
  std::vector<model::VLInstantMessagePtr> recentMessages_;
  std::weak_ptr<VLReportAbuseViewControllerDelegate> delegate_;
  std::shared_ptr<ui::TextField> nameField_;
  std::shared_ptr<ui::TextField> emailField_;
  std::shared_ptr<ui::TextView> descriptionView_;
  fnd::ObserverHandle categoryObserver_;
  fnd::ObserverHandle descriptionObserver_;
};

// The categories 0 to 4; a tap checks another and posts the change.
class VLAbuseCategoriesViewController : public ui::TableViewController {
 public:
  VLAbuseCategoriesViewController();
  void setCategory(int c) { category_ = c; }
  int category() const { return category_; }
  int numberOfRows(ui::TableView& tv, int section) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;

 private:
  int category_ = kVLAbuseCategorySelect;
};

}  // namespace chat
