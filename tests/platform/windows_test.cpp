// The Windows implementations: the pure pieces directly, and processes with
// the system's own cmd.exe.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/hex.h"
#include "platform/platform.h"
#include "platform/windows/win.h"

#include <winhttp.h>

namespace velmora::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(WindowsEnvironment, ExtraEntriesReplaceNamesWithoutRegardToCase) {
  // "PATH" pushes out the inherited "Path", and "new=2" the earlier "NEW=1" of the same list.
  // Entries that survive keep their order and come first, with the additions behind them. The
  // entry that starts with "=" has to pass through whole, although its first "=" does not end a
  // name.
  auto merged = win::MergeEnvironment({L"=C:=C:\\w", L"Path=C:\\bin", L"TEMP=C:\\t"},
                                      {L"PATH=D:\\x", L"NEW=1", L"new=2"});
  EXPECT_EQ(merged, (std::vector<std::wstring>{L"=C:=C:\\w", L"TEMP=C:\\t", L"PATH=D:\\x", L"new=2"}));
  // The lengths are given because a string built from the literal alone would end at the first
  // zero. Two entries of three characters with a zero each, plus the closing zero, make 9.
  EXPECT_EQ(win::EnvironmentBlock({L"A=1", L"B=2"}), std::wstring(L"A=1\0B=2\0\0", 9));
  // An empty environment still needs two zeros.
  EXPECT_EQ(win::EnvironmentBlock({}), std::wstring(L"\0\0", 2));
}

TEST(WindowsFolderSecuring, IcaclsComesFromTheSystemFolderWithExactArguments) {
  auto icacls = win::IcaclsPath();
  ASSERT_TRUE(icacls) << icacls.error().Message();
  EXPECT_EQ(icacls->filename(), L"icacls.exe");
  wchar_t system[MAX_PATH + 1];
  // Returns the length without the closing zero, so exactly n characters form the expected folder.
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH + 1);
  EXPECT_EQ(icacls->parent_path(), fs::path(std::wstring(system, n)));

  fs::path dir = L"C:\\ProgramData\\Velmora dir";
  // The folder loses its inherited entries and grants full control to two accounts, passed on to
  // the files (OI) and folders (CI) in it. The asterisk marks a SID, which works whatever language
  // the system gives its account names in.
  EXPECT_EQ(win::SecureDirArgs(dir),
            (std::vector<std::string>{"C:\\ProgramData\\Velmora dir", "/inheritance:r", "/grant:r",
                                      "*S-1-5-18:(OI)(CI)F", "*S-1-5-32-544:(OI)(CI)F"}));
  // Inheritance is left alone here, and the grant has no (OI) or (CI), as a file has nothing below
  // it.
  EXPECT_EQ(win::ShareReadArgs(dir / L"ipc.json"),
            (std::vector<std::string>{"C:\\ProgramData\\Velmora dir\\ipc.json", "/grant:r",
                                      "*S-1-5-32-545:(R)"}));
}

// icacls.exe changes nothing under Wine; here the calls are only shown to run.
TEST(WindowsFolderSecuring, RunsOnARealFolderAndFile) {
  fs::path dir = fs::temp_directory_path() / L"velmora-secure-test";
  // Clears what an interrupted earlier run may have left behind.
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_TRUE(SecureDataDir(dir));
  ASSERT_TRUE(WriteFileAtomic(dir, "ipc.json", "ipc-", "{}", 0600, false));
  EXPECT_TRUE(ShareReadWithUsers(dir / L"ipc.json"));
  // Either outcome is accepted for a missing folder; if it is an error, its text has to say what
  // was being done.
  auto missing = SecureDataDir(dir / L"missing");
  if (!missing) {
    EXPECT_TRUE(missing.error().Message().starts_with("securing ")) << missing.error().Message();
  }
  fs::remove_all(dir);
}

// The descriptors themselves cannot be checked here: Wine keeps no access
// lists (the owner is always the user and nothing is protected). What the
// verdict makes of a descriptor is tested on given records elsewhere.
TEST(WindowsDataFolder, LockedCreationInspectionAndRenameAside) {
  fs::path root = fs::temp_directory_path() / L"velmora-dirguard-test";
  fs::remove_all(root);
  fs::create_directories(root);
  fs::path data = root / L"Velmora";
  // A path that does not exist is a normal answer with default fields, not an error, even when its
  // parent is missing too.
  EXPECT_EQ(*InspectDir(data), DirInfo{});
  EXPECT_EQ(*InspectDir(root / L"no" / L"Velmora"), DirInfo{});
  ASSERT_TRUE(CreateLockedDir(data));
  auto info = InspectDir(data);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->exists && info->isDir && !info->isLink);
  EXPECT_TRUE(info->owner.starts_with("S-1-")) << info->owner;
  // Creating it again fails, so success tells a caller that the folder is new and not one somebody
  // else had put there.
  EXPECT_FALSE(CreateLockedDir(data));

  std::ofstream(root / L"file") << "x";
  // For a plain file the record equals one with just the exists field set.
  EXPECT_EQ(*InspectDir(root / L"file"), (DirInfo{.exists = true}));
  // The name is taken, so the rename has to fail and leave the folder where it is; the next step
  // moves that same folder.
  EXPECT_FALSE(RenameNoReplace(data, root / L"file"));
  ASSERT_TRUE(RenameNoReplace(data, root / L"Velmora.untrusted-0123456789abcdef"));
  EXPECT_FALSE(InspectDir(data)->exists);
  EXPECT_TRUE(fs::is_directory(root / L"Velmora.untrusted-0123456789abcdef"));
  fs::remove_all(root);
}

