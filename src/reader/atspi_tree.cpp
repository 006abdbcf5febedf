#include "reader/atspi_tree.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "reader/atspi_roles.h"
#include "reader/bundle.h"
#include "reader/rules.h"

namespace orv::reader {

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
// The largest container listed with one GetChildren: GTK 3 takes about 10 ms for 500
// children, a second for 5,000.
constexpr int kBulkListMax = 500;
// Calls in flight while a large container is listed a child at a time.
constexpr std::size_t kListInFlight = 16;
// Elements asked about in one set of calls: a few round trips for a large window, and
// the calls' own memory stays small beside the shape they fetch.
constexpr std::size_t kChunk = 512;
// No walk goes past this many children of one container (its visit bound).
constexpr int kListMax = WALK_MAX_VISITS + 1;
// The kept shape is fetched anew after this long, in case an application does not
// report its changes, and when it grows past this many elements.
constexpr auto kShapeMaxAge = std::chrono::seconds(60);
constexpr std::size_t kShapeMaxElements = 50000;

// --- calls sent together ------------------------------------------------------

struct Call {
  std::string bus, path;
  const char* iface;
  const char* method;
  GVariant* args;  // owned (sunk), or null
  const char* reply_type;
  // The reply, or null with the error; null with no error when the call was given up
  // unanswered (never sent, or cancelled in flight).
  std::function<void(GVariant*, const GError*)> done;
};

Call make_call(std::string_view bus, std::string_view path, const char* iface, const char* method, GVariant* args,
               const char* reply_type, std::function<void(GVariant*, const GError*)> done) {
  return Call{std::string(bus), std::string(path), iface, method, args ? g_variant_ref_sink(args) : nullptr,
              reply_type,       std::move(done)};
}

// Where the calls go and how long they may take.
struct Link {
  GDBusConnection* bus;
  GMainContext* ctx;
  ReadClock::time_point deadline;
  std::chrono::milliseconds quiet;
  std::size_t in_flight = kInFlight;
};

// Calls sent ahead of their answers, at most kInFlight unanswered at a time. The set
// is given up once its deadline has passed, or when the application has answered none
// of them for the quiet time (as each single call would be). It is never destroyed
// before every call it sent has come back (answered or cancelled), so nothing of a
// reading outlives it.
class Pipe {
 public:
  explicit Pipe(const Link& link) : link_(link), cancel_(g_cancellable_new()) {}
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
    if (ReadClock::now() > link_.deadline) give_up();
    g_main_context_push_thread_default(link_.ctx);
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(tick, watch, this, nullptr);
    g_source_attach(tick, link_.ctx);
    last_answer_ = ReadClock::now();
    while (true) {
      send_more();
      if (given_up_) {
        for (; next_ < calls_.size(); ++next_, ++answered_) {
          calls_[next_].done(nullptr, nullptr);
          release(calls_[next_]);
        }
      }
      if (enough() || answered_ == calls_.size()) break;
      g_main_context_iteration(link_.ctx, TRUE);
    }
    g_source_destroy(tick);
    g_source_unref(tick);
    g_main_context_pop_thread_default(link_.ctx);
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
    const bool cancelled = err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    p->calls_[slot->index].done(v, cancelled ? nullptr : err);
    release(p->calls_[slot->index]);
    if (v) g_variant_unref(v);
    if (err) g_error_free(err);
    --p->in_flight_;
    ++p->answered_;
    p->last_answer_ = ReadClock::now();
    delete slot;
  }

  // What a call held, let go once it is over: a reading's texts are many calls.
  static void release(Call& c) {
    c.done = nullptr;
    std::string().swap(c.bus);
    std::string().swap(c.path);
    if (c.args) g_variant_unref(c.args);
    c.args = nullptr;
  }

  static gboolean watch(gpointer data) {
    auto* p = static_cast<Pipe*>(data);
    auto now = ReadClock::now();
    if (now > p->link_.deadline || (p->in_flight_ > 0 && now - p->last_answer_ > p->link_.quiet)) p->give_up();
    return G_SOURCE_CONTINUE;
  }

  void send_more() {
    while (!given_up_ && next_ < calls_.size() && in_flight_ < link_.in_flight) {
      Call& c = calls_[next_];
      if (in_flight_ == 0) last_answer_ = ReadClock::now();  // the quiet time counts from here
      auto* slot = new Slot{this, next_++};
      ++in_flight_;
      // No timeout of its own: the watch gives up on the whole set instead.
      g_dbus_connection_call(link_.bus, c.bus.c_str(), c.path.c_str(), c.iface, c.method, c.args,
                             c.reply_type ? G_VARIANT_TYPE(c.reply_type) : nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                             G_MAXINT, cancel_, on_reply, slot);
    }
  }

  Link link_;
  std::vector<Call> calls_;
  std::size_t next_ = 0, in_flight_ = 0, answered_ = 0;
  GCancellable* cancel_;
  bool given_up_ = false;
  ReadClock::time_point last_answer_;
};

