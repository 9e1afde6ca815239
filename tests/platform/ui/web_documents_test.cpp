// What the web view shows of documents: a PDF's pages drawn (a broken one
// shows nothing), a text file's text, markup as text without its scripts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fnd/paths.h"
#include "support/ui_fixture.h"
#include "ui/web_view.h"
#include "web_documents.h"

namespace ui {
namespace {

// A one-page PDF, 200 x 100 points, a red square at (20, 20) from the top
// left, 40 points wide. The cross-reference table is left out: readers
// rebuild it.
constexpr const char* kRedSquarePdf =
    "%PDF-1.4\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >> endobj\n"
    "4 0 obj << /Length 27 >> stream\n"
    "1 0 0 rg 20 40 40 40 re f\n"
    "endstream endobj\n"
    "trailer << /Root 1 0 R >>\n"
    "%%EOF\n";

class WebDocuments : public testing::UiFixture {
 protected:
  // The temporary stream is closed at the end of its statement, so the bytes are on disk before
  // the path is returned. Writing a name again replaces the file's old content.
  std::string write(const std::string& name, const std::string& bytes) {
    const auto path = fnd::Paths::home() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
};

TEST_F(WebDocuments, APdfsPagesAreDrawnAtTheViewsWidth) {
  const Image pages = web_documents::pdfPages(write("square.pdf", kRedSquarePdf), 400);
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages.pixelWidth(), 400);
  EXPECT_EQ(pages.pixelHeight(), 200);
  // 400 pixels over 200 points draws at twice the size, so the square covers 40 to 120 both ways:
  // (80, 80) is its middle and (300, 150) is bare page. Green tells them apart, as red is full in
  // both.
  const Color inside = pages.pixel(80, 80), outside = pages.pixel(300, 150);
  EXPECT_GT(inside.r, 0.9);
  EXPECT_LT(inside.g, 0.1);
  EXPECT_GT(outside.g, 0.9) << "the page is white around the square";

  auto view = WebView::create({0, 0, 320, 400});
  window->addSubview(view);
  view->loadRequest("file://" + write("again.pdf", kRedSquarePdf));
  // A PDF gives no text, even before the loop has run; the load is only expected to be over once
  // it is idle.
  EXPECT_TRUE(view->shownText().empty());
  driver->runUntilIdle();
  EXPECT_FALSE(view->isLoading());
}

TEST_F(WebDocuments, BrokenOrEmptyPdfsShowNothing) {
  for (const std::string& bytes : {std::string(), std::string("%PDF-1.4\n garbage"), std::string(4096, '\xff')})
    EXPECT_FALSE(web_documents::pdfPages(write("broken.pdf", bytes), 320)) << bytes.size();
  EXPECT_FALSE(web_documents::pdfPages((fnd::Paths::home() / "missing.pdf").string(), 320));
  // The document is a good one here, so the zero width alone must give the empty image.
  EXPECT_FALSE(web_documents::pdfPages(write("zero.pdf", kRedSquarePdf), 0));
}

TEST_F(WebDocuments, TextFilesAndMarkupShowAsText) {
  auto view = WebView::create({0, 0, 320, 400});
  window->addSubview(view);
  view->loadRequest("file://" + write("notes.txt", "first line\nsecond <b>line</b>"));
  EXPECT_EQ(view->shownText(), "first line\nsecond <b>line</b>") << "a text file is shown as it is";

  // Entities are decoded after tags are dropped, or at least never read as tags: &lt;b&gt; stays
  // as <b>. An unclosed script or tag swallows the rest, and an unknown entity is kept as written.
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<pre>a &lt;b&gt; &amp; c</pre>", "a <b> & c"},
      {"<p>Hi</p><script>alert('x')</script><SCRIPT src=y></SCRIPT>!", "Hi!"},
      {"<style>p{color:red}</style>styled", "styled"},
      {"unclosed <script>never shown", "unclosed "},
      {"tag <never closed", "tag "},
      {"&unknown; &#39;q&#39;", "&unknown; 'q'"},
  };
  // One view takes every case, so each load must replace the text before it.
  for (const Case& c : cases) {
    view->loadHTMLString(c.html, "");
    EXPECT_EQ(view->shownText(), c.text) << c.html;
  }
  // Plain letters lose nothing as markup, so only the limit can shorten them.
  EXPECT_EQ(web_documents::markupText(std::string(web_documents::kMaxDocumentText + 10, 'x')).size(),
            web_documents::kMaxDocumentText);
}

}  // namespace
}  // namespace ui
