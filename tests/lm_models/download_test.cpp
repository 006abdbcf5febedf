// Downloads against a real HTTPS server on loopback: progress, checks, failures,
// cancels, redirects, proxies and content encoding.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include "core/os_error.h"
#include "https_server.h"
#include "lm/download.h"
#include "lm/model_hooks.h"
#include "lm/verify.h"
#include "support.h"
#include "support/mounts.h"

namespace orv::lm {
namespace {

using lmtest::random_bytes;
using lmtest::read_file;
using lmtest::RecordingEvents;
using lmtest::sha256_hex;
using lmtest::TempDir;
using lmtest::write_file;
using nlohmann::json;
using testhttp::body_reply;
using testhttp::Chunk;
using testhttp::HttpsServer;
using testhttp::Reply;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Expected text for every case where the received bytes differ from the catalog entry, whether in
// length or in digest.
const char* const CHECKSUM = "The downloaded file did not match the expected checksum, so it was discarded.";
// Expected error for any part stopped by lm_cancel, whichever phase it was in.
const char* const CANCELLED = "Download cancelled.";

// The body split into `pieces` chunks, each after `delay_ms`.
Reply slow_reply(const std::string& body, int pieces, int delay_ms) {
  Reply r;
  // Rounds up, so at most `pieces` chunks cover the whole body. For 3000 bytes in 4 pieces the
  // step is 750, giving chunks at 0, 750, 1500 and 2250. When the size does not divide evenly, the
  // last chunk is shorter. An empty body yields no chunks.
  const size_t step = (body.size() + pieces - 1) / pieces;
  // The first chunk goes out with no delay, so the body starts at once and only the later chunks
  // are spaced by `delay_ms`.
  for (size_t at = 0; at < body.size(); at += step) r.chunks.push_back({body.substr(at, step), at == 0 ? 0 : delay_ms});
  return r;
}

// Sends the start of the body, then nothing while keeping the connection open.
Reply stalling_reply(const std::string& body) {
  Reply r;
  // Announces the full length while sending at most 100 bytes, so the client keeps waiting for the
  // rest instead of seeing a complete response.
  r.content_length = body.size();
  r.chunks.push_back({body.substr(0, 100), 0});
  r.stall = true;
  return r;
}

// Polls every 10 ms until the condition holds or the limit passes.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last check after the deadline, so a condition that became true during the final sleep
  // still counts as met.
  return cond();
}

// A careful part's status is nested under "careful", while the fast part's fields sit at the top
// level of the event.
const json& part_of(const json& ev, bool careful) { return careful ? ev["careful"] : ev; }

class Downloads : public ::testing::Test {
 public:  // the case tables prepare routes and files through these
  void SetUp() override {
    // Points the client at the test server's own CA, so TLS verification succeeds unless a case
    // clears this.
    options.test_ca_file = server.ca_file();
    make_state("/fast.gguf");
  }

  // Rebuilds the catalog with URLs on this server, and with each entry's digest and size taken
  // from its test body. Parameterised cases call it again with another fast path, such as the
  // start of a redirect chain.
  void make_state(const std::string& fast_path) {
    const std::string b = server.base();
    Catalog cat{
        .fast = {"fast.gguf", b + fast_path, sha256_hex(fast_body), fast_body.size()},
        .careful_instruct = {"instruct.gguf", b + "/instruct.gguf", sha256_hex(instruct_body), instruct_body.size()},
        .careful_base = {"Base.gguf", b + "/Base.gguf", sha256_hex(base_body), base_body.size()},
    };
    // Settings are default and nothing is written yet, so failure cases can check that
    // settings.json never appears.
    state = std::make_shared<LmState>(models, Settings{}, cat);
  }

  // The task's final event for the part (the first one not "downloading").
  json wait_end(bool careful) {
    // Each event is matched by the part asked for, so progress reports for either part are skipped
    // until this part reports something else.
    auto ev = events->wait_for([&](const json& e) { return part_of(e, careful)["state"] != "downloading"; });
    if (!ev) {
      ADD_FAILURE() << "the download did not end within 10 s";
      // On a timeout this returns a synthetic end with every checked key filled in, at the top
      // level and under "careful". Lookups on the const result then find a value, and the
      // expectations fail cleanly instead of indexing missing keys.
      json part = {{"state", "timeout"}, {"error", "timeout"}, {"enabled", nullptr}, {"downloaded", nullptr}};
      json whole = part;
      whole["careful"] = part;
      return whole;
    }
    return *ev;
  }