// Sends the calls and waits for all of them.
void run_calls(const Link& link, std::vector<Call>& calls) {
  if (calls.empty()) return;
  Pipe pipe(link);
  for (auto& c : calls) {
    pipe.add(std::move(c));
    c.args = nullptr;
  }
  pipe.wait([] { return false; });
}

// --- the kept shape -------------------------------------------------------------

// The usual form of an element's object path: only what follows it is kept.
constexpr std::string_view kPathPrefix = "/org/a11y/atspi/accessible/";

// Kept small: a window of thousands of elements keeps one of these for each.
struct Node {
  const std::pmr::string* bus_name = nullptr;  // in Shape::buses
  const std::pmr::string* key = nullptr;       // in Shape::by_key (see Shape::key)
  std::string_view bus() const { return *bus_name; }
  std::string path() const {
    const std::string_view p = std::string_view(*key).substr(2);
    return !p.empty() && p[0] == '\x01' ? std::string(kPathPrefix).append(p.substr(1)) : std::string(p);
  }
  AtspiRole role = ATSPI_ROLE_INVALID;
  int child_count = -1;  // as last told, -1: not known
  int parent = -1;
  int index = 0;      // among its parent's kids
  bool info = false;  // role, interfaces and (for text and entry) the multi-line state
  bool multi_line = false;
  bool text_iface = false;
  bool expanded = false;    // kids holds its children (up to kListMax)
  bool one_by_one = false;  // asked a child at a time
  int listed = 0;           // child indexes asked so far, one at a time: kids holds what they gave
  std::vector<int> kids;
};

struct Shape {
  std::string bus, path;  // the window's
  ReadClock::time_point made;
  // The shape's own memory, in large blocks: what lives as long as the shape is not
  // strewn among the replies of the readings that fetched it (which would keep their
  // pages from going back to the system).
  std::pmr::monotonic_buffer_resource pool{64 * 1024};
  std::pmr::deque<Node> nodes{&pool};
  std::pmr::deque<std::pmr::string> buses{&pool};  // the bus names its elements live on
  std::pmr::unordered_map<std::pmr::string, int> by_key{&pool};

  // An element's key: its bus's number in `buses` (two bytes), then its path, the
  // usual prefix written as one byte; short enough to need no memory of its own.
  std::string key(std::string_view bus_name, std::string_view p) {
    std::size_t b = 0;
    while (b < buses.size() && buses[b] != bus_name) ++b;
    if (b == buses.size()) buses.emplace_back(bus_name);
    std::string k{static_cast<char>(b & 0xFF), static_cast<char>(b >> 8)};
    if (p.substr(0, kPathPrefix.size()) == kPathPrefix) {
      k.push_back('\x01');
      p.remove_prefix(kPathPrefix.size());
    }
    k.append(p);
    return k;
  }
  int intern(std::string_view bus_name, std::string_view p) {
    const std::string k = key(bus_name, p);
    auto [it, added] = by_key.try_emplace(std::pmr::string(k.data(), k.size(), &pool), static_cast<int>(nodes.size()));
    if (added) {
      Node n;
      n.key = &it->first;  // keys stay where they are as the map grows
      n.bus_name = &buses[static_cast<unsigned char>(it->first[0]) | static_cast<unsigned char>(it->first[1]) << 8];
      nodes.push_back(std::move(n));
    }
    return it->second;
  }
};

bool descends(const Node& n) {
  Role r = role_from_atspi(n.role, n.multi_line);
  return r != Role::StaticText && r != Role::TextArea && r != Role::Password;
}

// Elements that take typed text and so may hold the focus with a selection or a value.
bool takes_text_focus(AtspiRole r) {
  switch (r) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_EDITBAR:
    case ATSPI_ROLE_SPIN_BUTTON:
    case ATSPI_ROLE_DOCUMENT_TEXT:
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_EMAIL:
      return true;
    default:
      return false;
  }
}

bool has_state(GVariant* states, AtspiStateType state) {
  GVariantIter* it = nullptr;
  guint32 word = 0;
  std::size_t w = 0;
  bool yes = false;
  g_variant_get(states, "(au)", &it);
  while (g_variant_iter_next(it, "u", &word)) {
    if (w == static_cast<std::size_t>(state) / 32 && (word >> (state % 32)) & 1u) yes = true;
    ++w;
  }
  g_variant_iter_free(it);
  return yes;
}

// A property's value, handed to `got` while the reply lives.
Call property_call(std::string_view bus, std::string_view path, const char* iface, const char* name,
                   std::function<void(GVariant*)> got) {
  return make_call(bus, path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name), "(v)",
                   [got = std::move(got)](GVariant* v, const GError*) {
                     if (!v) return;
                     GVariant* inner = nullptr;
                     g_variant_get(v, "(v)", &inner);
                     got(inner);
                     g_variant_unref(inner);
                   });
}

