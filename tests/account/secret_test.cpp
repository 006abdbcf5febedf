// The secret store against a real Secret Service. keyring.sh runs these suites on
// private session buses: SecretStore and SecretLocked each with a fresh, unlocked
// gnome-keyring, SecretNoService on a bus without any Secret Service.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <string>

#include <gtest/gtest.h>

#include "account/secret.h"

namespace orv::account {
namespace {

// The item layout other tools see; written here on purpose, not taken from the code.
const SecretSchema* schema() {
  // Built once. Entries after the second attribute stay zeroed, which ends the attribute list for
  // libsecret.
  static const SecretSchema s = [] {
    SecretSchema x{};
    x.name = "com.maplewick.account";
    x.flags = SECRET_SCHEMA_NONE;
    x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    x.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return x;
  }();
  return &s;
}

SecretService* service() {
  GError* err = nullptr;
  // Opens a session for transferring secrets; the caller owns the returned reference and unrefs
  // it.
  SecretService* s = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  EXPECT_TRUE(s) << (err ? err->message : "");
  g_clear_error(&err);
  return s;
}

struct Item {
  std::string label;
  std::string data;
};

// Every item of the app identifier, locked ones included.
std::vector<Item> items_of(const std::string& app) {
  SecretService* svc = service();
  GHashTable* attrs =
      secret_attributes_build(schema(), "service", "com.maplewick.account", "account", app.c_str(), nullptr);
  GError* err = nullptr;
  // SECRET_SEARCH_ALL returns every matching item, not only the first, and LOAD_SECRETS loads
  // their values; an item whose value was not loaded keeps empty data.
  GList* found = secret_service_search_sync(
      svc, schema(), attrs, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &err);
  EXPECT_EQ(err, nullptr) << err->message;
  g_clear_error(&err);
  std::vector<Item> out;
  for (GList* l = found; l; l = l->next) {
    auto* item = SECRET_ITEM(l->data);
    Item i;
    gchar* label = secret_item_get_label(item);
    i.label = label ? label : "";
    g_free(label);
    if (SecretValue* v = secret_item_get_secret(item)) {
      gsize len = 0;
      // Copied by length, so every byte of the value is kept.
      const gchar* d = secret_value_get(v, &len);
      i.data.assign(d, len);
      secret_value_unref(v);
    }
    out.push_back(i);
  }
  // Frees the list along with its item references, then the attribute table and the service.
  g_list_free_full(found, g_object_unref);
  g_hash_table_unref(attrs);
  g_object_unref(svc);
  return out;
}

// "(no error)" on success, so comparing against an expected error message shows a success plainly.
std::string error_of(const auto& outcome) {
  if (!outcome) return outcome.error().message;
  return "(no error)";
}

// nullopt stands both for "no item" and for a failed call; only the failure is also recorded as a
// test failure.
std::optional<std::string> got(const std::string& app) {
  auto out = ov_account_get_secret(app);
  if (!out) {
    ADD_FAILURE() << out.error().message;
    return std::nullopt;
  }
  return out.value();
}

void put(const std::string& app, const std::string& value) {
  auto out = ov_account_set_secret(app, value);
  EXPECT_TRUE(out.ok()) << error_of(out);
}

void drop(const std::string& app) {
  auto out = ov_account_delete_secret(app);
  EXPECT_TRUE(out.ok()) << error_of(out);
}

std::string repeat(const std::string& unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

class SecretStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every known app identifier is deleted first, so each test starts with no items whatever an
    // earlier test left.
    for (auto app : kAccountApps) drop(std::string(app));
  }
};

TEST_F(SecretStore, StoresReplacesAndDeletes) {
  EXPECT_EQ(got("orvella"), std::nullopt);
  drop("orvella");  // nothing there: still fine
  put("orvella", R"({"refreshToken":"r1","displayName":"Ada","userId":"u1"})");
  EXPECT_EQ(got("orvella"), R"({"refreshToken":"r1","displayName":"Ada","userId":"u1"})");
  // Storing again replaces the value in place: one item remains, checked below through a direct
  // search.
  put("orvella", "second");
  EXPECT_EQ(got("orvella"), "second");
  const auto items = items_of("orvella");
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].data, "second");
  EXPECT_NE(items[0].label.find("Orvella"), std::string::npos) << items[0].label;
  EXPECT_NE(items[0].label.find("orvella"), std::string::npos) << items[0].label;
  drop("orvella");
  EXPECT_EQ(got("orvella"), std::nullopt);
  EXPECT_TRUE(items_of("orvella").empty());
  // An empty value is stored and read back as "", not as absent.
  put("orvella", "");
  EXPECT_EQ(got("orvella"), "");
}

