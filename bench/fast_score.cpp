// Fast-score benchmark: our engine against llama-perplexity on the same 1024
// tokens of the same model (Qwen2.5-0.5B's shape, random Q8_0 weights), same
// thread count. Each side runs in a child process so that its peak resident
// memory can be read from wait4.
#include <fcntl.h>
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
#include "lm/model.h"
#include "lm/score.h"

namespace tmod = orv::testmodels;

namespace {

constexpr int kTokens = 1024;

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "bench fast-score: %s\n", msg.c_str());
    std::exit(1);
}

// The engine's thread rule: online processors, at most 8, 4 when unknown.
int engine_threads() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(std::min<long>(n, orv::lm::MAX_SCORE_THREADS)) : 4;
}

// Plain English-like prose; deterministic.
std::string prose(size_t words) {
    static const char* const vocab[] = {
        "the", "model", "reads", "a", "long", "letter", "about", "river", "towns", "and", "their", "markets",
        "where", "people", "trade", "bread", "stone", "wool", "every", "morning", "before", "rain", "comes",
        "over", "hills", "while", "children", "walk", "to", "school", "with", "small", "books", "under",
        "arms", "old", "bridges", "carry", "carts", "across", "water", "that", "runs", "slowly", "toward",
        "sea", "in", "autumn", "leaves", "turn", "gold", "red", "farmers", "count", "harvest", "evening"};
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
};

ChildResult run_child(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) die("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) die("fork failed");
    if (pid == 0) {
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
    return r;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Child: load the model, warm it up on a short text (pages the weights in, as
// perplexity's own warm-up does), then time one scoring of the text and one
// bare decode of its 1024 tokens.
int child_ours(const std::string& model_path, const std::string& text_path) {
    using clock = std::chrono::steady_clock;
    const std::string text = read_file(text_path);
    orv::lm::ensure_backend_once();
    auto loaded = orv::lm::load_model_file(model_path, orv::lm::model_params());
    if (auto* e = std::get_if<orv::lm::LmError>(&loaded)) die("load: " + e->message);
    llama_model* model = std::get<orv::lm::ModelHandle>(loaded).get();
    if (auto w = orv::lm::score_fast(model, text.substr(0, 200)); std::holds_alternative<orv::lm::LmError>(w))
        die("warm-up: " + std::get<orv::lm::LmError>(w).message);

    auto t0 = clock::now();
    auto r = orv::lm::score_fast(model, text);
    const double score_s = std::chrono::duration<double>(clock::now() - t0).count();
    if (auto* e = std::get_if<orv::lm::LmError>(&r)) die("score: " + e->message);
    const auto& res = std::get<orv::lm::ScoreResult>(r);
    if (res.n != kTokens - 1) die("scored " + std::to_string(res.n) + " tokens, expected 1023");

    auto ids = orv::lm::tokenize_text(llama_model_get_vocab(model), text);
    if (auto* e = std::get_if<orv::lm::LmError>(&ids)) die("tokenize: " + e->message);
    auto& v = std::get<std::vector<std::int32_t>>(ids);
    v.resize(kTokens);
    t0 = clock::now();
    auto ctx = orv::lm::decode_all_tokens(model, v);
    const double decode_s = std::chrono::duration<double>(clock::now() - t0).count();
    if (auto* e = std::get_if<orv::lm::LmError>(&ctx)) die("decode: " + e->message);
    std::printf("score %.6f\ndecode %.6f\nll %.4f fd %.4f\n", score_s, decode_s, double(res.ll), double(res.fd));
    std::fflush(stdout);
    return 0;
}

std::vector<double> grab(const std::string& out, const std::regex& re) {
    std::vector<double> v;
    for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it) v.push_back(std::stod((*it)[1]));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--ours") return child_ours(argv[2], argv[3]);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s CACHE_DIR [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string cache = argv[1];
    const int runs = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
    mkdir(cache.c_str(), 0755);

    // The model is made once per build directory; the seed is in its name.
    const std::string model = cache + "/qwen2.5-0.5b-shape-q8_0-seed1.gguf";
    if (access(model.c_str(), R_OK) != 0) {
        std::fprintf(stderr, "bench fast-score: writing %s (once)\n", model.c_str());
        try {
            tmod::write_model(tmod::fast_model_shape(), model);  // seed 1
        } catch (const std::exception& e) {
            die(e.what());
        }
    }

    // One text for both: our engine keeps its first 1024 tokens; perplexity
    // with -c 1024 wants at least 2 x 1024 tokens in its file and, with
    // --chunks 1, decodes exactly its first 1024 in one batch.
    const std::string text_path = cache + "/fast-score-text.txt";
    {
        llama_backend_init();
        llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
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
    }

    const int threads = engine_threads();
    const std::string self = "/proc/self/exe";
    char exe[4096];
    const ssize_t len = readlink(self.c_str(), exe, sizeof exe - 1);
    if (len <= 0) die("cannot find this program");
    exe[len] = 0;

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
                                         std::to_string(kTokens), "-b", std::to_string(kTokens), "-ub", "512",
                                         "--chunks", "1", "-t", std::to_string(threads), "-tb",
                                         std::to_string(threads)});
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
    auto range = [](const std::vector<double>& v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3f..%.3f", *std::min_element(v.begin(), v.end()),
                      *std::max_element(v.begin(), v.end()));
        return std::string(buf);
    };
    std::printf("bench fast-score-detail: threads=%d runs=%d ours-decode=%.3f ours-range=%s perplexity-range=%s\n",
                threads, runs, median(ours_decode), range(ours_score).c_str(), range(ppl_pass).c_str());
    return 0;
}