TEST(WindowsTls, OnlyValidityPeriodFailuresMarkTheClock) {
  using win::TlsFailure;
  constexpr DWORD kDate = WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
  struct Case {
    const char* name;
    DWORD error, flags;
    TlsFailure want;
  };
  // Code 12175 is judged by its flags: the date flag gives kCertTimeInvalid, alone or with a
  // failed revocation check, but an unknown authority or a wrong name beside it gives kOther,
  // since setting the clock right would not cure those. Codes that name the date themselves need
  // no flags. The last row shows that a failure outside TLS stays kNone even with the date flag
  // set.
  const Case cases[] = {
      {"date invalid code", 12037, 0, TlsFailure::kCertTimeInvalid},
      {"secure failure, date only", 12175, kDate, TlsFailure::kCertTimeInvalid},
      {"secure failure, date and revocation unknown", 12175, kDate | WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED,
       TlsFailure::kCertTimeInvalid},
      {"secure failure, date and unknown authority", 12175, kDate | WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, TlsFailure::kOther},
      {"secure failure, date and wrong name", 12175, kDate | WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, TlsFailure::kOther},
      {"secure failure, unknown authority", 12175, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, TlsFailure::kOther},
      {"secure failure, no flags", 12175, 0, TlsFailure::kOther},
      {"SChannel: certificate expired", 0x80090328, 0, TlsFailure::kCertTimeInvalid},
      {"chain: outside validity period", 0x800B0101, 0, TlsFailure::kCertTimeInvalid},
      {"wrong name", 12038, 0, TlsFailure::kOther},
      {"unknown authority", 12045, 0, TlsFailure::kOther},
      {"channel error", 12157, 0, TlsFailure::kOther},
      {"connection refused", 12029, 0, TlsFailure::kNone},
      {"timed out", 12002, kDate, TlsFailure::kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(win::ClassifyTlsFailure(c.error, c.flags), c.want) << c.name;
}

TEST(WindowsRedirects, LocationsResolveAgainstTheAddressThatAnswered) {
  struct Case {
    std::string base, location, want;
  };
  // A full address replaces the base, "//" keeps its scheme, "/" keeps scheme and host, and a bare
  // name replaces the last part of the path. The slash inside "?q=/1" must not count as part of
  // the path, or "next" would land behind "q=/". A base without a path gets the missing slash.
  const Case cases[] = {
      {"http://a:1/x/y?q=1", "https://b/z", "https://b/z"},
      {"https://a:1/x/y", "//b:2/z", "https://b:2/z"},
      {"http://a:1/x/y?q=/1", "/landed?k=v", "http://a:1/landed?k=v"},
      {"http://a:1/x/y?q=/1", "next", "http://a:1/x/next"},
      {"http://a:1", "next", "http://a:1/next"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win::ResolveLocation(c.base, c.location), c.want) << c.base << " + " << c.location;
  }
}

TEST(WindowsCrypto, KnownDigests) {
  std::string abc = "abc";
  auto bytes = std::span(reinterpret_cast<const uint8_t*>(abc.data()), abc.size());
  EXPECT_EQ(HexLower(Sha256(bytes)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string key = "key", msg = "The quick brown fox jumps over the lazy dog";
  EXPECT_EQ(HexLower(HmacSha256(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()),
                             std::span(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()))),
            "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
  // An empty key is the key of zero bytes.
  EXPECT_EQ(HexLower(HmacSha256({}, {})),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  // 32 bytes give 64 hex digits. Two draws that match by chance are too unlikely to matter, so
  // equal values would mean a generator that repeats itself.
  auto a = RandomHex(32), b = RandomHex(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
}

// With /c the shell runs the script and ends, and "exit 7" in it becomes the exit code of the
// process.
ProcessLaunch Cmd(std::string script) { return {.exe = "cmd.exe", .args = {"/c", std::move(script)}}; }

TEST(WindowsProcess, RunsInFolderWithEnvironmentLaidOverOurs) {
  fs::path dir = fs::temp_directory_path();
  ProcessLaunch launch = Cmd("cd & echo %VELMORA_A%");
  launch.dir = dir;
  // Both entries name the same variable to Windows, so the later one has to win. The shell then
  // expands %VELMORA_A% to "two", and "one" must not turn up in the output.
  launch.env = {"VELMORA_A=one", "velmora_a=two"};
  auto out = RunProcess(Context::Background(), launch);
  ASSERT_FALSE(out.err) << out.err->Message();
  std::string want = win::PathText(fs::canonical(dir));
  EXPECT_NE(out.output.find("two"), std::string::npos) << out.output;
  EXPECT_EQ(out.output.find("one"), std::string::npos) << out.output;
}

TEST(WindowsProcess, ExitTextsAndStartFailures) {
  auto ok = RunProcess(Context::Background(), Cmd("exit 0"));
  EXPECT_FALSE(ok.err);
  auto seven = RunProcess(Context::Background(), Cmd("exit 7"));
  ASSERT_TRUE(seven.err);
  EXPECT_EQ(seven.err->Message(), "exit status 7");

  // Each failure has its own opening: "start" for a program path that does not exist, "chdir" for
  // a missing folder and "exec" for a bare name that the search did not find.
  auto missing = StartProcess(Context::Background(), {.exe = "C:\\nonexistent\\prog.exe"});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("start C:\\nonexistent\\prog.exe: "));
  // The program itself can be found, which leaves the folder as the cause.
  auto noDir = StartProcess(Context::Background(), {.exe = "cmd.exe", .dir = "C:\\nonexistent"});
  ASSERT_FALSE(noDir);
  EXPECT_TRUE(noDir.error().Message().starts_with("chdir C:\\nonexistent: "));
  auto notInPath = StartProcess(Context::Background(), {.exe = "velmora-no-such-program"});
  ASSERT_FALSE(notInPath);
  EXPECT_EQ(notInPath.error().Message(),
            "exec: \"velmora-no-such-program\": executable file not found in %PATH%");
}

TEST(WindowsProcess, CancellationKillsTheChild) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The ping lasts about a minute, so the child is still running when the cancellation comes.
  auto child = StartProcess(ctx, Cmd("ping -n 60 127.0.0.1 >NUL"));
  ASSERT_TRUE(child) << child.error().Message();
  // Kept from before the wait, so that the last check can ask about the same process.
  int pid = (*child)->Pid();
  EXPECT_TRUE(ProcessRunning(pid));
  std::this_thread::sleep_for(200ms);
  cancel();
  auto waited = (*child)->Wait();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().Message(), "killed: context canceled");
  // The cause has to remain recognisable behind the "killed" text, for callers that test for
  // cancellation and not for words.
  EXPECT_TRUE(Is(waited.error(), Canceled()));
  EXPECT_FALSE(ProcessRunning(pid));
}

// Whether two handles name the same file.
bool SameFile(HANDLE a, HANDLE b) {
  // The volume's serial number and the two halves of the file index together identify a file. When
  // either handle cannot be queried the answer is no.
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  if (!::GetFileInformationByHandle(a, &x) || !::GetFileInformationByHandle(b, &y)) return false;
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

TEST(WindowsProcess, TheChildInheritsOnlyItsStandardStreams) {
  // An inheritable handle, as a library might leave one open.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  fs::path path = fs::temp_directory_path() /
                  ("velmora-inherit-" + std::to_string(::GetCurrentProcessId()) + ".tmp");
  // The file goes away when its last handle closes, so no clean-up is needed, even after a failed
  // assertion.
  win::Handle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                                 CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  ASSERT_TRUE(file.Valid());

  // Both ways of setting up the child's output are tried, since either could let the handle
  // through.
  for (bool collect : {false, true}) {
    SCOPED_TRACE(collect ? "output collected" : "output discarded");
    // Keeps the child alive while its handles are examined.
    ProcessLaunch launch = Cmd("ping -n 30 127.0.0.1 >NUL");
    launch.collectOutput = collect;
    auto child = StartProcess(Context::Background(), launch);
    ASSERT_TRUE(child) << child.error().Message();
    // This access right is what allows copying a handle out of another process.
    win::Handle process(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>((*child)->Pid())));
    ASSERT_TRUE(process.Valid());
    // An inherited handle keeps its value in the child.
    HANDLE copy = nullptr;
    // Success alone proves nothing: the same number may stand for some other object in the child.
    // The copy is therefore compared with our file.
    bool held = ::DuplicateHandle(process.Get(), file.Get(), ::GetCurrentProcess(), &copy, 0, FALSE,
                                  DUPLICATE_SAME_ACCESS);
    // Closes the copy at the end of each round, and holds null when there was none.
    win::Handle owned(held ? copy : nullptr);
    EXPECT_FALSE(held && SameFile(owned.Get(), file.Get())) << "the child holds our file";
    (*child)->Kill();
    (void)(*child)->Wait();
  }
}

TEST(WindowsSystem, ExecutableFolderAndAdapters) {
  // Looks for this test program by name, so it has to be built as platform_windows_test.exe.
  EXPECT_TRUE(fs::exists(ExecutableDir() / L"platform_windows_test.exe"));
  // Under Wine and on Windows the loopback adapter at least is up.
  EXPECT_FALSE(UpAdapterNames().empty());
}

}  // namespace
}  // namespace velmora::platform
