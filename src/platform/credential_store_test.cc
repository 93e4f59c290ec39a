#include "platform/credential_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shared/ids_and_time.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace keyloft {
namespace {

// ---------------------------------------------------------------------------
// The in-memory store.

TEST(MemoryCredentialStore, RoundTripAndNoEntry) {
  MemoryCredentialStore store;
  auto entry = store.open_entry("svc", "user");
  ASSERT_TRUE(entry.ok());
  auto& e = *entry.value();

  auto missing = e.get_secret();
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_no_entry());
  EXPECT_EQ(missing.error().text(), "No matching credential found");

  ASSERT_TRUE(e.set_secret(" pw ").ok());
  ASSERT_TRUE(e.set_secret(" pw 2 ").ok());
  EXPECT_EQ(e.get_secret().value().view(), " pw 2 ");
  // Another user of the same service is another entry.
  EXPECT_TRUE(store.open_entry("svc", "other").value()->get_secret().error().is_no_entry());

  ASSERT_TRUE(e.delete_credential().ok());
  EXPECT_FALSE(store.contains("svc", "user"));
  EXPECT_TRUE(e.delete_credential().error().is_no_entry());
}

TEST(MemoryCredentialStore, InjectedFailuresAreNotNoEntry) {
  MemoryCredentialStore store;
  store.inject_failure(MemoryCredentialStore::Operation::Get, CredentialError::platform_failure("boom"));
  auto entry = store.open_entry("svc", "user");
  ASSERT_TRUE(entry.ok());
  auto failed = entry.value()->get_secret();
  ASSERT_FALSE(failed.ok());
  EXPECT_FALSE(failed.error().is_no_entry());
  EXPECT_EQ(failed.error().text(), "Platform failure: boom");

  store.inject_failure(MemoryCredentialStore::Operation::Open, CredentialError::no_default_store());
  EXPECT_EQ(store.open_entry("svc", "user").error().text(),
            "No default store has been set, so cannot search or create entries");
  store.clear_failures();
  EXPECT_TRUE(store.open_entry("svc", "user").ok());
}

TEST(CredentialError, TextsOfTheClient) {
  EXPECT_EQ(CredentialError::no_storage_access("x").text(), "Couldn't access platform storage: x");
  EXPECT_EQ(CredentialError::bad_encoding().text(), "Password data is not valid UTF-8");
  EXPECT_EQ(CredentialError::bad_data_format("x").text(), "Secret data is malformed: x");
  EXPECT_EQ(CredentialError::bad_store_format("x").text(), "Store data is malformed: x");
  EXPECT_EQ(CredentialError::too_long("user", 512).text(),
            "Value of 'user' is longer than the platform limit of 512 chars");
  EXPECT_EQ(CredentialError::invalid("service", "cannot be empty").text(),
            "Value of 'service' is invalid: cannot be empty");
  EXPECT_EQ(CredentialError::ambiguous(2, "a, b").text(), "Entry is matched by 2 credentials: a, b");
  EXPECT_EQ(CredentialError::not_supported("x").text(), "Unsupported: x");
}

// ---------------------------------------------------------------------------
// The Secret Service. These run against a real keyring only when the test
// script provides one (KEYLOFT_KEYRING_AVAILABLE=1, see scripts/with-keyring.sh).
// The ctest run executes tests in parallel against one keyring, so each test
// uses a service name of its own and removes what it stored.

bool keyring_available() {
  const char* flag = std::getenv("KEYLOFT_KEYRING_AVAILABLE");
  return flag != nullptr && std::string(flag) == "1";
}

const char* child_scenario() {
  return std::getenv("KEYLOFT_SECRET_SERVICE_CHILD");
}

std::string unique_service() {
  return "com.korli.keyloft-app.test-" + new_uuid_v4();
}

