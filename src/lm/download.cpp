#include "lm/download.h"

#include <curl/curl.h>
#include <fcntl.h>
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
#include "core/sha256.h"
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

// `unlocked`: opened on a file system without locks; no other copy is kept out.
enum class PartLock { taken, unlocked, busy, failed };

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
    const int lock_err = lock_fd(fd.get(), LOCK_EX | LOCK_NB);
    if (lock_err == EWOULDBLOCK) {
      fd.close();
      return PartLock::busy;
    }
    // A file system without locks (another failure): go on; what is put in place
    // is then left to the file checker instead of being recorded as verified.
    struct stat held {
    }, named{};
    if (::fstat(fd.get(), &held) == 0 && ::stat(part.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino)
      return lock_err == 0 ? PartLock::taken : PartLock::unlocked;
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
  Part model_part;  // whose progress this counts
  const CancelWatch& cancel;
  std::filesystem::path part;
  CURL* curl = nullptr;

  UniqueFd fd{};         // the ".part" file, locked, once the response has arrived
  bool locked = false;   // the lock is really held (a file system with locks)
  bool created = false;  // we created the ".part" file in this transfer
  Stop stop = Stop::none;
  int os_err = 0;
  Sha256 digest{};  // of the bytes as they are written
  std::uint64_t count = 0;
  std::chrono::steady_clock::time_point last_report{};
  bool saw_location = false;

  bool open_part() {
    // Opened without truncation: the file may be another copy's download under way.
    const PartLock lock = lock_part(part, O_RDWR | O_CREAT, fd, os_err);
    switch (lock) {
      case PartLock::busy:
        stop = Stop::busy;
        return false;
      case PartLock::failed:
        stop = Stop::open_failed;
        return false;
      case PartLock::taken:
      case PartLock::unlocked:
        break;
    }
    locked = lock == PartLock::taken;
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
  t.digest.update(data, len);
  t.count += len;

  const auto now = std::chrono::steady_clock::now();
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - t.last_report) > PROGRESS_EMIT_INTERVAL) {
    t.last_report = now;
    store_download_progress(t.state, t.model_part, t.base + t.count);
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
                                               std::uint64_t base, Part part, const CancelWatch& cancel,
                                               const DownloadOptions& options) {
  if (const int err = make_private_dirs(state.models_dir)) return save_failure_text(state.models_dir, err);

  Transfer t{state, events, source, base, part, cancel, part_path(state, source)};
  // Another copy of the program is fetching this very file: leave it to that one.
  if (part_busy(t.part)) return std::string(BUSY_TEXT);
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::string("Download failed: ") + curl_easy_strerror(CURLE_FAILED_INIT);
  t.curl = curl;
  char errbuf[CURL_ERROR_SIZE] = {0};
  set_options(curl, t, options, errbuf);

  const CURLcode rc = curl_easy_perform(curl);
  const std::string client_error = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  curl_easy_cleanup(curl);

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

  // The digest of the bytes as they arrived and were written decides.
  if (t.count != source.size || t.digest.finish_hex() != source.sha256) {
    discard_part();
    return CHECKSUM_TEXT;
  }
  // On disk before the name appears, so a crash cannot leave a torn model file.
  int err = sync_fd(t.fd.get());
  if (err != 0) return save_failure_text(state.models_dir, err);
  // Of its exact size on disk too (nothing cut or grew it meanwhile).
  struct stat written {};
  if (::fstat(t.fd.get(), &written) != 0 || static_cast<std::uint64_t>(written.st_size) != source.size) {
    discard_part();
    return CHECKSUM_TEXT;
  }
  // Renamed while still locked: no other copy can start on the name meanwhile; the
  // folder is flushed too, so the name survives a crash along with the bytes.
  err = rename_durably(t.part, state.model_path(source));
  if (err != 0) return save_failure_text(state.models_dir, err);
  // The file as it now stands matched its digest: no check before its first use.
  // Without a lock another copy may have written into it too: the checker reads it.
  struct stat placed {};
  if (t.locked && ::fstat(t.fd.get(), &placed) == 0) {
    const FileIdentity file = file_identity_of(placed);
    record_verified(state.models_dir, source, file);
    state.checks.keep(source.file, FileVerdict{file, FileFault::none, {}});
  }
  t.fd.close();
  store_download_progress(state, part, base + t.count);
  return std::nullopt;
}

// Not present, or present but found unusable as it is now.
bool needs_download(const LmState& state, const ModelSource& source) {
  if (!is_present(state, source)) return true;
  const auto verdict = verdict_now(state, source);
  return verdict && !verdict->usable();
}

// The task of one part: each of its files that is not there (or found unusable)
// is downloaded in turn, its progress counted on from the files before it; the
// first failure ends the task, and a file completed before it stays.
void download_part(std::shared_ptr<LmState> lm, std::shared_ptr<LmEvents> events, Part part, CancelWatch cancel,
                   DownloadOptions options) {
  LmState& state = *lm;
  std::optional<std::string> error;
  std::uint64_t base = 0;
  for (const ModelSource* file : state.catalog.files(part)) {
    if (needs_download(state, *file))
      error = download_model_file(state, events.get(), *file, base, part, cancel, options);
    if (error) break;
    base += file->size;
  }
  {
    auto fields = state.status_fields.lock();
    fields->part(part).downloading = false;
    if (error) fields->part(part).error = *error;
  }
  if (!error) (void)set_enabled(state, part, true);  // a failed settings write is not the download's failure
  emit_lm_status(events.get(), build_lm_status(state));
}

}  // namespace

void store_download_progress(LmState& state, Part part, std::uint64_t value) {
  state.status_fields.lock()->part(part).downloaded = value;
}

LmStatus lm_download(const std::shared_ptr<LmState>& lm, const std::shared_ptr<LmEvents>& events, Part part,
                     const DownloadOptions& options) {
  bool start = false;
  {
    auto fields = lm->status_fields.lock();
    PartFields& f = fields->part(part);
    bool needed = false;
    for (const ModelSource* file : lm->catalog.files(part)) needed = needed || needs_download(*lm, *file);
    if (!f.downloading && needed) {
      f.downloading = true;
      f.downloaded = 0;
      f.error.reset();
      start = true;
    }
  }
  if (start) {
    const std::uint64_t start_gen = begin_cancel_scope(*lm);
    ensure_curl_global();
    start_detached(download_part, lm, events, part, CancelWatch{*lm, start_gen}, options);
  }
  return build_lm_status(*lm);
}

void lm_cancel(const std::shared_ptr<LmState>& lm) {
  lm->cancel_generation.fetch_add(1);
  lm->cancel_requested.store(true);
}

}  // namespace orv::lm
