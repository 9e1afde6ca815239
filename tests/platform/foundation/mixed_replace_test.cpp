// The parts of a multipart/x-mixed-replace reply: the boundary read from the
// content type, and the same parts whatever pieces the body arrives in.
#include "mixed_replace.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using fnd::detail::MixedReplaceSplitter;

// The type and parameter name match in any letter case and quotes are stripped, so BOUNDARY="a b"
// gives a b. A missing or empty boundary, another type, 201 characters or a carriage return inside
// the quotes gives nullopt.
TEST(MixedReplace, BoundaryComesFromTheContentType) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"multipart/x-mixed-replace; boundary=frame", "frame"},
      {"Multipart/X-Mixed-Replace;charset=x; BOUNDARY=\"a b\"", "a b"},
      {"multipart/x-mixed-replace", std::nullopt},
      {"multipart/x-mixed-replace; boundary=", std::nullopt},
      {"multipart/x-mixed-replace; boundary=\"\"", std::nullopt},
      {"multipart/form-data; boundary=frame", std::nullopt},
      {"text/plain", std::nullopt},
      {"multipart/x-mixed-replace; boundary=" + std::string(201, 'b'), std::nullopt},
      {"multipart/x-mixed-replace; boundary=\"a\rb\"", std::nullopt},
  };
  for (const auto& [type, boundary] : cases) EXPECT_EQ(MixedReplaceSplitter::boundaryOf(type), boundary) << type;
}

// What a splitter reported: per part, its Content-Type and its body.
struct Seen {
  std::vector<std::pair<std::string, std::string>> parts;
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this by argument type; PrintToString escapes control characters, so line ends
// show in a failure message.
void PrintTo(const Seen& seen, std::ostream* out) {
  for (const auto& [type, body] : seen.parts) *out << "[" << type << ": " << ::testing::PrintToString(body) << "] ";
}

// Each part event opens an entry with an empty body and data events append to the newest one, so
// the result does not depend on how many data calls deliver a body. A part without a Content-Type
// is shown as "-".
Seen split(const std::string& boundary, const std::vector<std::string_view>& pieces) {
  Seen seen;
  MixedReplaceSplitter::Events events;
  events.part = [&](const fnd::HttpHeaders& h) { seen.parts.emplace_back(h.get("Content-Type").value_or("-"), ""); };
  events.data = [&](std::string_view bytes) {
    // A failed ASSERT returns from this lambda only, which keeps back() from being called on an
    // empty vector.
    ASSERT_FALSE(seen.parts.empty()) << "data before a part";
    seen.parts.back().second.append(bytes);
  };
  MixedReplaceSplitter splitter(boundary, events);
  for (auto piece : pieces) splitter.feed(piece);
  splitter.finish();
  return seen;
}

TEST(MixedReplace, PartsAreTheSameWhateverPiecesTheBodyComesIn) {
  // "--fram body" begins like a delimiter and must come back as data of the first part. The second
  // delimiter has trailing blanks, and the last two parts have empty bodies because the next
  // delimiter's line break directly follows the blank line ending their headers.
  const std::string body =
      "preamble\r\n--frame\r\nContent-Type: text/plain\r\n\r\nfirst\r\n--fram body\r\n"
      "--frame  \r\nContent-Type: text/html\r\nX-Other: 1\r\n\r\n\r\n--frame\r\n\r\n\r\n--frame--\r\nepilogue";
  const Seen expected{{{"text/plain", "first\r\n--fram body"}, {"text/html", ""}, {"-", ""}}};
  EXPECT_EQ(split("frame", {body}), expected);
  // The cut takes in both ends, so an empty first or last piece is tried as well as a cut inside
  // each delimiter.
  for (size_t cut = 0; cut <= body.size(); ++cut) {
    std::string_view all(body);
    EXPECT_EQ(split("frame", {all.substr(0, cut), all.substr(cut)}), expected) << cut;
  }
  std::vector<std::string_view> bytes;
  // With single bytes no piece holds a whole delimiter, so a partial match has to survive many
  // feed calls.
  for (size_t i = 0; i < body.size(); ++i) bytes.push_back(std::string_view(body).substr(i, 1));
  EXPECT_EQ(split("frame", bytes), expected);
}

// In the unfinished part the trailing "\r\n--" could still have become a delimiter, so it can only
// be settled as data at finish(). A closing delimiter ends the reply even when another part
// follows it.
TEST(MixedReplace, OddBodies) {
  struct Case {
    const char* name;
    std::string body;
    Seen expected;
  } cases[] = {
      {"delimiter at the very start", "--b\r\n\r\none\r\n--b--", {{{"-", "one"}}}},
      {"no delimiter at all", "just text", {}},
      {"unfinished last part", "--b\r\n\r\ncut short\r\n--", {{{"-", "cut short\r\n--"}}}},
      {"closing delimiter first", "--b--\r\n--b\r\n\r\nlate", {}},
      {"header block too long", "--b\r\nX: " + std::string(20000, 'h') + "\r\n\r\nbody", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split("b", {c.body}), c.expected) << c.name;
}

}  // namespace
