#include "reader/atspi_tree.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/utf.h"

namespace orv::reader {

Role role_from_atspi(AtspiRole r, bool multi_line) {
  switch (r) {
    case ATSPI_ROLE_DOCUMENT_WEB:
      return Role::WebArea;
    case ATSPI_ROLE_TABLE:
      return Role::Table;
    case ATSPI_ROLE_TREE:
    case ATSPI_ROLE_TREE_TABLE:
      return Role::Outline;
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return Role::List;
    case ATSPI_ROLE_MENU_BAR:
      return Role::MenuBar;
    case ATSPI_ROLE_TOOL_BAR:
      return Role::Toolbar;
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
      return Role::StaticText;
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
      return multi_line ? Role::TextArea : Role::TextField;
    case ATSPI_ROLE_PASSWORD_TEXT:
      return Role::Password;
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_HEADING:
    case ATSPI_ROLE_BLOCK_QUOTE:
    case ATSPI_ROLE_ARTICLE:
    case ATSPI_ROLE_FORM:
    case ATSPI_ROLE_LIST_ITEM:
    case ATSPI_ROLE_LANDMARK:
      return Role::Group;
    case ATSPI_ROLE_PARAGRAPH:
      return Role::Paragraph;
    default:
      return Role::Other;
  }
}

bool role_needs_multi_line(AtspiRole r) { return r == ATSPI_ROLE_TEXT || r == ATSPI_ROLE_ENTRY; }

namespace {

// A run of a container's own text, standing as static text.
class TextRun final : public Element {
 public:
  explicit TextRun(std::string s) : s_(std::move(s)) {}
  Role role() override { return Role::StaticText; }
  std::optional<std::string> value() override { return s_; }
  std::optional<std::string> selected_text() override { return std::nullopt; }
  std::optional<std::string> title() override { return std::nullopt; }
  std::optional<std::vector<std::unique_ptr<Element>>> children() override {
    return std::vector<std::unique_ptr<Element>>{};
  }