  // Paths are given in the order the server received them, which lets tests check exactly which
  // files were fetched.
  std::vector<std::string> requested_paths() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.path);
    return out;
  }

  fs::path file(const std::string& name) const { return models / name; }
  // The in-progress file that sits next to the final one while a download runs.
  fs::path part(const std::string& name) const { return models / (name + ".part"); }
  std::string settings_text() const { return read_file(data / "settings.json"); }

  HttpsServer server;
  TempDir tmp;
  // Members initialise in declaration order, so `tmp` must come before `data` and `models`, which
  // are built from its path.
  fs::path data = tmp.path() / "data";
  fs::path models = data / "models";
  // The three bodies have distinct sizes (3000, 2000 and 2500), so a byte count in an event shows
  // which file it counts.
  std::string fast_body = random_bytes(3000, 1);
  std::string instruct_body = random_bytes(2000, 2);
  std::string base_body = random_bytes(2500, 3);
  std::shared_ptr<LmState> state;
  // Tests that download more than once replace this with a fresh recorder, so wait_end cannot pick
  // up an earlier round's final event.
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  DownloadOptions options;
};

TEST_F(Downloads, FastModelArrivesWithRisingProgressAndIsSwitchedOn) {
  // A cancel with nothing running is forgotten by the next download.
  lm_cancel(state);
  // Four chunks 300 ms apart make sure several progress events come before the end.
  server.route("/fast.gguf", slow_reply(fast_body, 4, 300));

  // lm_download returns right away with the starting status; the outcome arrives only through the
  // events.
  const LmStatus reply = lm_download(state, events, Part::fast, options);
  EXPECT_EQ(reply.state, "downloading");
  EXPECT_EQ(reply.downloaded, 0u);
  EXPECT_FALSE(reply.error.has_value());

  const json end = wait_end(false);
  EXPECT_EQ(end["state"], "ready");
  EXPECT_EQ(end["enabled"], true);
  EXPECT_EQ(end["downloaded"], fast_body.size());
  EXPECT_TRUE(end["error"].is_null());

  // Every event but the last must be a progress report with a strictly rising byte count no larger
  // than the file, and the last must be the end event itself.
  const auto all = events->parsed();
  ASSERT_GE(all.size(), 2u);
  std::uint64_t last = 0;
  for (size_t i = 0; i + 1 < all.size(); ++i) {
    ASSERT_EQ(all[i]["state"], "downloading");
    const std::uint64_t d = all[i]["downloaded"];
    EXPECT_GT(d, last);
    EXPECT_LE(d, fast_body.size());
    last = d;
  }
  EXPECT_EQ(all.back(), end);

  EXPECT_EQ(read_file(file("fast.gguf")), fast_body);
  EXPECT_FALSE(fs::exists(part("fast.gguf")));
  // The exact settings text is checked: enabling the fast model after a successful download
  // records only that flag as true.
  EXPECT_EQ(settings_text(), R"j({"model_enabled":true,"careful_enabled":false})j");

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  // The single request must be a GET that carries the client's fixed User-Agent string.
  EXPECT_EQ(reqs[0].header("User-Agent"), "Orvella/0.6 (model download)");

  // Present now: a new download starts nothing.
  EXPECT_EQ(lm_download(state, events, Part::fast, options).state, "ready");
  // The request count stays at one, so the "ready" reply came without touching the network.
  EXPECT_EQ(server.requests().size(), 1u);
}

// What the ".part" file holds after a failed download.
enum class PartAfter { stale, absent, empty, partial, full, directory };

// One row of the failure table. `prepare` runs after the stale ".part" file is written, so a row
// can replace or remove it.
struct FailCase {
  const char* name;
  std::function<void(Downloads&)> prepare;  // routes, files, options
  std::string fast_path;
  std::string error;  // exact, or a prefix when `prefix`
  bool prefix;
  PartAfter part;
};
// Lets gtest print a row by its name in failure messages.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

class FastFailures : public Downloads, public ::testing::WithParamInterface<FailCase> {
 public:
  // Builds /rk redirecting to /r(k-1), down to /r0, which serves the body. Starting at /rN
  // therefore takes N redirects: with hops 6 the chain runs /r6, /r5, and so on to /r0. Five hops
  // succeed and six fail, so the client's redirect limit lies between them.
  static void chain(Downloads& d, int hops) {
    for (int k = hops; k > 0; --k) {
      Reply r;
      r.status = 302;
      r.headers.push_back("Location: /r" + std::to_string(k - 1));
      d.server.route("/r" + std::to_string(k), r);
    }
    d.server.route("/r0", body_reply(d.fast_body));
  }
};

