#include <gtest/gtest.h>

#include "platform/process.h"

namespace velmora::platform {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatTheRuntimeParserNeeds) {
  struct Case {
    std::string arg, want;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"no\\space\\", "no\\space\\"},
      {"C:\\Users\\آرش\\Velmora", "C:\\Users\\آرش\\Velmora"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QuoteWindowsArgument(c.arg), c.want) << c.arg;
  }
  EXPECT_EQ(WindowsCommandLine({"C:\\a b\\engine.exe", "run", "-c", "C:\\data dir\\engine.json"}),
            "\"C:\\a b\\engine.exe\" run -c \"C:\\data dir\\engine.json\"");
}

}  // namespace
}  // namespace velmora::platform
