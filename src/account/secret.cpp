#include "account/secret.h"

#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <optional>
#include <string>
#include <vector>

#include "core/ordered_worker.h"
#include "core/utf.h"

namespace orv::account {
namespace {

const SecretSchema* account_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.maplewick.account";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

std::string error_text(GError* err) {
  if (!err) return "unknown error";
  if (g_dbus_error_is_remote_error(err)) g_dbus_error_strip_remote_error(err);
  return err->message;
}

Error access_failure(std::string_view what) {
  return Error{"Couldn't access platform secure storage: " + std::string(what)};
}
Error call_failure(std::string_view what) { return Error{"Platform secure storage failure: " + std::string(what)}; }

constexpr std::string_view kLocked = "the keyring is locked";

// One Secret Service connection for one command, with the app's items found and
// unlocked. A locked keyring that stays locked (the user dismissed the unlock
// prompt, or nobody can answer it) is an access failure, never "no item": that
// would read as signed out and let a later write replace a secret never seen.
struct Session {
  SecretService* service = nullptr;
  std::string app_id;
  GHashTable* attributes = nullptr;
  std::vector<std::string> items;  // object paths of this app's items
  std::string default_collection;  // empty when the keyring has none yet

  ~Session() {
    if (attributes) g_hash_table_unref(attributes);
    if (service) g_object_unref(service);
  }
};

Result<void> unlock_paths(Session& s, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  std::vector<const gchar*> argv;
  for (const auto& p : paths) argv.push_back(p.c_str());
  argv.push_back(nullptr);
  GError* err = nullptr;
  gchar** unlocked = nullptr;
  // May show the desktop's unlock prompt and wait for the user.
  const gint n = secret_service_unlock_dbus_paths_sync(s.service, argv.data(), nullptr, &unlocked, &err);
  g_strfreev(unlocked);
  if (err) {
    Error f = access_failure(error_text(err));
    g_error_free(err);
    return f;
  }
  if (n < static_cast<gint>(paths.size())) return access_failure(kLocked);
  return {};
}

Result<void> open_session(Session& s, std::string_view app_id) {
  GError* err = nullptr;
  s.service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
  if (!s.service) {
    Error f = access_failure(error_text(err));
    g_clear_error(&err);
    return f;
  }
  s.app_id = std::string(app_id);
  s.attributes = secret_attributes_build(account_schema(), "service", std::string(kAccountService).c_str(), "account",
                                         s.app_id.c_str(), nullptr);

  gchar* alias = secret_service_read_alias_dbus_path_sync(s.service, "default", nullptr, &err);
  if (err) {
    Error f = access_failure(error_text(err));
    g_error_free(err);
    return f;
  }
  if (alias) {
    s.default_collection = alias;
    g_free(alias);
    // Keyrings that hide a locked collection's items would otherwise answer "none".
    if (auto f = unlock_paths(s, {s.default_collection}); !f) return f;
  }

  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  if (!secret_service_search_for_dbus_paths_sync(s.service, account_schema(), s.attributes, nullptr, &unlocked, &locked,
                                                 &err)) {
    Error f = call_failure(error_text(err));
    g_clear_error(&err);
    return f;
  }
  std::vector<std::string> still_locked;
  for (gchar** p = unlocked; p && *p; ++p) s.items.emplace_back(*p);
  for (gchar** p = locked; p && *p; ++p) still_locked.emplace_back(*p);
  g_strfreev(unlocked);
  g_strfreev(locked);
  if (auto f = unlock_paths(s, still_locked); !f) return f;
  s.items.insert(s.items.end(), still_locked.begin(), still_locked.end());
  return {};
}

}  // namespace

Result<void> check_account_app(std::string_view app_id) {
  for (auto known : kAccountApps)
    if (app_id == known) return {};
  return Error{"unknown app"};
}

Result<std::optional<std::string>> ov_account_get_secret(std::string_view app_id) {
  if (auto f = check_account_app(app_id); !f) return Error{f.error()};
  Session s;
  if (auto f = open_session(s, app_id); !f) return Error{f.error()};
  if (s.items.empty()) return std::optional<std::string>();
  GError* err = nullptr;
  SecretValue* value = secret_service_get_secret_for_dbus_path_sync(s.service, s.items.front().c_str(), nullptr, &err);
  if (err) {
    Error f = call_failure(error_text(err));
    g_error_free(err);
    return f;
  }
  // The item was unlocked above; no secret now means it was locked again meanwhile.
  if (!value) return access_failure(kLocked);
  gsize len = 0;
  const gchar* data = secret_value_get(value, &len);
  std::string text(data, len);
  secret_value_unref(value);
  if (!is_valid_utf8(text)) return Error{"Data is not UTF-8 encoded"};
  return std::optional<std::string>(std::move(text));
}

Result<void> ov_account_set_secret(std::string_view app_id, std::string_view value) {
  if (auto f = check_account_app(app_id); !f) return Error{f.error()};
  if (value.size() > kMaxSecretBytes) return Error{"too large"};
  Session s;
  if (auto f = open_session(s, app_id); !f) return Error{f.error()};
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  GError* err = nullptr;
  if (!s.items.empty()) {
    // Replace the data of the item that is there, in whichever collection holds it.
    SecretItem* item =
        secret_item_new_for_dbus_path_sync(s.service, s.items.front().c_str(), SECRET_ITEM_NONE, nullptr, &err);
    if (item) {
      secret_item_set_secret_sync(item, secret, nullptr, &err);
      g_object_unref(item);
    }
  } else {
    const std::string label = "Orvella account sign-in (" + s.app_id + ")";
    const gchar* collection = s.default_collection.empty() ? SECRET_COLLECTION_DEFAULT : s.default_collection.c_str();
    secret_service_store_sync(s.service, account_schema(), s.attributes, collection, label.c_str(), secret, nullptr,
                              &err);
  }
  secret_value_unref(secret);
  if (err) {
    Error f = call_failure(error_text(err));
    g_error_free(err);
    return f;
  }
  return {};
}

Result<void> ov_account_delete_secret(std::string_view app_id) {
  if (auto f = check_account_app(app_id); !f) return Error{f.error()};
  Session s;
  if (auto f = open_session(s, app_id); !f) return Error{f.error()};
  for (const auto& path : s.items) {
    GError* err = nullptr;
    if (!secret_service_delete_item_dbus_path_sync(s.service, path.c_str(), nullptr, &err) && err) {
      // Gone already (removed by the user meanwhile) is what we wanted.
      gchar* remote = g_dbus_error_get_remote_error(err);
      const bool gone = g_error_matches(err, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT) ||
                        (remote && g_str_has_suffix(remote, ".NoSuchObject"));
      g_free(remote);
      Error f = call_failure(error_text(err));
      g_error_free(err);
      if (!gone) return f;
    }
  }
  return {};
}

void run_secret_job(std::function<void()> job) {
  static OrderedWorker* const worker = new OrderedWorker;  // serves as long as the process
  worker->post(std::move(job));
}

}  // namespace orv::account
