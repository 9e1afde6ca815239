/*
 * Gathers the typed description and, if wanted, the ends of two log files into one HTTP request
 * and sends it. cellForRow creates the text view that reportRequest() later reads, and
 * didSelectRow flips the flag that decides whether logs go along. submitProblemReport() checks the
 * network, builds the whole request, starts the loader and then closes the screen. The request
 * holds copies of everything it needs and the reply handlers capture nothing of the screen, so the
 * form may be gone before the answer arrives.
 */
#include "settings/vl_settings_report_problem_view_controller.h"

#include <fstream>

#include "base/foundation_additions.h"
#include "base/session_logger.h"
#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "messaging/config.h"
#include "toolkit/string_additions.h"
#include "toolkit/url_loader.h"
#include "ui/bar_button_item.h"
#include "ui/navigation_controller.h"
#include "ui/navigation_item.h"
#include "widgets/colors.h"
#include "widgets/device_additions.h"

namespace settings {

namespace {

constexpr const char* kReportLogPlace = "ReportProblem";

// The file's bytes, at most the last `cap` of them; nothing when it is
// missing, not a plain file or cannot be read.
std::string readReportLog(const std::filesystem::path& path, uint64_t cap) {
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing, so a missing
  // file and an unreadable path end the same way.
  if (!std::filesystem::is_regular_file(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  // tellg() gives -1 after a failed seek, so this covers that case as well as an empty file.
  if (size <= 0) return {};
  // With a cap of 524288, a file of 600000 bytes is read from offset 75712 to its end, which keeps
  // the newest entries; a file of 1000 bytes is read whole from offset 0.
  const std::streamoff take = std::min<std::streamoff>(size, static_cast<std::streamoff>(cap));
  in.seekg(size - take);
  std::string bytes(static_cast<size_t>(take), '\0');
  in.read(bytes.data(), take);
  // The file may have been cut short since its size was taken; dropping what was not read keeps
  // zero bytes out of the report.
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

// Cuts blanks at both ends and keeps those inside: for " a b\n" first is 1 and the last non-blank
// is 3, so three characters, "a b", remain. A text of blanks alone gives an empty string; past
// that test the second search must find something.
std::string trimmedReportText(const std::string& text) {
  constexpr const char* kBlanks = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::shared_ptr<VLSettingsReportProblemViewController> VLSettingsReportProblemViewController::initWithNibNameBundle(
    VLSettingsSeams seams) {
  return std::make_shared<VLSettingsReportProblemViewController>(std::move(seams));
}

VLSettingsReportProblemViewController::VLSettingsReportProblemViewController(VLSettingsSeams seams)
    : seams_(std::move(seams)) {
  setTitle(fnd::localized("Report Problem"));
}

std::filesystem::path VLSettingsReportProblemViewController::sessionLogPath() {
  return base::KMSessionLogger::sharedLogger()->sessionLogFileName();
}

std::filesystem::path VLSettingsReportProblemViewController::voiceLogPath() { return base::cachesPath() / "voice_0.log"; }

void VLSettingsReportProblemViewController::loadView() {
  const ui::Rect frame = widgets::isPad() ? ui::Rect(0, 0, 320, 480) : widgets::contentFrameBelowNavigationBar();
  auto root = ui::View::create(frame);
  root->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  root->setBackgroundColor(widgets::Colors::windowBackgroundColor());
  tableView_ = ui::TableView::create(ui::Rect(0, -1, frame.width(), frame.height()), ui::TableViewStyle::Grouped);
  tableView_->setBackgroundColor(widgets::Colors::windowBackgroundColor());
  auto self = std::static_pointer_cast<VLSettingsReportProblemViewController>(shared_from_this());
  tableView_->setDataSource(std::static_pointer_cast<ui::TableViewDataSource>(self));
  tableView_->setDelegate(std::static_pointer_cast<ui::TableViewDelegate>(self));
  root->addSubview(tableView_);
  setView(root);
  // The button hangs on this screen's own navigation item, so a strong capture would be a cycle
  // that keeps the screen alive.
  std::weak_ptr<VLSettingsReportProblemViewController> weak = self;
  auto send = ui::BarButtonItem::withTitle(fnd::localized("Send"), ui::BarButtonItemStyle::Done);
  send->setTarget(weak_from_this(), [weak](ui::BarButtonItem&) {
    if (auto screen = weak.lock()) screen->submitProblemReport();
  });
  navigationItem()->setRightBarButtonItem(send);
}

void VLSettingsReportProblemViewController::viewDidAppear(bool) {
  if (widgets::isPad()) setContentSizeForViewInPopover({320, 480});
}

int VLSettingsReportProblemViewController::numberOfRows(ui::TableView&, int) { return 2; }

std::optional<double> VLSettingsReportProblemViewController::heightForRow(ui::TableView&, ui::IndexPath ip) {
  return ip.row == 0 ? 140.0 : 43.0;
}

std::shared_ptr<ui::TableViewCell> VLSettingsReportProblemViewController::cellForRow(ui::TableView& tv, ui::IndexPath ip) {
  auto cell = tv.dequeueReusableCell("cell");
  if (!cell) cell = ui::TableViewCell::create(ui::CellStyle::Default, "cell");
  if (ip.row == 0) {
    // The text view belongs to the screen and is made once, so typed text survives when the row
    // gets another cell, and reportRequest() can read it without asking the table.
    if (!problemDetailsView_) {
      problemDetailsView_ = ui::TextView::create(ui::Rect(15, 5, 290, 130));
      problemDetailsView_->setFont(ui::Font::system(14));
      problemDetailsView_->setBackgroundColor(ui::Color::clear());
    }
    cell->contentView()->addSubview(problemDetailsView_);
    cell->setSelectionStyle(ui::CellSelectionStyle::None);
    // The keyboard opens with the form, once the row is in the window.
    std::weak_ptr<ui::TextView> field = problemDetailsView_;
    // Held weakly, so a form that closes before the run loop gets here is simply skipped.
    fnd::RunLoop::main().perform([field] {
      if (auto view = field.lock()) view->becomeFirstResponder();
    });
    return cell;
  }
  cell->textLabel()->setText(fnd::localized("Include Debug Logs"));
  cell->setAccessoryType(shouldSendLog_ ? ui::CellAccessory::Checkmark : ui::CellAccessory::None);
  if (shouldSendLog_) cell->setSelectionStyle(ui::CellSelectionStyle::None);
  return cell;
}

void VLSettingsReportProblemViewController::didSelectRow(ui::TableView& tv, ui::IndexPath ip) {
  if (ip.row != 1) return;
  // The flag is the real state and the check mark only mirrors it, so the choice holds even if the
  // row has no cell now.
  shouldSendLog_ = !shouldSendLog_;
  if (auto cell = tv.cellForRow(ip)) cell->setAccessoryType(shouldSendLog_ ? ui::CellAccessory::Checkmark : ui::CellAccessory::None);
  tv.deselectRow(ip, false);
}

fnd::HttpRequest VLSettingsReportProblemViewController::reportRequest() const {
  const std::string build = fnd::Bundle::info("CFBundleVersion").toString();
  const std::string version = fnd::Bundle::info("CFBundleShortVersionString").toString();
  // Trimming comes before encoding, while blanks are still plain characters. If the table never
  // built the text view, the description is empty.
  const std::string details =
      toolkit::stringByEncodingIllegalURLCharacters(trimmedReportText(problemDetailsView_ ? problemDetailsView_->text() : ""));

  // With no seam or no cookies both values are empty, and the header is still sent as "K=; T=".
  std::optional<fnd::Dict> cookies = seams_.loginCookies ? seams_.loginCookies() : std::nullopt;
  auto cookie = [&cookies](const char* name) { return cookies ? cookies->get(name).toString() : std::string(); };

  std::string body;
  // The separator is added even if both files are missing, so with logs included the body is never
  // empty; the "(no data)" text goes out only when the user turned the logs off. The cap applies
  // to each file, so the two together may reach 1048576 bytes plus the separator.
  if (shouldSendLog_) {
    body = readReportLog(sessionLogPath(), kVLProblemReportLogCap);
    body += kVLVoiceLogSeparator;
    body += readReportLog(voiceLogPath(), kVLProblemReportLogCap);
  }
  if (body.empty()) body = kVLNoReportData;

  const std::string builtIn = messaging::config()->problemReportUploadAddress;
  const std::string address = fnd::Bundle::localized(builtIn, "URLs", builtIn);
  fnd::HttpRequest request;
  // Version 2.1 with build 345 becomes "2.1 (345)", whose blank is why this part is encoded too.
  request.url = address + "?intl=us&f=KorviMessenger.log&bn=" +
                toolkit::stringByEncodingIllegalURLCharacters(version + " (" + build + ")") + "&r=" + details +
                "&vid=" + std::to_string(kVLProblemReportProductNumber);
  request.timeout = fnd::Ms(30000);
  // The Cookie header is set by hand below, so automatic cookie handling is switched off for this
  // request.
  request.handleCookies = false;
  request.method = "POST";
  request.headers = {{"Cookie", "K=" + cookie("K") + "; T=" + cookie("T")}, {"Content-Type", "text/plain"}};
  request.body = std::move(body);
  return request;
}

void VLSettingsReportProblemViewController::submitProblemReport() {
  // Returning here leaves the form open with its text, so the user can try again. An empty seam
  // counts as being online.
  if (seams_.isNetworkAvailable && !seams_.isNetworkAvailable()) return;
  fnd::HttpRequest request = reportRequest();
  // The loader is made from the address before the request is moved into it; the move then brings
  // the method, headers, timeout and body.
  auto loader = toolkit::URLLoader::loaderWithURL(request.url);
  loader->request() = std::move(request);
  loader->setReturnString(true);
  // The reply is never shown; only its status is logged (never the report,
  // which holds the logs and the cookies).
  // The loader lets its handler go before it reports: the handler is held
  // here until then.
  auto handler = std::make_shared<std::shared_ptr<toolkit::URLHandler>>();
  loader->setTarget([handler](const std::vector<fnd::Value>&) {
    const auto* storage = *handler ? (*handler)->storage() : nullptr;
    // The storage is reached through the handler, so the status is read before the handler is
    // released. Without a response it is logged as 0.
    const long status = storage && storage->response ? storage->response->status : 0;
    handler->reset();
    base::KMSessionLogger::log(3, kReportLogPlace, "problem report sent, status ", status);
  });
  loader->setFailureTarget([handler](const fnd::ErrorPtr& error) {
    handler->reset();
    base::KMSessionLogger::log(3, kReportLogPlace, "problem report failed, error ", error ? error->code() : 0);
  });
  // Both targets are set by now, so an outcome cannot arrive before there is something to receive
  // it.
  loader->connect();
  *handler = loader->handler();
  // Closes without waiting for the reply; outside a navigation controller the form stays up.
  if (auto navigation = navigationController()) navigation->popViewController(true);
}

}  // namespace settings
