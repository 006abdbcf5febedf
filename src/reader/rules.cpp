#include "reader/rules.h"

#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <chrono>
#include <memory>
#include <vector>

#include "core/utf.h"
#include "reader/apps.h"
#include "reader/bundle.h"

namespace orv::reader {

namespace {

bool is_chrome_role(Role r) {
  return r == Role::Table || r == Role::Outline || r == Role::List || r == Role::MenuBar || r == Role::Toolbar;
}

// Collected text with its length in UTF-16 code units kept alongside.
struct Text {
  std::string s;
  std::size_t units = 0;
  void append(std::string_view piece) {
    s.append(piece);
    units += utf16_length(piece);
  }
  bool over_limit() const { return units > TEXT_MAX_UNITS; }
};

// A walk's visit counter and the reading's deadline: both end it the same way.
struct Budget {
  int visits = 0;
  std::chrono::steady_clock::time_point deadline;
  bool spent() const { return visits > WALK_MAX_VISITS || std::chrono::steady_clock::now() > deadline; }
};

// A web area found is moved out of `slot` into `found`.
void collect_web_areas(std::unique_ptr<Element>& slot, std::vector<std::unique_ptr<Element>>& found, int level,
                       Budget& budget) {
  if (!slot || level > WEB_AREA_MAX_DEPTH || budget.spent()) return;
  ++budget.visits;
  Role role = slot->role();
  if (role == Role::WebArea) {
    found.push_back(std::move(slot));
    return;
  }
  if (is_chrome_role(role)) return;
  auto kids = slot->children();
  if (!kids) return;
  for (auto& k : *kids) {
    collect_web_areas(k, found, level + 1, budget);
    if (budget.spent()) break;
  }
}

void collect_text(Element* el, Text& text, int level, Budget& budget, bool skip_chrome) {
  if (!el || level > TEXT_MAX_DEPTH || budget.spent() || text.over_limit()) return;
  ++budget.visits;
  Role role = el->role();
  if (skip_chrome && is_chrome_role(role)) return;
  // A password is not text to score, and reading it would put a secret into the page.
  if (role == Role::Password) return;
  if (role == Role::StaticText || role == Role::TextArea || role == Role::TextField) {
    auto v = el->value();
    if (v && !v->empty()) {
      text.append(*v);
      text.append(role == Role::StaticText ? " " : "\n");
    }
    if (role != Role::TextField) return;
  } else if (role == Role::Group || role == Role::Paragraph) {
    if (!text.s.empty() && text.s.back() != '\n') text.append("\n");
  }
  auto kids = el->children();
  if (!kids) return;
  for (auto& k : *kids) {
    collect_text(k.get(), text, level + 1, budget, skip_chrome);
    if (text.over_limit() || budget.spent()) break;
  }
}

bool is_own_program(const FrontApp& front, int exclude_pid, ReaderState& state) {
  if (front.pid == exclude_pid) return true;
  if (!state.own_bundle || state.own_bundle->first != exclude_pid)
    state.own_bundle.emplace(exclude_pid, bundle_for_pid(exclude_pid));
  const std::string& own = state.own_bundle->second;
  if (!own.empty() && front.bundle == own) return true;
  return same_executable(front.pid, exclude_pid);
}

}  // namespace

std::size_t count_words_icu(std::string_view text) {
  if (text.empty()) return 0;
  UErrorCode err = U_ZERO_ERROR;
  int32_t len16 = 0;
  u_strFromUTF8WithSub(nullptr, 0, &len16, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) return 0;
  std::u16string buf(static_cast<std::size_t>(len16), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(buf.data()), len16, nullptr, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &err);
  if (U_FAILURE(err)) return 0;
  UBreakIterator* it = ubrk_open(UBRK_WORD, "", reinterpret_cast<const UChar*>(buf.data()), len16, &err);
  if (U_FAILURE(err)) return 0;
  std::size_t words = 0;
  ubrk_first(it);
  while (ubrk_next(it) != UBRK_DONE) {
    if (ubrk_getRuleStatus(it) != UBRK_WORD_NONE) ++words;
  }
  ubrk_close(it);
  return words;
}

std::optional<std::string> read_front(Desktop& desktop, int exclude_pid, ReaderState& state,
                                      std::chrono::steady_clock::time_point deadline) {
  state.newly_seen.reset();
  auto front = desktop.front_application();
  if (!front) return std::nullopt;
  if (is_own_program(*front, exclude_pid, state)) return std::nullopt;
  const std::string& bundle = front->bundle;
  if (!front->app) return std::nullopt;
  Application& app = *front->app;

  std::string kind = "window";
  std::string text;

  // The switch is tried once per process, whatever its outcome.
  if (state.seen_pids.insert(front->pid).second) state.newly_seen = front->pid;
  if (state.newly_seen && !is_platform_app(bundle)) {
    if (!app.announce_assistive_client() && is_chromium_family(bundle)) app.announce_assistive_client_fallback();
  }

  if (auto focused = app.focused_element(); focused && focused->role() != Role::Password) {
    auto sel = focused->selected_text();
    if (sel && count_words_icu(*sel) >= SELECTION_MIN_WORDS) {
      text = *sel;
      kind = "selection";
    } else if (auto v = focused->value(); v && utf16_length(*v) >= FOCUSED_MIN_UNITS) {
      text = *v;
      kind = "focused";
    }
  }

  std::string title;
  auto window = app.focused_window();
  if (!window) window = app.main_window();
  if (window) {
    title = window->title().value_or("");
    if (text.empty()) {
      bool mail = is_mail_app(bundle);
      std::vector<std::unique_ptr<Element>> areas;
      Budget search{0, deadline};
      collect_web_areas(window, areas, 0, search);
      if (!areas.empty()) {
        Text kept;
        for (auto& area : areas) {
          Text t;
          Budget area_budget{0, deadline};
          collect_text(area.get(), t, 0, area_budget, false);
          if (t.units > kept.units) kept = std::move(t);
        }
        text += kept.s;
      } else {
        Text t;
        Budget text_budget{0, deadline};
        collect_text(window.get(), t, 0, text_budget, mail);
        text = std::move(t.s);
      }
      kind = mail ? "mail" : "window";
    }
  }

  std::string name = app.localized_name().value_or("");

  std::string record = std::to_string(front->pid);
  for (const std::string* f : std::initializer_list<const std::string*>{&bundle, &kind, &name, &title, &text}) {
    record += '\x1F';
    record += *f;
  }
  if (!is_valid_utf8(record)) return std::nullopt;
  // The record is a C string: a NUL inside any field ends it there.
  if (auto nul = record.find('\0'); nul != std::string::npos) record.resize(nul);
  return record;
}

}  // namespace orv::reader
