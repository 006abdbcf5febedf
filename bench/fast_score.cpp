// Scoring benchmarks, each side in a child process so that its peak resident
// memory and processor time can be read from wait4:
//   CACHE [RUNS]            our engine against llama-perplexity on the same 1024
//                           tokens of the same model (Qwen2.5-0.5B's shape, random
//                           Q8_0 weights), same thread count;
//   --threads CACHE [RUNS]  the same scoring pinned to two processors, with the
//                           engine's thread rule and forced to 8 threads;
//   --careful CACHE [RUNS]  500 words, fast model alone and with the careful pair
//                           (Qwen2.5-1.5B's shape, random Q6_K weights).
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "fixtures/model_gen.h"
#include "llama.h"
#include "lm/careful.h"
#include "lm/model.h"
#include "lm/result_json.h"
#include "lm/score.h"

namespace tmod = orv::testmodels;

namespace {

constexpr int kTokens = 1024;

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "bench fast-score: %s\n", msg.c_str());
  std::exit(1);
}

// Plain English-like prose; deterministic.
std::string prose(size_t words) {
  static const char* const vocab[] = {
      "the",    "model",   "reads",   "a",      "long",    "letter", "about",    "river",  "towns",  "and",
      "their",  "markets", "where",   "people", "trade",   "bread",  "stone",    "wool",   "every",  "morning",
      "before", "rain",    "comes",   "over",   "hills",   "while",  "children", "walk",   "to",     "school",
      "with",   "small",   "books",   "under",  "arms",    "old",    "bridges",  "carry",  "carts",  "across",
      "water",  "that",    "runs",    "slowly", "toward",  "sea",    "in",       "autumn", "leaves", "turn",
      "gold",   "red",     "farmers", "count",  "harvest", "evening"};
  const size_t n = sizeof vocab / sizeof vocab[0];
  std::string out;
  uint64_t x = 0x2545F4914F6CDD1Dull;
  size_t in_sentence = 0;
  for (size_t i = 0; i < words; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::string w = vocab[x % n];
    if (in_sentence == 0) {
      w[0] = char(std::toupper(static_cast<unsigned char>(w[0])));
      if (!out.empty()) out += ' ';
    } else {
      out += ' ';
    }
    out += w;
    if (++in_sentence >= 8 + x % 9) {
      out += (x >> 8) % 5 == 0 ? "," : ".";
      if (out.back() == '.') in_sentence = 0;
    }
  }
  return out + ".\n";
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) die("cannot read " + path);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

struct ChildResult {
  std::string output;  // standard output and error together
  int status = 0;
  double maxrss_mib = 0;
  double cpu_s = 0;  // user and system time
};