TEST_P(FastFailures, StoreTheTextAndLeaveThePartFileAsDocumented) {
  const FailCase& c = GetParam();
  make_state(c.fast_path);
  // Written before `prepare`, so each row shows whether a failure leaves an older ".part"
  // untouched, removes it, or overwrites it.
  write_file(part("fast.gguf"), "stale");
  c.prepare(*this);

  lm_download(state, events, Part::fast, options);
  const json end = wait_end(false);
  EXPECT_EQ(end["state"], "error");
  const std::string error = end["error"].is_string() ? end["error"].get<std::string>() : "(null)";
  std::string expected = c.error;
  // Replaces the 8-character "{models}" placeholder with the folder as the error text shows it.
  if (const auto at = expected.find("{models}"); at != std::string::npos)
    expected.replace(at, 8, folder_as_shown(models));
  // For prefix rows, the message must also be longer than the prefix, so some detail from the
  // failure follows it.
  if (c.prefix) {
    EXPECT_TRUE(error.starts_with(expected)) << error;
    EXPECT_GT(error.size(), expected.size()) << error;
  } else {
    EXPECT_EQ(error, expected);
  }
  EXPECT_EQ(end["enabled"], false);
  // A failed download must never write settings, and must leave the model not present.
  EXPECT_FALSE(fs::exists(data / "settings.json"));
  EXPECT_FALSE(is_present(*state, state->catalog.fast));

  // Each row states what the ".part" file holds afterwards. A `partial` file must be a non-empty,
  // strictly shorter prefix of the real body.
  switch (c.part) {
    case PartAfter::stale:
      EXPECT_EQ(read_file(part("fast.gguf")), "stale");
      break;
    case PartAfter::absent:
      EXPECT_FALSE(fs::exists(part("fast.gguf")));
      break;
    case PartAfter::empty:
      EXPECT_EQ(read_file(part("fast.gguf")), "");
      break;
    case PartAfter::partial: {
      const std::string kept = read_file(part("fast.gguf"));
      EXPECT_FALSE(kept.empty());
      EXPECT_LT(kept.size(), fast_body.size());
      EXPECT_EQ(kept, fast_body.substr(0, kept.size()));
      break;
    }
    case PartAfter::full:
      EXPECT_EQ(read_file(part("fast.gguf")), fast_body);
      break;
    case PartAfter::directory:
      EXPECT_TRUE(fs::is_directory(part("fast.gguf")));
      break;
  }
}

// Flips the lowest bit of the last byte. This keeps the length and changes the digest. It needs a
// non-empty string.
std::string flip_last(std::string s) {
  s.back() = static_cast<char>(s.back() ^ 1);
  return s;
}