std::optional<std::string> string_property(const Link& link, std::string_view bus, std::string_view path,
                                           const char* iface, const char* name) {
  std::optional<std::string> out;
  std::vector<Call> calls;
  calls.push_back(property_call(bus, path, iface, name, [&out](GVariant* v) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) out = g_variant_get_string(v, nullptr);
  }));
  run_calls(link, calls);
  return out;
}

struct Ref {
  std::string bus, path;
};

// The references of an "(a(so))" reply; an empty bus name stands for `own_bus`, and
// null references are left out.
std::vector<Ref> refs_of(GVariant* v, std::string_view own_bus) {
  std::vector<Ref> out;
  GVariantIter* it = nullptr;
  const char* bus = nullptr;
  const char* path = nullptr;
  g_variant_get(v, "(a(so))", &it);
  while (g_variant_iter_next(it, "(&s&o)", &bus, &path))
    if (std::string_view(path) != kNullPath) out.push_back({*bus ? bus : std::string(own_bus), path});
  g_variant_iter_free(it);
  return out;
}

Call children_call(const Ref& of, std::optional<std::vector<Ref>>& out) {
  return make_call(of.bus, of.path, kAccessible, "GetChildren", nullptr, "(a(so))",
                   [&out, bus = of.bus](GVariant* v, const GError*) {
                     if (v) out = refs_of(v, bus);
                   });
}

}  // namespace

// --- the reader's state ----------------------------------------------------------

class BulkReading;

struct BulkReader::State {
  GDBusConnection* bus = nullptr;
  GMainContext* ctx = nullptr;
  std::shared_ptr<Shape> shape;
  // Elements found gone since the last reading: their parents are listed again.
  std::vector<std::string> gone_parents;
  ReadClock::time_point deadline = ReadClock::time_point::max();
  std::chrono::milliseconds quiet{800};
  std::shared_ptr<BulkReading> reading;  // the reading in progress, once it needs one

  Link link() const { return Link{bus, ctx, deadline, quiet}; }
  bool past_deadline() const { return ReadClock::now() > deadline; }
  std::string last_front_bus;  // the application in front at the last reading
  std::shared_ptr<BulkReading> reading_for(const std::string& bus_name, const std::string& path);
};