// Runs one SecretServiceChild test of this binary under `wrapper` (a command
// prefix that gives it its own D-Bus session) and answers whether it ran and
// passed. The scenarios change the keyring's state, which the parallel tests
// of the shared keyring must never see. A child whose filter matches no test,
// or whose test skips itself, exits 0 as well, so the child's own report must
// show the one test run to its end without a failure.
::testing::AssertionResult run_child(const std::string& scenario, const std::string& wrapper) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  TempDir scratch;
  const std::string report = (scratch / "report.json").string();
  const std::string printed = (scratch / "printed.txt").string();
  const std::string command = "KEYLOFT_SECRET_SERVICE_CHILD=" + scenario + " " + wrapper + " '" + self +
                              "' --gtest_filter=SecretServiceChild." + scenario + " --gtest_output=json:'" +
                              report + "' >'" + printed + "' 2>&1";
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return ::testing::AssertionFailure() << "the child ended with wait status " << status << ":\n"
                                         << read_file(printed);
  }
  const nlohmann::json parsed = nlohmann::json::parse(read_file(report), nullptr, false);
  std::vector<std::string> ran;
  if (parsed.is_object() && parsed.contains("testsuites") && parsed["testsuites"].is_array()) {
    for (const nlohmann::json& suite : parsed["testsuites"]) {
      for (const nlohmann::json& test : suite.value("testsuite", nlohmann::json::array())) {
        ran.push_back(suite.value("name", "") + "." + test.value("name", "") + " " +
                      test.value("status", "") + " " + test.value("result", "") +
                      (test.contains("failures") ? " failed" : ""));
      }
    }
  }
  const std::vector<std::string> expected = {"SecretServiceChild." + scenario + " RUN COMPLETED"};
  if (ran != expected) {
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "the child exited 0 but did not run its one test to its end; its report lists"
            << (ran.empty() ? " no test" : ":");
    for (const std::string& line : ran) failure << "\n  " << line;
    return failure << "\n" << read_file(printed);
  }
  return ::testing::AssertionSuccess();
}

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!keyring_available()) GTEST_SKIP() << "no Secret Service (KEYLOFT_KEYRING_AVAILABLE is not 1)";
    store_ = make_secret_service_store();
  }
  void TearDown() override {
    if (store_) {
      auto entry = store_->open_entry(service_, "workspace-passphrase");
      if (entry.ok()) (void)entry.value()->delete_credential();
    }
  }

  std::unique_ptr<CredentialStore> store_;
  std::string service_ = unique_service();
};

TEST_F(SecretServiceStoreTest, RoundTripKeepsTheSecretExactly) {
  auto opened = store_->open_entry(service_, "workspace-passphrase");
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  CredentialEntry& entry = *opened.value();

  auto missing = entry.get_secret();
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().is_no_entry()) << missing.error().text();

  ASSERT_TRUE(entry.set_secret("first").ok());
  const std::string secret = " pässwörd\twith spaces ";
  auto stored = entry.set_secret(secret);
  ASSERT_TRUE(stored.ok()) << stored.error().text();
  auto read = entry.get_secret();
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read.value().view(), secret);

  // A fresh store object sees the same item: nothing is cached in the
  // process, also when it reached the service in the background first.
  auto fresh = make_secret_service_store();
  fresh->reach_in_background();
  auto again = fresh->open_entry(service_, "workspace-passphrase");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value()->get_secret().value().view(), secret);

  ASSERT_TRUE(entry.delete_credential().ok());
  EXPECT_TRUE(entry.get_secret().error().is_no_entry());
  EXPECT_TRUE(entry.delete_credential().error().is_no_entry());
}

TEST_F(SecretServiceStoreTest, EntriesAreKeyedByServiceAndUser) {
  auto mine = store_->open_entry(service_, "workspace-passphrase");
  auto other_user = store_->open_entry(service_, "someone-else");
  ASSERT_TRUE(mine.ok() && other_user.ok());
  ASSERT_TRUE(mine.value()->set_secret("mine").ok());
  EXPECT_TRUE(other_user.value()->get_secret().error().is_no_entry());
  EXPECT_TRUE(other_user.value()->delete_credential().error().is_no_entry());
  EXPECT_EQ(mine.value()->get_secret().value().view(), "mine");
}

TEST_F(SecretServiceStoreTest, SecretThatIsNotTextIsReportedAsSuch) {
  auto entry = store_->open_entry(service_, "workspace-passphrase");
  ASSERT_TRUE(entry.ok());
  ASSERT_TRUE(entry.value()->set_secret(std::string("\xff\xfe", 2)).ok());
  auto read = entry.value()->get_secret();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text(), "Password data is not valid UTF-8");
}

TEST_F(SecretServiceStoreTest, UnusableNamesAreRefusedBeforeAnyCall) {
  EXPECT_EQ(store_->open_entry("", "u").error().text(), "Value of 'service' is invalid: cannot be empty");
  EXPECT_EQ(store_->open_entry("s", std::string("a\0b", 3)).error().text(),
            "Value of 'user' is invalid: must not contain a NUL character");
  EXPECT_EQ(store_->open_entry("s", "\xff").error().text(), "Value of 'user' is invalid: must be UTF-8 text");
}

// A locked keyring is reported, not unlocked through a prompt.
TEST_F(SecretServiceStoreTest, LockedKeyringGivesAStorageText) {
  ASSERT_TRUE(run_child("LockedKeyring",
                        "dbus-run-session -- bash '" KEYLOFT_SOURCE_DIR "/scripts/with-keyring.sh'"));
}

// A service that takes the call and never answers does not hold the caller.
TEST_F(SecretServiceStoreTest, StuckServiceIsCutOff) {
  ASSERT_TRUE(
      run_child("StuckService", "dbus-run-session -- bash '" KEYLOFT_SOURCE_DIR "/scripts/with-keyring.sh'"));
}

