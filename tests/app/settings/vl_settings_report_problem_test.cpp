// The problem report: the form's rows, the request built at Send (body,
// query, headers) and what the messenger double receives, long and odd
// descriptions included.
#include <gtest/gtest.h>

#include <fstream>

#include "base/session_logger.h"
#include "fnd/bundle.h"
#include "fnd/reachability.h"
#include "messaging/config.h"
#include "messenger_double/messenger_double.h"
#include "settings/vl_settings_report_problem_view_controller.h"
#include "support/settings_fixture.h"
#include "toolkit/url_loader.h"

namespace settings {
namespace {

// Fixes the version and build number, which the report joins to "2.1 (40)".
class ReportProblem : public testing::SettingsFixture {
 protected:
  ReportProblem() {
    fnd::Bundle::setInfo("CFBundleShortVersionString", fnd::Value("2.1"));
    fnd::Bundle::setInfo("CFBundleVersion", fnd::Value("40"));
  }
  ~ReportProblem() override {
    // Runs before the base class's destructor, so the logger is let go while the scratch home that
    // holds its file still exists.
    base::KMSessionLogger::dispose();
  }
  // The form is pushed on top of an empty screen, as sending leaves the form and needs something
  // to go back to.
  std::shared_ptr<VLSettingsReportProblemViewController> open() {
    form = VLSettingsReportProblemViewController::initWithNibNameBundle(seams());
    show(std::make_shared<ui::ViewController>());
    navigation->pushViewController(form, false);
    driver->runUntilIdle();
    return form;
  }
  // Binary and truncating, so the file afterwards holds exactly these bytes, null bytes and
  // control characters included.
  static void write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Takes what follows the first "?". Without one, find gives npos, which wraps to 0 when 1 is
  // added, and the whole address is returned.
  static std::string queryOf(const std::string& url) { return url.substr(url.find('?') + 1); }
  std::shared_ptr<VLSettingsReportProblemViewController> form;
};

TEST_F(ReportProblem, RowsAndTheLogsSwitch) {
  open();
  auto table = form->tableview();
  EXPECT_EQ(form->title(), "Report Problem");
  EXPECT_EQ(table->rectForRow({0, 0}).height(), 140);
  EXPECT_EQ(table->rectForRow({0, 1}).height(), 43);
  EXPECT_TRUE(form->problemDetailsTextView()->isFirstResponder());
  EXPECT_EQ(table->cellForRow({0, 1})->accessoryType(), ui::CellAccessory::Checkmark);
  // Choosing the description row changes nothing about the logs; only row 1 turns them on and off.
  driver->selectRow(*table, 0, 0);
  EXPECT_TRUE(form->shouldSendLog());
  ASSERT_TRUE(driver->selectRow(*table, 0, 1));
  EXPECT_FALSE(form->shouldSendLog());
  EXPECT_EQ(table->cellForRow({0, 1})->accessoryType(), ui::CellAccessory::None);
}

TEST_F(ReportProblem, TheRequestBuiltAtSend) {
  open();
  const std::filesystem::path session = VLSettingsReportProblemViewController::sessionLogPath();
  const std::filesystem::path voice = VLSettingsReportProblemViewController::voiceLogPath();
  // Let go before its file is deleted, so that building the request opens a new session log.
  base::KMSessionLogger::dispose();
  std::error_code ec;
  std::filesystem::remove(session, ec);
  std::filesystem::remove(voice, ec);

  // No voice log: the session log (its Begin line, written as the logger
  // opens it again) and the separator, nothing after.
  fnd::HttpRequest request = form->reportRequest();
  // Read after the request was built, since it is that step which writes the file.
  std::ifstream in(session, std::ios::binary);
  const std::string sessionNow((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(sessionNow.find("Begin"), std::string::npos);
  EXPECT_EQ(request.body, sessionNow + kVLVoiceLogSeparator);
  EXPECT_EQ(request.method, "POST");
  EXPECT_FALSE(request.handleCookies);
  EXPECT_EQ(request.timeout, fnd::Ms(30000));
  // A vector and not a map, so the order of the headers is checked too.
  EXPECT_EQ(request.headers, (std::vector<std::pair<std::string, std::string>>{{"Cookie", "K=k1; T=t1"},
                                                                               {"Content-Type", "text/plain"}}));
  EXPECT_EQ(request.url.substr(0, request.url.find('?')), messaging::config()->problemReportUploadAddress);
  // Blanks and line ends only: an empty r; "2.1 (40)" escaped.
  form->problemDetailsTextView()->setText(" \n\t \n");
  // The description is trimmed to nothing, yet its field stays in the query. In the version only
  // the blank is escaped; the brackets go as they are.
  EXPECT_EQ(queryOf(form->reportRequest().url), "intl=us&f=KorviMessenger.log&bn=2.1%20(40)&r=&vid=507");

  // Both logs, byte for byte, the session log at its cap; an unreadable
  // voice log adds nothing.
  const std::string sessionBytes = std::string(kVLProblemReportLogCap - 1, 'a') + "\x01";
  write(session, sessionBytes);
  // The length is given because the text holds a null byte, at which a plain literal would end: 5
  // + 1 + 5 = 11 bytes.
  write(voice, std::string("voice\0bytes", 11));
  EXPECT_EQ(form->reportRequest().body, sessionBytes + kVLVoiceLogSeparator + std::string("voice\0bytes", 11));
  // A voice log that cannot be read as a file (a folder in its place) adds
  // nothing; a longer session log gives its last 524,288 bytes.
  std::filesystem::remove(voice, ec);
  std::filesystem::create_directories(voice / "nested", ec);
  // One byte over the cap. The oldest byte, the "x", is dropped and the rest is the earlier
  // content again.
  write(session, "x" + sessionBytes);
  EXPECT_EQ(form->reportRequest().body, sessionBytes + kVLVoiceLogSeparator);
  std::filesystem::remove_all(voice, ec);

  // The logs off: "(no data)".
  ASSERT_TRUE(driver->selectRow(*form->tableview(), 0, 1));
  // With the switch off the logs still lie on disk, but the body holds only the fixed text.
  EXPECT_EQ(form->reportRequest().body, kVLNoReportData);
}

TEST_F(ReportProblem, SendWithoutNetworkKeepsTheForm) {
  open();
  app->network = false;
  // Compared with the count afterwards: an equal number shows that no request was started. It is a
  // difference and not a zero because loaders of earlier work may still be alive.
  const size_t before = toolkit::URLLoader::liveLoaders();
  form->submitProblemReport();
  EXPECT_EQ(navigation->topViewController(), form);
  EXPECT_EQ(toolkit::URLLoader::liveLoaders(), before);
}

class ReportToDouble : public ReportProblem {
 protected:
  // The network is reported as reachable whatever the machine has, and the upload address is
  // redirected through the "URLs" table to the local double. `service` is a member and already
  // constructed here, so its host is known.
  ReportToDouble() {
    fnd::Reachability::forceStatus(fnd::Reachability::ReachableViaWiFi);
    fnd::Bundle::setLocalized("URLs", messaging::config()->problemReportUploadAddress,
                              "http://" + service.host() + "/upload");
  }
  // Takes the forced status back, as it would otherwise last into later tests.
  ~ReportToDouble() override { fnd::Reachability::forceStatus(std::nullopt); }
  // Waits up to about five seconds, 500 turns of 10 ms. It runs the main loop instead of sleeping,
  // so that work queued there goes on meanwhile.
  bool waitForReports(size_t n) {
    for (int i = 0; i < 500 && service.requestCount() < n; ++i) fnd::RunLoop::main().runFor(fnd::Ms(10));
    return service.requestCount() >= n;
  }
  // Reads the file anew on each turn, because the line is written only after the answer has come,
  // which can be later than the double's count of the request.
  bool sessionLogHas(const std::string& text) {
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(VLSettingsReportProblemViewController::sessionLogPath(), std::ios::binary);
      std::string log((std::istreambuf_iterator<char>(in)), {});
      if (log.find(text) != std::string::npos) return true;
      fnd::RunLoop::main().runFor(fnd::Ms(10));
    }
    return false;
  }
  messenger_double::MessengerDouble service;
};

TEST_F(ReportToDouble, ALongOddDescriptionDecodesToItself) {
  open();
  std::string text = "Crash &=+#% when sending \xC3\xA9t\xC3\xA9 \xE2\x9C\x93 ";
  while (text.size() < 2000) text += "x&=+#%y ";
  // The start takes 35 bytes and 246 pieces of 8 bring it to 2003, so the cut removes three and
  // the text ends in "#". Only ASCII is cut, so no UTF-8 character is split.
  text.resize(2000);
  form->problemDetailsTextView()->setText(text);
  form->submitProblemReport();
  // The form is left right after sending, without waiting for the answer.
  EXPECT_NE(navigation->topViewController(), form);
  ASSERT_TRUE(waitForReports(1));
  const messenger_double::RecordedRequest report = service.requests().back();
  EXPECT_EQ(report.path, "/upload");
  // The form trims the description, so the expected text is trimmed as well. All the characters
  // with a meaning in a query must come back as typed and not split the value.
  EXPECT_EQ(report.queryValues("r"), std::vector<std::string>{text.substr(0, text.find_last_not_of(' ') + 1)});
  EXPECT_EQ(report.queryValues("bn"), std::vector<std::string>{"2.1 (40)"});
  EXPECT_EQ(report.queryValues("vid"), std::vector<std::string>{"507"});
  EXPECT_EQ(report.header("Cookie"), "K=k1; T=t1");
  EXPECT_EQ(report.header("Content-Type"), "text/plain");
  EXPECT_TRUE(sessionLogHas("problem report sent, status 200"));
}

TEST_F(ReportToDouble, ATooLongRequestLineIsRefusedAndLoggedWithoutTheReport) {
  open();
  // Every "%" becomes "%25": past the double's 8 KiB request line.
  form->problemDetailsTextView()->setText(std::string(2800, '%'));
  form->submitProblemReport();
  ASSERT_TRUE(sessionLogHas("problem report sent, status 414"));
  std::ifstream in(VLSettingsReportProblemViewController::sessionLogPath(), std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), {});
  // Neither the escaped description nor the cookie's value may appear in the log, which itself
  // goes out with the next report.
  EXPECT_EQ(log.find("%25%25"), std::string::npos);
  EXPECT_EQ(log.find("k1"), std::string::npos);
  // The double refuses the request line before it counts a request, so the test waits for the log
  // line and not for a report.
  EXPECT_EQ(service.requestCount(), 0u);
}

}  // namespace
}  // namespace settings