// Runs argv; with `pin`, on those processors only (as taskset would).
ChildResult run_child(const std::vector<std::string>& argv, const cpu_set_t* pin = nullptr) {
  int fds[2];
  if (pipe(fds) != 0) die("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) die("fork failed");
  if (pid == 0) {
    if (pin && sched_setaffinity(0, sizeof *pin, pin) != 0) _exit(126);
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::perror("execv");
    _exit(127);
  }
  close(fds[1]);
  ChildResult r;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    r.output.append(buf, size_t(n));
  }
  close(fds[0]);
  struct rusage ru {};
  while (wait4(pid, &r.status, 0, &ru) < 0)
    if (errno != EINTR) die("wait4 failed");
  r.maxrss_mib = double(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
  r.cpu_s = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

orv::lm::ModelHandle load(const std::string& path) {
  orv::lm::ensure_backend_once();
  auto loaded = orv::lm::load_model_file(path, orv::lm::model_params());
  if (!loaded) die("load: " + loaded.error().message);
  return loaded.value();
}

// Child: load the model, warm it up on a short text (pages the weights in, as
// perplexity's own warm-up does), then time one scoring of the text and one
// bare decode of its 1024 tokens. `forced` > 0 replaces the engine's thread rule.
int child_ours(const std::string& model_path, const std::string& text_path, int forced) {
  using clock = std::chrono::steady_clock;
  const std::string text = read_file(text_path);
  const int threads = forced > 0 ? forced : orv::lm::score_thread_count();
  const orv::lm::ModelHandle handle = load(model_path);
  llama_model* model = handle.get();
  if (auto w = orv::lm::score_fast(model, text.substr(0, 200), threads); !w)
    die("warm-up: " + orv::lm::score_error_text(w.error()));

  auto t0 = clock::now();
  auto r = orv::lm::score_fast(model, text, threads);
  const double score_s = std::chrono::duration<double>(clock::now() - t0).count();
  if (!r) die("score: " + orv::lm::score_error_text(r.error()));
  const auto& res = r.value();
  if (res.n != kTokens - 1) die("scored " + std::to_string(res.n) + " tokens, expected 1023");

  auto ids = orv::lm::tokenize_text(llama_model_get_vocab(model), text);
  if (!ids) die("tokenize: " + orv::lm::score_error_text(ids.error()));
  auto& v = ids.value();
  v.resize(kTokens);
  t0 = clock::now();
  auto ctx = orv::lm::decode_all_tokens(model, v, threads);
  const double decode_s = std::chrono::duration<double>(clock::now() - t0).count();
  if (!ctx) die("decode: " + orv::lm::score_error_text(ctx.error()));
  std::printf("score %.6f\ndecode %.6f\nll %.4f fd %.4f\nthreads %d\n", score_s, decode_s, double(res.ll),
              double(res.fd), threads);
  std::fflush(stdout);
  return 0;
}

std::vector<double> grab(const std::string& out, const std::regex& re) {
  std::vector<double> v;
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) v.push_back(std::stod((*it)[1]));
  return v;
}

// Child: the three models loaded and warmed up, then one reading of the text as
// the engine makes it in each mode: the fast scoring alone, and the fast scoring
// followed by the careful ratio.
int child_careful(const std::string& fast_path, const std::string& base_path, const std::string& instruct_path,
                  const std::string& text_path) {
  using clock = std::chrono::steady_clock;
  const std::string text = read_file(text_path);
  const orv::lm::ModelHandle fast = load(fast_path), base = load(base_path), instruct = load(instruct_path);
  const std::string warm = text.substr(0, 200);
  if (auto w = orv::lm::score_fast(fast.get(), warm); !w) die("warm-up: " + orv::lm::score_error_text(w.error()));
  if (auto w = orv::lm::binoculars_score(base.get(), instruct.get(), warm); !w)
    die("warm-up: " + orv::lm::score_error_text(w.error()));

  const auto t0 = clock::now();
  auto r = orv::lm::score_fast(fast.get(), text);
  const auto t1 = clock::now();
  if (!r) die("score: " + orv::lm::score_error_text(r.error()));
  auto b = orv::lm::binoculars_score(base.get(), instruct.get(), text);
  const auto t2 = clock::now();
  if (!b) die("careful: " + orv::lm::score_error_text(b.error()));
  std::printf("fast %.6f\ncareful %.6f\ntokens %llu\nthreads %d\n", std::chrono::duration<double>(t1 - t0).count(),
              std::chrono::duration<double>(t2 - t0).count(), static_cast<unsigned long long>(r.value().n + 1),
              orv::lm::score_thread_count());
  std::fflush(stdout);
  return 0;
}

// The model file in the cache, written once; the seed and shape are in its name.
std::string cached_model(const std::string& cache, const std::string& name, tmod::ModelSpec spec) {
  const std::string path = cache + "/" + name;
  if (access(path.c_str(), R_OK) != 0) {
    std::fprintf(stderr, "bench: writing %s (once)\n", path.c_str());
    try {
      tmod::write_model(spec, path);
    } catch (const std::exception& e) {
      die(e.what());
    }
  }
  return path;
}

std::string fast_model(const std::string& cache) {
  return cached_model(cache, "qwen2.5-0.5b-shape-q8_0-seed1.gguf", tmod::fast_model_shape());  // seed 1
}

// One text for the engine and perplexity: our engine keeps its first 1024
// tokens; perplexity with -c 1024 wants at least 2 x 1024 tokens in its file
// and, with --chunks 1, decodes exactly its first 1024 in one batch.
std::string scoring_text(const std::string& cache, const std::string& model) {
  const std::string text_path = cache + "/fast-score-text.txt";
  orv::lm::ensure_backend_once();
  auto p = llama_model_default_params();
  p.vocab_only = true;
  llama_model* vm = llama_model_load_from_file(model.c_str(), p);
  if (!vm) die("cannot load the vocabulary of " + model);
  const llama_vocab* vocab = llama_model_get_vocab(vm);
  if (llama_vocab_get_add_bos(vocab)) die("the vocabulary adds BOS: perplexity would shift the tokens");
  std::string text;
  for (size_t words = 2400;; words += 200) {
    text = prose(words);
    const int n = -llama_tokenize(vocab, text.data(), int32_t(text.size()), nullptr, 0, false, false);
    if (n >= 2 * kTokens + 64) break;
  }
  llama_model_free(vm);
  std::ofstream(text_path, std::ios::binary) << text;
  return text_path;
}

std::string self_exe() {
  char exe[4096];
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) die("cannot find this program");
  return std::string(exe, size_t(len));
}

