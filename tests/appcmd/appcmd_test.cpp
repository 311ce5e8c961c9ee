#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "app.h"
#include "base/flags.h"
#include "ui_files.h"

namespace velmora::appcmd {
namespace {

GetEnv EnvOf(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Flags, DataFolderRule) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::filesystem::path want;
  };
  std::vector<Case> cases{
      {"program data", {{"ProgramData", "/pd"}}, {}, std::filesystem::path("/pd") / "Velmora"},
      {"empty VELMORA_DATA is ignored", {{"ProgramData", "/pd"}, {"VELMORA_DATA", ""}}, {},
       std::filesystem::path("/pd") / "Velmora"},
      {"VELMORA_DATA replaces the default", {{"ProgramData", "/pd"}, {"VELMORA_DATA", "/v"}}, {}, "/v"},
      {"-data overrides both", {{"ProgramData", "/pd"}, {"VELMORA_DATA", "/v"}}, {"-data", "rel/dir"},
       "rel/dir"},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    auto cfg = parseFlags(c.args, EnvOf(c.env), err);
    ASSERT_TRUE(cfg.has_value()) << c.name;
    EXPECT_EQ(cfg->Data, c.want) << c.name;
    EXPECT_FALSE(cfg->Dev) << c.name;
  }
}

TEST(Flags, DevHelpAndMistakes) {
  std::ostringstream err;
  auto cfg = parseFlags({"-dev"}, EnvOf({}), err);
  ASSERT_TRUE(cfg.has_value());
  EXPECT_TRUE(cfg->Dev);

  auto help = parseFlags({"-h"}, EnvOf({}), err);
  ASSERT_FALSE(help.has_value());
  EXPECT_TRUE(Is(help.error(), HelpRequested()));

  std::ostringstream complaint;
  auto bad = parseFlags({"-window"}, EnvOf({}), complaint);
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(Is(bad.error(), HelpRequested()));
  EXPECT_NE(complaint.str().find("Usage of velmora-app:"), std::string::npos);
  EXPECT_NE(complaint.str().find("serve to the default browser instead of a window"), std::string::npos);
}

TEST(Token, FreshLowerHexAndPageAddress) {
  auto a = NewToken();
  auto b = NewToken();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(a->size(), 64u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(PageURL("127.0.0.1:5000", *a), "http://127.0.0.1:5000/#t=" + *a);
}

TEST(Fatal, UserErrorsStandAlone) {
  EXPECT_EQ(fatalText(Wrap(Error::Of(UserError{"پیام"}), "window")), "پیام");
  EXPECT_EQ(fatalText(Error("listen: address in use")), "ولمورا باز نشد.\n\nlisten: address in use");
}

TEST(EmbeddedFiles, CarryTheInterface) {
  bool index = false;
  for (const auto& f : EmbeddedFiles()) {
    EXPECT_FALSE(f.path.starts_with("/")) << f.path;
    EXPECT_EQ(f.path.find('\\'), std::string_view::npos) << f.path;
    if (f.path == "index.html") index = f.bytes.starts_with("<!doctype html>");
  }
  EXPECT_TRUE(index);
}

}  // namespace
}  // namespace velmora::appcmd