 private:
  std::string s_;
};

}  // namespace

std::vector<std::unique_ptr<Element>> mix_text_runs(std::string_view own, std::vector<std::unique_ptr<Element>> real) {
  std::vector<std::unique_ptr<Element>> mixed;
  constexpr std::string_view kObj = "\xEF\xBF\xBC";
  std::string_view rest = own;
  std::size_t next_child = 0;
  auto add_run = [&](std::string_view run) {
    if (!trim_white_space(run).empty()) mixed.push_back(std::make_unique<TextRun>(std::string(run)));
  };
  while (true) {
    std::size_t at = rest.find(kObj);
    add_run(rest.substr(0, at));
    if (at == std::string_view::npos) break;
    if (next_child < real.size()) mixed.push_back(std::move(real[next_child++]));
    rest.remove_prefix(at + kObj.size());
  }
  for (; next_child < real.size(); ++next_child) mixed.push_back(std::move(real[next_child]));
  return mixed;
}

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kTextIface = "org.a11y.atspi.Text";
constexpr const char* kNullPath = "/org/a11y/atspi/null";

// Calls in flight at once: enough to keep the application busy, few enough that a
// reading given up leaves little behind.
constexpr std::size_t kInFlight = 256;
// Texts asked for ahead of the walk, in the order it reads them: a few beyond where a
// walk stops are asked for in vain.
constexpr std::size_t kReadAhead = 256;
// Elements fetched in one go below an element the walk enters; deeper ones are
// fetched when the walk gets there. A little above the walk's own visit bound.
constexpr std::size_t kExpandBudget = 6000;
// The kept shape is fetched anew after this long, in case an application does not
// report its changes, and when it grows past this many elements.
constexpr auto kShapeMaxAge = std::chrono::seconds(60);
constexpr std::size_t kShapeMaxElements = 50000;
constexpr std::size_t kMaxPendingEvents = 10000;

GDBusConnection* g_bus = nullptr;
GMainContext* g_ctx = nullptr;
ReadClock::time_point g_deadline = ReadClock::time_point::max();
int g_quiet_ms = 800;

// A reply that lists many children takes the application longer (GTK 3 walks its
// child list once for each child): once a child count has come in, the calls in
// flight may go that much longer without an answer.
constexpr auto kQuietPerChild = std::chrono::microseconds(1000);
std::chrono::microseconds g_extra_quiet{0};

bool past_deadline() { return ReadClock::now() > g_deadline; }

// --- calls sent together ------------------------------------------------------

struct Call {
  std::string bus, path;
  const char* iface;
  const char* method;
  GVariant* args;  // owned (sunk), or null
  const char* reply_type;
  // The reply, or null with the error (null too when the call was never sent).
  std::function<void(GVariant*, const GError*)> done;
};

Call make_call(std::string_view bus, std::string_view path, const char* iface, const char* method, GVariant* args,
               const char* reply_type, std::function<void(GVariant*, const GError*)> done) {
  return Call{std::string(bus), std::string(path), iface, method, args ? g_variant_ref_sink(args) : nullptr,
              reply_type,       std::move(done)};
}

// Calls sent ahead of their answers, at most kInFlight unanswered at a time. The
// set is given up once the reading's deadline has passed, or when the application
// has answered none of them for the messaging timeout (as each single call would be).
class Pipe {
 public:
  Pipe() : cancel_(g_cancellable_new()) {}
  ~Pipe() {
    give_up();
    wait([] { return false; });
    g_object_unref(cancel_);
    for (auto& c : calls_)
      if (c.args) g_variant_unref(c.args);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  void add(Call c) { calls_.push_back(std::move(c)); }
  bool given_up() const { return given_up_; }

  // Sends and waits until `enough` holds or every call is answered or given up.
  template <class Enough>
  void wait(Enough&& enough) {
    if (past_deadline()) give_up();
    g_main_context_push_thread_default(g_ctx);
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(tick, watch, this, nullptr);
    g_source_attach(tick, g_ctx);
    last_answer_ = ReadClock::now();
    while (true) {
      send_more();
      if (given_up_) {
        for (; next_ < calls_.size(); ++next_, ++answered_) calls_[next_].done(nullptr, nullptr);
      }
      if (enough() || answered_ == calls_.size()) break;
      g_main_context_iteration(g_ctx, TRUE);
    }
    g_source_destroy(tick);
    g_source_unref(tick);
    g_main_context_pop_thread_default(g_ctx);
  }

  void give_up() {
    if (given_up_) return;
    given_up_ = true;
    g_cancellable_cancel(cancel_);
  }

 private:
  struct Slot {
    Pipe* pipe;
    std::size_t index;
  };

  static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* slot = static_cast<Slot*>(data);
    Pipe* p = slot->pipe;
    GError* err = nullptr;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &err);
    p->calls_[slot->index].done(v, err);
    if (v) g_variant_unref(v);
    if (err) g_error_free(err);
    --p->in_flight_;
    ++p->answered_;
    p->last_answer_ = ReadClock::now();
    delete slot;
  }

  static gboolean watch(gpointer data) {
    auto* p = static_cast<Pipe*>(data);
    auto now = ReadClock::now();
    if (now > g_deadline ||
        (p->in_flight_ > 0 && now - p->last_answer_ > std::chrono::milliseconds(g_quiet_ms) + g_extra_quiet))
      p->give_up();
    return G_SOURCE_CONTINUE;
  }

  void send_more() {
    while (!given_up_ && next_ < calls_.size() && in_flight_ < kInFlight) {
      Call& c = calls_[next_];
      if (in_flight_ == 0) last_answer_ = ReadClock::now();  // the quiet time counts from here
      auto* slot = new Slot{this, next_++};
      ++in_flight_;
      // No timeout of its own: the watch gives up on the whole set instead.
      g_dbus_connection_call(g_bus, c.bus.c_str(), c.path.c_str(), c.iface, c.method, c.args,
                             c.reply_type ? G_VARIANT_TYPE(c.reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                             G_MAXINT, cancel_, on_reply, slot);
    }
  }

  std::vector<Call> calls_;
  std::size_t next_ = 0, in_flight_ = 0, answered_ = 0;
  GCancellable* cancel_;
  bool given_up_ = false;
  ReadClock::time_point last_answer_;
};

// Sends the calls and waits for all of them.
void run_calls(std::vector<Call>& calls) {
  if (calls.empty()) return;
  g_extra_quiet = {};
  Pipe pipe;
  for (auto& c : calls) {
    pipe.add(std::move(c));
    c.args = nullptr;
  }
  pipe.wait([] { return false; });
  g_extra_quiet = {};
}

// --- the kept shape -------------------------------------------------------------

// Kept small: a window of thousands of elements keeps one of these for each.
struct Node {
  const std::string* key = nullptr;  // bus name, NUL, object path: the key in Shape::by_key
  std::string_view bus() const { return {key->c_str()}; }
  std::string_view path() const { return std::string_view(*key).substr(bus().size() + 1); }
  AtspiRole role = ATSPI_ROLE_INVALID;
  int child_count = -1;  // as last told, -1: not known
  int parent = -1;
  int index = 0;      // among its parent's kids
  bool info = false;  // role, interfaces and (for text and entry) the multi-line state
  bool multi_line = false;
  bool text_iface = false;
  bool expanded = false;    // kids holds its children
  bool one_by_one = false;  // it does not answer GetChildren
  std::vector<int> kids;
};

struct Shape {
  std::string bus, path;  // the window's
  ReadClock::time_point made;
  std::deque<Node> nodes;
  std::unordered_map<std::string, int> by_key;
  bool stale = false;  // too many changes reported to follow one by one

