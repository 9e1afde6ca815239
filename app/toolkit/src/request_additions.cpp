/*
 * Prepares HTTP requests and describes their results: it encodes form fields as a POST body, sets
 * the headers that identify the client, finds a response's charset and formats trace lines. Header
 * changes go through setHeader, so setting a field again replaces it rather than adding a second
 * one. The user agent text is built on first use and then shared by later requests.
 */
#include "toolkit/request_additions.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>

#include "fnd/bundle.h"
#include "toolkit/string_additions.h"
#include "ui/device.h"

namespace toolkit {

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The casts are needed because tolower is undefined for a negative char other than EOF.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Removes each field whose name matches in any letter case, then appends the new one at the end:
// an existing "content-type" gives way to "Content-Type".
void setHeader(fnd::HttpRequest& request, std::string_view name, std::string value) {
  auto& headers = request.headers;
  headers.erase(std::remove_if(headers.begin(), headers.end(), [&](const auto& h) { return sameName(h.first, name); }),
                headers.end());
  headers.emplace_back(std::string(name), std::move(value));
}

std::string quotedFilename(const std::filesystem::path& path) {
  // A quote or a line break would end the header field early.
  std::string out;
  for (char c : path.filename().string()) {
    // These characters become a percent sign and two hex digits, high half first: a quote, 0x22,
    // turns into %22 and a backslash, 0x5C, into %5C. A percent sign already in the name is left
    // as it is.
    if (c == '"' || c == '\r' || c == '\n' || c == '\\')
      out += "%" + std::string(1, "0123456789ABCDEF"[(c >> 4) & 15]) + "0123456789ABCDEF"[c & 15];
    else
      out += c;
  }
  return out;
}

void appendPart(std::string& body, const std::string& name, const std::string& data, const std::string* filename) {
  // The leading line break belongs to the delimiter and ends the previous part's data, which is
  // why appendPart adds nothing after the data and the closing delimiter starts the same way.
  body += "\r\n--" + std::string(kMultipartBoundary) + "\r\n";
  body += "Content-Disposition: form-data; name=\"" + name + "\"";
  // The disposition line is still open here so that a filename can join it; each branch must write
  // its own line end.
  if (filename) {
    body += "; filename=\"" + *filename + "\"\r\n";
    body += "Content-Type: application/octet-stream\r\n";
  } else {
    body += "\r\nContent-Type: text/plain; charset=\"utf-8\"\r\n";
  }
  body += "Content-Length: " + std::to_string(data.size()) + "\r\n\r\n";
  body += data;
}

}  // namespace

// Returns null on success. Only the multipart form reads files and can return an error; the
// urlencoded form sends a file's path as plain text.
fnd::ErrorPtr setHTTPPOSTDictionary(fnd::HttpRequest& request, const PostFields& fields, bool asMIME) {
  std::string body;
  std::string contentType;
  if (asMIME) {
    contentType = "multipart/form-data; boundary=" + std::string(kMultipartBoundary);
    for (const auto& [fieldName, value] : fields) {
      std::string name = stringByEncodingIllegalURLCharacters(fieldName);
      if (const auto* file = std::get_if<PostFile>(&value)) {
        std::ifstream in(file->path, std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An empty file is no error and gives a part with Content-Length 0; only a failed open or
        // a read error ends the call.
        if (!in.is_open() || in.bad())
          return fnd::Error::make("VFErrorDomain", -1, "The file " + file->path.string() + " could not be read.");
        std::string filename = quotedFilename(file->path);
        appendPart(body, name, data, &filename);
      } else if (const auto* many = std::get_if<std::vector<std::string>>(&value)) {
        for (const auto& text : *many) appendPart(body, name, text, nullptr);
      } else {
        appendPart(body, name, std::get<std::string>(value), nullptr);
      }
    }
    body += "\r\n--" + std::string(kMultipartBoundary) + "--\r\n";
  } else {
    contentType = "application/x-www-form-urlencoded; charset=\"utf-8\"";
    auto pair = [&](const std::string& fieldName, const std::string& text) {
      body += stringByFormEncoding(fieldName) + "=" + stringByFormEncoding(text) + "&";
    };
    for (const auto& [fieldName, value] : fields) {
      if (const auto* many = std::get_if<std::vector<std::string>>(&value)) {
        for (const auto& text : *many) pair(fieldName, text);
      } else if (const auto* file = std::get_if<PostFile>(&value)) {
        pair(fieldName, file->path.string());
      } else {
        pair(fieldName, std::get<std::string>(value));
      }
    }
    // Each pair ends in "&", so the last one is cut off: a=1 with b holding 2 and 3 goes from
    // "a=1&b=2&b=3&" to "a=1&b=2&b=3". The check matters because pop_back on an empty string is
    // undefined.
    if (!body.empty()) body.pop_back();
  }
  // The request is first changed here, so an error returned above leaves it as it was.
  request.method = "POST";
  setHeader(request, "Content-Type", contentType);
  request.body = std::move(body);
  return nullptr;
}

// A key that is missing or not a string counts as empty but the dot stays: "1.2" and "34" give
// "1.2.34", and two missing keys give ".".
std::string userAgentVersionString() {
  auto text = [](const char* key) {
    fnd::Value info = fnd::Bundle::info(key);
    const std::string* value = info.asString();
    return value ? *value : std::string();
  };
  return text("CFBundleShortVersionString") + "." + text("CFBundleVersion");
}

const std::string& userAgentString() {
  static const std::string agent = [] {
    const auto& profile = ui::Device::current().profile();
    int deviceCode = profile.model == "iPod" ? 6727 : 6693;
    return "Messenger/1.0 (iPhone Zevavorad; " + userAgentVersionString() + ") (" + std::to_string(deviceCode) +
           "; Apple; " + profile.model + "; " + profile.systemName + "/" + profile.systemVersion + ")";
  }();
  return agent;
}

void setCommonHeaders(fnd::HttpRequest& request) {
  setHeader(request, "User-Agent", userAgentString());
  setHeader(request, "X-Client-Info", "vendor=\"Korvi!\"; model=\"iPhone Renderer\"");
  setHeader(request, "X-Application-Id", "iPhone-Zevavorad");
}

std::string textEncoding(const fnd::HttpResponse& response) {
  auto type = response.headers.get("Content-Type");
  if (!type) return "UTF-8";
  std::string lower(*type);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  size_t at = lower.find("charset=");
  if (at == std::string::npos) return "UTF-8";
  // The position found in the lowercased copy fits the original, since lowercasing went byte by
  // byte; 8 is the length of "charset=". For a value ending in Charset="utf8"; x=1 the name is cut
  // at the semicolon, loses its quotes, becomes UTF8 and is returned as UTF-8.
  std::string name = type->substr(at + 8);
  name = name.substr(0, name.find(';'));
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '"' || c == ' ' || c == '\''; }),
             name.end());
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
  if (name.empty() || name == "UTF8") return "UTF-8";
  return name;
}

// An error's description comes before the status, as in "description, 404 : address"; without an
// error the line starts at the status.
std::string statusTraceLine(long status, std::string_view url, const fnd::ErrorPtr& error) {
  std::string line = error ? error->description() + ", " : std::string();
  return line + std::to_string(status) + " : " + std::string(url) + "\n";
}

std::string redirectTraceLine(long status, std::string_view newURL) {
  return std::to_string(status) + " : " + std::string(newURL) + "\n";
}

std::string loaderTraceLine(const fnd::HttpRequest& request) { return request.url + request.body; }

}  // namespace toolkit
