#include "lm/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/file_io.h"
#include "core/os_error.h"
#include "core/random.h"
#include "core/thread.h"
#include "lm/enable.h"
#include "lm/verify.h"

namespace orv::lm {
namespace {

const char* const CHECKSUM_TEXT = "The downloaded file did not match the expected checksum, so it was discarded.";
const char* const CANCELLED_TEXT = "Download cancelled.";

// One cancel flag serves both downloads and each download command clears it.
// A task also counts as cancelled once the state's cancel generation has moved
// past the one it started at, so the other download starting cannot wipe out
// a cancel aimed at this one.
struct CancelWatch {
  LmState& state;
  std::uint64_t start_gen;
  bool requested() const { return state.cancel_requested.load() || state.cancel_generation.load() != start_gen; }
};

// Clears the shared flag for a new download and notes where its cancels begin.
std::uint64_t begin_cancel_scope(LmState& state) {
  state.cancel_requested.store(false);
  return state.cancel_generation.load();
}

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

const char* const BUSY_TEXT = "Download failed: another copy of Orvella is downloading this file";

enum class Stop { none, cancelled, oversize, write_failed, open_failed, busy };

enum class PartLock { taken, busy, failed };

// Opens `part` and takes the exclusive lock that a download holds on its ".part"
// file from the response to the end of the transfer. The name is checked again
// once locked: the copy that held the lock may have moved or removed that file.
// Without the lock nothing is written to the file.
PartLock lock_part(const std::filesystem::path& part, int flags, UniqueFd& fd, int& err) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    fd = open_regular(part, flags, 0600);  // the data folder's files are the user's alone
    if (!fd) {
      err = errno;
      // A link or a special file where the ".part" file belongs is no download of
      // ours: it is replaced, never written through.
      if ((flags & O_CREAT) != 0 && (err == ELOOP || err == kNotRegularFile) && ::unlink(part.c_str()) == 0) continue;
      return PartLock::failed;
    }
    if (lock_fd(fd.get(), LOCK_EX | LOCK_NB) == EWOULDBLOCK) {
      fd.close();
      return PartLock::busy;
    }
    // A file system without locks (another failure): go on; what is put in place
    // is still checked on disk.
    struct stat held {
    }, named{};
    if (::fstat(fd.get(), &held) == 0 && ::stat(part.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return PartLock::taken;
    fd.close();
    if ((flags & O_CREAT) == 0) {
      err = ENOENT;
      return PartLock::failed;
    }
  }
  err = EAGAIN;
  return PartLock::failed;
}

// True when another download holds the lock on this ".part" file right now.
bool part_busy(const std::filesystem::path& part) {
  UniqueFd fd;
  int err = 0;
  return lock_part(part, O_RDONLY | O_NONBLOCK, fd, err) == PartLock::busy;
}

// Removes a ".part" file that no download holds.
void remove_unheld_part(const std::filesystem::path& part) {
  UniqueFd fd;  // held until the name is gone
  int err = 0;
  if (lock_part(part, O_RDONLY | O_NONBLOCK, fd, err) == PartLock::busy) return;
  ::unlink(part.c_str());
}

struct Transfer {
  LmState& state;
  LmEvents* events;
  const ModelSource& source;
  std::uint64_t base;
  int slot;
  const CancelWatch& cancel;
  std::filesystem::path part;
  CURL* curl = nullptr;

  UniqueFd fd{};         // the ".part" file, locked, once the response has arrived
  bool created = false;  // we created the ".part" file in this transfer
  Stop stop = Stop::none;
  int os_err = 0;
  EVP_MD_CTX* md = nullptr;
  std::uint64_t count = 0;
  std::chrono::steady_clock::time_point last_report{};
  bool saw_location = false;

  bool open_part() {
    // Opened without truncation: the file may be another copy's download under way.
    switch (lock_part(part, O_RDWR | O_CREAT, fd, os_err)) {
      case PartLock::busy:
        stop = Stop::busy;
        return false;
      case PartLock::failed:
        stop = Stop::open_failed;
        return false;
      case PartLock::taken:
        break;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0) {
      os_err = errno;
      fd.close();
      stop = Stop::open_failed;
      return false;
    }
    created = true;
    last_report = std::chrono::steady_clock::now();
    if (cancel.requested()) {
      stop = Stop::cancelled;
      return false;
    }
    return true;
  }
};

// Sees every header line of every response (redirects included); the ".part"
// file is created when the headers of the response that carries the body end.
size_t on_header(char* data, size_t size, size_t nitems, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * nitems;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    t.saw_location = false;
  } else if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0) {
    t.saw_location = true;
  } else if ((line == "\r\n" || line == "\n") && !t.fd) {
    long code = 0;
    curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
    const bool interim = code < 200;
    const bool redirect = code >= 300 && code < 400 && t.saw_location;
    const bool failed = code >= 400;  // the client fails the request itself
    if (!interim && !redirect && !failed && !t.open_part()) return 0;
  }
  return len;
}