  static std::string key(std::string_view bus, std::string_view path) {
    std::string k(bus);
    k.push_back('\0');
    k.append(path);
    return k;
  }
  int intern(std::string_view bus, std::string_view path) {
    auto [it, added] = by_key.try_emplace(key(bus, path), static_cast<int>(nodes.size()));
    if (added) {
      Node n;
      n.key = &it->first;  // keys stay where they are as the map grows
      nodes.push_back(std::move(n));
    }
    return it->second;
  }
};

std::shared_ptr<Shape> g_shape;

enum class Change { Children, Info };
std::vector<std::pair<Change, std::string>> g_changes;  // reported since the last reading

void apply_changes() {
  if (!g_shape) {
    g_changes.clear();
    return;
  }
  for (auto& [what, key] : g_changes) {
    auto it = g_shape->by_key.find(key);
    if (it == g_shape->by_key.end()) continue;
    Node& n = g_shape->nodes[static_cast<std::size_t>(it->second)];
    if (what == Change::Children) {
      n.expanded = false;
      n.child_count = -1;
      n.kids.clear();
    } else {
      n.info = false;
    }
  }
  g_changes.clear();
}

bool descends(const Node& n) {
  Role r = role_from_atspi(n.role, n.multi_line);
  return r != Role::StaticText && r != Role::TextArea && r != Role::Password;
}

bool is_text_role(Role r) {
  return r == Role::StaticText || r == Role::TextArea || r == Role::TextField || r == Role::Password;
}

// One reading's view of the kept shape: the texts, and what failed in this reading
// (asked again at the next one, not within this one).
class Reading {
 public:
  explicit Reading(std::shared_ptr<Shape> shape) : shape_(std::move(shape)) {}

  Role role_of(int i) {
    if (!node(i).info && !no_info_.count(i)) fetch_info({i});
    const Node& n = node(i);
    return n.info ? role_from_atspi(n.role, n.multi_line) : Role::Other;
  }

  std::optional<std::string> text_of(int i) {
    if (!node(i).info || !node(i).text_iface) return std::nullopt;
    if (!texts_.count(i) && !asked_.count(i)) {
      read_ahead(i);
    } else if (asked_.size() < kReadAhead / 2 && ahead_ >= 0) {
      read_ahead(ahead_);  // keep the application busy while the walk goes on
    }
    if (texts_pipe_) texts_pipe_->wait([&] { return !asked_.count(i); });
    auto it = texts_.find(i);
    return it == texts_.end() ? std::nullopt : it->second;
  }

  // Not every change is reported (GTK 3 sends nothing when a box gets a child by
  // gtk_box_pack_start), so the kept children of the window's containers are checked
  // against their child counts at the start of every reading, in one round trip: an
  // element whose count changed is listed again when the walk gets to it. Elements
  // whose children the text collection never enters keep theirs until a change is
  // reported or the shape is fetched anew.
  void check_counts() {
    std::vector<int> ids;
    std::vector<int> todo{0};
    std::unordered_set<int> seen;
    while (!todo.empty()) {
      int i = todo.back();
      todo.pop_back();
      const Node& n = node(i);
      if (!n.expanded || !seen.insert(i).second) continue;
      if (n.info && !descends(n)) continue;
      ids.push_back(i);
      todo.insert(todo.end(), n.kids.begin(), n.kids.end());
    }
    std::vector<int> counts(ids.size(), -1);
    std::vector<Call> calls;
    for (std::size_t k = 0; k < ids.size(); ++k) calls.push_back(child_count_call(ids[k], counts[k]));
    run_calls(calls);
    for (std::size_t k = 0; k < ids.size(); ++k) {
      Node& n = node(ids[k]);
      if (counts[k] < 0 || counts[k] == n.child_count) continue;  // no answer: the walk will tell
      n.expanded = false;
      n.kids.clear();
      n.child_count = counts[k];
    }
  }