// Each row is named by its `name` field in test output.
INSTANTIATE_TEST_SUITE_P(
    Table, FastFailures,
    ::testing::Values(
        FailCase{"not_found", [](Downloads&) {}, "/fast.gguf", "Download failed: The requested URL returned error: 404",
                 false, PartAfter::stale},
        FailCase{"server_error",
                 [](Downloads& d) {
                   // A 500 response with a small body; the error keeps the status code, and the
                   // stale ".part" is left alone.
                   Reply r = body_reply("oops");
                   r.status = 500;
                   d.server.route("/fast.gguf", r);
                 },
                 "/fast.gguf", "Download failed: The requested URL returned error: 500", false, PartAfter::stale},
        FailCase{"one_byte_short",
                 [](Downloads& d) { d.server.route("/fast.gguf", body_reply(d.fast_body.substr(1))); }, "/fast.gguf",
                 CHECKSUM, false, PartAfter::absent},
        FailCase{"one_byte_long", [](Downloads& d) { d.server.route("/fast.gguf", body_reply(d.fast_body + "x")); },
                 "/fast.gguf", CHECKSUM, false, PartAfter::absent},
        FailCase{"wrong_digest", [](Downloads& d) { d.server.route("/fast.gguf", body_reply(flip_last(d.fast_body))); },
                 "/fast.gguf", CHECKSUM, false, PartAfter::absent},
        // Ends only because the client stops once more than the catalog size arrived.
        FailCase{"endless_body",
                 [](Downloads& d) {
                   Reply r;
                   // Announces 2^40 bytes, then sends 3000 + 5000 = 8000 bytes and stalls. Only
                   // the client's own size limit can end this case.
                   r.content_length = std::uint64_t{1} << 40;
                   r.chunks.push_back({d.fast_body + random_bytes(5000, 9), 0});
                   r.stall = true;
                   d.server.route("/fast.gguf", r);
                 },
                 "/fast.gguf", CHECKSUM, false, PartAfter::absent},
        FailCase{"closed_early",
                 [](Downloads& d) {
                   // 1000 of the 3000 announced bytes arrive, then the connection closes. The
                   // ".part" keeps exactly those first bytes.
                   Reply r = body_reply(d.fast_body.substr(0, 1000));
                   r.content_length = d.fast_body.size();
                   d.server.route("/fast.gguf", r);
                 },
                 "/fast.gguf", "Download interrupted: ", true, PartAfter::partial},
        FailCase{"silent_server",
                 [](Downloads& d) {
                   // With the low-speed window at one second, a server that sends headers and then
                   // nothing is given up quickly. The ".part" is created but stays empty.
                   d.options.low_speed_time_s = 1;
                   Reply r;  // headers, then silence
                   r.content_length = d.fast_body.size();
                   r.stall = true;
                   d.server.route("/fast.gguf", r);
                 },
                 "/fast.gguf", "Download interrupted: ", true, PartAfter::empty},
        FailCase{"untrusted_certificate",
                 [](Downloads& d) {
                   // Without the test CA the server's certificate cannot be verified, so the
                   // request fails before any body is written.
                   d.options.test_ca_file.clear();
                   d.server.route("/fast.gguf", body_reply(d.fast_body));
                 },
                 "/fast.gguf", "Download failed: SSL certificate problem: ", true, PartAfter::stale},
        FailCase{"six_redirects", [](Downloads& d) { FastFailures::chain(d, 6); }, "/r6", "Download failed: ", true,
                 PartAfter::stale},
        FailCase{"final_rename_fails",
                 [](Downloads& d) {
                   // A non-empty directory stands where the final file goes, so placing the
                   // finished download fails and the full ".part" is kept.
                   d.server.route("/fast.gguf", body_reply(d.fast_body));
                   write_file(d.models / "fast.gguf" / "inner", "x");
                 },
                 "/fast.gguf", "Could not save to {models}: Is a directory (os error 21).", false, PartAfter::full},
        FailCase{"part_file_cannot_be_created",
                 [](Downloads& d) {
                   // The stale ".part" is removed and replaced by a non-empty directory, so the
                   // download cannot open its output file.
                   d.server.route("/fast.gguf", body_reply(d.fast_body));
                   fs::remove(d.models / "fast.gguf.part");
                   write_file(d.models / "fast.gguf.part" / "inner", "x");
                 },
                 "/fast.gguf", "Could not save to {models}: Is a directory (os error 21).", false,
                 PartAfter::directory}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Downloads, ModelsDirectoryThatCannotBeCreated) {
  // A regular file where the data directory should be, so the models folder cannot be created
  // under it.
  write_file(data, "a file where the data directory should be");
  server.route("/fast.gguf", body_reply(fast_body));
  lm_download(state, events, Part::fast, options);
  const json end = wait_end(false);
  EXPECT_EQ(end["state"], "error");
  EXPECT_EQ(end["error"],
            "Could not save to " + folder_as_shown(models) + ": part of its path is a file, not a folder.");
  // The folder is checked before any request goes out.
  EXPECT_TRUE(server.requests().empty());
}

// A data folder the disk refuses: read-only, or full. The stored error names the
// folder and says why in words.
TEST_F(Downloads, ReadOnlyOrFullDataFolder) {
  // Runs once read-only and once full. Each round uses a fresh data folder and a fresh state.
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full" : "read-only");
    test_support::Mounts mounts;
    std::string why;
    // Skips the whole test when the mounts cannot be set up here.
    if (!mounts.ready(why)) GTEST_SKIP() << why;
    TempDir own;
    data = own.path() / "data";
    models = data / "models";
    // `models` changed above, so the state must be rebuilt to point at the new folder.
    make_state("/fast.gguf");
    server.route("/fast.gguf", body_reply(fast_body));
    ASSERT_TRUE(full ? mounts.full(data, {"models"}) : mounts.read_only(data));
    events = std::make_shared<RecordingEvents>();
    lm_download(state, events, Part::fast, options);
    const json end = wait_end(false);
    EXPECT_EQ(end["state"], "error");
    EXPECT_EQ(end["error"], "Could not save to " + folder_as_shown(models) + ": " +
                                (full ? "the disk is full." : "the folder is read-only."));
    EXPECT_FALSE(fs::exists(file("fast.gguf")));
  }
}