size_t on_body(char* data, size_t size, size_t nmemb, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t len = size * nmemb;
  if (!t.fd && !t.open_part()) return CURL_WRITEFUNC_ERROR;
  // More than the catalog size can never match: stop before the disk fills.
  if (t.count + len > t.source.size) {
    t.stop = Stop::oversize;
    return CURL_WRITEFUNC_ERROR;
  }
  if (const int err = write_all(t.fd.get(), std::string_view(data, len))) {
    t.stop = Stop::write_failed;
    t.os_err = err;
    return CURL_WRITEFUNC_ERROR;
  }
  EVP_DigestUpdate(t.md, data, len);
  t.count += len;

  const auto now = std::chrono::steady_clock::now();
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - t.last_report) > PROGRESS_EMIT_INTERVAL) {
    t.last_report = now;
    store_download_progress(t.state, t.slot, t.base + t.count);
    emit_lm_status(t.events, build_lm_status(t.state));
  }
  if (t.cancel.requested()) {
    t.stop = Stop::cancelled;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// Runs about once a second even while nothing arrives, so a cancel also ends
// a stalled transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.cancel.requested()) {
    t.stop = Stop::cancelled;
    return 1;
  }
  return 0;
}

// When SSLKEYLOGFILE is set at its first initialisation, libcurl puts a key-log
// callback on every TLS context it makes; take it off again before the
// handshake, so no download ever writes its session secrets anywhere.
CURLcode on_ssl_context(CURL*, void* ssl_ctx, void*) {
  SSL_CTX_set_keylog_callback(static_cast<SSL_CTX*>(ssl_ctx), nullptr);
  return CURLE_OK;
}

void set_options(CURL* curl, Transfer& t, const DownloadOptions& options, char* errbuf) {
  curl_easy_setopt(curl, CURLOPT_URL, t.source.url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, DOWNLOAD_USER_AGENT);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // No proxy from anywhere: an empty proxy overrides the environment's variables.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // gzip is offered and decoded, so size and digest are taken over the file's own bytes.
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(DOWNLOAD_CHUNK));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.low_speed_time_s);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
#ifdef ORVELLA_TEST_BUILD
  if (!options.test_ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.test_ca_file.c_str());
#endif
}

// Streams one catalog file into place. Answers nothing on success, else the
// error text stored for the part.
std::optional<std::string> download_model_file(LmState& state, LmEvents* events, const ModelSource& source,
                                               std::uint64_t base, int slot, const CancelWatch& cancel,
                                               const DownloadOptions& options) {
  if (const int err = make_private_dirs(state.models_dir)) return save_failure_text(state.models_dir, err);

  Transfer t{state, events, source, base, slot, cancel, part_path(state, source)};
  // Another copy of the program is fetching this very file: leave it to that one.
  if (part_busy(t.part)) return std::string(BUSY_TEXT);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::string("Download failed: ") + curl_easy_strerror(CURLE_FAILED_INIT);
  t.curl = curl;
  t.md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(t.md, EVP_sha256(), nullptr);
  char errbuf[CURL_ERROR_SIZE] = {0};
  set_options(curl, t, options, errbuf);

  const CURLcode rc = curl_easy_perform(curl);
  const std::string client_error = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  curl_easy_cleanup(curl);

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digest_len = 0;
  EVP_DigestFinal_ex(t.md, digest, &digest_len);
  EVP_MD_CTX_free(t.md);

  // The ".part" file stays open, and so locked, until this returns: it is removed
  // or renamed while still locked, so no other copy takes it up in between.
  auto discard_part = [&] {
    if (t.created) ::unlink(t.part.c_str());
  };

  switch (t.stop) {
    case Stop::cancelled:
      // Also when the cancel came before the response: a cancelled download
      // never leaves a ".part" behind, not even one from an earlier attempt
      // (but one that another copy is writing is not ours to remove).
      if (t.fd) {
        ::unlink(t.part.c_str());
      } else {
        remove_unheld_part(t.part);
      }
      return CANCELLED_TEXT;
    case Stop::busy:
      return BUSY_TEXT;
    case Stop::oversize:
      discard_part();
      return CHECKSUM_TEXT;
    case Stop::write_failed:
    case Stop::open_failed:
      return save_failure_text(state.models_dir, t.os_err);
    case Stop::none:
      break;
  }
  if (rc != CURLE_OK) {
    if (t.created) return "Download interrupted: " + client_error;
    return "Download failed: " + client_error;
  }
  // A complete response whose body was empty: the ".part" file still marks it.
  if (!t.fd && !t.open_part()) {
    if (t.stop == Stop::cancelled) {
      discard_part();
      return CANCELLED_TEXT;
    }
    if (t.stop == Stop::busy) return BUSY_TEXT;
    return save_failure_text(state.models_dir, t.os_err);
  }

  if (t.count != source.size || hex_lower(digest, digest_len) != source.sha256) {
    discard_part();
    return CHECKSUM_TEXT;
  }
  // On disk before the name appears, so a crash cannot leave a torn model file.
  int err = sync_fd(t.fd.get());
  if (err != 0) return save_failure_text(state.models_dir, err);
  // Only the bytes on disk are put in place: they must be the ones that were hashed.
  std::uint64_t disk_length = 0;
  std::string disk_digest;
  if ((err = sha256_of_fd(t.fd.get(), disk_length, disk_digest)) != 0) return os_error_text(err);
  if (disk_length != source.size || disk_digest != source.sha256) {
    discard_part();
    return CHECKSUM_TEXT;
  }
  // Renamed while still locked: no other copy can start on the name meanwhile; the
  // folder is flushed too, so the name survives a crash along with the bytes.
  err = rename_durably(t.part, state.model_path(source));
  if (err != 0) return save_failure_text(state.models_dir, err);
  // The file as it now stands matched its digest: no check before its first use.
  struct stat placed {};
  if (::fstat(t.fd.get(), &placed) == 0) record_verified(state.models_dir, source, file_identity_of(placed));
  t.fd.close();
  {
    auto fields = state.status_fields.lock();
    fields->unusable.erase(source.file);
    fields->downloaded[static_cast<size_t>(slot)] = base + t.count;
  }
  return std::nullopt;
}

