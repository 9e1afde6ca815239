// The client's JSON reader: nlohmann's SAX parser building fnd::Value directly.
#include "json_reader.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "messaging/config.h"

namespace messaging {

namespace {

using json = nlohmann::json;

// Builds values bottom-up: containers wait on a stack until they close.
class ValueBuilder : public nlohmann::json_sax<json> {
 public:
  // maxDepth is the number of containers that may be open at once: with 2, [[1]] is read and
  // [[[1]]] stops at the third bracket.
  explicit ValueBuilder(int maxDepth) : maxDepth_(maxDepth) {}

  bool null() override { return put(fnd::Value()); }
  bool boolean(bool b) override { return put(fnd::Value(b)); }
  bool number_integer(number_integer_t i) override { return put(fnd::Value(static_cast<long long>(i))); }
  bool number_unsigned(number_unsigned_t u) override { return put(fnd::Value(static_cast<unsigned long long>(u))); }
  bool number_float(number_float_t d, const string_t&) override { return put(fnd::Value(d)); }
  bool string(string_t& s) override { return put(fnd::Value(std::move(s))); }
  // JSON text has no binary values; the override is here because the SAX interface declares it
  // pure virtual.
  bool binary(binary_t&) override { return put(fnd::Value()); }

  bool start_object(std::size_t) override { return open(Frame{fnd::Dict{}, {}}); }
  // Keeps the key in the open map's frame until its value is complete. A nested container has its
  // own frame, so the key survives until that container closes.
  bool key(string_t& k) override {
    stack_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Frame{fnd::Array{}, {}}); }
  bool end_array() override { return close(); }

  // Returning false ends the parse; the text is kept so that readJson can add it to its error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    message_ = ex.what();
    return false;
  }

  bool tooDeep() const { return tooDeep_; }
  const std::string& message() const { return message_; }
  // Moves the root out, so it is good for one call, after a parse that succeeded.
  fnd::Value take() { return std::move(root_); }

 private:
  struct Frame {
    std::variant<fnd::Dict, fnd::Array> container;
    std::string key;
  };

  // Refuses a container beyond the limit. The false makes sax_parse stop and fail too, and
  // tooDeep_ lets readJson tell this from a syntax error.
  bool open(Frame frame) {
    if (static_cast<int>(stack_.size()) >= maxDepth_) {
      tooDeep_ = true;
      return false;
    }
    stack_.push_back(std::move(frame));
    return true;
  }

  // The frame is popped before put() runs, so the finished container lands in its parent, or
  // becomes the root when nothing is left. For {"a":[1]}, closing the list stores it under "a",
  // and closing the map then sets root_.
  bool close() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    if (auto* dict = std::get_if<fnd::Dict>(&frame.container)) return put(fnd::Value(std::move(*dict)));
    return put(fnd::Value(std::move(std::get<fnd::Array>(frame.container))));
  }

  // Takes scalars and closed containers alike. With no container open the value is the whole
  // document, which is how a top-level scalar such as 5 is accepted.
  bool put(fnd::Value v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Frame& top = stack_.back();
    if (auto* dict = std::get_if<fnd::Dict>(&top.container)) {
      dict->set(std::move(top.key), std::move(v));
    } else {
      std::get<fnd::Array>(top.container).push_back(std::move(v));
    }
    return true;
  }

  int maxDepth_;
  std::vector<Frame> stack_;
  fnd::Value root_;
  std::string message_;
  bool tooDeep_ = false;
};

fnd::ErrorPtr readerError(const std::string& text) {
  return fnd::Error::make(kJSONReaderErrorDomain, kJSONReaderErrorCode, text);
}

}  // namespace

JsonReadResult readJson(std::string_view text) {
  if (text.empty()) return {};
  auto settings = config();
  // Checked before parsing, so an oversized reply costs no tree building. A text of exactly
  // maxReplyBytes is still read.
  if (text.size() > settings->maxReplyBytes) {
    return {fnd::Value(), readerError("The data couldn't be read because it is too large.")};
  }
  ValueBuilder builder(settings->maxReplyDepth);
  bool ok = false;
  try {
    // The last two arguments are strict mode, which rejects text left after the first value, and
    // ignore_comments, which is off, so comments are errors. Syntax errors come back as false
    // through parse_error; the catch covers exceptions thrown while building.
    ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true, false);
  } catch (const std::exception& ex) {
    return {fnd::Value(), readerError(std::string("The data couldn't be read: ") + ex.what())};
  }
  if (!ok) {
    if (builder.tooDeep())
      return {fnd::Value(), readerError("The data couldn't be read because it is nested too deeply.")};
    return {fnd::Value(),
            readerError("The data couldn't be read because it isn't in the correct format. " + builder.message())};
  }
  return {builder.take(), nullptr};
}

void addResponseTypeKey(fnd::Value& reply) {
  fnd::Dict* map = reply.asDict();
  if (!map) return;
  fnd::Value* responses = map->find("responses");
  fnd::Array* items = responses ? responses->asArray() : nullptr;
  if (!items) return;
  for (fnd::Value& item : *items) {
    fnd::Dict* element = item.asDict();
    if (!element || element->empty()) continue;
    // Copied out before set() changes the map that owns the key. An element {"message":{}} becomes
    // {"message":{},"type":"message"}.
    std::string kind = element->begin()->first;
    element->set("type", std::move(kind));
  }
}

}  // namespace messaging