// A download that passed its checks is recorded as verified, so the file is not
// read again before its first use; a present file that cannot be used is
// downloaded again.
TEST_F(Downloads, ADownloadedFileIsVerifiedAndAnUnusableOneIsReplaced) {
  server.route("/fast.gguf", body_reply(fast_body));
  lm_download(state, events, Part::fast, options);
  ASSERT_EQ(wait_end(false)["state"], "ready");
  const auto placed = file_identity(file("fast.gguf"));
  ASSERT_TRUE(placed);
  EXPECT_TRUE(is_verified(models, state->catalog.fast, *placed));
  // The count is taken before check_file. An unchanged count shows that the verified record stood
  // in for reading the file.
  const auto reads = model_check_count();
  EXPECT_TRUE(check_file(*state, state->catalog.fast)->usable());
  EXPECT_EQ(model_check_count(), reads) << "not read again";

  // Damaged in place since: found unusable, shown, and offered again.
  write_file(file("fast.gguf"), std::string(fast_body.size(), '\0'));
  // Moves the modification time forward 5 s, so the file no longer looks like the one recorded as
  // verified and check_file reads it again.
  fs::last_write_time(file("fast.gguf"), fs::last_write_time(file("fast.gguf")) + 5s);
  ASSERT_EQ(check_file(*state, state->catalog.fast)->fault, FileFault::checksum);
  // A present but unusable file makes the overall status "error" before any new download.
  EXPECT_EQ(build_lm_status(*state).state, "error");
  events = std::make_shared<RecordingEvents>();
  EXPECT_EQ(lm_download(state, events, Part::fast, options).state, "downloading");
  const json end = wait_end(false);
  EXPECT_EQ(end["state"], "ready");
  EXPECT_TRUE(end["error"].is_null());
  EXPECT_EQ(read_file(file("fast.gguf")), fast_body);
  // After the replacement download, the current verdict for the new file is usable again.
  EXPECT_TRUE(verdict_now(*state, state->catalog.fast)->usable());
}

// Nothing in the models folder is written or trusted through a link: what stands
// where the ".part" file belongs and is no file of ours (a link to a file elsewhere
// or to a device, a named pipe) is replaced, never truncated and written through;
// and a verified record reached through a link counts for nothing.
TEST_F(Downloads, LinksInTheModelsFolderAreNeverFollowed) {
  // The target of the first link case. It is rewritten each round, so any write through the link
  // would show.
  const fs::path outside = tmp.path() / "outside.bin";
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"a link to a file elsewhere", [&](const fs::path& p) { fs::create_symlink(outside, p); }},
      {"a link to a full device", [](const fs::path& p) { fs::create_symlink("/dev/full", p); }},
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  // The same route serves every round, since each one downloads the same body.
  server.route("/fast.gguf", body_reply(fast_body));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round starts from an empty models folder with only the case's object at the ".part"
    // path.
    fs::remove_all(models);
    fs::create_directories(models);
    write_file(outside, "not ours");
    c.make(part("fast.gguf"));
    events = std::make_shared<RecordingEvents>();
    lm_download(state, events, Part::fast, options);
    const json end = wait_end(false);
    EXPECT_EQ(end["state"], "ready") << end["error"];
    EXPECT_EQ(read_file(outside), "not ours");
    // symlink_status does not follow links, so this proves the final file is a regular file and
    // not a link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file("fast.gguf"))));
    EXPECT_EQ(read_file(file("fast.gguf")), fast_body);
  }

  const auto placed = file_identity(file("fast.gguf"));
  ASSERT_TRUE(placed);
  ASSERT_TRUE(is_verified(models, state->catalog.fast, *placed));
  const fs::path record_elsewhere = tmp.path() / "verified.json";
  // The real record is moved outside and linked back into place. The same content reached through
  // a link must not count as verified.
  fs::rename(models / VERIFIED_RECORD, record_elsewhere);
  fs::create_symlink(record_elsewhere, models / VERIFIED_RECORD);
  EXPECT_FALSE(is_verified(models, state->catalog.fast, *placed));
}

// One row of the success table: a setup step and the path the fast URL uses.
struct SuccessCase {
  const char* name;
  std::function<void(Downloads&)> prepare;
  std::string fast_path;
};

void PrintTo(const SuccessCase& c, std::ostream* os) { *os << c.name; }

// Reuses the Downloads fixture, with each row's `prepare` run before the download.
class FastSuccesses : public Downloads, public ::testing::WithParamInterface<SuccessCase> {};