TEST_F(SecretStore, HoldsUpTo4096Bytes) {
  const struct {
    std::string name;
    std::string value;
    bool fits;
  } cases[] = {
      {"4,096 one-byte characters", std::string(4096, 'x'), true},
      {"2,048 two-byte characters", repeat("\xC3\xA9", 2048), true},
      {"1,024 four-byte characters", repeat("\xF0\x9F\x94\x91", 1024), true},
      {"4,097 one-byte characters", std::string(4097, 'y'), false},
      {"2,049 two-byte characters", repeat("\xC3\xA9", 2049), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from "before", so a refused value is shown to leave the old one in place.
    put("orvella", "before");
    auto out = ov_account_set_secret("orvella", c.value);
    if (c.fits) {
      EXPECT_TRUE(out.ok()) << error_of(out);
      EXPECT_EQ(got("orvella"), c.value);
    } else {
      EXPECT_EQ(error_of(out), "too large");
      EXPECT_EQ(got("orvella"), "before");
    }
  }
}

TEST_F(SecretStore, UnknownAppsTouchNothing) {
  put("orvella", "kept");
  const std::string big(5000, 'z');
  // Identifiers match exactly: a change of case, a blank, a line feed or a prefix makes them
  // unknown.
  for (const std::string app : {"Orvella", "ORVELLA", "", "orvella ", " orvella", "orvella\n", "orv"}) {
    SCOPED_TRACE("[" + app + "]");
    EXPECT_EQ(error_of(ov_account_get_secret(app)), "unknown app");
    EXPECT_EQ(error_of(ov_account_set_secret(app, "v")), "unknown app");
    // A 5000-byte value is refused as "unknown app", not "too large", so the identifier is checked
    // before the size.
    EXPECT_EQ(error_of(ov_account_set_secret(app, big)), "unknown app");
    EXPECT_EQ(error_of(ov_account_delete_secret(app)), "unknown app");
    EXPECT_TRUE(items_of(app).empty());
  }
  EXPECT_EQ(got("orvella"), "kept");
}

TEST_F(SecretStore, AppsHaveTheirOwnItems) {
  // After one identifier's item is deleted, every other identifier still has its own single item.
  for (auto app : kAccountApps) put(std::string(app), "secret of " + std::string(app));
  drop("orvella");
  EXPECT_EQ(got("orvella"), std::nullopt);
  for (auto app : kAccountApps) {
    if (app == "orvella") continue;
    EXPECT_EQ(got(std::string(app)), "secret of " + std::string(app));
    EXPECT_EQ(items_of(std::string(app)).size(), 1u);
  }
}

TEST_F(SecretStore, RefusesDataThatIsNotUtf8) {
  GHashTable* attrs =
      secret_attributes_build(schema(), "service", "com.maplewick.account", "account", "orvella", nullptr);
  // Bytes that are not valid UTF-8, stored directly through libsecret under the same attributes.
  SecretValue* v = secret_value_new("ok\xFF\xFE", 4, "application/octet-stream");
  GError* err = nullptr;
  SecretService* svc = service();
  ASSERT_TRUE(
      secret_service_store_sync(svc, schema(), attrs, SECRET_COLLECTION_DEFAULT, "written elsewhere", v, nullptr, &err))
      << err->message;
  secret_value_unref(v);
  g_hash_table_unref(attrs);
  g_object_unref(svc);
  EXPECT_EQ(error_of(ov_account_get_secret("orvella")), "Data is not UTF-8 encoded");
  // The page can still replace or remove it.
  put("orvella", "fresh");
  EXPECT_EQ(got("orvella"), "fresh");
  EXPECT_EQ(items_of("orvella").size(), 1u);
}

TEST_F(SecretStore, JobsRunInOrderOffTheCallingThread) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> seen;
  const auto caller = std::this_thread::get_id();
  bool other_thread = true;
  // Each job takes the mutex, records whether it runs off the caller's thread, does its step and
  // appends its name; a get appends the value it read first, so six entries are expected.
  auto job = [&](std::string what) {
    return [&, what] {
      std::lock_guard lock(mu);
      other_thread = other_thread && std::this_thread::get_id() != caller;
      if (what == "set") put("orvella", "queued");
      if (what == "get") seen.push_back(got("orvella").value_or("null"));
      if (what == "delete") drop("orvella");
      seen.push_back(what);
      cv.notify_all();
    };
  };
  for (const char* what : {"set", "get", "delete", "get"}) run_secret_job(job(what));
  std::unique_lock lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return seen.size() == 6; }));
  // The order of the entries shows that the jobs ran one after another in the order they were
  // queued.
  EXPECT_EQ(seen, (std::vector<std::string>{"set", "queued", "get", "delete", "null", "get"}));
  EXPECT_TRUE(other_thread);
}