  // An element that no longer exists: its parent changed without saying so (the
  // count check misses a child taken out and another put in), and is listed again
  // at the next reading.
  void gone(int i) {
    const int p = node(i).parent;
    if (p >= 0) g_changes.emplace_back(Change::Children, *node(p).key);
  }

  // nullopt when the children cannot be had.
  std::optional<std::vector<int>> kids_of(int i) {
    if (!node(i).expanded && !no_kids_.count(i)) expand(i);
    if (!node(i).expanded) return std::nullopt;
    return node(i).kids;
  }

 private:
  Node& node(int i) { return shape_->nodes[static_cast<std::size_t>(i)]; }

  void fetch_info(const std::vector<int>& ids) {
    if (ids.empty()) return;
    struct Got {
      std::optional<AtspiRole> role;
      std::optional<bool> text_iface;
      std::optional<bool> multi_line;
      int child_count = -1;
    };
    std::vector<Got> got(ids.size());
    std::vector<Call> calls;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const Node& n = node(ids[k]);
      // With the count, elements without children need no list of their own.
      calls.push_back(child_count_call(ids[k], got[k].child_count));
      calls.push_back(make_call(n.bus(), n.path(), kAccessible, "GetRole", nullptr, "(u)",
                                [this, &got, &ids, k](GVariant* v, const GError* err) {
                                  if (!v) {
                                    if (err && g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT))
                                      gone(ids[k]);
                                    return;
                                  }
                                  guint32 r = 0;
                                  g_variant_get(v, "(u)", &r);
                                  got[k].role = static_cast<AtspiRole>(r);
                                }));
      calls.push_back(make_call(n.bus(), n.path(), kAccessible, "GetInterfaces", nullptr, "(as)",
                                [&got, k](GVariant* v, const GError*) {
                                  if (!v) return;
                                  bool text = false;
                                  GVariantIter* it = nullptr;
                                  const char* name = nullptr;
                                  g_variant_get(v, "(as)", &it);
                                  while (g_variant_iter_next(it, "&s", &name))
                                    if (std::string_view(name) == kTextIface) text = true;
                                  g_variant_iter_free(it);
                                  got[k].text_iface = text;
                                }));
    }
    run_calls(calls);
    calls.clear();
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (!got[k].role || !role_needs_multi_line(*got[k].role)) continue;
      const Node& n = node(ids[k]);
      calls.push_back(
          make_call(n.bus(), n.path(), kAccessible, "GetState", nullptr, "(au)", [&got, k](GVariant* v, const GError*) {
            if (!v) return;
            GVariantIter* it = nullptr;
            guint32 word = 0;
            std::size_t w = 0;
            bool multi = false;
            g_variant_get(v, "(au)", &it);
            while (g_variant_iter_next(it, "u", &word)) {
              if (w == ATSPI_STATE_MULTI_LINE / 32 && (word >> (ATSPI_STATE_MULTI_LINE % 32)) & 1u) multi = true;
              ++w;
            }
            g_variant_iter_free(it);
            got[k].multi_line = multi;
          }));
    }
    run_calls(calls);
    for (std::size_t k = 0; k < ids.size(); ++k) {
      Node& n = node(ids[k]);
      const Got& g = got[k];
      if (g.role && g.text_iface && (!role_needs_multi_line(*g.role) || g.multi_line)) {
        n.info = true;
        n.role = *g.role;
        n.text_iface = *g.text_iface;
        n.multi_line = g.multi_line.value_or(false);
        if (!n.expanded) n.child_count = g.child_count;
      } else {
        no_info_.insert(ids[k]);
      }
    }
  }

  // `count`: the child count the application gave, null children included.
  void set_kids(int parent, std::vector<int> kids, int count) {
    for (std::size_t k = 0; k < kids.size(); ++k) {
      node(kids[k]).parent = parent;
      node(kids[k]).index = static_cast<int>(k);
    }
    node(parent).child_count = count;
    node(parent).kids = std::move(kids);
    node(parent).expanded = true;
  }

  // Lists the children of each element of `parents`. Those that do not answer
  // GetChildren, or whose reply disagrees with their child count (GTK's sockets list
  // no children there, while "child at index" gives the embedded process's root),
  // are asked one child at a time.
  void list_children(const std::vector<int>& parents) {
    std::vector<int> one_by_one;
    std::vector<Call> calls;
    struct Listed {
      std::optional<std::vector<int>> kids;
      int count = -1;
    };
    std::vector<Listed> listed(parents.size());
    for (std::size_t k = 0; k < parents.size(); ++k) {
      const int p = parents[k];
      if (node(p).one_by_one) {
        one_by_one.push_back(p);
        continue;
      }
      // The count first: its answer comes before the list's (see kQuietPerChild).
      calls.push_back(child_count_call(p, listed[k].count));
      calls.push_back(make_call(node(p).bus(), node(p).path(), kAccessible, "GetChildren", nullptr, "(a(so))",
                                [this, p, k, &listed](GVariant* v, const GError* err) {
                                  if (!v) {
                                    if (err && g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
                                      node(p).one_by_one = true;
                                    return;
                                  }
                                  std::vector<int> kids;
                                  const std::string parent_bus(node(p).bus());
                                  GVariantIter* it = nullptr;
                                  const char* bus = nullptr;
                                  const char* path = nullptr;
                                  g_variant_get(v, "(a(so))", &it);
                                  while (g_variant_iter_next(it, "(&s&o)", &bus, &path)) {
                                    if (std::string_view(path) == kNullPath) {
                                      kids.push_back(-1);
                                      continue;
                                    }
                                    kids.push_back(shape_->intern(*bus ? std::string_view(bus) : parent_bus, path));
                                  }
                                  g_variant_iter_free(it);
                                  listed[k].kids = std::move(kids);
                                }));
    }
    run_calls(calls);
    for (std::size_t k = 0; k < parents.size(); ++k) {
      const int p = parents[k];
      if (node(p).one_by_one) {
        if (std::find(one_by_one.begin(), one_by_one.end(), p) == one_by_one.end()) one_by_one.push_back(p);
        continue;
      }
      auto& kids = listed[k].kids;
      if (!kids || listed[k].count < 0) {
        no_kids_.insert(p);
        continue;
      }
      if (kids->size() != static_cast<std::size_t>(listed[k].count)) {
        if (kids->empty()) node(p).one_by_one = true;
        one_by_one.push_back(p);
        continue;
      }
      std::vector<int> got;
      for (int c : *kids)
        if (c >= 0) got.push_back(c);  // a null child is passed over
      set_kids(p, std::move(got), listed[k].count);
    }
    if (!one_by_one.empty()) list_one_by_one(one_by_one);
  }

  Call child_count_call(int p, int& count) {
    return make_call(node(p).bus(), node(p).path(), "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", kAccessible, "ChildCount"), "(v)", [&count](GVariant* v, const GError*) {
                       if (!v) return;
                       GVariant* inner = nullptr;
                       g_variant_get(v, "(v)", &inner);
                       if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) count = g_variant_get_int32(inner);
                       g_variant_unref(inner);
                       if (count > 0) g_extra_quiet = std::max(g_extra_quiet, count * kQuietPerChild);
                     });
  }

  void list_one_by_one(const std::vector<int>& parents) {
    std::vector<int> counts(parents.size(), -1);
    std::vector<Call> calls;
    for (std::size_t k = 0; k < parents.size(); ++k) calls.push_back(child_count_call(parents[k], counts[k]));
    run_calls(calls);
    calls.clear();
    std::vector<std::vector<int>> kids(parents.size());
    for (std::size_t k = 0; k < parents.size(); ++k) {
      if (counts[k] < 0) {
        no_kids_.insert(parents[k]);
        continue;
      }
      kids[k].assign(static_cast<std::size_t>(counts[k]), -1);
      const Node& n = node(parents[k]);
      for (int c = 0; c < counts[k]; ++c) {
        calls.push_back(make_call(n.bus(), n.path(), kAccessible, "GetChildAtIndex", g_variant_new("(i)", c), "((so))",
                                  [this, &kids, k, c, p = parents[k]](GVariant* v, const GError*) {
                                    if (!v) return;  // passed over, as a child that cannot be had
                                    const char* bus = nullptr;
                                    const char* path = nullptr;
                                    g_variant_get(v, "((&s&o))", &bus, &path);
                                    if (std::string_view(path) == kNullPath) return;
                                    const std::string parent_bus(node(p).bus());
                                    kids[k][static_cast<std::size_t>(c)] =
                                        shape_->intern(*bus ? std::string_view(bus) : parent_bus, path);
                                  }));
      }
    }
    run_calls(calls);
    for (std::size_t k = 0; k < parents.size(); ++k) {
      if (counts[k] < 0) continue;
      std::vector<int> got;
      for (int c : kids[k])
        if (c >= 0) got.push_back(c);
      set_kids(parents[k], std::move(got), counts[k]);
    }
  }

  // Fetches the shape below `start`, a level of the tree at a time.
  void expand(int start) {
    std::vector<int> frontier{start};
    std::size_t fetched = 0;
    while (!frontier.empty()) {
      std::vector<int> to_list;
      for (int p : frontier) {
        if (node(p).child_count == 0)
          set_kids(p, {}, 0);
        else
          to_list.push_back(p);
      }
      list_children(to_list);
      std::vector<int> found, need;
      for (int p : frontier)
        if (node(p).expanded) found.insert(found.end(), node(p).kids.begin(), node(p).kids.end());
      for (int k : found)
        if (!node(k).info && !no_info_.count(k)) need.push_back(k);
      fetch_info(need);
      fetched += found.size();
      frontier.clear();
      if (fetched >= kExpandBudget || past_deadline()) break;
      for (int k : found) {
        const Node& n = node(k);
        // Every element, text included: the web-area search enters them all.
        if (n.info && !n.expanded && !no_kids_.count(k)) frontier.push_back(k);
      }
    }
  }

  // The next element after `i` in the walk's order among the kept shape, or -1.
  int next_in_order(int i, bool enter) {
    const Node& n = node(i);
    if (enter && n.expanded && n.info && descends(n) && !n.kids.empty()) return n.kids.front();
    for (int cur = i; cur >= 0;) {
      int p = node(cur).parent;
      if (p < 0) return -1;
      const Node& pn = node(p);
      const auto at = static_cast<std::size_t>(node(cur).index);
      if (at >= pn.kids.size() || pn.kids[at] != cur) return -1;  // linked elsewhere since
      if (at + 1 < pn.kids.size()) return pn.kids[at + 1];
      cur = p;
    }
    return -1;
  }

  // Asks for the text of `i` and of the elements with a text that the walk reads
  // after it; the answers are taken as the walk gets to them.
  void read_ahead(int i) {
    if (texts_pipe_ && texts_pipe_->given_up()) {
      if (past_deadline()) return;
      texts_pipe_.reset();  // an application that went quiet: a fresh set for what follows
    }
    if (!texts_pipe_) texts_pipe_ = std::make_unique<Pipe>();
    std::size_t added = 0;
    int cur = i;
    for (std::size_t steps = 0; cur >= 0 && added < kReadAhead && steps < 8 * kReadAhead; ++steps) {
      const Node& n = node(cur);
      const bool wanted = n.info && n.text_iface && n.role != ATSPI_ROLE_PASSWORD_TEXT;
      if (wanted && !texts_.count(cur) && !asked_.count(cur)) {
        asked_.insert(cur);
        ++added;
        texts_pipe_->add(make_call(n.bus(), n.path(), kTextIface, "GetText", g_variant_new("(ii)", 0, -1), "(s)",
                                   [this, cur](GVariant* v, const GError* err) {
                                     asked_.erase(cur);
                                     if (!v) {
                                       texts_[cur] = std::nullopt;
                                       if (err && g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT))
                                         gone(cur);
                                       return;
                                     }
                                     const char* s = nullptr;
                                     g_variant_get(v, "(&s)", &s);
                                     texts_[cur] = std::string(s);
                                   }));
      }
      cur = next_in_order(cur, true);
    }
    ahead_ = cur;
  }

  std::shared_ptr<Shape> shape_;
  std::unordered_map<int, std::optional<std::string>> texts_;
  std::unordered_set<int> asked_;  // texts asked for and not answered yet
  int ahead_ = -1;                 // where the asking ahead goes on
  std::unordered_set<int> no_info_, no_kids_;
  // Last, so that it is waited for before the rest goes.
  std::unique_ptr<Pipe> texts_pipe_;
};

