/*
 * Implements attributed text as UTF-16 units plus a list of runs, each holding a length and the
 * attributes for that stretch. Run lengths add up to the text length and runs store no start
 * position, so lookups walk the list from the front. Text edits change the units first and then
 * rebuild the runs through replaceRuns, which ends by merging equal neighbours; that merged form
 * is what lets equality compare run by run. Indexes and ranges count UTF-16 units, not UTF-8
 * bytes.
 */
#include "toolkit/attributed_string.h"

#include <algorithm>
#include <cstdio>

#include "fnd/text.h"

namespace toolkit {

using fnd::toUtf16;
using fnd::toUtf8;

// ---- AttributedString --------------------------------------------------------

AttributedString::AttributedString(std::string_view utf8, TextAttributes attributes) : text_(toUtf16(utf8)) {
  // Empty text gets no run, so attributes passed along with it are dropped.
  if (!text_.empty()) runs_.push_back({text_.size(), std::move(attributes)});
}

AttributedString AttributedString::withAttachment(std::shared_ptr<AttributedStringAttachment> attachment) {
  // The attachment hangs on a single space, so it occupies one unit that can be indexed, copied or
  // replaced like other text.
  return AttributedString(" ", {{kAttributedStringAttachmentAttribute, fnd::Value(std::move(attachment))}});
}

std::string AttributedString::string() const { return toUtf8(text_); }

// With runs of 3 and 2, index 3 gives run 1 starting at 3. Index 5 is past the end and gives
// runs_.size(), which callers must check before indexing runs_.
size_t AttributedString::runAt(size_t index, size_t* runStart) const {
  size_t start = 0;
  for (size_t i = 0; i < runs_.size(); ++i) {
    if (index < start + runs_[i].length) {
      *runStart = start;
      return i;
    }
    start += runs_[i].length;
  }
  *runStart = start;
  return runs_.size();
}

void AttributedString::normalise() {
  std::vector<Run> merged;
  for (auto& run : runs_) {
    // Empty runs are skipped before the comparison, so they cannot keep two equal neighbours
    // apart.
    if (run.length == 0) continue;
    if (!merged.empty() && merged.back().attributes == run.attributes)
      merged.back().length += run.length;
    else
      merged.push_back(std::move(run));
  }
  runs_ = std::move(merged);
}

TextAttributes AttributedString::attributesAtIndex(size_t index, TextRange* effective) const {
  size_t start = 0;
  size_t i = runAt(index, &start);
  if (i == runs_.size()) {
    if (effective) *effective = {};
    return {};
  }
  if (effective) *effective = {start, runs_[i].length};
  return runs_[i].attributes;
}

TextAttributes AttributedString::attributesAtIndex(size_t index, TextRange* longest, TextRange within) const {
  // Runs are merged whenever they are equal, so the effective run is the
  // longest one; it is clipped to the range asked about.
  TextRange effective;
  TextAttributes attributes = attributesAtIndex(index, &effective);
  if (longest) {
    // A run covering 2 to 8, asked about within 4 to 14, reports location 4 and length 4. Without
    // overlap the range is empty, though the attributes are still returned.
    size_t from = std::max(effective.location, within.location);
    size_t to = std::min(effective.end(), within.end());
    *longest = to > from ? TextRange{from, to - from} : TextRange{};
  }
  return attributes;
}

std::optional<fnd::Value> AttributedString::attribute(const std::string& name, size_t index,
                                                      TextRange* effective) const {
  return attribute(name, index, effective, {0, length()});
}

std::optional<fnd::Value> AttributedString::attribute(const std::string& name, size_t index, TextRange* longest,
                                                      TextRange within) const {
  // The lookups below index runs_ without a check of their own, so an index past the end has to
  // stop here.
  if (index >= length()) {
    if (longest) *longest = {};
    return std::nullopt;
  }
  // The range over which this one attribute keeps its value (or its absence).
  auto valueAt = [&](size_t i) -> std::optional<fnd::Value> {
    size_t start = 0;
    const auto& attrs = runs_[runAt(i, &start)].attributes;
    auto found = attrs.find(name);
    if (found == attrs.end()) return std::nullopt;
    return found->second;
  };
  std::optional<fnd::Value> value = valueAt(index);
  if (longest) {
    size_t runStart = 0;
    size_t i = runAt(index, &runStart);
    size_t from = runStart, to = runStart + runs_[i].length;
    size_t start = runStart;
    // The start moves to the beginning of run k before its value is tested, and from follows only
    // on a match. Two absent values compare equal, so a stretch lacking the attribute grows the
    // same way.
    for (size_t k = i; k-- > 0;) {
      start -= runs_[k].length;
      if (valueAt(start) != value) break;
      from = start;
    }
    // Here to is both the end so far and the first index of run k. With runs of 3, 2 and 4 whose
    // first two share the value, index 4 yields location 0 and length 5.
    for (size_t k = i + 1; k < runs_.size() && valueAt(to) == value; ++k) to += runs_[k].length;
    from = std::max(from, within.location);
    to = std::min(to, within.end());
    *longest = to > from ? TextRange{from, to - from} : TextRange{};
  }
  return value;
}

std::optional<AttributedString> AttributedString::attributedSubstringFromRange(TextRange range) const {
  // Subtracting instead of adding location and length avoids wrap-around on huge values. An empty
  // range at the very end is accepted.
  if (range.location > length() || range.length > length() - range.location) return std::nullopt;
  AttributedString out;
  out.text_ = text_.substr(range.location, range.length);
  size_t start = 0;
  for (const auto& run : runs_) {
    // Each run is cut to its overlap with the range: runs of 3 and 4 with location 2, length 3
    // give runs of 1 and 2.
    size_t from = std::max(start, range.location);
    size_t to = std::min(start + run.length, range.end());
    if (to > from) out.runs_.push_back({to - from, run.attributes});
    start += run.length;
  }
  out.normalise();
  return out;
}

bool AttributedString::isEqualToAttributedString(const AttributedString& other) const {
  if (text_ != other.text_ || runs_.size() != other.runs_.size()) return false;
  for (size_t i = 0; i < runs_.size(); ++i)
    if (runs_[i].length != other.runs_[i].length || runs_[i].attributes != other.runs_[i].attributes) return false;
  return true;
}

AttributedString AttributedString::copy() const { return *this; }

AttributedStringMutable AttributedString::mutableCopy() const { return AttributedStringMutable(*this); }

std::string AttributedString::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  const char* kind =
      dynamic_cast<const AttributedStringMutable*>(this) ? "AttributedStringMutable" : "AttributedString";
  return std::string("<") + kind + ": " + address + " \"" + string() + "\">";
}

