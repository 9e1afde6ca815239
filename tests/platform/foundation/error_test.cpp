// Errors: descriptions, the fallback text, equality by domain and code.
#include "fnd/error.h"

#include <gtest/gtest.h>

namespace fnd {
namespace {

TEST(Error, LocalizedDescriptionFromUserInfoOrFallback) {
  auto withText = Error::make("VLDomain", 7, "Could not sign in");
  EXPECT_EQ(withText->localizedDescription(), "Could not sign in");
  EXPECT_EQ(withText->domain(), "VLDomain");
  EXPECT_EQ(withText->code(), 7);

  auto bare = Error::make("NSURLErrorDomain", -1001);
  // With no text given, the fallback is built from domain and code; description() then quotes that
  // same sentence after its own domain and code fields.
  EXPECT_EQ(bare->localizedDescription(),
            "The operation couldn't be completed. (NSURLErrorDomain error -1001.)");
  EXPECT_EQ(bare->description(),
            "Error Domain=NSURLErrorDomain Code=-1001 \"The operation couldn't be completed. "
            "(NSURLErrorDomain error -1001.)\"");

  // A non-text description entry does not count as one.
  auto odd = Error::make("D", 1, Dict{{kLocalizedDescriptionKey, 5}});
  EXPECT_EQ(odd->localizedDescription(), "The operation couldn't be completed. (D error 1.)");
}

TEST(Error, UnderlyingErrorTravelsInUserInfo) {
  auto inner = Error::make("POSIX", 111, "Connection refused");
  auto outer = Error::make("Outer", 2, Dict{{kUnderlyingErrorKey, inner}});
  // The inner error travels as a dictionary value and has to be cast back to its type; the ASSERT
  // guards the dereference that follows.
  auto carried = outer->userInfo().get(kUnderlyingErrorKey).asObjectOf<Error>();
  ASSERT_TRUE(carried);
  EXPECT_EQ(carried->code(), 111);
  EXPECT_NE(outer->description().find("Connection refused"), std::string::npos);
}

TEST(Error, EqualityByDomainAndCode) {
  auto a = Error::make("D", 1, "one");
  auto b = Error::make("D", 1, "other text");
  auto c = Error::make("D", 2, "one");
  auto d = Error::make("E", 1, "one");
  EXPECT_TRUE(a->isEqual(*b));
  // Objects that compare equal must hash alike, or hashed containers would miss them. The text
  // therefore takes no part in either.
  EXPECT_EQ(a->hash(), b->hash());
  EXPECT_FALSE(a->isEqual(*c));
  EXPECT_FALSE(a->isEqual(*d));
  EXPECT_TRUE(objectsEqual(nullptr, nullptr));
  EXPECT_FALSE(objectsEqual(a.get(), nullptr));
  // Two separate objects: the wrapped values compare by isEqual, not by pointer.
  EXPECT_EQ(Value(a), Value(b));
}

TEST(Object, DefaultIdentity) {
  auto a = std::make_shared<Object>();
  auto b = std::make_shared<Object>();
  EXPECT_TRUE(a->isEqual(*a));
  EXPECT_FALSE(a->isEqual(*b));
  // rfind with start 0 is a prefix test; the address after 0x differs from run to run.
  EXPECT_EQ(a->description().rfind("<fnd::Object: 0x", 0), 0u);
}

}  // namespace
}  // namespace fnd