// One reading's view of the kept shape: the texts, and what failed in this reading
// (asked again at the next one, not within this one).
class BulkReading {
 public:
  BulkReading(BulkReader::State& owner, std::shared_ptr<Shape> shape) : owner_(owner), shape_(std::move(shape)) {}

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
    // The walk reads each text once: it is let go as it is taken, so a reading holds
    // no more texts than it asks for ahead of the walk.
    auto it = texts_.find(i);
    if (it == texts_.end()) return std::nullopt;
    std::optional<std::string> out = std::move(it->second);
    texts_.erase(it);
    return out;
  }

  std::optional<std::string> name_of(int i) {
    return string_property(owner_.link(), node(i).bus(), node(i).path(), kAccessible, "Name");
  }

  // An element found elsewhere (a search's result), known from here on.
  int adopt(std::string_view bus, std::string_view path) { return shape_->intern(bus, path); }

  // The text's selections, in order, joined by "\n"; nullopt when it has none.
  std::optional<std::string> selection_of(int i) {
    const Node& n = node(i);
    if (!n.info || !n.text_iface || n.role == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
    int count = -1;
    std::vector<Call> calls;
    calls.push_back(make_call(n.bus(), n.path(), kTextIface, "GetNSelections", nullptr, "(i)",
                              [&count](GVariant* v, const GError*) {
                                if (v) g_variant_get(v, "(i)", &count);
                              }));
    run_calls(owner_.link(), calls);
    if (count <= 0) return std::nullopt;
    std::vector<std::pair<int, int>> ranges(static_cast<std::size_t>(count), {-1, -1});
    calls.clear();
    for (int k = 0; k < count; ++k)
      calls.push_back(make_call(n.bus(), n.path(), kTextIface, "GetSelection", g_variant_new("(i)", k), "(ii)",
                                [&ranges, k](GVariant* v, const GError*) {
                                  if (v) g_variant_get(v, "(ii)", &ranges[k].first, &ranges[k].second);
                                }));
    run_calls(owner_.link(), calls);
    std::vector<std::optional<std::string>> pieces(ranges.size());
    calls.clear();
    for (std::size_t k = 0; k < ranges.size(); ++k) {
      if (ranges[k].first < 0) break;
      calls.push_back(make_call(n.bus(), n.path(), kTextIface, "GetText",
                                g_variant_new("(ii)", ranges[k].first, ranges[k].second), "(s)",
                                [&pieces, k](GVariant* v, const GError*) {
                                  if (!v) return;
                                  const char* s = nullptr;
                                  g_variant_get(v, "(&s)", &s);
                                  pieces[k] = s;
                                }));
    }
    run_calls(owner_.link(), calls);
    std::optional<std::string> out;
    for (auto& p : pieces) {
      if (!p) break;
      if (!out)
        out.emplace();
      else
        out->push_back('\n');
      out->append(*p);
    }
    return out;
  }

  // The first element in tree order that takes typed text and has the focus, or -1.
  // The window's shape is fetched first, as far as a walk would go.
  int focused_text_node() {
    role_of(0);
    if (!node(0).expanded && !no_kids_.count(0) && !listed_now_.count(0)) expand(0);
    std::vector<int> candidates;
    for (int i = 0; i >= 0 && candidates.size() < kListMax; i = next_in_order(i, true)) {
      const Node& n = node(i);
      if (n.info && n.text_iface && takes_text_focus(n.role)) candidates.push_back(i);
    }
    std::vector<char> focused(candidates.size(), 0);
    std::vector<Call> calls;
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      const Node& n = node(candidates[k]);
      calls.push_back(make_call(n.bus(), n.path(), kAccessible, "GetState", nullptr, "(au)",
                                [&focused, k](GVariant* v, const GError*) {
                                  if (v && has_state(v, ATSPI_STATE_FOCUSED)) focused[k] = 1;
                                }));
    }
    run_calls(owner_.link(), calls);
    for (std::size_t k = 0; k < candidates.size(); ++k)
      if (focused[k]) return candidates[k];
    return -1;
  }

  // No change is reported to us (we listen for no events), so the kept children of
  // the window's containers are checked at the start of every reading, in one round
  // trip: each one's child count, and its last kept child (a label taken out and
  // another put in at the end, as a log or a chat does, leaves the count as it was).
  // An element that changed is listed again when the walk gets to it. A change in
  // the middle of a container is seen when one of its children is found gone, or when
  // the shape is fetched anew.
  void check_counts() {
    std::vector<int> ids;
    std::vector<int> todo{0};
    std::unordered_set<int> seen;
    while (!todo.empty()) {
      int i = todo.back();
      todo.pop_back();
      const Node& n = node(i);
      if (!(n.expanded || n.listed > 0) || !seen.insert(i).second) continue;
      if (n.info && !descends(n)) continue;
      ids.push_back(i);
      todo.insert(todo.end(), n.kids.begin(), n.kids.end());
    }
    std::vector<int> counts(ids.size(), -1);
    std::vector<std::optional<std::string>> last(ids.size());
    std::vector<Call> calls;
    for (std::size_t k = 0; k < ids.size(); ++k) {
      const Node& n = node(ids[k]);
      calls.push_back(child_count_call(ids[k], counts[k]));
      if (n.kids.empty()) continue;
      calls.push_back(make_call(n.bus(), n.path(), kAccessible, "GetChildAtIndex", g_variant_new("(i)", n.listed - 1),
                                "((so))", [this, &last, k, own = std::string(n.bus())](GVariant* v, const GError*) {
                                  if (!v) return;
                                  const char* bus = nullptr;
                                  const char* path = nullptr;
                                  g_variant_get(v, "((&s&o))", &bus, &path);
                                  last[k] = shape_->key(*bus ? bus : own, path);
                                }));
    }
    run_calls(owner_.link(), calls);
    for (std::size_t k = 0; k < ids.size(); ++k) {
      Node& n = node(ids[k]);
      if (counts[k] < 0) continue;  // no answer: the walk will tell
      const bool same_last =
          n.kids.empty() || !last[k] || std::string_view(*last[k]) == std::string_view(*node(n.kids.back()).key);
      if (counts[k] == n.child_count && same_last) continue;
      forget_kids(ids[k]);
      n.child_count = counts[k];
    }
  }

  // nullopt when the children cannot be had. A listing cut short gives the children
  // it reached.
  std::optional<std::vector<int>> kids_of(int i) {
    if (!node(i).expanded && !no_kids_.count(i) && !listed_now_.count(i)) expand(i);
    const Node& n = node(i);
    if (!n.expanded && n.listed == 0) return std::nullopt;
    return n.kids;
  }

 private:
  Node& node(int i) { return shape_->nodes[static_cast<std::size_t>(i)]; }

  void forget_kids(int i) {
    Node& n = node(i);
    n.expanded = false;
    n.listed = 0;
    n.child_count = -1;
    n.kids.clear();
  }

  // An element that no longer exists: its parent changed without saying so (the
  // count check misses a child taken out and another put in), and is listed again
  // at the next reading.
  void gone(int i) {
    const int p = node(i).parent;
    if (p >= 0) owner_.gone_parents.emplace_back(*node(p).key);
  }

  Call child_count_call(int p, int& count) {
    return make_call(node(p).bus(), node(p).path(), "org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", kAccessible, "ChildCount"), "(v)", [&count](GVariant* v, const GError*) {
                       if (!v) return;
                       GVariant* inner = nullptr;
                       g_variant_get(v, "(v)", &inner);
                       if (g_variant_is_of_type(inner, G_VARIANT_TYPE_INT32)) count = g_variant_get_int32(inner);
                       g_variant_unref(inner);
                     });
  }

  void fetch_info(const std::vector<int>& ids) {
    for (std::size_t at = 0; at < ids.size(); at += kChunk)
      fetch_info_some(std::vector<int>(ids.begin() + static_cast<std::ptrdiff_t>(at),
                                       ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at + kChunk))));
  }

  void fetch_info_some(const std::vector<int>& ids) {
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
    run_calls(owner_.link(), calls);
    calls.clear();
    for (std::size_t k = 0; k < ids.size(); ++k) {
      if (!got[k].role || !role_needs_multi_line(*got[k].role)) continue;
      const Node& n = node(ids[k]);
      calls.push_back(
          make_call(n.bus(), n.path(), kAccessible, "GetState", nullptr, "(au)", [&got, k](GVariant* v, const GError*) {
            if (v) got[k].multi_line = has_state(v, ATSPI_STATE_MULTI_LINE);
          }));
    }
    run_calls(owner_.link(), calls);
    for (std::size_t k = 0; k < ids.size(); ++k) {
      Node& n = node(ids[k]);
      const Got& g = got[k];
      if (g.role && g.text_iface && (!role_needs_multi_line(*g.role) || g.multi_line)) {
        n.info = true;
        n.role = *g.role;
        n.text_iface = *g.text_iface;
        n.multi_line = g.multi_line.value_or(false);
        if (!n.expanded && n.listed == 0) n.child_count = g.child_count;
      } else {
        no_info_.insert(ids[k]);
      }
    }
  }

  // The element a child reference names (a reference without a bus name is on the
  // parent's), or -1 for the null reference.
  int kid_of(int parent, const char* bus, const char* path) {
    if (std::string_view(path) == kNullPath) return -1;
    const std::string parent_bus(node(parent).bus());
    return shape_->intern(*bus ? std::string_view(bus) : parent_bus, path);
  }

  void add_kid(int parent, int kid) {
    Node& p = node(parent);
    node(kid).parent = parent;
    node(kid).index = static_cast<int>(p.kids.size());
    p.kids.push_back(kid);
  }

  // `count`: the child count the application gave, null children included.
  void set_kids(int parent, const std::vector<int>& kids, int count) {
    node(parent).kids.clear();
    for (int k : kids) add_kid(parent, k);
    node(parent).child_count = count;
    node(parent).listed = count;
    node(parent).expanded = true;
  }

  // Lists the children of each element of `parents`: small containers with one
  // GetChildren, larger ones (and those that do not answer it, or whose reply
  // disagrees with their child count: GTK's sockets list no children there, while
  // "child at index" gives the embedded process's root) a child at a time.
  void list_children(const std::vector<int>& parents) {
    std::vector<int> unknown;
    for (int p : parents) {
      listed_now_.insert(p);
      if (node(p).child_count < 0) unknown.push_back(p);
    }
    if (!unknown.empty()) {
      std::vector<int> counts(unknown.size(), -1);
      std::vector<Call> calls;
      for (std::size_t k = 0; k < unknown.size(); ++k) calls.push_back(child_count_call(unknown[k], counts[k]));
      run_calls(owner_.link(), calls);
      for (std::size_t k = 0; k < unknown.size(); ++k) node(unknown[k]).child_count = counts[k];
    }
    std::vector<int> bulk, single;
    for (int p : parents) {
      const Node& n = node(p);
      if (n.child_count < 0) {
        no_kids_.insert(p);
      } else if (n.child_count == 0) {
        set_kids(p, {}, 0);
      } else if (!n.one_by_one && n.listed == 0 && n.child_count <= kBulkListMax) {
        bulk.push_back(p);
      } else {
        single.push_back(p);
      }
    }
    std::vector<std::optional<std::vector<int>>> listed(bulk.size());
    std::vector<Call> calls;
    for (std::size_t k = 0; k < bulk.size(); ++k) {
      const int p = bulk[k];
      calls.push_back(make_call(node(p).bus(), node(p).path(), kAccessible, "GetChildren", nullptr, "(a(so))",
                                [this, p, k, &listed](GVariant* v, const GError* err) {
                                  if (!v) {
                                    if (err && g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD))
                                      node(p).one_by_one = true;
                                    return;
                                  }
                                  std::vector<int> kids;
                                  GVariantIter* it = nullptr;
                                  const char* bus = nullptr;
                                  const char* path = nullptr;
                                  g_variant_get(v, "(a(so))", &it);
                                  while (g_variant_iter_next(it, "(&s&o)", &bus, &path))
                                    kids.push_back(kid_of(p, bus, path));
                                  g_variant_iter_free(it);
                                  listed[k] = std::move(kids);
                                }));
    }
    run_calls(owner_.link(), calls);
    for (std::size_t k = 0; k < bulk.size(); ++k) {
      const int p = bulk[k];
      auto& kids = listed[k];
      if (node(p).one_by_one) {
        single.push_back(p);
      } else if (!kids) {
        no_kids_.insert(p);
      } else if (kids->size() != static_cast<std::size_t>(node(p).child_count)) {
        if (kids->empty()) node(p).one_by_one = true;
        single.push_back(p);
      } else {
        std::vector<int> got;
        for (int c : *kids)
          if (c >= 0) got.push_back(c);  // a null child is passed over
        set_kids(p, got, node(p).child_count);
      }
    }
    if (!single.empty()) list_one_by_one(single);
  }

  // Asks for the children of each parent one index at a time, from where an earlier
  // listing stopped, up to kListMax, kChunk at a time (the calls of a whole listing
  // at once would hold more memory than the shape they fetch). Half of the time left
  // is theirs: the walk still needs to read what they gave.
  void list_one_by_one(const std::vector<int>& parents) {
    constexpr int kUnanswered = -2, kNull = -1;
    Link link = owner_.link();
    const auto now = ReadClock::now();
    if (link.deadline > now) link.deadline = now + (link.deadline - now) / 2;
    // Each of these calls costs the application a walk of the container's children:
    // few in flight, so that calls given up leave it little to answer in vain.
    link.in_flight = kListInFlight;
    std::vector<int> todo = parents;
    while (!todo.empty()) {
      std::vector<std::vector<int>> got(todo.size());
      std::vector<Call> calls;
      for (std::size_t k = 0; k < todo.size(); ++k) {
        const Node& n = node(todo[k]);
        const int end = std::min({n.child_count, kListMax, n.listed + static_cast<int>(kChunk)});
        if (end <= n.listed) continue;
        got[k].assign(static_cast<std::size_t>(end - n.listed), kUnanswered);
        for (int c = n.listed; c < end; ++c) {
          calls.push_back(make_call(n.bus(), n.path(), kAccessible, "GetChildAtIndex", g_variant_new("(i)", c),
                                    "((so))",
                                    [this, &slot = got[k][static_cast<std::size_t>(c - n.listed)], p = todo[k]](
                                        GVariant* v, const GError* err) {
                                      if (!v) {
                                        if (err) slot = kNull;  // answered: a child that cannot be had
                                        return;
                                      }
                                      const char* bus = nullptr;
                                      const char* path = nullptr;
                                      g_variant_get(v, "((&s&o))", &bus, &path);
                                      slot = kid_of(p, bus, path);
                                    }));
        }
      }
      run_calls(link, calls);
      std::vector<int> more;
      for (std::size_t k = 0; k < todo.size(); ++k) {
        const int p = todo[k];
        bool whole = true;
        for (int c : got[k]) {
          if (c == kUnanswered) {
            whole = false;
            break;
          }
          if (c >= 0) add_kid(p, c);
          ++node(p).listed;
        }
        const int to = std::min(node(p).child_count, kListMax);
        if (node(p).listed >= to)
          node(p).expanded = true;
        else if (whole && !got[k].empty())
          more.push_back(p);
      }
      todo = std::move(more);
    }
  }

  // Fetches the shape below `start`, a level of the tree at a time.
  void expand(int start) {
    std::vector<int> frontier{start};
    std::size_t fetched = 0;
    while (!frontier.empty()) {
      list_children(frontier);
      // With the children an earlier listing (cut short) gave.
      std::vector<int> found, need;
      for (int p : frontier) found.insert(found.end(), node(p).kids.begin(), node(p).kids.end());
      for (int k : found)
        if (!node(k).info && !no_info_.count(k)) need.push_back(k);
      fetch_info(need);
      fetched += found.size();
      frontier.clear();
      if (fetched >= kExpandBudget || owner_.past_deadline()) break;
      for (int k : found) {
        const Node& n = node(k);
        // Every element, text included: the web-area search enters them all.
        if (n.info && !n.expanded && !no_kids_.count(k) && !listed_now_.count(k)) frontier.push_back(k);
      }
    }
  }

  // The next element after `i` in the walk's order among the kept shape, or -1.
  int next_in_order(int i, bool enter) {
    const Node& n = node(i);
    if (enter && (n.expanded || n.listed > 0) && n.info && descends(n) && !n.kids.empty()) return n.kids.front();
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
      if (owner_.past_deadline()) return;
      texts_pipe_.reset();  // an application that went quiet: a fresh set for what follows
    }
    if (!texts_pipe_) texts_pipe_ = std::make_unique<Pipe>(owner_.link());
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

  BulkReader::State& owner_;
  std::shared_ptr<Shape> shape_;
  std::unordered_map<int, std::optional<std::string>> texts_;
  std::unordered_set<int> asked_;  // texts asked for and not answered yet
  int ahead_ = -1;                 // where the asking ahead goes on
  std::unordered_set<int> no_info_, no_kids_;
  std::unordered_set<int> listed_now_;  // listed in this reading: not again, even when cut short
  // Last, so that it is waited for before the rest goes.
  std::unique_ptr<Pipe> texts_pipe_;
};