// Not present, or present but kept as unusable as it is now.
bool needs_download(LmState& state, const ModelSource& source) {
  auto fields = state.status_fields.lock();
  return !is_present(state, source) || unusable_now(state, *fields, source).has_value();
}

void download_main_model(std::shared_ptr<LmState> lm, std::shared_ptr<LmEvents> events, CancelWatch cancel,
                         DownloadOptions options) {
  LmState& state = *lm;
  auto error = download_model_file(state, events.get(), state.catalog.fast, 0, 0, cancel, options);
  {
    auto fields = state.status_fields.lock();
    fields->fast_downloading = false;
    if (error) fields->fast_error = *error;
  }
  if (!error) (void)set_model_enabled(state, true);  // a failed settings write is not the download's failure
  emit_lm_status(events.get(), build_lm_status(state));
}

void download_careful_pair(std::shared_ptr<LmState> lm, std::shared_ptr<LmEvents> events, CancelWatch cancel,
                           DownloadOptions options) {
  LmState& state = *lm;
  const Catalog& cat = state.catalog;
  std::optional<std::string> error;
  if (needs_download(state, cat.careful_instruct))
    error = download_model_file(state, events.get(), cat.careful_instruct, 0, 1, cancel, options);
  if (!error && needs_download(state, cat.careful_base))
    error = download_model_file(state, events.get(), cat.careful_base, cat.careful_instruct.size, 1, cancel, options);
  {
    auto fields = state.status_fields.lock();
    fields->careful_downloading = false;
    if (error) fields->careful_error = *error;
  }
  if (!error) (void)set_careful_enabled(state, true);
  emit_lm_status(events.get(), build_lm_status(state));
}

using Task = void (*)(std::shared_ptr<LmState>, std::shared_ptr<LmEvents>, CancelWatch, DownloadOptions);

void spawn(Task task, const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events,
           std::uint64_t start_gen, const DownloadOptions& options) {
  ensure_curl_global();
  start_detached(task, lm, events, CancelWatch{*lm, start_gen}, options);
}

}  // namespace

void store_download_progress(LmState& state, int slot, std::uint64_t value) {
  auto fields = state.status_fields.lock();
  fields->downloaded[static_cast<size_t>(slot)] = value;
}

LmStatus lm_download(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events,
                     const DownloadOptions& options) {
  bool start = false;
  {
    auto fields = lm->status_fields.lock();
    const ModelSource& fast = lm->catalog.fast;
    if (!fields->fast_downloading && (!is_present(*lm, fast) || unusable_now(*lm, *fields, fast))) {
      fields->fast_downloading = true;
      fields->downloaded[0] = 0;
      fields->fast_error.reset();
      start = true;
    }
  }
  if (start) spawn(download_main_model, lm, events, begin_cancel_scope(*lm), options);
  return build_lm_status(*lm);
}

LmStatus lm_download_careful(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events,
                             const DownloadOptions& options) {
  bool start = false;
  {
    auto fields = lm->status_fields.lock();
    const Catalog& cat = lm->catalog;
    const bool usable = careful_present(*lm) && !unusable_now(*lm, *fields, cat.careful_base) &&
                        !unusable_now(*lm, *fields, cat.careful_instruct);
    if (!fields->careful_downloading && !usable) {
      fields->careful_downloading = true;
      fields->downloaded[1] = 0;
      fields->careful_error.reset();
      start = true;
    }
  }
  if (start) spawn(download_careful_pair, lm, events, begin_cancel_scope(*lm), options);
  return build_lm_status(*lm);
}

void lm_cancel(const std::shared_ptr<LmState>& lm) {
  lm->cancel_generation.fetch_add(1);
  lm->cancel_requested.store(true);
}

}  // namespace orv::lm
