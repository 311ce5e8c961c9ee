#include <gtest/gtest.h>

#include "base/error.h"

namespace velmora {
namespace {

struct CodeError {
  std::string code;
  std::string Text() const { return code; }
};

TEST(Error, WrapKeepsCauseFindable) {
  Error root("disk full");
  Error wrapped = Wrap(Wrap(root, "store"), "core");
  EXPECT_EQ(wrapped.Message(), "core: store: disk full");
  EXPECT_TRUE(Is(wrapped, root));
  EXPECT_FALSE(Is(wrapped, Error("disk full")));  // identity, not text
}

TEST(Error, AsFindsTypedPayloadBehindWrapping) {
  Error typed = Error::Of(CodeError{"bad_token"});
  EXPECT_EQ(typed.Message(), "bad_token");
  Error wrapped = Error("sync: bad_token", typed);
  const CodeError* found = As<CodeError>(wrapped);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->code, "bad_token");
  EXPECT_EQ(As<CodeError>(Error("plain")), nullptr);
  EXPECT_EQ(As<std::string>(wrapped), nullptr);
}

}  // namespace
}  // namespace velmora