// ---- AttributedStringMutable --------------------------------------------------------

void AttributedStringMutable::replaceRuns(TextRange range, const std::vector<Run>& inserted) {
  std::vector<Run> out;
  size_t start = 0;
  bool placed = false;
  // The inserted runs must go in exactly once, although several old runs may overlap the replaced
  // range.
  auto place = [&] {
    if (placed) return;
    out.insert(out.end(), inserted.begin(), inserted.end());
    placed = true;
  };
  for (const auto& run : runs_) {
    size_t end = start + run.length;
    if (end <= range.location) {
      out.push_back(run);
    } else {
      // A run can be split into a head and a tail around the insertion. One run of 10 with
      // location 3, length 4 replaced by 2 units becomes 3, 2 and 3 before merging.
      if (start < range.location) out.push_back({range.location - start, run.attributes});
      if (end > range.location || run.length == 0) place();
      if (end > range.end()) out.push_back({end - std::max(start, range.end()), run.attributes});
    }
    start = end;
  }
  // When appending, or when there are no runs, the loop never reaches the insertion point, so the
  // runs are placed here.
  place();
  runs_ = std::move(out);
  normalise();
}

bool AttributedStringMutable::replaceCharactersInRange(TextRange range, std::string_view utf8) {
  if (!inText(range)) return false;
  std::u16string added = toUtf16(utf8);
  TextAttributes attributes;
  if (!runs_.empty()) {
    // Replaced text keeps the attributes of the first unit it replaces. A pure insertion takes
    // those of the unit before it, or of the first unit when inserting at 0. They are read before
    // the text changes, while text and runs still agree.
    size_t from = range.length > 0 || range.location == 0 ? range.location : range.location - 1;
    attributes = attributesAtIndex(std::min(from, length() - 1));
  }
  text_.replace(range.location, range.length, added);
  std::vector<Run> inserted;
  if (!added.empty()) inserted.push_back({added.size(), std::move(attributes)});
  replaceRuns(range, inserted);
  return true;
}

bool AttributedStringMutable::setAttributes(const TextAttributes& attributes, TextRange range) {
  if (!inText(range)) return false;
  // The given set replaces all attributes in the range; it is not merged with those already there.
  if (range.length > 0) replaceRuns(range, {{range.length, attributes}});
  return true;
}

bool AttributedStringMutable::replaceCharactersInRange(TextRange range, const AttributedString& replacement) {
  if (!inText(range)) return false;
  // Copy first: the replacement may be this very string.
  AttributedStringMutable source(replacement);
  text_.replace(range.location, range.length, source.text_);
  replaceRuns(range, source.runs_);
  return true;
}

bool AttributedStringMutable::insertAttributedString(const AttributedString& inserted, size_t index) {
  return replaceCharactersInRange(TextRange{index, 0}, inserted);
}

void AttributedStringMutable::appendAttributedString(const AttributedString& appended) {
  replaceCharactersInRange(TextRange{length(), 0}, appended);
}

void AttributedStringMutable::setAttributedString(const AttributedString& replacement) {
  replaceCharactersInRange(TextRange{0, length()}, replacement);
}

}  // namespace toolkit
