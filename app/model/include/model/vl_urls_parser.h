// Finds web, FTP and mail addresses in a text and keeps the user's list of
// recently seen addresses. One shared instance, main thread only (a store
// asked for on another thread is posted to the main thread); the static
// finders keep no state and may run on any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fnd/object.h"
#include "fnd/value.h"
#include "model/vl_instant_message_interrogator.h"
#include "model/url.h"

namespace model {

// One address found in a text. Location and length count UTF-16 units, as the
// message views and the status message measure text.
struct VLURLInfoRange {
  size_t location = 0;  // start of the word
  size_t length = 0;    // the word's length
  Url url;              // the address the word stands for
};

// Where the recent-links list lives. The parser's own store is the signed-in
// user's preference "storedURLs" (kept across restarts, one list per user);
// tests put a recording store in its place. Used on the main thread only.
class VLURLStore {
 public:
  virtual ~VLURLStore() = default;
  // The stored list, most recent first; nullopt when nothing is stored.
  virtual std::optional<std::vector<std::string>> storedURLs() = 0;
  virtual void setStoredURLs(std::vector<std::string> urls) = 0;
};

// The per-user preference "storedURLs" of the shared preferences: a list of
// texts (entries that are not texts are skipped; any other value reads as
// nothing stored).
class VLPreferencesURLStore : public VLURLStore {
 public:
  std::optional<std::vector<std::string>> storedURLs() override;
  void setStoredURLs(std::vector<std::string> urls) override;
};

class VLURLsParser : public VLInstantMessageInterrogator, public fnd::Object {
 public:
  VLURLsParser();

  // The single instance, made on first call.
  static std::shared_ptr<VLURLsParser> sharedParser();

  // The address a word stands for, case-sensitively: a word containing "://" as
  // it is; "www." and "ftp." words with "http://" and "ftp://" put before them;
  // "mailto:" words as they are. Null for anything else, or when the word holds
  // characters that may not stand in a URL.
  static std::optional<Url> identifyURL(std::string_view word);

  // The addresses among the text's words (runs up to the next blank, tab or line
  // break), in text order. Stores nothing, so any thread may call it.
  static std::vector<VLURLInfoRange> rangesOfURLsInText(std::string_view text);

  // As rangesOfURLsInText, and stores each address found while
  // automaticallyStoresURLs is set. Main thread.
  std::vector<VLURLInfoRange> urlInfoRangesForText(std::string_view text);

  // While set, every address found is added to the recent links. Off at creation.
  bool automaticallyStoresURLs() const { return automaticallyStoresURLs_; }
  void setAutomaticallyStoresURLs(bool on) { automaticallyStoresURLs_ = on; }

  // The recent links, or, while none are stored, the configured default
  // addresses (each looked up in the "URLs" strings table).
  std::vector<std::string> storedURLStrings() const;
  // Puts the address at the front of the recent links (removing an equal entry,
  // keeping at most the configured count). Addresses through the redirect
  // service are not kept. The list is only ever read and written on the main
  // thread: called on another thread, the store is done there in a later turn
  // of the main loop (in call order).
  void storeURL(const Url& url);

  // The message entry points: the address ranges of the message's text (each
  // with VLIMAttributeSourceLocation and Length, VLURLParserRange and
  // VLIMAttributeURL) through both out-arguments, the same list.
  void interrogateReplaceRangesAndProvideActionsForRanges(const VLInstantMessage& message,
                                                          std::vector<fnd::Dict>* replaceRanges,
                                                          std::vector<fnd::Dict>* actions) override;
  // Opens the address that the range of the message's text stands for.
  void performActionForRequestedRangeOfMessage(size_t location, size_t length,
                                               const VLInstantMessage& message) override;
  // The text with every address word made a link "<a href="url">word</a>".
  std::string parseAsHTMLString(std::string_view text) const;

  // Replaces where the recent links live (null: back to the preference).
  // Main thread.
  void setStore(std::shared_ptr<VLURLStore> store);

 private:
  bool automaticallyStoresURLs_ = false;
  std::shared_ptr<VLURLStore> store_;
};

}  // namespace model