namespace {

class BulkElement final : public Element {
 public:
  BulkElement(std::shared_ptr<BulkReading> reading, int node) : reading_(std::move(reading)), node_(node) {}

  Role role() override { return reading_->role_of(node_); }

  std::optional<std::string> value() override {
    if (role() == Role::Password) return std::nullopt;
    return reading_->text_of(node_);
  }

  std::optional<std::string> selected_text() override {
    if (role() == Role::Password) return std::nullopt;
    return reading_->selection_of(node_);
  }

  std::optional<std::string> title() override { return reading_->name_of(node_); }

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
  std::shared_ptr<BulkReading> reading_;
  int node_;
};

constexpr const char* kAppRoot = "/org/a11y/atspi/accessible/root";

// The application in front, asked through our own connection.
class BulkApplication final : public Application {
 public:
  BulkApplication(BulkReader::State& owner, std::string bus, std::string window)
      : owner_(owner), bus_(std::move(bus)), window_(std::move(window)) {}

  std::unique_ptr<Element> focused_element() override {
    auto reading = owner_.reading_for(bus_, window_);
    if (!reading) return nullptr;
    if (is_gtk()) {
      const int i = reading->focused_text_node();
      return i < 0 ? nullptr : std::make_unique<BulkElement>(std::move(reading), i);
    }
    std::optional<std::vector<Ref>> found;
    std::vector<Call> calls;
    calls.push_back(focus_search(found));
    run_calls(owner_.link(), calls);
    if (!found || found->empty()) return nullptr;
    const int i = reading->adopt(found->front().bus, found->front().path);
    return std::make_unique<BulkElement>(std::move(reading), i);
  }

