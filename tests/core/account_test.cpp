/*
 * Runs the account side of the core (sign-in, sync and sign-out) against a fake HTTP layer and a
 * state.json in a test directory. The tests that need a stored account write that file before
 * NewCore, since the core takes its starting state from it. Answers are keyed by method and path,
 * and the fake keeps the requests it saw, so a test can check what was sent as well as what
 * Status, the returned error and the file on disk say. In Status, "needs_activation" means signed
 * out and "disconnected" means signed in with no tunnel running.
 */
#include "fixture.h"

#include <condition_variable>

#include "background.h"

namespace velmora::core::testing {
namespace {

// A stored sign-in whose token is "old", so a later "Bearer old" header shows that this sign-in is
// still the one in use.
constexpr const char* kSignedIn =
    R"({"device_id":"dev1","device_token":"old","config":{},"account_email":"me@x.io"})";
constexpr const char* kCatalog = R"({"version":5,"games":[{"id":"cs2","name":"CS2"}]})";

TEST_F(CoreFixture, LoginTrimsEmailAndFallsBackToLowerCase) {
  // The answer carries no account_email, which makes the core fall back to the typed address.
  http->answers["POST /v1/login"] = {200, R"({"device_token":"tok","config":{"min_gain_ms":3}})"};
  auto c = NewCore();
  // An earlier error is planted so that the empty ErrorCode checked below proves a successful
  // login clears it.
  c->setErr({"network", msgFA("network")});
  ASSERT_TRUE(c->Login(Context::Background(), "  Me@Example.COM \t", " pass word "));
  auto sent = json::ParseValue(http->seen.at(0).body);
  // Only the outer blanks are cut from the email that is sent and its case stays; lower case
  // applies to the address the core keeps. The password goes out untouched, because blanks can be
  // part of it.
  EXPECT_EQ((*sent)["email"], "Me@Example.COM");
  EXPECT_EQ((*sent)["password"], " pass word ");
  EXPECT_EQ((*sent)["platform"], "windows");
  auto s = c->Status();
  EXPECT_EQ(s.State, "disconnected");
  EXPECT_EQ(s.AccountEmail, "me@example.com");
  EXPECT_EQ(s.ErrorCode, "");
  std::string onDisk = ReadState();
  EXPECT_NE(onDisk.find("\"device_token\": \"tok\""), std::string::npos);
  EXPECT_EQ(onDisk.find("pass word"), std::string::npos);  // the password is never stored
}

TEST_F(CoreFixture, LoginUsesServerEmailWhenGiven) {
  http->answers["POST /v1/login"] = {200, R"({"device_token":"tok","config":{},"account_email":"Real@X.io"})"};
  auto c = NewCore();
  ASSERT_TRUE(c->Login(Context::Background(), "typed@x.io", "pw"));
  EXPECT_EQ(c->Status().AccountEmail, "Real@X.io");
}

TEST_F(CoreFixture, LoginFailuresUseTheLoginMessages) {
  // The code is the server's in all three rows, but the message is chosen per code: "locked"
  // replaces "server says" with the core's own text, "bad_login" has its own text where the server
  // sent none, and "bad_email" shows the server's text.
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string message;
  } cases[] = {
      {403, R"({"error":"locked","message_fa":"server says"})", "locked",
       "چند بار رمز اشتباه زده شد؛ ۱۵ دقیقه‌ی دیگه دوباره امتحان کن."},
      {401, R"({"error":"bad_login","message_fa":""})", "bad_login", "ایمیل یا رمز درست نیست."},
      {400, R"({"error":"bad_email","message_fa":"ایمیل؟"})", "bad_email", "ایمیل؟"},
  };
  for (const auto& c : cases) {
    http->answers["POST /v1/login"] = {c.status, c.body};
    // A new core per row keeps the last error of one row from satisfying the check of the next.
    auto core = NewCore();
    auto r = core->Login(Context::Background(), "a@b.c", "pw");
    ASSERT_NE(CoreErr(r), nullptr) << c.code;
    EXPECT_EQ(CoreErr(r)->Code, c.code);
    EXPECT_EQ(CoreErr(r)->MessageFA, c.message);
    auto s = core->Status();
    EXPECT_EQ(s.State, "needs_activation");
    EXPECT_EQ(s.ErrorCode, c.code);  // recorded as the last error
  }
}

TEST_F(CoreFixture, LoginWhoseSaveFailsKeepsTheDeviceSignedOut) {
  http->answers["POST /v1/login"] = {200, R"({"device_token":"tok","config":{}})"};
  http->answers["GET /v1/config"] = {200, "{}"};
  // Built before the directory takes the file's place, so it is the save during login that fails
  // and not the load.
  auto c = NewCore();
  // A directory where state.json should be makes every save fail.
  std::filesystem::remove(dir / "state.json");
  std::filesystem::create_directory(dir / "state.json");
  auto r = c->Login(Context::Background(), "a@b.c", "pw");
  ASSERT_NE(CoreErr(r), nullptr);
  EXPECT_EQ(CoreErr(r)->Code, "state_corrupt");
  EXPECT_EQ(c->Status().State, "needs_activation");
  // The client no longer sends the discarded token.
  (void)c->Sync(Context::Background());
  for (const auto& req : http->seen) {
    for (const auto& [name, value] : req.headers) EXPECT_NE(value, "Bearer tok");
  }
}

TEST_F(CoreFixture, SignedOutSyncOnlyChecksTheVersion) {
  // The installed version is 0.4.0, as the next test shows, so a min_version of 0.4.1 makes the
  // update required.
  http->answers["GET /v1/version"] = {200, R"({"version":"0.5.0","url":"https://dl","min_version":"0.4.1"})"};
  auto c = NewCore();
  c->setErr({"network", msgFA("network")});
  auto r = c->Sync(Context::Background());
  ASSERT_NE(CoreErr(r), nullptr);
  EXPECT_EQ(CoreErr(r)->Code, "not_activated");
  EXPECT_EQ(http->Paths(), (std::vector<std::string>{"GET /v1/version?platform=windows"}));
  auto s = c->Status();
  EXPECT_EQ(s.ErrorCode, "network");  // not_activated is not recorded
  ASSERT_TRUE(s.Update.has_value());
  EXPECT_TRUE(s.Update->Required);
  EXPECT_TRUE(s.Update->Available);
  EXPECT_EQ(s.Update->URL, "https://dl");
  // An update that is required blocks sign-in without asking the server.
  auto login = c->Login(Context::Background(), "a@b.c", "pw");
  EXPECT_EQ(CoreErr(login)->Code, "update_required");
  // Still the single version request from the sync: the refused login sent nothing.
  EXPECT_EQ(http->seen.size(), 1u);
}

TEST_F(CoreFixture, UpdateNoticeTable) {
  // Installed is 0.4.0. A newer version gives a notice, and a min_version above 0.4.0 makes it
  // required; a minimum equal to 0.4.0 does not. Text that is no version number is ignored on its
  // own side only: "latest" with minimum 0.4.1 still gives a required notice, while 0.5.0 with
  // minimum "soon" gives an optional one.
  struct Case {
    std::string doc;
    bool present, required;
  } cases[] = {
      {R"({"version":"0.5.0","min_version":"0.4.0"})", true, false},
      {R"({"version":"0.5.0","min_version":"0.4.1"})", true, true},
      {R"({"version":"0.4.0"})", false, false},
      {R"({"version":"latest","min_version":"0.4.1"})", true, true},
      {R"({"version":"latest"})", false, false},
      {R"({"version":"0.5.0","min_version":"soon"})", true, false},
  };
  for (const auto& c : cases) {
    http->answers["GET /v1/version"] = {200, c.doc};
    auto core = NewCore();
    (void)core->Sync(Context::Background());
    auto u = core->Status().Update;
    EXPECT_EQ(u.has_value(), c.present) << c.doc;
    if (u) {
      EXPECT_EQ(u->Required, c.required) << c.doc;
      EXPECT_EQ(u->Installed, "0.4.0");
    }
  }
}

TEST_F(CoreFixture, SyncStoresConfigAndCatalogEvenAtSameVersion) {
  // The stored catalog is already version 5 but has no games, and the server also offers version
  // 5. Finding cs2 on disk afterwards shows that equal versions do not skip the store.
  WriteState(Cat(R"({"device_id":"dev1","device_token":"old","config":{},"catalog_version":5,"catalog":)",
                 R"({"version":5,"games":[]}})"));
  http->answers["GET /v1/config"] = {200, R"({"relays":[{"id":"r1","name":"R1"}],"min_gain_ms":7})"};
  http->answers["GET /v1/catalog"] = {200, kCatalog};
  http->answers["GET /v1/probes"] = {200, R"({"legs":[{"relay_id":"r1","region_id":"eu","rtt_ms":20}]})"};
  auto c = NewCore();
  c->setErr({"network", msgFA("network")});
  ASSERT_TRUE(c->Sync(Context::Background()));
  auto s = c->Status();
  EXPECT_EQ(s.CatalogVersion, 5);
  EXPECT_EQ(s.ErrorCode, "");
  EXPECT_NE(ReadState().find("\"cs2\""), std::string::npos);
  ASSERT_EQ(c->Legs().size(), 1u);

  // Failed probes keep the old legs and do not fail the sync.
  http->answers.erase("GET /v1/probes");
  ASSERT_TRUE(c->Sync(Context::Background()));
  EXPECT_EQ(c->Legs().size(), 1u);
}

TEST_F(CoreFixture, BadTokenSignsOutWithoutFetchingTheCatalog) {
  WriteState(kSignedIn);
  http->answers["GET /v1/config"] = {401, R"({"error":"bad_token","message_fa":"توکن"})"};
  // Answered on purpose, so that its absence from the paths comes from the core stopping early.
  http->answers["GET /v1/catalog"] = {200, kCatalog};
  auto c = NewCore();
  auto r = c->Sync(Context::Background());
  ASSERT_NE(CoreErr(r), nullptr);
  EXPECT_EQ(CoreErr(r)->Code, "bad_token");
  EXPECT_EQ(CoreErr(r)->MessageFA, "دوباره وارد شو.");
  for (const auto& p : http->Paths()) EXPECT_NE(p, "GET /v1/catalog");
  auto s = c->Status();
  EXPECT_EQ(s.State, "needs_activation");
  EXPECT_EQ(s.ErrorCode, "bad_token");
  // The key itself is gone from the file, not just its value.
  EXPECT_EQ(ReadState().find("device_token"), std::string::npos);
}

TEST_F(CoreFixture, UnreachableServerIsNetworkAndRecorded) {
  WriteState(kSignedIn);
  auto c = NewCore();  // the fake answers nothing: every request is refused
  auto r = c->Sync(Context::Background());
  ASSERT_NE(CoreErr(r), nullptr);
  EXPECT_EQ(CoreErr(r)->Code, "network");
  EXPECT_EQ(c->Status().ErrorCode, "network");
  // Unlike a bad token, a network failure leaves the account signed in.
  EXPECT_EQ(c->Status().State, "disconnected");
}

TEST_F(CoreFixture, ACancelledRequestIsCancelledNotNetwork) {
  WriteState(kSignedIn);
  // A good answer is ready, so the failure can come only from the context cancelled before the
  // call.
  http->answers["GET /v1/config"] = {200, "{}"};
  auto c = NewCore();
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  auto r = c->Sync(ctx);
  ASSERT_NE(CoreErr(r), nullptr);
  EXPECT_EQ(CoreErr(r)->Code, "cancelled");
  EXPECT_EQ(c->Status().ErrorCode, "cancelled");
  auto login = c->Login(ctx, "a@b.c", "pw");
  ASSERT_NE(CoreErr(login), nullptr);
  EXPECT_EQ(CoreErr(login)->Code, "cancelled");
}

TEST_F(CoreFixture, ASignInAcceptedWithoutATokenIsTheServersError) {
  WriteState(kSignedIn);
  http->answers["POST /v1/login"] = {200, R"({"device_token":"","config":{}})"};
  http->answers["GET /v1/config"] = {200, "{}"};
  auto c = NewCore();
  auto r = c->Login(Context::Background(), "a@b.c", "pw");
  ASSERT_NE(CoreErr(r), nullptr);
  EXPECT_EQ(CoreErr(r)->Code, "server_error");
  EXPECT_EQ(c->Status().State, "disconnected") << "the earlier sign-in stays";
  (void)c->Sync(Context::Background());
  // Reads the first header, so this check relies on the authorization header being sent first.
  EXPECT_EQ(http->LastConfigRequest().headers.at(0).second, "Bearer old");
}

TEST_F(CoreFixture, BadTokenWhileConnectedStopsTheTunnelLikeSignOut) {
  WriteState(kSignedIn);
  http->answers["GET /v1/config"] = {401, R"({"error":"bad_token"})"};
  auto c = NewCore();
  // Sets the fake engine's phase directly; the core reports "connected" from it without a connect
  // call.
  eng.SetPhase(engine::kRunning);
  ASSERT_EQ(c->Status().State, "connected");
  ASSERT_FALSE(c->Sync(Context::Background()));
  EXPECT_EQ(eng.State().Phase, engine::kStopped);
  EXPECT_EQ(eng.stops, 1);
  EXPECT_EQ(c->Status().State, "needs_activation");
  EXPECT_TRUE(c->Status().Decisions.empty());
}

// A sync sent with the old token is refused after a new sign-in succeeded.
TEST_F(CoreFixture, ALateBadTokenLeavesANewerSignInAlone) {
  WriteState(kSignedIn);
  http->answers["GET /v1/config"] = {401, R"({"error":"bad_token"})"};
  http->answers["POST /v1/login"] = {200, R"({"device_token":"new","config":{}})"};
  // Guards held and released, which the syncing thread and the test thread share.
  std::mutex gate;
  std::condition_variable cv;
  bool held = false, released = false;
  // Runs before a request is answered. It parks the sync after it was sent with the old token,
  // while the login passes because its URL has no /v1/config.
  http->before = [&](const platform::HttpRequest& req) {
    if (req.url.find("/v1/config") == std::string::npos) return;
    std::unique_lock lock(gate);
    if (held) return;  // only the first config request waits
    held = true;
    cv.notify_all();
    // Waiting gives up the lock, which lets the test thread see held and later set released.
    cv.wait(lock, [&] { return released; });
  };
  auto c = NewCore();
  auto syncing = velmora::testing::Async([&] { return c->Sync(Context::Background()); });
  {
    std::unique_lock lock(gate);
    // The time limit turns a sync that never asks for the config into a failed test instead of an
    // endless wait.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return held; }));
  }
  ASSERT_TRUE(c->Login(Context::Background(), "a@b.c", "pw"));
  {
    std::lock_guard lock(gate);
    released = true;
  }
  cv.notify_all();
  auto synced = syncing.get();
  ASSERT_NE(CoreErr(synced), nullptr);
  // The late sync still reports the refusal to its own caller, though the newer sign-in stays.
  EXPECT_EQ(CoreErr(synced)->Code, "bad_token");

  EXPECT_EQ(c->Status().State, "disconnected");
  EXPECT_NE(ReadState().find("\"device_token\": \"new\""), std::string::npos);
  // The hook refers to locals of this test, and it is cleared once the sync has returned and can
  // no longer be inside it.
  http->before = nullptr;
  http->answers["GET /v1/config"] = {200, "{}"};
  (void)c->Sync(Context::Background());
  EXPECT_EQ(http->LastConfigRequest().headers.at(0).second, "Bearer new");
}

TEST_F(CoreFixture, LogoutKeepsChoicesAndFailedSaveRestoresSignIn) {
  WriteState(R"({"device_id":"dev1","device_token":"old","config":{},"games":["cs2"],"account_email":"me@x.io"})");
  auto c = NewCore();
  std::filesystem::remove(dir / "state.json");
  std::filesystem::create_directory(dir / "state.json");
  auto failed = c->Logout();
  ASSERT_NE(CoreErr(failed), nullptr);
  EXPECT_EQ(CoreErr(failed)->Code, "state_corrupt");
  // The failed save undoes the sign-out in memory too, so Status and the stored account stay in
  // step.
  EXPECT_EQ(c->Status().State, "disconnected");
  EXPECT_EQ(c->Status().AccountEmail, "me@x.io");

  // Taking the directory away lets the next save succeed.
  std::filesystem::remove(dir / "state.json");
  ASSERT_TRUE(c->Logout());
  auto s = c->Status();
  EXPECT_EQ(s.State, "needs_activation");
  EXPECT_EQ(s.AccountEmail, "");
  EXPECT_EQ(s.Games, (std::vector<std::string>{"cs2"}));
}

// What a support person reads: sign-in, each sync's outcome and sign-out, and
// never the password or the device token.
TEST_F(CoreFixture, AccountStepsAreLoggedWithoutSecrets) {
  CapturedLog logged;
  http->answers["POST /v1/login"] = {401, R"({"error":"bad_login","message_fa":""})"};
  auto c = NewCore();
  ASSERT_FALSE(c->Login(Context::Background(), "me@x.io", "secret pw 1"));
  // A long, distinctive token, so the search at the end cannot match ordinary log words.
  http->answers["POST /v1/login"] = {200, R"({"device_token":"tok-123456","config":{}})"};
  ASSERT_TRUE(c->Login(Context::Background(), "me@x.io", "secret pw 2"));
  http->answers["GET /v1/config"] = {200, R"({"relays":[{"id":"r1","name":"R1"}]})"};
  http->answers["GET /v1/catalog"] = {200, kCatalog};
  http->answers["GET /v1/probes"] = {200, R"({"legs":[{"relay_id":"r1","region_id":"eu","rtt_ms":20}]})"};
  ASSERT_TRUE(c->Sync(Context::Background()));
  // The server's "maintenance" code with status 503 is logged as server_error.
  http->answers["GET /v1/config"] = {503, R"({"error":"maintenance","message_fa":"بعدا"})"};
  ASSERT_FALSE(c->Sync(Context::Background()));
  ASSERT_TRUE(c->Logout());

  auto lines = logged.Messages();
  // One line per step: two logins, two syncs and the sign-out. It must hold before the lines are
  // indexed.
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_TRUE(lines[0].starts_with("sign-in failed: bad_login: ")) << lines[0];
  EXPECT_EQ(lines[1], "signed in: me@x.io");
  EXPECT_EQ(lines[2], "synced: catalog version 5, 1 game(s), 1 relay(s), 1 leg(s)");
  EXPECT_TRUE(lines[3].starts_with("sync: server_error: ")) << lines[3];
  EXPECT_EQ(lines[4], "signed out");
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("secret pw"), std::string::npos) << line;
    EXPECT_EQ(line.find("tok-123456"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace velmora::core::testing
