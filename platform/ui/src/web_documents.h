// What the web view shows of a document: the pages of a PDF drawn one under
// another, a text file's text, and a page's text without its markup. Every
// reader is bounded: at most kMaxPdfPages pages, kMaxPdfHeight points of
// drawing and kMaxDocumentText bytes of text.
#pragma once

#include <string>
#include <string_view>

#include "ui/image.h"

namespace ui::web_documents {

inline constexpr int kMaxPdfPages = 20;
inline constexpr double kMaxPdfHeight = 20000;
inline constexpr size_t kMaxDocumentText = 256 * 1024;

// The PDF's pages scaled to `width` points, white on a grey ground with a gap
// between them; null when the file is no readable PDF.
Image pdfPages(const std::string& path, double width);
// Up to kMaxDocumentText bytes of the file; empty when it cannot be read.
std::string fileText(const std::string& path);
// The page's text: tags, scripts and styles dropped, the common entities
// decoded, at most kMaxDocumentText bytes.
std::string markupText(std::string_view html);

}  // namespace ui::web_documents