  std::unique_ptr<Element> focused_window() override {
    auto reading = owner_.reading_for(bus_, window_);
    if (!reading) return nullptr;
    return std::make_unique<BulkElement>(std::move(reading), 0);
  }

  // The application in front is the one with an active window, so there is always a
  // focused window to read.
  std::unique_ptr<Element> main_window() override { return nullptr; }

  bool announce_assistive_client() override { return walk_root(); }
  void announce_assistive_client_fallback() override { walk_root(); }

  std::optional<std::string> localized_name() override {
    return string_property(owner_.link(), bus_, kAppRoot, kAccessible, "Name");
  }

 private:
  // GTK's accessibility bridge answers a Collection search, as a listing of all
  // children, by listing a container's children once for each child.
  bool is_gtk() {
    if (!gtk_) {
      auto name = string_property(owner_.link(), bus_, kAppRoot, "org.a11y.atspi.Application", "ToolkitName");
      gtk_ = name && g_ascii_strncasecmp(name->c_str(), "gtk", 3) == 0;
    }
    return *gtk_;
  }

  // The first element of the window in tree order with the FOCUSED state.
  Call focus_search(std::optional<std::vector<Ref>>& out) {
    GVariantBuilder states;
    g_variant_builder_init(&states, G_VARIANT_TYPE("ai"));
    for (int w = 0; w < 2; ++w) {
      const int bit = static_cast<int>(ATSPI_STATE_FOCUSED);
      g_variant_builder_add(&states, "i", bit / 32 == w ? static_cast<gint32>(1u << (bit % 32)) : 0);
    }
    GVariant* rule = g_variant_new("(aiia{ss}iaiiasib)", &states, static_cast<gint32>(ATSPI_Collection_MATCH_ALL),
                                   nullptr, static_cast<gint32>(ATSPI_Collection_MATCH_NONE), nullptr,
                                   static_cast<gint32>(ATSPI_Collection_MATCH_NONE), nullptr,
                                   static_cast<gint32>(ATSPI_Collection_MATCH_NONE), FALSE);
    return make_call(bus_, window_, "org.a11y.atspi.Collection", "GetMatches",
                     g_variant_new("(@(aiia{ss}iaiiasib)uib)", rule,
                                   static_cast<guint32>(ATSPI_Collection_SORT_ORDER_CANONICAL), 1, TRUE),
                     "(a(so))", [&out, bus = bus_](GVariant* v, const GError*) {
                       if (v) out = refs_of(v, bus);
                     });
  }