class BulkElement final : public Element {
 public:
  BulkElement(std::shared_ptr<Reading> reading, int node, std::unique_ptr<Element> self = nullptr)
      : reading_(std::move(reading)), node_(node), self_(std::move(self)) {}

  Role role() override { return reading_->role_of(node_); }

  std::optional<std::string> value() override {
    if (role() == Role::Password) return std::nullopt;
    return reading_->text_of(node_);
  }

  // The rules ask these of the focused element and of windows only.
  std::optional<std::string> selected_text() override { return self_ ? self_->selected_text() : std::nullopt; }
  std::optional<std::string> title() override { return self_ ? self_->title() : std::nullopt; }

  std::optional<std::vector<std::unique_ptr<Element>>> children() override {
    auto kids = reading_->kids_of(node_);
    if (!kids) return std::nullopt;
    std::vector<std::unique_ptr<Element>> real;
    real.reserve(kids->size());
    for (int k : *kids) real.push_back(std::make_unique<BulkElement>(reading_, k));
    if (is_text_role(role())) return real;
    auto own = reading_->text_of(node_);
    if (!own || own->empty()) return real;
    return mix_text_runs(*own, std::move(real));
  }

 private:
  std::shared_ptr<Reading> reading_;
  int node_;
  std::unique_ptr<Element> self_;
};

}  // namespace

