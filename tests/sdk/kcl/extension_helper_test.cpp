// SIP extension-header sets: C lists in and out, parameters, conference id
// and phone-network calls.
#include <gtest/gtest.h>

#include <cstring>

#include "kcl/extension_helper.h"

namespace {

// Only points at the characters, without the closing NUL in the length, so the text must outlive
// the result. String literals do.
tag_pod_string pod(const char* s) { return {static_cast<uint32_t>(std::strlen(s)), s}; }

// An empty parameter name makes the value the whole header text, which lets a test write a header
// exactly as it would arrive.
korvi_extension_helper with(const char* header, const char* value) {
  korvi_extension_helper h;
  h.set_param(value, header, "");
  return h;
}

TEST(ExtensionHelper, ImportsEveryEntryAndExportsInNameOrder) {
  // Out of order, with one name twice and one null text, so that sorting, duplicates and empty
  // values are covered by one list.
  const tag_st_pair entries[] = {{pod("K-Zeta"), pod("z=1")},
                                 {pod("K-Conf-Info"), pod("conf-id=abc; role=1")},
                                 {pod("K-Zeta"), pod("z=2")},
                                 {pod("K-Empty"), {0, nullptr}}};
  tag_st_list in{4, sizeof(tag_st_pair), entries};
  korvi_extension_helper set(in);
  EXPECT_EQ(set.size(), 4u);
  EXPECT_EQ(set.get_conf_id(), "abc");

  tag_st_list out;
  set.export_list(out);
  ASSERT_EQ(out.count, 4u);
  EXPECT_EQ(out.element_size, sizeof(tag_st_pair));
  std::vector<std::pair<std::string, std::string>> got;
  for (uint32_t i = 0; i < out.count; ++i) {
    got.emplace_back(kcl::to_view(out.entries[i].name), kcl::to_view(out.entries[i].value));
  }
  // Sorted by name, and the two K-Zeta entries keep the order in which they came in.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"K-Conf-Info", "conf-id=abc; role=1"}, {"K-Empty", ""}, {"K-Zeta", "z=1"}, {"K-Zeta", "z=2"}}));
  EXPECT_EQ(out.entries[1].value.chars, nullptr);  // an empty text has no pointer

  korvi_extension_helper copy(set);
  tag_st_list again;
  copy.export_list(again);
  EXPECT_EQ(again.count, 4u);
  EXPECT_NE(again.entries, out.entries);  // the copy exports its own array
}

// A moved set keeps the headers and its exported list, which still points at
// live texts (the map nodes are handed over, not rebuilt).
TEST(ExtensionHelper, MoveKeepsTheExportedList) {
  // One text is too long to fit inside a string object and the other, "kind=phone", is short. A
  // short text may live inside the object itself, so its exported pointer survives only if the
  // object stays where it is.
  korvi_extension_helper set = with("K-Call-Id", "id=a-value-too-long-for-a-short-string");
  set.set_param("phone", "K-Device", "kind");
  tag_st_list out;
  set.export_list(out);
  korvi_extension_helper moved(std::move(set));
  korvi_extension_helper assigned;
  // The set is moved twice, once by construction and once by assignment, so both ways are covered
  // by the checks on the first export.
  assigned = std::move(moved);
  ASSERT_EQ(assigned.size(), 2u);
  ASSERT_EQ(out.count, 2u);
  EXPECT_EQ(kcl::to_view(out.entries[0].value), "id=a-value-too-long-for-a-short-string");
  EXPECT_EQ(kcl::to_view(out.entries[1].value), "kind=phone");
  std::string value;
  EXPECT_TRUE(assigned.get_param(value, "K-Device", "kind"));
  EXPECT_EQ(value, "phone");
}

TEST(ExtensionHelper, EmptySetExportsNothing) {
  korvi_extension_helper empty;
  // Starts with a count and a pointer that are plainly wrong, so the test fails if the export
  // leaves either of them untouched.
  tag_st_list out{7, 0, reinterpret_cast<const tag_st_pair*>(&out)};
  empty.export_list(out);
  EXPECT_EQ(out.count, 0u);
  EXPECT_EQ(out.entries, nullptr);
}

TEST(ExtensionHelper, GetParamReadsWholeParametersOnly) {
  // Mixes separators with and without a blank after them and puts "id" behind "conf-id", so a
  // plain text search would find the wrong place.
  auto set = with("K-Conf-Info", "conf-id=abc; id=7;n=12;m=3; x= spaced ");
  struct Row {
    const char* param;
    bool found;
    const char* value;
  };
  const Row rows[] = {
      {"", true, "conf-id=abc; id=7;n=12;m=3; x= spaced "},
      {"conf-id", true, "abc"},
      {"id", true, "7"},  // not the tail of "conf-id"
      {"n", true, "12"},
      {"m", true, "3"},
      {"x", true, " spaced "},  // blanks are not trimmed
      {"role", false, "unchanged"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.param);
    // Set anew for each row; a parameter that is not found must leave it alone.
    std::string value = "unchanged";
    EXPECT_EQ(set.get_param(value, "K-Conf-Info", r.param), r.found);
    EXPECT_EQ(value, r.value);
  }
  std::string value;
  EXPECT_FALSE(set.get_param(value, "k-conf-info", ""));  // names are case-sensitive
  int n = 0;
  EXPECT_TRUE(set.get_int_param("K-Conf-Info", "n", n));
  EXPECT_EQ(n, 12);
  EXPECT_FALSE(set.get_int_param("K-Conf-Info", "q", n));
}

TEST(ExtensionHelper, SetParamAppendsOrAddsHeaders) {
  auto set = with("K-Conf-Info", "conf-id=abc");
  EXPECT_TRUE(set.set_param(5, "K-Conf-Info", "x"));
  std::string value;
  set.get_param(value, "K-Conf-Info", "");
  EXPECT_EQ(value, "conf-id=abc; x=5");
  // Without a parameter name the value is not joined to the existing header but becomes a second
  // one of the same name, so the size goes from 1 to 2.
  EXPECT_TRUE(set.set_param(std::string("bare"), "K-Conf-Info", ""));
  EXPECT_EQ(set.size(), 2u);
  EXPECT_TRUE(set.set_param("v", "K-New", "p"));
  set.get_param(value, "K-New", "");
  EXPECT_EQ(value, "p=v");
  // A header without a name is refused, and the size stays at 3.
  EXPECT_FALSE(set.set_param("v", "", "p"));
  EXPECT_EQ(set.size(), 3u);

  korvi_extension_helper other;
  other.append(set).append(with("K-Conf-Info", "later"));
  // Three headers from the set and one more. Another K-Conf-Info is kept beside those already
  // there and replaces none.
  EXPECT_EQ(other.size(), 4u);
}

TEST(ExtensionHelper, IsPstn) {
  struct Row {
    const char* value;
    bool pstn;
  };
  // The first two rows and the last show the rules: case does not matter, an explicit pstn=no wins
  // over pstn-handling=yes, and no value means no. "yess" shows that the whole word must match.
  const Row rows[] = {{"pstn=YES", true},           {"pstn=no; pstn-handling=yes", false},
                      {"pstn-handling=yes", true},  {"pstn-handling=Yes; other=1", true},
                      {"pstn=yess", false},         {"", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.value);
    EXPECT_EQ(with("K-PSTN-Info", r.value).is_pstn(), r.pstn);
  }
  EXPECT_FALSE(korvi_extension_helper().is_pstn());
  EXPECT_EQ(korvi_extension_helper().get_conf_id(), "");
}

}  // namespace
