#include "platform/access_rules.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace velmora::platform {
namespace {

constexpr const char* kUsers = "S-1-5-32-545";
constexpr const char* kAuthenticatedUsers = "S-1-5-11";
constexpr const char* kSomeUser = "S-1-5-21-1004336348-1177238915-682003330-1001";
constexpr const char* kCreatorOwner = "S-1-3-0";
constexpr const char* kAppPackages = "S-1-15-2-1";
constexpr uint8_t kFolderAndBelow = kEntryObjectInherit | kEntryContainerInherit;
constexpr uint8_t kBelowOnly = kFolderAndBelow | kEntryInheritOnly;

ObjectSecurity object(const char* path, std::string owner, std::vector<AccessEntry> entries) {
  return {.path = path, .readable = true, .isLink = false, .owner = std::move(owner), .noList = false,
          .entries = std::move(entries)};
}

// What the installer's lock gives the folder, and what its files inherit.
ObjectSecurity lockedFolder(const char* path) {
  return object(path, kSidAdministrators,
                {{kSidLocalSystem, true, kAccessFull, kFolderAndBelow},
                 {kSidAdministrators, true, kAccessFull, kFolderAndBelow},
                 {kUsers, true, kAccessReadExecute, kFolderAndBelow}});
}
ObjectSecurity programFile() {
  return object("C:\\Program Files\\Velmora\\velmora-svc.exe", kSidAdministrators,
                {{kSidLocalSystem, true, kAccessFull, kEntryInherited},
                 {kSidAdministrators, true, kAccessFull, kEntryInherited},
                 {kUsers, true, kAccessReadExecute, kEntryInherited}});
}
// C:\Program Files and C:\ as a fresh Windows 10 has them.
ObjectSecurity programFiles() {
  return object("C:\\Program Files", kSidTrustedInstaller,
                {{kSidTrustedInstaller, true, kAccessFull, 0},
                 {kSidTrustedInstaller, true, kAccessGenericAll, kEntryContainerInherit | kEntryInheritOnly},
                 {kSidLocalSystem, true, kAccessModify, 0},
                 {kSidLocalSystem, true, kAccessGenericAll, kBelowOnly},
                 {kSidAdministrators, true, kAccessModify, 0},
                 {kSidAdministrators, true, kAccessGenericAll, kBelowOnly},
                 {kUsers, true, kAccessReadExecute, 0},
                 {kUsers, true, 0xa0000000, kBelowOnly},
                 {kCreatorOwner, true, kAccessGenericAll, kBelowOnly},
                 {kAppPackages, true, kAccessReadExecute, 0}});
}
ObjectSecurity driveRoot() {
  return object("C:\\", kSidTrustedInstaller,
                {{kSidAdministrators, true, kAccessFull, kFolderAndBelow},
                 {kSidLocalSystem, true, kAccessFull, kFolderAndBelow},
                 {kUsers, true, kAccessReadExecute, kFolderAndBelow},
                 {kAuthenticatedUsers, true, kAccessModify, kBelowOnly},
                 {kAuthenticatedUsers, true, kAccessAppendData, 0}});
}
std::vector<ObjectSecurity> defaultChain() {
  return {programFile(), lockedFolder("C:\\Program Files\\Velmora"), programFiles(), driveRoot()};
}

TEST(ProgramChain, OnlyTheSystemAndAdministratorsMayChangeTheProgramOrItsFolders) {
  struct Case {
    const char* name;
    size_t at;  // the chain's object that the case changes
    std::function<void(ObjectSecurity&)> change;
    std::string want;  // the error's middle part; empty: safe
  };
  const Case cases[] = {
      {"default Program Files", 0, [](ObjectSecurity&) {}, ""},
      {"drive-root folder inheriting modify for Authenticated Users", 1,
       [](ObjectSecurity& o) {
         o = object("C:\\Games\\Velmora", kSidAdministrators,
                    {{kSidLocalSystem, true, kAccessFull, kFolderAndBelow | kEntryInherited},
                     {kAuthenticatedUsers, true, kAccessModify, kFolderAndBelow | kEntryInherited}});
       },
       "C:\\Games\\Velmora: S-1-5-11 may write, append, delete or rename"},
      {"a folder above that users may rename", 2,
       [](ObjectSecurity& o) {
         o = object("C:\\Games", kSidAdministrators,
                    {{kSidAdministrators, true, kAccessFull, kFolderAndBelow | kEntryInherited},
                     {kAuthenticatedUsers, true, kAccessModify, kFolderAndBelow | kEntryInherited}});
       },
       "C:\\Games: S-1-5-11 may delete or rename"},
      {"users write only on files", 1,
       [](ObjectSecurity& o) { o.entries.emplace_back(kUsers, true, kAccessWriteData, kEntryObjectInherit | kEntryInheritOnly); },
       "C:\\Program Files\\Velmora: S-1-5-32-545 may write"},
      {"users write on files below a folder above: reaches nothing checked here", 2,
       [](ObjectSecurity& o) { o.entries.emplace_back(kUsers, true, kAccessModify, kBelowOnly); }, ""},
      {"a user owns the program", 0, [](ObjectSecurity& o) { o.owner = kSomeUser; },
       "C:\\Program Files\\Velmora\\velmora-svc.exe: it is owned by S-1-5-21-1004336348-1177238915-682003330-1001"},
      {"a user may change the program's permissions", 0,
       [](ObjectSecurity& o) { o.entries.emplace_back(kSomeUser, true, kAccessWriteDac, 0); },
       "velmora-svc.exe: S-1-5-21-1004336348-1177238915-682003330-1001 may change permissions"},
      {"generic write for users", 0,
       [](ObjectSecurity& o) { o.entries.emplace_back(kUsers, true, kAccessGenericWrite, 0); },
       "velmora-svc.exe: S-1-5-32-545 may write, append"},
      {"a deny entry grants nothing", 1,
       [](ObjectSecurity& o) { o.entries.insert(o.entries.begin(), {"S-1-1-0", false, kAccessModify, kFolderAndBelow}); },
       ""},
      {"a deny entry is not credited against another group's allow", 1,
       [](ObjectSecurity& o) {
         o.entries.insert(o.entries.begin(), {kUsers, false, kAccessModify, kFolderAndBelow});
         o.entries.emplace_back(kAuthenticatedUsers, true, kAccessModify, kFolderAndBelow);
       },
       "C:\\Program Files\\Velmora: S-1-5-11 may"},
      {"the folder is a reparse point", 1, [](ObjectSecurity& o) { o.isLink = true; },
       "C:\\Program Files\\Velmora: it is a link to another place"},
      {"a folder above is a junction", 2, [](ObjectSecurity& o) { o.isLink = true; },
       "C:\\Program Files: it is a link"},
      {"no access list", 1, [](ObjectSecurity& o) { o.noList = true; }, "it has no permissions list"},
      {"unreadable", 0, [](ObjectSecurity& o) { o.readable = false; }, "cannot be read"},
      {"an entry of a kind not taken apart", 1,
       [](ObjectSecurity& o) { o.entries.emplace_back("?", true, kAccessFull, 0); }, "? may"},
      {"users may delete inside the folder", 1,
       [](ObjectSecurity& o) { o.entries.emplace_back(kUsers, true, kAccessDeleteChild, 0); },
       "S-1-5-32-545 may delete inside"},
      {"TrustedInstaller and creator-owner placeholders are fine", 1,
       [](ObjectSecurity& o) {
         o.entries.emplace_back(kSidTrustedInstaller, true, kAccessFull, 0);
         o.entries.emplace_back(kCreatorOwner, true, kAccessGenericAll, kBelowOnly);
       },
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chain = defaultChain();
    c.change(chain[c.at]);
    auto checked = CheckProgramChain(chain);
    if (c.want.empty()) {
      EXPECT_TRUE(checked) << checked.error().Message();
      continue;
    }
    ASSERT_FALSE(checked);
    EXPECT_TRUE(checked.error().Message().starts_with("the program is not safe in "))
        << checked.error().Message();
    EXPECT_NE(checked.error().Message().find(c.want), std::string::npos) << checked.error().Message();
    EXPECT_TRUE(checked.error().Message().ends_with("such as Program Files"));
  }
}

TEST(ProgramChain, AFolderChainStartsWithTheFolderRole) {
  std::vector<ObjectSecurity> chain{lockedFolder("C:\\Program Files\\Velmora"), programFiles(), driveRoot()};
  EXPECT_TRUE(CheckProgramFolderChain(chain));
  // Adding a subfolder is harmless above, not in the program's folder.
  chain[0].entries.emplace_back(kAuthenticatedUsers, true, kAccessAppendData, 0);
  EXPECT_FALSE(CheckProgramFolderChain(chain));
  chain[0] = lockedFolder("C:\\Program Files\\Velmora");
  chain[1].entries.emplace_back(kAuthenticatedUsers, true, kAccessAppendData, 0);
  EXPECT_TRUE(CheckProgramFolderChain(chain));
}

TEST(ProgramChain, PathsRunFromTheProgramUpToTheRoot) {
#ifdef _WIN32
  std::vector<std::filesystem::path> want{L"C:\\Program Files\\Velmora\\velmora-svc.exe",
                                          L"C:\\Program Files\\Velmora", L"C:\\Program Files", L"C:\\"};
#else
  std::vector<std::filesystem::path> want{"/opt/velmora/velmora-svc", "/opt/velmora", "/opt", "/"};
#endif
  EXPECT_EQ(ProgramChainPaths(want[0]), want);
}

}  // namespace
}  // namespace velmora::platform
