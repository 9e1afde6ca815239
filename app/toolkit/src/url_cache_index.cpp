// The cache's readers and writers of outside text: the "Cache-Control"
// header and the property-list index.
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>

#include "toolkit/string_additions.h"
#include "toolkit/url_cache.h"

namespace toolkit {

namespace {

// Lifetimes beyond a century are held at a century.
constexpr int64_t kLongestLifetime = 100LL * 365 * 24 * 3600;

// Quotes pass unchanged because the text is placed between tags, not inside an attribute.
void appendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

// Writes whole seconds in UTC, dropping the fraction: 86400.9 becomes 1970-01-02T00:00:00Z.
std::string isoDate(double seconds) {
  const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

// Accepts just the 20-character form that isoDate writes, with no offsets or fractions.
std::optional<double> parseIsoDate(std::string_view text) {
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z')
    return std::nullopt;
  // Yields -1 when a character is not a digit; the range checks below then refuse the date, so no
  // separate error path is needed.
  auto number = [&](size_t at, size_t length) -> int {
    int value = 0;
    for (size_t i = at; i < at + length; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  std::tm tm{};
  const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
  const int hour = number(11, 2), minute = number(14, 2), second = number(17, 2);
  // Second 60 admits a leap second. The day is not checked against the month: timegm carries 30
  // February over into March.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60)
    return std::nullopt;
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC, the counterpart of gmtime_r in isoDate; mktime would shift the
  // dates by the local zone.
  return double(timegm(&tm));
}

// libxml2 hands back an allocated copy, so it is copied into the string before being freed here.
std::string plistText(xmlNode* node) {
  xmlChar* content = xmlNodeGetContent(node);
  std::string text = content ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

// A null node is simply not a match, so results of nextPlistElement can be passed in unchecked.
bool isPlistElement(xmlNode* node, const char* name) {
  return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0;
}

// Returns the node itself if it is already an element; to move on, callers must pass node->next.
xmlNode* nextPlistElement(xmlNode* node) {
  while (node && node->type != XML_ELEMENT_NODE) node = node->next;
  return node;
}

// [integer, string (UUID), date, date] and nothing else.
std::optional<URLCacheDiskEntry> readEntry(xmlNode* array) {
  if (!isPlistElement(array, "array")) return std::nullopt;
  std::vector<xmlNode*> items;
  for (xmlNode* child = nextPlistElement(array->children); child; child = nextPlistElement(child->next))
    items.push_back(child);
  if (items.size() != 4 || !isPlistElement(items[0], "integer") || !isPlistElement(items[1], "string") ||
      !isPlistElement(items[2], "date") || !isPlistElement(items[3], "date"))
    return std::nullopt;
  const std::string size = plistText(items[0]);
  // Nineteen digits stay below the 64-bit unsigned limit of about 1.8e19, so with the digit check
  // below std::stoull can't throw.
  if (size.empty() || size.size() > 19) return std::nullopt;
  for (char c : size)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  URLCacheDiskEntry entry;
  entry.size = std::stoull(size);
  entry.fileName = plistText(items[1]);
  // Just hex digits and dashes get through, so a name from the index can't hold a path separator
  // or lead out of a directory.
  if (!isCacheFileName(entry.fileName)) return std::nullopt;
  auto expiry = parseIsoDate(plistText(items[2]));
  auto access = parseIsoDate(plistText(items[3]));
  if (!expiry || !access) return std::nullopt;
  entry.expiry = *expiry;
  entry.lastAccess = *access;
  return entry;
}

}  // namespace

// Reads the directives from left to right and stops at no-cache: "max-age=60, no-cache" sets both
// fields, while in the reverse order maxAge is left alone. If max-age is repeated, the last one
// read wins. Names are matched in lower case.
CacheControl parseCacheControl(std::string_view header) {
  CacheControl control;
  while (true) {
    const size_t comma = header.find(',');
    const std::string_view part = stringByTrimmingBlanks(header.substr(0, comma));
    if (part.rfind("max-age=", 0) == 0) control.maxAge = leadingIntegerValue(part.substr(8), kLongestLifetime);
    if (part == "no-cache") {
      control.noCache = true;
      return control;
    }
    if (comma == std::string_view::npos) return control;
    header.remove_prefix(comma + 1);
  }
}

// Checks the 8-4-4-4-12 UUID layout, 36 characters with dashes at 8, 13, 18 and 23; hex digits of
// either case pass.
bool isCacheFileName(std::string_view name) {
  if (name.size() != 36) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? name[i] != '-' : !std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Only the key is escaped. The file name goes out as it is, so it must have the form
// isCacheFileName accepts, or readEntry will refuse the entry later.
std::string writeURLCacheIndex(const URLCacheIndex& index) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  for (const auto& [key, entry] : index) {
    out += "\t<key>";
    appendEscaped(out, key);
    out += "</key>\n\t<array>\n\t\t<integer>" + std::to_string(entry.size) + "</integer>\n\t\t<string>" +
           entry.fileName + "</string>\n\t\t<date>" + isoDate(entry.expiry) + "</date>\n\t\t<date>" +
           isoDate(entry.lastAccess) + "</date>\n\t</array>\n";
  }
  out += "</dict>\n</plist>\n";
  return out;
}

// Text that is empty, too long or not parseable gives an empty index; a bad entry inside a good
// document is skipped and the others are kept.
URLCacheIndex readURLCacheIndex(std::string_view text) {
  URLCacheIndex index;
  if (text.empty() || text.size() > URLCache::kMaxIndexBytes) return index;
  xmlDoc* doc = xmlReadMemory(text.data(), int(text.size()), nullptr, "UTF-8",
                              XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return index;
  xmlNode* root = xmlDocGetRootElement(doc);
  xmlNode* dict = isPlistElement(root, "plist") ? nextPlistElement(root->children) : nullptr;
  if (isPlistElement(dict, "dict")) {
    // Two keys may not share a body file (removing one would lose the other's).
    std::set<std::string> files;
    for (xmlNode* node = nextPlistElement(dict->children); node; node = nextPlistElement(node->next)) {
      if (!isPlistElement(node, "key")) continue;
      xmlNode* value = nextPlistElement(node->next);
      auto entry = readEntry(value);
      // The first entry to name a file keeps it and later ones are dropped. If a key is repeated
      // with another file, the later entry replaces the earlier.
      if (entry && files.insert(entry->fileName).second) index[plistText(node)] = std::move(*entry);
      // Steps over the array just read. When a key is followed directly by another key, node stays
      // put so that the second key gets its own turn.
      if (isPlistElement(value, "array")) node = value;
    }
  }
  // The index holds string copies, so nothing in it points into the freed tree.
  xmlFreeDoc(doc);
  return index;
}

}  // namespace toolkit