  // The accessibility switch: a walk of the application's root (its children and
  // their roles), the use that makes Chromium and Electron build their tree.
  bool walk_root() {
    std::optional<std::vector<Ref>> windows;
    std::vector<Call> calls;
    calls.push_back(children_call({bus_, kAppRoot}, windows));
    run_calls(owner_.link(), calls);
    if (!windows) return false;
    int roles = 0;
    calls.clear();
    for (const Ref& w : *windows)
      calls.push_back(make_call(w.bus, w.path, kAccessible, "GetRole", nullptr, "(u)",
                                [&roles](GVariant* v, const GError*) { roles += v ? 1 : 0; }));
    run_calls(owner_.link(), calls);
    return roles == static_cast<int>(windows->size());
  }

  BulkReader::State& owner_;
  std::string bus_, window_;
  std::optional<bool> gtk_;
};

}  // namespace

std::shared_ptr<BulkReading> BulkReader::State::reading_for(const std::string& bus_name, const std::string& path) {
  if (!bus) return nullptr;
  if (reading && shape && shape->bus == bus_name && shape->path == path) return reading;
  reading.reset();
  const auto now = ReadClock::now();
  if (!shape || shape->bus != bus_name || shape->path != path || now - shape->made > kShapeMaxAge ||
      shape->nodes.size() > kShapeMaxElements) {
    shape = std::make_shared<Shape>();
    shape->bus = bus_name;
    shape->path = path;
    shape->made = now;
    shape->intern(bus_name, path);
    gone_parents.clear();
  }
  for (const auto& key : gone_parents) {
    auto it = shape->by_key.find(std::pmr::string(key.data(), key.size()));
    if (it == shape->by_key.end()) continue;
    Node& n = shape->nodes[static_cast<std::size_t>(it->second)];
    n.expanded = false;
    n.listed = 0;
    n.child_count = -1;
    n.kids.clear();
  }
  gone_parents.clear();
  reading = std::make_shared<BulkReading>(*this, shape);
  reading->check_counts();
  return reading;
}

