// Values: kinds, Foundation-style coercions, equality, ordered dictionaries,
// descriptions and JSON round trips.
#include "fnd/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace fnd {
namespace {

// Checks Value and Dict from construction through conversion and comparison to JSON and back. The
// asX readers are strict and give nothing for another kind, while the toX readers convert and use
// the caller's fallback when they cannot. Dict tests watch the order of keys as closely as the
// contents. The JSON tests go through fromJson and toJson and ask for the kind as well as the
// value, since 1, 1.0 and true are easily confused. No state is shared between tests.
TEST(Value, KindsStayDistinct) {
  EXPECT_TRUE(Value().isNull());
  EXPECT_TRUE(Value(nullptr).isNull());
  EXPECT_TRUE(Value(static_cast<const char*>(nullptr)).isNull());
  EXPECT_TRUE(Value(true).isBool());
  EXPECT_FALSE(Value(true).isNumber());
  EXPECT_TRUE(Value(1).isInteger());
  EXPECT_FALSE(Value(1).isBool());
  EXPECT_TRUE(Value(1.5).isReal());
  EXPECT_TRUE(Value("x").isString());
  EXPECT_TRUE(Value(Data{1, 2}).isData());
  EXPECT_TRUE(Value(Date{5}).isDate());
  EXPECT_TRUE(Value(Array{1, 2}).isArray());
  EXPECT_TRUE(Value(Dict{{"a", 1}}).isDict());
  EXPECT_FALSE(Value(true).asInteger().has_value());
  EXPECT_FALSE(Value(1).asBool().has_value());
  EXPECT_EQ(Value(3).asReal(), 3.0);
  EXPECT_NE(Value(true), Value(1));
}

TEST(Value, UnsignedBeyondInt64BecomesReal) {
  uint64_t big = std::numeric_limits<uint64_t>::max();
  // 18446744073709551615 does not fit a signed 64-bit integer, so it is kept as the nearest double
  // instead of wrapping to -1.
  Value v(static_cast<unsigned long long>(big));
  EXPECT_TRUE(v.isReal());
  EXPECT_DOUBLE_EQ(v.toReal(), static_cast<double>(big));
  // The largest signed value still fits, so the switch to real starts one above it.
  Value fits(static_cast<unsigned long long>(std::numeric_limits<int64_t>::max()));
  EXPECT_TRUE(fits.isInteger());
  EXPECT_EQ(*fits.asInteger(), std::numeric_limits<int64_t>::max());
}

TEST(Value, MovedFromIsNull) {
  Value a("text");
  // A moved-from std::string only promises some valid content, so Value has to reset itself to
  // null as part of the move.
  Value b(std::move(a));
  EXPECT_TRUE(a.isNull());  // NOLINT: moved-from state is specified
  EXPECT_EQ(*b.asString(), "text");
}

// One row per input, with the result of each toX call. Booleans are asked twice with opposite
// fallbacks: equal columns mean the value decided, different columns mean the fallback did. The
// other fallbacks, -7 and fb, are results no input gives by itself.
struct CoercionCase {
  const char* name;
  Value value;
  bool asBool;         // toBool(false)
  bool asBoolTrueFb;   // toBool(true): shows where the fallback applies
  int64_t asInteger;   // toInteger(-7)
  double asReal;       // toReal(-7)
  std::string asText;  // toString("fb")
};

TEST(Value, Coercions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Text is read from the front as far as it makes sense. For 1e3 the integer read stops at the e
  // and gives 1, while the real read gives 1000; 0x1A stops at the x and gives 0. Words such as
  // YES or no decide a boolean but are not numbers, so the numeric reads fall back. Out-of-range
  // integers stop at the limits, and a NaN has no integer at all, so it falls back too.
  const CoercionCase cases[] = {
      {"null", Value(), false, true, -7, -7, "fb"},
      {"true", Value(true), true, true, 1, 1, "1"},
      {"false", Value(false), false, false, 0, 0, "0"},
      {"zero", Value(0), false, false, 0, 0, "0"},
      {"negative", Value(-42), true, true, -42, -42, "-42"},
      {"real", Value(2.75), true, true, 2, 2.75, "2.75"},
      {"negative real truncates", Value(-2.75), true, true, -2, -2.75, "-2.75"},
      {"tenth prints short", Value(0.1), true, true, 0, 0.1, "0.1"},
      {"whole real", Value(3.0), true, true, 3, 3, "3"},
      {"huge real saturates", Value(1e300), true, true, kMax, 1e300, "1e+300"},
      {"tiny real saturates", Value(-1e300), true, true, kMin, -1e300, "-1e+300"},
      {"nan", Value(nan), true, true, -7, nan, "nan"},
      {"int string", Value("42"), true, true, 42, 42, "42"},
      {"padded signed", Value("  -17 apples"), true, true, -17, -17, "  -17 apples"},
      {"plus sign", Value("+5"), true, true, 5, 5, "+5"},
      {"real string", Value("3.9"), true, true, 3, 3.9, "3.9"},
      {"leading point", Value(".5"), false, true, 0, 0.5, ".5"},
      {"exponent", Value("1e3"), true, true, 1, 1000, "1e3"},
      {"zero string", Value("0"), false, false, 0, 0, "0"},
      {"zeros then digit", Value("007"), true, true, 7, 7, "007"},
      {"YES", Value("YES"), true, true, -7, -7, "YES"},
      {"true word", Value("true"), true, true, -7, -7, "true"},
      {"no word", Value("no"), false, false, -7, -7, "no"},
      {"FALSE word", Value("FALSE"), false, false, -7, -7, "FALSE"},
      {"word", Value("apple"), false, true, -7, -7, "apple"},
      {"empty", Value(""), false, true, -7, -7, ""},
      {"inf is not a number", Value("inf"), false, true, -7, -7, "inf"},
      {"hex is not read", Value("0x1A"), false, false, 0, 0, "0x1A"},
      {"int overflow saturates", Value("99999999999999999999"), true, true, kMax, 1e20,
       "99999999999999999999"},
      {"int underflow saturates", Value("-99999999999999999999"), true, true, kMin, -1e20,
       "-99999999999999999999"},
      {"min exact", Value("-9223372036854775808"), true, true, kMin, -9.2233720368547758e18,
       "-9223372036854775808"},
      {"real overflow", Value("1e999"), true, true, 1, HUGE_VAL, "1e999"},
      {"array", Value(Array{1}), false, true, -7, -7, "fb"},
      {"date", Value(Date{10}), false, true, -7, -7, "fb"},
      {"data", Value(Data{1}), false, true, -7, -7, "fb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.toBool(false), c.asBool);
    EXPECT_EQ(c.value.toBool(true), c.asBoolTrueFb);
    EXPECT_EQ(c.value.toInteger(-7), c.asInteger);
    double r = c.value.toReal(-7);
    // NaN compares unequal even to itself, so that row needs a test of its own.
    if (std::isnan(c.asReal)) EXPECT_TRUE(std::isnan(r));
    else EXPECT_DOUBLE_EQ(r, c.asReal);
    EXPECT_EQ(c.value.toString("fb"), c.asText);
  }
}

TEST(Value, EqualityAcrossKinds) {
  // Integers and reals compare by value, booleans equal only booleans. The largest int64 is the
  // delicate row: converted to double it rounds up to 9223372036854775808 and would match the real
  // beside it, so the comparison must not go through double alone. Dictionaries ignore order,
  // arrays do not.
  struct Case {
    Value a, b;
    bool equal;
  } cases[] = {
      {Value(), Value(), true},
      {Value(1), Value(1.0), true},
      {Value(1.0), Value(1), true},
      {Value(1), Value(1.5), false},
      {Value(true), Value(1), false},
      {Value(true), Value(1.0), false},
      {Value("1"), Value(1), false},
      {Value(Date{1}), Value(1.0), false},
      {Value(std::numeric_limits<int64_t>::max()), Value(9.2233720368547758e18), false},
      {Value(Dict{{"a", 1}, {"b", 2}}), Value(Dict{{"b", 2}, {"a", 1}}), true},
      {Value(Dict{{"a", 1}}), Value(Dict{{"a", true}}), false},
      {Value(Array{1, 2}), Value(Array{2, 1}), false},
      {Value(Data{1, 2}), Value(Data{1, 2}), true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].a == cases[i].b, cases[i].equal);
  }
}

TEST(Value, ObjectsCompareWithIsEqual) {
  struct Named : Object {
    explicit Named(std::string n) : name(std::move(n)) {}
    // The cast gives null for an object of another class, which then counts as unequal.
    bool isEqual(const Object& o) const override {
      auto* n = dynamic_cast<const Named*>(&o);
      return n && n->name == name;
    }
    std::string name;
  };
  auto a = std::make_shared<Named>("x");
  Value va(a);
  EXPECT_TRUE(va.isObject());
  // Two separate objects with the same name are equal, so the comparison goes through isEqual and
  // not through the pointers.
  EXPECT_EQ(va, Value(std::make_shared<Named>("x")));
  EXPECT_NE(va, Value(std::make_shared<Named>("y")));
  EXPECT_EQ(va.asObjectOf<Named>(), a);
  // An empty pointer turns into a null Value, so isObject never has to stand for an object that is
  // not there.
  EXPECT_TRUE(Value(ObjectPtr()).isNull());
}

TEST(Dict, KeepsInsertionOrderAndPlaceOnReplace) {
  Dict d{{"z", 1}, {"a", 2}, {"m", 3}};
  // Replacing a keeps it in second place even though the new value has another kind; the new key b
  // goes to the end.
  d.set("a", "two");
  d.set("b", 4);
  EXPECT_EQ(d.keys(), (std::vector<std::string>{"z", "a", "m", "b"}));
  EXPECT_EQ(*d.get("a").asString(), "two");
  // The result tells whether the key was there, so the second removal of m gives false and changes
  // nothing.
  EXPECT_TRUE(d.remove("m"));
  EXPECT_FALSE(d.remove("m"));
  EXPECT_TRUE(d.get("m").isNull());
  EXPECT_EQ(d.size(), 3u);
}

// Large dictionaries find their keys through an index; a plain list of pairs
// searched in order is the model it must agree with after every step.
TEST(Dict, LargeDictionaryAgreesWithAnOrderedModel) {
  std::vector<std::pair<std::string, int>> model;
  Dict d;
  // The model holds each key once, because pairs are appended only after this search fails; the
  // first match is therefore the only one.
  auto modelFind = [&](const std::string& key) {
    return std::find_if(model.begin(), model.end(), [&](const auto& e) { return e.first == key; });
  };
  // Walks the dictionary for order, then looks up each key for the index. A failed ASSERT leaves
  // only this lambda, and the test goes on to its next step.
  auto check = [&](const char* step) {
    SCOPED_TRACE(step);
    // Must come first: the loop below indexes the model by the dictionary's position and relies on
    // equal sizes.
    ASSERT_EQ(d.size(), model.size());
    size_t i = 0;
    for (const auto& [key, value] : d) {
      ASSERT_EQ(key, model[i].first);
      ASSERT_EQ(value.toInteger(), model[i].second);
      ++i;
    }
    for (const auto& [key, value] : model) {
      const Value* found = d.find(key);
      ASSERT_TRUE(found) << key;
      ASSERT_EQ(found->toInteger(), value);
    }
    EXPECT_FALSE(d.contains("absent"));
  };
  // A fixed seed and wrapping unsigned arithmetic give the same steps on every run, so a failure
  // can be repeated.
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  // 3000 rounds over 700 possible keys make repeats common, so sets hit both new and existing
  // keys. One round in four removes.
  for (int round = 0; round < 3000; ++round) {
    std::string key = "k" + std::to_string(next() % 700);
    int value = static_cast<int>(next() % 1000);
    if (next() % 4 == 0) {
      auto it = modelFind(key);
      // The model is searched before either side changes, which gives the expected answer even for
      // a key that is absent.
      EXPECT_EQ(d.remove(key), it != model.end());
      if (it != model.end()) model.erase(it);
    } else {
      d.set(key, value);
      // Mirrors the rule for set: an existing key is overwritten where it stands, a new one goes
      // to the end.
      if (auto it = modelFind(key); it != model.end()) {
        it->second = value;
      } else {
        model.emplace_back(key, value);
      }
    }
    // The full comparison walks everything, so it runs only at rounds 0, 500 and so on up to 2500.
    if (round % 500 == 0) check("mixed");
  }
  check("after the mixed steps");

  Dict copy = d;
  // The copy needs an index of its own; if it were shared, adding new here could show up in d.
  copy.set("new", 1);
  EXPECT_FALSE(d.contains("new"));
  model.emplace_back("new", 1);
  d = std::move(copy);
  check("copied, changed and moved back");

  // Removing down through the small size and growing again.
  while (model.size() > 3) {
    // Taking the first entry shifts every later one forward, so all remaining positions held in an
    // index have to follow.
    EXPECT_TRUE(d.remove(model.front().first));
    model.erase(model.begin());
  }
  check("shrunk");
  // Grows from 3 entries to 43. The g names cannot clash with the k names or new, so the model can
  // append without searching.
  for (int i = 0; i < 40; ++i) {
    d.set("g" + std::to_string(i), i);
    model.emplace_back("g" + std::to_string(i), i);
  }
  check("grown again");
  d.clear();
  EXPECT_TRUE(d.empty());
  // clear() has to empty the index along with the entries, or a stale lookup of g1 could still
  // succeed.
  EXPECT_FALSE(d.contains("g1"));
  d.set("only", 1);
  EXPECT_EQ(d.keys(), std::vector<std::string>{"only"});
}

TEST(Value, SubscriptsGiveNullWhenAbsent) {
  Value v(Dict{{"list", Array{10, 20}}});
  EXPECT_EQ(v["list"][1].toInteger(), 20);
  EXPECT_TRUE(v["list"][2].isNull());
  // A missing key gives null, and a subscript on null gives null again, so a chain of any depth
  // needs no checks in between. The same goes for index 2, one past the end of the list, and for a
  // number that has no keys.
  EXPECT_TRUE(v["missing"]["deeper"].isNull());
  EXPECT_TRUE(Value(5)["key"].isNull());
  EXPECT_EQ(v.size(), 1u);
  // size counts the entries of containers; a string has none, however long it is.
  EXPECT_EQ(Value("abc").size(), 0u);
}

TEST(Value, Description) {
  EXPECT_EQ(Value().description(), "(null)");
  EXPECT_EQ(Value("Conference-").description() + Value().description(), "Conference-(null)");
  EXPECT_EQ(Value(true).description(), "1");
  EXPECT_EQ(Value(12).description(), "12");
  EXPECT_EQ(Value(Date{0}).description(), "2001-01-01 00:00:00 +0000");
  // Bytes print as hex in groups of four, with the remainder in a shorter last group.
  EXPECT_EQ(Value(Data{1, 2, 3, 4, 0xff}).description(), "<01020304 ff>");
  EXPECT_EQ(Value(Array{1, "a b"}).description(), "(\n    1,\n    \"a b\"\n)");
  // Each level indents by four more spaces, and the inner closing brace lines up with the key that
  // opened it.
  EXPECT_EQ(Value(Dict{{"k", Dict{{"n", Value()}}}}).description(),
            "{\n    k = {\n        n = (null);\n    };\n}");
}

TEST(ValueJson, RoundTripKeepsOrderAndKinds) {
  const std::string text =
      R"({"zeta":true,"alpha":1,"mid":1.5,"whole":2.0,"s":"x\u00e9","n":null,"list":[false,0,"0"],"obj":{"b":1,"a":2}})";
  auto v = fromJson(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->asDict()->keys(),
            (std::vector<std::string>{"zeta", "alpha", "mid", "whole", "s", "n", "list", "obj"}));
  EXPECT_TRUE((*v)["zeta"].isBool());
  EXPECT_TRUE((*v)["alpha"].isInteger());
  EXPECT_TRUE((*v)["mid"].isReal());
  EXPECT_TRUE((*v)["whole"].isReal());
  EXPECT_EQ(*(*v)["s"].asString(), "x\xc3\xa9");
  EXPECT_TRUE((*v)["n"].isNull());
  EXPECT_TRUE((*v)["list"][0].isBool());
  EXPECT_TRUE((*v)["list"][1].isInteger());
  EXPECT_TRUE((*v)["list"][2].isString());
  EXPECT_EQ((*v)["obj"].asDict()->keys(), (std::vector<std::string>{"b", "a"}));

  auto again = fromJson(toJson(*v));
  ASSERT_TRUE(again);
  // Compares two written forms with each other and not with the input, since the writer may spell
  // the é differently from the escape.
  EXPECT_EQ(toJson(*again), toJson(*v));
  EXPECT_TRUE((*again)["whole"].isReal());
  EXPECT_TRUE((*again)["zeta"].isBool());
}

TEST(ValueJson, LargeObjectKeepsOrderAndFirstPlaceOfARepeatedKey) {
  // Every generated pair ends in a comma, and the repeated k10 closes the object, so no comma is
  // left trailing.
  std::string text = "{";
  for (int i = 0; i < 5000; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k10\":\"again\"}";
  auto v = fromJson(text);
  ASSERT_TRUE(v);
  const Dict& d = *v->asDict();
  ASSERT_EQ(d.size(), 5000u);
  // The repeated key adds no entry: k10 stays at position 10, where it first appeared, but takes
  // the later value.
  EXPECT_EQ(d.keys()[10], "k10");
  EXPECT_EQ(d.get("k10"), Value("again"));
  EXPECT_EQ(d.get("k4999"), Value(4999));
  EXPECT_EQ((std::next(d.begin(), 4999))->first, "k4999");
  auto again = fromJson(toJson(*v));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->asDict()->keys(), d.keys());
}

TEST(ValueJson, Numbers) {
  // The kind column matters most: as doubles, 9223372036854775807 and 9223372036854775808 round to
  // the same number, so only the kind shows that the first stayed an exact integer and the other
  // became real.
  struct Case {
    const char* text;
    Value::Kind kind;
    double value;
  } cases[] = {
      {"9223372036854775807", Value::Kind::Integer, 9223372036854775807.0},
      {"-9223372036854775808", Value::Kind::Integer, -9223372036854775808.0},
      {"9223372036854775808", Value::Kind::Real, 9223372036854775808.0},
      {"18446744073709551615", Value::Kind::Real, 18446744073709551615.0},
      {"-0.25", Value::Kind::Real, -0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = fromJson(c.text);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->kind(), c.kind);
    EXPECT_DOUBLE_EQ(v->toReal(), c.value);
  }
}

TEST(ValueJson, WriterForms) {
  // The whole real is written as 2.0; without the fraction it would read back as an integer.
  EXPECT_EQ(toJson(Value(Dict{{"b", true}, {"a", 1}, {"r", 2.0}})), R"({"b":true,"a":1,"r":2.0})");
  // Bytes become a base64 string and dates a bare number of seconds, so plain JSON reads them back
  // as string and real, not as their original kinds.
  EXPECT_EQ(toJson(Value(Data{'h', 'i', '!'})), R"("aGkh")");
  EXPECT_EQ(toJson(Value(Date{12.5})), "12.5");
  EXPECT_EQ(toJson(Value(std::nan(""))), "null");
  // Writing swaps the invalid byte for the replacement character, ef bf bd, so the output is valid
  // UTF-8. Reading is stricter and rejects the same byte, as the next test shows.
  EXPECT_EQ(toJson(Value("bad \xff byte")), "\"bad \xef\xbf\xbd byte\"");
  EXPECT_EQ(toJson(Value(Array{}), true), "[]");
}

TEST(ValueJson, RejectsBadInput) {
  // Beyond broken syntax, this includes a number too large for a double, a byte that is not UTF-8,
  // and a complete object with text after it.
  const char* bad[] = {"", "{", "1e400", "{\"a\":}", "[1,]", "nul", "\"\xff\"", "{\"a\":1} x"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(fromJson(text));
  }
  EXPECT_TRUE(fromJson("\"scalar\""));
  EXPECT_TRUE(fromJson(" 7 "));
  // The brackets match, so depth is the only reason to refuse. The parser has to stop at a limit
  // before deep nesting can exhaust the stack, and that limit must still admit 200 levels.
  std::string deep(100000, '[');
  EXPECT_FALSE(fromJson(deep + std::string(100000, ']')));
  std::string fine(200, '[');
  EXPECT_TRUE(fromJson(fine + std::string(200, ']')));
}

}  // namespace
}  // namespace fnd