TEST_P(FastSuccesses, EndReadyWithTheExactFile) {
  const SuccessCase& c = GetParam();
  make_state(c.fast_path);
  c.prepare(*this);
  lm_download(state, events, Part::fast, options);
  const json end = wait_end(false);
  EXPECT_EQ(end["state"], "ready") << end["error"];
  EXPECT_EQ(read_file(file("fast.gguf")), fast_body);
  // A successful download leaves no ".part" behind.
  EXPECT_FALSE(fs::exists(part("fast.gguf")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FastSuccesses,
    ::testing::Values(SuccessCase{"five_redirects", [](Downloads& d) { FastFailures::chain(d, 5); }, "/r5"},
                      // The hub sends model files as they are; should a server compress
                      // one on the way, the digest is still of the file's own bytes.
                      SuccessCase{"gzip_content_encoding",
                                  [](Downloads& d) {
                                    // The body on the wire is gzip-compressed. Matching the digest
                                    // requires the client to decode it before checking.
                                    Reply r = body_reply(testhttp::gzip(d.fast_body));
                                    r.headers.push_back("Content-Encoding: gzip");
                                    d.server.route("/fast.gguf", r);
                                  },
                                  "/fast.gguf"},
                      // A ".part" file left by an earlier interrupted download is overwritten from byte 0.
                      SuccessCase{"old_part_file_overwritten",
                                  [](Downloads& d) {
                                    // 4000 bytes is longer than the 3000-byte body, so the result
                                    // is exact only if the old file is truncated and not just
                                    // written over.
                                    write_file(d.part("fast.gguf"), random_bytes(4000, 7));
                                    d.server.route("/fast.gguf", slow_reply(d.fast_body, 2, 50));
                                  },
                                  "/fast.gguf"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Downloads, ProxyVariablesAreIgnored) {
  // Counts connections made to it. Any proxy use would show up as a non-zero count.
  testhttp::ConnectionCounter proxy;
  const std::string url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const char* names[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"};
  // Lower- and upper-case forms of the proxy variables all point at the counter, so any of them
  // being honoured would be caught.
  for (const char* n : names) ::setenv(n, url.c_str(), 1);
  server.route("/fast.gguf", body_reply(fast_body));
  lm_download(state, events, Part::fast, options);
  const json end = wait_end(false);
  // Cleared as soon as the download ends, so later cases in the same process do not inherit them.
  for (const char* n : names) ::unsetenv(n);
  EXPECT_EQ(end["state"], "ready") << end["error"];
  // Zero connections at the proxy and exactly one request at the server show a direct connection.
  EXPECT_EQ(proxy.connections(), 0);
  EXPECT_EQ(server.requests().size(), 1u);
}

// The TLS library would append the session secrets to the file this names. It is
// read when the client library is first set up, so this case must be the first
// download of its process (as it is under ctest, one process per case).
TEST_F(Downloads, KeyLogVariableIsIgnored) {
  // Path for the key log. The check below accepts it only if it is absent or empty.
  const fs::path keys = tmp.path() / "keys.log";
  ::setenv("SSLKEYLOGFILE", keys.c_str(), 1);
  server.route("/fast.gguf", body_reply(fast_body));
  lm_download(state, events, Part::fast, options);
  const json end = wait_end(false);
  ::unsetenv("SSLKEYLOGFILE");
  EXPECT_EQ(end["state"], "ready") << end["error"];
  std::error_code ec;
  // The error_code form of file_size does not throw if the file vanishes between the two calls.
  EXPECT_TRUE(!fs::exists(keys) || fs::file_size(keys, ec) == 0) << read_file(keys);
}

TEST_F(Downloads, SecondDownloadWhileRunningStartsNothing) {
  // Both replies stall, so both downloads stay running until the cancel.
  server.route("/fast.gguf", stalling_reply(fast_body));
  server.route("/instruct.gguf", stalling_reply(instruct_body));
  EXPECT_EQ(lm_download(state, events, Part::fast, options).state, "downloading");
  EXPECT_EQ(lm_download(state, events, Part::careful, options).careful.state, "downloading");
  // Both first requests must arrive before the repeated calls; otherwise a second request could
  // simply be late.
  ASSERT_TRUE(wait_until([&] { return server.requests().size() == 2; }));
  const LmStatus again = lm_download(state, events, Part::fast, options);
  EXPECT_EQ(again.state, "downloading");
  EXPECT_EQ(lm_download(state, events, Part::careful, options).careful.state, "downloading");
  // Ends both stalled downloads, so the test does not wait on the stalls.
  lm_cancel(state);
  wait_end(false);
  wait_end(true);
  // Still only the two original requests: the repeated calls started nothing.
  EXPECT_EQ(server.requests().size(), 2u);
}

// Which downloads run, what the server does, and what to wait for before the cancel.
struct CancelCase {
  // One cancel scenario; the table below lists the combinations run.
  const char* name;
  bool fast;
  bool careful;
  bool stall;          // silent after the first bytes; else slow chunks
  bool wait_for_part;  // cancel once the body is arriving; else once the request is sent
};
void PrintTo(const CancelCase& c, std::ostream* os) { *os << c.name; }

class Cancels : public Downloads, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(Cancels, EndPromptlyWithTheCancelText) {
  const CancelCase& c = GetParam();
  // Slow: 10 bytes every 100 ms would take tens of seconds to finish.
  auto reply = [&](const std::string& body) {
    if (c.stall) return stalling_reply(body);
    if (!c.wait_for_part) {
      Reply r = body_reply(body);
      r.head_delay_ms = 60000;
      return r;
    }
    return slow_reply(body, static_cast<int>(body.size() / 10), 100);
  };
  server.route("/fast.gguf", reply(fast_body));
  server.route("/instruct.gguf", reply(instruct_body));
  // Served normally. A careful download would ask for it after instruct, so any request for it
  // shows that the cancel failed to stop the sequence.
  server.route("/Base.gguf", body_reply(base_body));
  if (!c.wait_for_part) {
    // Left by an earlier interrupted download: a cancelled one leaves none behind.
    if (c.fast) write_file(part("fast.gguf"), "stale");
    if (c.careful) write_file(part("instruct.gguf"), "stale");
  }

  size_t expected_requests = 0;
  if (c.fast) {
    lm_download(state, events, Part::fast, options);
    ++expected_requests;
  }
  if (c.careful) {
    lm_download(state, events, Part::careful, options);
    ++expected_requests;
  }
  // First make sure each started download has sent its request.
  ASSERT_TRUE(wait_until([&] { return server.requests().size() == expected_requests; }));
  // For body-phase cases, also wait until the ".part" exists, so the cancel lands while data is
  // arriving.
  if (c.wait_for_part) {
    if (c.fast) {
      ASSERT_TRUE(wait_until([&] { return fs::exists(part("fast.gguf")); }));
    }
    if (c.careful) {
      ASSERT_TRUE(wait_until([&] { return fs::exists(part("instruct.gguf")); }));
    }
  }

  // The commands reply with the status and emit nothing themselves; with no
  // response yet, the task has had nothing to report either.
  if (!c.wait_for_part) {
    // With the headers held back, no progress event can have been sent. An event here would have
    // to come from the commands themselves.
    EXPECT_TRUE(events->raw().empty());
  }

  // Timing starts just before the cancel, so only the time taken to stop is measured.
  const auto start = std::chrono::steady_clock::now();
  lm_cancel(state);
  for (bool careful : {false, true}) {
    // Only the parts this case started have an end event to wait for.
    if (careful ? !c.careful : !c.fast) continue;
    const json end = wait_end(careful);
    const json& p = part_of(end, careful);
    EXPECT_EQ(p["state"], "error");
    EXPECT_EQ(p["error"], CANCELLED);
    EXPECT_EQ(p["enabled"], false);
  }
  // Generous: the point is that it ends at all, well before the server would finish.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // Neither ".part" may remain after a cancel, in any phase.
  EXPECT_FALSE(fs::exists(part("fast.gguf")));
  EXPECT_FALSE(fs::exists(part("instruct.gguf")));
  EXPECT_FALSE(fs::exists(file("Base.gguf")));
  // No request for Base.gguf may appear: the cancelled careful download never moves on to it.
  EXPECT_EQ(server.requests().size(), expected_requests);  // the base file is never asked for
}

// No row combines awaiting a response with a stall; both awaiting-response rows use held-back
// headers.
INSTANTIATE_TEST_SUITE_P(Table, Cancels,
                         ::testing::Values(CancelCase{"fast_slow_chunks", true, false, false, true},
                                           CancelCase{"careful_slow_chunks", false, true, false, true},
                                           CancelCase{"both_slow_chunks", true, true, false, true},
                                           CancelCase{"fast_stalled", true, false, true, true},
                                           CancelCase{"careful_stalled", false, true, true, true},
                                           CancelCase{"fast_awaiting_response", true, false, false, false},
                                           CancelCase{"careful_awaiting_response", false, true, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Downloads, CancelForOneDownloadSurvivesTheOtherStarting) {
  // The fast reply stalls, so only the cancel can end that download.
  server.route("/fast.gguf", stalling_reply(fast_body));
  server.route("/instruct.gguf", body_reply(instruct_body));
  server.route("/Base.gguf", body_reply(base_body));
  lm_download(state, events, Part::fast, options);
  // The fast download is receiving its body before the cancel is issued.
  ASSERT_TRUE(wait_until([&] { return fs::exists(part("fast.gguf")); }));

  // The cancel comes first, and the careful download starts right after it.
  lm_cancel(state);
  lm_download(state, events, Part::careful, options);  // clears the shared flag at once

  const json fast_end = wait_end(false);
  EXPECT_EQ(fast_end["error"], CANCELLED);
  const json careful_end = wait_end(true);
  // Both careful files arrive intact after the cancel, and only the careful flag is switched on.
  EXPECT_EQ(careful_end["careful"]["state"], "ready") << careful_end["careful"]["error"];
  EXPECT_EQ(careful_end["careful"]["enabled"], true);
  EXPECT_EQ(read_file(file("instruct.gguf")), instruct_body);
  EXPECT_EQ(read_file(file("Base.gguf")), base_body);
  EXPECT_EQ(settings_text(), R"j({"model_enabled":false,"careful_enabled":true})j");
}

TEST_F(Downloads, CancelledCarefulKeepsTheCompletedInstructFile) {
  // Instruct is served in full while the base file stalls, so the cancel hits the second file of
  // the careful pair.
  server.route("/instruct.gguf", body_reply(instruct_body));
  server.route("/Base.gguf", stalling_reply(base_body));
  lm_download(state, events, Part::careful, options);
  ASSERT_TRUE(wait_until([&] { return fs::exists(part("Base.gguf")); }));
  lm_cancel(state);
  const json end = wait_end(true);
  EXPECT_EQ(end["careful"]["state"], "error");
  EXPECT_EQ(end["careful"]["error"], CANCELLED);
  // The completed first file stays in place; only the interrupted second file is removed.
  EXPECT_EQ(read_file(file("instruct.gguf")), instruct_body);
  EXPECT_FALSE(fs::exists(part("Base.gguf")));
  EXPECT_FALSE(fs::exists(file("Base.gguf")));
}

TEST_F(Downloads, CarefulWithInstructPresentFetchesOnlyTheBase) {
  // Instruct is already present with a kept verdict, so the careful download should treat it as
  // done.
  write_file(file("instruct.gguf"), instruct_body);
  lmtest::keep_verdict(*state, state->catalog.careful_instruct);
  // Three chunks 300 ms apart make sure at least one progress report comes before the end.
  server.route("/Base.gguf", slow_reply(base_body, 3, 300));
  lm_download(state, events, Part::careful, options);
  const json end = wait_end(true);
  EXPECT_EQ(end["careful"]["state"], "ready") << end["careful"]["error"];
  // The careful byte count covers both files, even though only the base file was fetched.
  EXPECT_EQ(end["careful"]["downloaded"], instruct_body.size() + base_body.size());
  EXPECT_EQ(end["careful"]["enabled"], true);
  EXPECT_EQ(end["enabled"], false);

  const auto all = events->parsed();
  ASSERT_GE(all.size(), 2u);  // at least one progress report
  // Every progress report must be strictly above the instruct size, so each counts at least one
  // base byte on top of the present file.
  for (size_t i = 0; i + 1 < all.size(); ++i) EXPECT_GT(all[i]["careful"]["downloaded"], instruct_body.size());
  // Only the base file is requested; the present instruct file is not fetched again.
  EXPECT_EQ(requested_paths(), std::vector<std::string>{"/Base.gguf"});
  EXPECT_EQ(read_file(file("Base.gguf")), base_body);
  EXPECT_EQ(settings_text(), R"j({"model_enabled":false,"careful_enabled":true})j");
}

TEST_F(Downloads, CarefulStopsAtAFailedInstructDownload) {
  // Only the base route exists, so the first file of the careful pair gets a 404.
  server.route("/Base.gguf", body_reply(base_body));  // instruct: 404
  lm_download(state, events, Part::careful, options);
  const json end = wait_end(true);
  EXPECT_EQ(end["careful"]["state"], "error");
  EXPECT_EQ(end["careful"]["error"], "Download failed: The requested URL returned error: 404");
  EXPECT_EQ(end["careful"]["enabled"], false);
  // Only instruct is requested. The sequence stops at the first failure and never asks for the
  // base file.
  EXPECT_EQ(requested_paths(), std::vector<std::string>{"/instruct.gguf"});
  EXPECT_FALSE(fs::exists(file("Base.gguf")));
}

}  // namespace
}  // namespace orv::lm