BulkReader::BulkReader() : state_(std::make_unique<State>()) {}

BulkReader::~BulkReader() {
  end_reading();
  if (state_->bus) g_object_unref(state_->bus);
  if (state_->ctx) g_main_context_unref(state_->ctx);
}

bool BulkReader::connect() {
  State& s = *state_;
  if (s.bus && !g_dbus_connection_is_closed(s.bus)) return true;
  if (s.bus) {  // the accessibility bus went away: connect anew
    s.shape.reset();
    g_clear_object(&s.bus);
  }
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
  if (!s.ctx) s.ctx = g_main_context_new();
  g_main_context_push_thread_default(s.ctx);
  s.bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_main_context_pop_thread_default(s.ctx);
  if (!s.bus) return false;
  g_dbus_connection_set_exit_on_close(s.bus, FALSE);
  return true;
}

bool BulkReader::begin_reading(ReadClock::time_point deadline, int quiet_ms) {
  end_reading();
  state_->deadline = deadline;
  state_->quiet = std::chrono::milliseconds(quiet_ms);
  return connect();
}

void BulkReader::end_reading() {
  state_->reading.reset();
  // Whatever is left on our context (nothing should be: every set of calls waits for
  // all of its own) goes with it.
  if (state_->ctx)
    while (g_main_context_iteration(state_->ctx, FALSE)) {
    }
}

std::optional<FrontApp> BulkReader::front_application() {
  State& s = *state_;
  if (!s.bus) return std::nullopt;
  const Link link = s.link();
  std::optional<std::vector<Ref>> apps;
  std::vector<Call> calls;
  calls.push_back(children_call({"org.a11y.atspi.Registry", kAppRoot}, apps));
  run_calls(link, calls);
  if (!apps || apps->empty()) return std::nullopt;
  // The application in front last time first: usually it still is.
  std::stable_partition(apps->begin(), apps->end(), [&](const Ref& a) { return a.bus == s.last_front_bus; });
  // Every application's windows, then every window's state: two round trips, however
  // many applications there are.
  std::vector<std::optional<std::vector<Ref>>> windows(apps->size());
  calls.clear();
  for (std::size_t k = 0; k < apps->size(); ++k) calls.push_back(children_call((*apps)[k], windows[k]));
  run_calls(link, calls);
  struct Window {
    std::size_t app;
    std::string path;
    bool active = false;
  };
  std::vector<Window> all;
  for (std::size_t k = 0; k < apps->size(); ++k)
    if (windows[k])
      for (const Ref& w : *windows[k]) all.push_back({k, w.path});
  calls.clear();
  for (auto& w : all)
    calls.push_back(make_call((*apps)[w.app].bus, w.path, kAccessible, "GetState", nullptr, "(au)",
                              [&w](GVariant* v, const GError*) { w.active = v && has_state(v, ATSPI_STATE_ACTIVE); }));
  run_calls(link, calls);
  const auto front = std::find_if(all.begin(), all.end(), [](const Window& w) { return w.active; });
  if (front == all.end()) return std::nullopt;
  const std::string& bus_name = (*apps)[front->app].bus;
  std::optional<guint32> pid;
  calls.clear();
  calls.push_back(make_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                            "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)",
                            [&pid](GVariant* v, const GError*) {
                              if (!v) return;
                              guint32 p = 0;
                              g_variant_get(v, "(u)", &p);
                              pid = p;
                            }));
  run_calls(link, calls);
  s.last_front_bus = bus_name;
  FrontApp out;
  out.pid = pid ? static_cast<int>(*pid) : 0;
  out.bundle = bundle_for_pid(out.pid);
  out.app = std::make_unique<BulkApplication>(s, bus_name, front->path);
  return out;
}

}  // namespace orv::reader