// A keyring daemon without a default keyring: nothing to read, nowhere to store.
TEST_F(SecretServiceStoreTest, MissingDefaultKeyringGivesTheNoStoreText) {
  // The keyring daemon is started by D-Bus activation in a throw-away home.
  ASSERT_TRUE(run_child("MissingKeyring",
                        "env -u GNOME_KEYRING_CONTROL -u GNOME_KEYRING_PID bash -c 'h=\"$(mktemp -d)\"; "
                        "HOME=\"$h\" XDG_DATA_HOME=\"$h/data\" XDG_RUNTIME_DIR=\"$h\" "
                        "dbus-run-session -- \"$@\"; rc=$?; rm -rf \"$h\"; exit $rc' _"));
}

// No Secret Service at all needs no keyring to test, so it always runs.
TEST(SecretServiceUnreachable, OpeningFailsWithAStorageText) {
  ASSERT_TRUE(run_child("Unreachable", "env DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/keyloft-bus"));
}

// ---------------------------------------------------------------------------
// The scenarios above, run in a process of their own.

class SecretServiceChild : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* scenario = child_scenario();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (scenario == nullptr || std::string(scenario) != info->name()) {
      GTEST_SKIP() << "runs only as the child of a SecretServiceStore test";
    }
    store_ = make_secret_service_store();
  }
  std::unique_ptr<CredentialStore> store_;
};

TEST_F(SecretServiceChild, LockedKeyring) {
  std::string service = unique_service();
  auto entry = store_->open_entry(service, "workspace-passphrase");
  ASSERT_TRUE(entry.ok());
  ASSERT_TRUE(entry.value()->set_secret("pw").ok());

  GError* error = nullptr;
  SecretService* raw_service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(raw_service, nullptr);
  SecretCollection* collection = secret_collection_for_alias_sync(raw_service, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_GE(secret_service_lock_sync(raw_service, objects, nullptr, nullptr, &error), 1);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(raw_service);

  EXPECT_EQ(entry.value()->get_secret().error().text(),
            "Couldn't access platform storage: the keyring that holds the entry is locked");
  EXPECT_EQ(entry.value()->set_secret("other").error().text(),
            "Couldn't access platform storage: the default keyring is locked");
  EXPECT_EQ(entry.value()->delete_credential().error().text(),
            "Couldn't access platform storage: the keyring that holds the entry is locked");
}

TEST_F(SecretServiceChild, StuckService) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  ASSERT_NE(bus, nullptr);
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  ASSERT_NE(owner, nullptr);
  guint32 pid = 0;
  g_variant_get(owner, "(u)", &pid);
  g_variant_unref(owner);
  g_object_unref(bus);

  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { kill(pid, SIGCONT); }
  } resume{static_cast<pid_t>(pid)};

  // Reached in the background first or not, the answer is the same.
  for (const bool reached_first : {false, true}) {
    const auto started = std::chrono::steady_clock::now();
    auto store = make_secret_service_store(std::chrono::milliseconds(300));
    if (reached_first) store->reach_in_background();
    auto entry = store->open_entry(unique_service(), "workspace-passphrase");
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(entry.ok());
    EXPECT_EQ(entry.error().text(),
              "Couldn't access platform storage: the Secret Service did not answer in time");
    // Cut off at the deadline, not left to D-Bus, which gives up by itself
    // only after 25 s a call; the margin is for a loaded machine.
    EXPECT_LT(waited, std::chrono::seconds(20));
  }
}

TEST_F(SecretServiceChild, MissingKeyring) {
  auto entry = store_->open_entry(unique_service(), "workspace-passphrase");
  ASSERT_TRUE(entry.ok()) << entry.error().text();
  EXPECT_TRUE(entry.value()->get_secret().error().is_no_entry());
  EXPECT_EQ(entry.value()->set_secret("pw").error().text(),
            "No default store has been set, so cannot search or create entries");
  EXPECT_TRUE(entry.value()->delete_credential().error().is_no_entry());
}

TEST_F(SecretServiceChild, Unreachable) {
  auto entry = store_->open_entry("com.korli.keyloft-app", "workspace-passphrase");
  ASSERT_FALSE(entry.ok());
  EXPECT_EQ(entry.error().kind(), CredentialError::Kind::NoStorageAccess);
  EXPECT_EQ(entry.error().text().rfind("Couldn't access platform storage: ", 0), 0u) << entry.error().text();
  // A reaching that failed in the background leaves the same answer.
  auto reached = make_secret_service_store();
  reached->reach_in_background();
  auto again = reached->open_entry("com.korli.keyloft-app", "workspace-passphrase");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), entry.error());
}

}  // namespace
}  // namespace keyloft