std::string range(const std::vector<double>& v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f..%.3f", *std::min_element(v.begin(), v.end()),
                *std::max_element(v.begin(), v.end()));
  return buf;
}

// The score of one `--ours` child: seconds, processor seconds and the threads it used.
struct OursRun {
  double score_s, cpu_s;
  int threads;
};

OursRun run_ours(const std::string& exe, const std::string& model, const std::string& text, int forced,
                 const cpu_set_t* pin) {
  std::vector<std::string> argv{exe, "--ours", model, text};
  if (forced > 0) argv.push_back(std::to_string(forced));
  const ChildResult r = run_child(argv, pin);
  const auto sc = grab(r.output, std::regex(R"(score ([0-9.]+))"));
  const auto th = grab(r.output, std::regex(R"(threads ([0-9]+))"));
  if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0 || sc.size() != 1 || th.size() != 1)
    die("our engine failed:\n" + r.output);
  return {sc[0], r.cpu_s, int(th[0])};
}

// Pinned to two processors, as taskset or a container would: the engine's own
// thread rule against the same scoring forced to 8 threads; and, for reference,
// the rule unpinned.
int threads_bench(const std::string& cache, int runs) {
  mkdir(cache.c_str(), 0755);
  const std::string model = fast_model(cache), text = scoring_text(cache, model), exe = self_exe();
  cpu_set_t mine, pin;
  CPU_ZERO(&mine);
  CPU_ZERO(&pin);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) die("cannot read this process's processors");
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE && cpus.size() < 2; ++c)
    if (CPU_ISSET(c, &mine)) cpus.push_back(c), CPU_SET(c, &pin);
  if (cpus.size() < 2) die("needs two processors");

  std::vector<double> pinned, forced, unpinned, pinned_cpu, forced_cpu;
  int pinned_threads = 0, unpinned_threads = 0;
  for (int i = 0; i < runs; ++i) {
    // Turns, so that a change in the machine's load falls on all three.
    const OursRun a = run_ours(exe, model, text, 0, &pin);
    const OursRun b = run_ours(exe, model, text, orv::lm::MAX_SCORE_THREADS, &pin);
    const OursRun c = run_ours(exe, model, text, 0, nullptr);
    pinned.push_back(a.score_s), pinned_cpu.push_back(a.cpu_s), pinned_threads = a.threads;
    forced.push_back(b.score_s), forced_cpu.push_back(b.cpu_s);
    unpinned.push_back(c.score_s), unpinned_threads = c.threads;
  }
  const double p = median(pinned), f = median(forced);
  std::printf("bench threads: pinned-2=%.3f forced-8=%.3f ratio=%.2f\n", p, f, f > 0 ? p / f : 0.0);
  std::printf(
      "bench threads-detail: cpus=%d,%d engine-threads=%d runs=%d pinned-2-cpu=%.2f forced-8-cpu=%.2f "
      "unpinned=%.3f unpinned-threads=%d pinned-range=%s forced-range=%s unpinned-range=%s\n",
      cpus[0], cpus[1], pinned_threads, runs, median(pinned_cpu), median(forced_cpu), median(unpinned),
      unpinned_threads, range(pinned).c_str(), range(forced).c_str(), range(unpinned).c_str());
  return 0;
}