// The default collection is locked after an item was stored, and nobody can answer
// the unlock prompt (the script gives the keyring no display).
TEST(SecretLocked, EveryCommandReportsNoAccess) {
  put("orvella", "stored while unlocked");
  SecretService* svc = service();
  GError* err = nullptr;
  // Looks up the default collection through its alias and locks it; at least one path must come
  // back locked.
  gchar* path = secret_service_read_alias_dbus_path_sync(svc, "default", nullptr, &err);
  ASSERT_TRUE(path) << (err ? err->message : "no default collection");
  const gchar* paths[] = {path, nullptr};
  gchar** locked = nullptr;
  ASSERT_GE(secret_service_lock_dbus_paths_sync(svc, paths, nullptr, &locked, &err), 1) << (err ? err->message : "");
  g_strfreev(locked);
  g_free(path);
  g_object_unref(svc);

  const std::string prefix = "Couldn't access platform secure storage: ";
  const std::string texts[] = {
      error_of(ov_account_get_secret("orvella")),
      error_of(ov_account_set_secret("orvella", "new")),
      error_of(ov_account_delete_secret("orvella")),
      // An identifier without an item too: a locked keyring cannot say "none".
      error_of(ov_account_get_secret("driftnote")),
      error_of(ov_account_delete_secret("driftnote")),
  };
  for (const auto& text : texts) EXPECT_TRUE(text.starts_with(prefix)) << text;
  // An unknown identifier is still refused before the locked store is reached.
  EXPECT_EQ(error_of(ov_account_get_secret("nope")), "unknown app");
}

TEST(SecretNoService, EveryCommandReportsNoAccess) {
  const std::string prefix = "Couldn't access platform secure storage: ";
  // With no Secret Service, each command's error begins with the prefix and carries the service's
  // own text after it.
  for (const auto& text : {error_of(ov_account_get_secret("orvella")), error_of(ov_account_set_secret("orvella", "v")),
                           error_of(ov_account_delete_secret("orvella"))}) {
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    EXPECT_GT(text.size(), prefix.size()) << "the service's own text follows";
  }
  // Size is checked before the store is reached, so a value that is too large gets "too large"
  // even with no service.
  EXPECT_EQ(error_of(ov_account_set_secret("orvella", std::string(4097, 'x'))), "too large");
}

}  // namespace
}  // namespace orv::account
