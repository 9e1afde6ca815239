// The "Report Problem" form: a description and "Include Debug Logs" (on at
// first); Send posts the session log, a separator and the media SDK's log as
// plain text to the problem-report upload address with the description, the
// version and the product number in the query, and closes the form at once.
// The reply is not shown; its status goes to the session log. Main thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "fnd/http.h"
#include "settings/vl_settings_seams.h"
#include "ui/table_view.h"
#include "ui/text_view.h"
#include "ui/view_controller.h"

namespace settings {

inline constexpr const char* kVLVoiceLogSeparator = "\n==================== Voice Log Goes Below ====================\n\n";
inline constexpr const char* kVLNoReportData = "(no data)";
inline constexpr int kVLProblemReportProductNumber = 507;
// Each log file contributes at most this much (the session log's own cap).
inline constexpr uint64_t kVLProblemReportLogCap = 524288;

class VLSettingsReportProblemViewController : public ui::ViewController,
                                              public ui::TableViewDataSource,
                                              public ui::TableViewDelegate {
 public:
  static std::shared_ptr<VLSettingsReportProblemViewController> initWithNibNameBundle(VLSettingsSeams seams);
  explicit VLSettingsReportProblemViewController(VLSettingsSeams seams);

  const std::shared_ptr<ui::TableView>& tableview() const { return tableView_; }
  const std::shared_ptr<ui::TextView>& problemDetailsTextView() const { return problemDetailsView_; }
  bool shouldSendLog() const { return shouldSendLog_; }

  // Builds the report's request from the form (the body's logs read now).
  fnd::HttpRequest reportRequest() const;
  void submitProblemReport();

  int numberOfRows(ui::TableView& tv, int section) override;
  std::optional<double> heightForRow(ui::TableView& tv, ui::IndexPath ip) override;
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override;
  void didSelectRow(ui::TableView& tv, ui::IndexPath ip) override;
  void viewDidAppear(bool animated) override;

  // The session log's and the media SDK's log files.
  static std::filesystem::path sessionLogPath();
  static std::filesystem::path voiceLogPath();

 protected:
  void loadView() override;

 private:
  VLSettingsSeams seams_;
  std::shared_ptr<ui::TableView> tableView_;
  std::shared_ptr<ui::TextView> problemDetailsView_;
  bool shouldSendLog_ = true;
};

}  // namespace settings