// 500 words, the fast model alone against the fast model with the careful pair.
int careful_bench(const std::string& cache, int runs) {
  mkdir(cache.c_str(), 0755);
  const std::string fast = fast_model(cache);
  const std::string base = cached_model(cache, "qwen2.5-1.5b-shape-q6_k-seed2.gguf", [] {
    auto s = tmod::careful_model_shape();
    s.seed = 2;
    return s;
  }());
  const std::string instruct = cached_model(cache, "qwen2.5-1.5b-shape-q6_k-seed3.gguf", [] {
    auto s = tmod::careful_model_shape();
    s.seed = 3;
    return s;
  }());
  const std::string text_path = cache + "/careful-500-words.txt";
  std::ofstream(text_path, std::ios::binary) << prose(500);
  const std::string exe = self_exe();

  std::vector<double> fast_s, careful_s;
  std::string tokens, threads;
  for (int i = 0; i < runs; ++i) {
    const ChildResult r = run_child({exe, "--careful-child", fast, base, instruct, text_path});
    const auto f = grab(r.output, std::regex(R"(fast ([0-9.]+))"));
    const auto c = grab(r.output, std::regex(R"(careful ([0-9.]+))"));
    const auto n = grab(r.output, std::regex(R"(tokens ([0-9]+))"));
    const auto t = grab(r.output, std::regex(R"(threads ([0-9]+))"));
    if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0 || f.size() != 1 || c.size() != 1 || n.size() != 1 ||
        t.size() != 1)
      die("the careful run failed:\n" + r.output);
    fast_s.push_back(f[0]);
    careful_s.push_back(c[0]);
    tokens = std::to_string(int(n[0]));
    threads = std::to_string(int(t[0]));
  }
  const double f = median(fast_s), c = median(careful_s);
  std::printf("bench careful-500: fast=%.2f careful=%.2f ratio=%.2f\n", f, c, f > 0 ? c / f : 0.0);
  std::printf("bench careful-500-detail: words=500 tokens=%s threads=%s runs=%d fast-range=%s careful-range=%s\n",
              tokens.c_str(), threads.c_str(), runs, range(fast_s).c_str(), range(careful_s).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((argc == 4 || argc == 5) && mode == "--ours")
    return child_ours(argv[2], argv[3], argc == 5 ? std::atoi(argv[4]) : 0);
  if (argc == 6 && mode == "--careful-child") return child_careful(argv[2], argv[3], argv[4], argv[5]);
  if ((argc == 3 || argc == 4) && (mode == "--threads" || mode == "--careful")) {
    const int runs = argc == 4 ? std::max(1, std::atoi(argv[3])) : 5;
    return mode == "--threads" ? threads_bench(argv[2], runs) : careful_bench(argv[2], runs);
  }
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s [--threads | --careful] CACHE_DIR [RUNS]\n", argv[0]);
    return 2;
  }
  const std::string cache = argv[1];
  const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
  mkdir(cache.c_str(), 0755);
  const std::string model = fast_model(cache);
  const std::string text_path = scoring_text(cache, model);
  const int threads = orv::lm::score_thread_count();
  const std::string exe = self_exe();
  // The two sides take turns, so that a change in the machine's load falls on both.
  std::vector<double> ours_score, ours_decode, ours_rss, ppl_pass, ppl_rss;
  const std::regex score_re(R"(score ([0-9.]+))"), decode_re(R"(decode ([0-9.]+))");
  const std::regex pass_re(R"(([0-9.]+) seconds per pass)");
  for (int i = 0; i < runs; ++i) {
    const ChildResult ours = run_child({exe, "--ours", model, text_path});
    const auto sc = grab(ours.output, score_re), dc = grab(ours.output, decode_re);
    if (!WIFEXITED(ours.status) || WEXITSTATUS(ours.status) != 0 || sc.size() != 1 || dc.size() != 1)
      die("our engine failed:\n" + ours.output);
    ours_score.push_back(sc[0]);
    ours_decode.push_back(dc[0]);
    ours_rss.push_back(ours.maxrss_mib);

    // perplexity times its pass (the decode of the 1024 tokens) itself, after
    // its warm-up; that is the figure set against one call of our scorer.
    const ChildResult r = run_child({tmod::llama_perplexity_path(), "-m", model, "-f", text_path, "-c",
                                     std::to_string(kTokens), "-b", std::to_string(kTokens), "-ub", "512", "--chunks",
                                     "1", "-t", std::to_string(threads), "-tb", std::to_string(threads)});
    const auto ps = grab(r.output, pass_re);
    if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0 || ps.size() != 1 ||
        r.output.find("n_ctx=1024, batch_size=1024, n_seq=1") == std::string::npos)
      die("llama-perplexity failed:\n" + r.output);
    ppl_pass.push_back(ps[0]);
    ppl_rss.push_back(r.maxrss_mib);
  }

  const double o = median(ours_score), p = median(ppl_pass);
  const double om = median(ours_rss), pm = median(ppl_rss);
  std::printf("bench fast-score: ours=%.3f perplexity=%.3f ratio=%.2f\n", o, p, p > 0 ? o / p : 0.0);
  std::printf("bench fast-score-mem: ours=%.0f perplexity=%.0f ratio=%.2f\n", om, pm, pm > 0 ? om / pm : 0.0);
  std::printf("bench fast-score-detail: threads=%d runs=%d ours-decode=%.3f ours-range=%s perplexity-range=%s\n",
              threads, runs, median(ours_decode), range(ours_score).c_str(), range(ppl_pass).c_str());
  return 0;
}