bool bulk_init() {
  if (g_bus) return true;
  std::string address;
  if (const char* env = std::getenv("AT_SPI_BUS_ADDRESS"); env && *env) {
    address = env;
  } else {
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session) return false;
    GVariant* r =
        g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                                    G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(session);
    if (!r) return false;
    const char* a = nullptr;
    g_variant_get(r, "(&s)", &a);
    address = a;
    g_variant_unref(r);
  }
  if (address.empty()) return false;
  if (!g_ctx) g_ctx = g_main_context_new();
  g_main_context_push_thread_default(g_ctx);
  g_bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_main_context_pop_thread_default(g_ctx);
  if (!g_bus) return false;
  g_dbus_connection_set_exit_on_close(g_bus, FALSE);
  return true;
}

void bulk_begin_reading(ReadClock::time_point deadline, int quiet_ms) {
  g_deadline = deadline;
  g_quiet_ms = quiet_ms;
}

void bulk_note_event(const AtspiEvent* event) {
  if (!event || !event->type || !event->source) return;
  const AtspiObject* src = &event->source->parent;
  if (!src->app || !src->app->bus_name || !src->path) return;
  std::string_view type = event->type;
  Change what;
  if (type.rfind("object:children-changed", 0) == 0) {
    what = Change::Children;
  } else if (type.rfind("object:property-change:accessible-role", 0) == 0 ||
             type.rfind("object:state-changed:multi-line", 0) == 0) {
    what = Change::Info;
  } else {
    return;
  }
  if (g_changes.size() >= kMaxPendingEvents) {
    if (g_shape) g_shape->stale = true;
    g_changes.clear();
    return;
  }
  g_changes.emplace_back(what, Shape::key(src->app->bus_name, src->path));
}

std::unique_ptr<Element> bulk_window(AtspiAccessible* window, std::unique_ptr<Element> self) {
  const AtspiObject* obj = &window->parent;
  if (g_bus && g_dbus_connection_is_closed(g_bus)) {  // the accessibility bus went away: connect anew
    g_clear_object(&g_bus);
    g_shape.reset();
    bulk_init();
  }
  if (!g_bus || !obj->app || !obj->app->bus_name || !obj->path) return self;
  apply_changes();
  const std::string_view bus = obj->app->bus_name, path = obj->path;
  const auto now = ReadClock::now();
  if (!g_shape || g_shape->stale || g_shape->bus != bus || g_shape->path != path ||
      now - g_shape->made > kShapeMaxAge || g_shape->nodes.size() > kShapeMaxElements) {
    g_shape = std::make_shared<Shape>();
    g_shape->bus = bus;
    g_shape->path = path;
    g_shape->made = now;
    g_shape->intern(bus, path);
  }
  auto reading = std::make_shared<Reading>(g_shape);
  reading->check_counts();
  return std::make_unique<BulkElement>(std::move(reading), 0, std::move(self));
}

}  // namespace orv::reader
