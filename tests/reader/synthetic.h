// A synthetic element tree for the reader's rules.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "reader/element.h"

namespace orv::reader::test {

// Builds in-memory element trees from Node values and serves them through the reader's Desktop,
// Application and Element interfaces, all driven by one Scenario held by reference. SynthDesktop
// gives a front application with the Scenario's pid and bundle, and SynthApp returns its elements
// and windows and counts announce calls back into the Scenario. Tests read those counters after
// read_front, so the Scenario must outlive the desktop.
struct Node {
  Role role = Role::Other;
  std::optional<std::string> value, selected, title;
  std::vector<std::shared_ptr<Node>> kids;
  std::chrono::milliseconds delay{0};  // how long the value takes to come, as from a slow application
};
using NodeP = std::shared_ptr<Node>;

// Nodes are shared, so one node can sit in two places, as the password test does with the focused
// element and the window.
inline NodeP node(Role r, std::vector<NodeP> kids = {}) {
  auto n = std::make_shared<Node>();
  n->role = r;
  n->kids = std::move(kids);
  return n;
}
inline NodeP with_value(Role r, std::string v, std::vector<NodeP> kids = {}) {
  auto n = node(r, std::move(kids));
  n->value = std::move(v);
  return n;
}
inline NodeP text(std::string v) { return with_value(Role::StaticText, std::move(v)); }

class SynthElement final : public Element {
 public:
  explicit SynthElement(NodeP n) : n_(std::move(n)) {}
  Role role() override { return n_->role; }
  std::optional<std::string> value() override {
    // The sleep runs on every call, so a walk pays the delay for each value it reads.
    if (n_->delay.count() > 0) std::this_thread::sleep_for(n_->delay);
    return n_->value;
  }
  std::optional<std::string> selected_text() override { return n_->selected; }
  std::optional<std::string> title() override { return n_->title; }
  // Always gives a list, never nullopt, with new wrappers on each call that share the same nodes.
  std::optional<std::vector<std::unique_ptr<Element>>> children() override {
    std::vector<std::unique_ptr<Element>> out;
    for (auto& k : n_->kids) out.push_back(std::make_unique<SynthElement>(k));
    return out;
  }

 private:
  NodeP n_;
};

struct Scenario {
  bool has_front = true;
  int pid = 4242;
  std::string bundle = "gedit";
  bool has_element = true;
  NodeP focused, window, main;
  std::optional<std::string> name = "App";
  bool announce_works = true;
  int announced = 0, fallbacks = 0;
};

class SynthApp final : public Application {
 public:
  explicit SynthApp(Scenario& s) : s_(s) {}
  std::unique_ptr<Element> focused_element() override { return wrap(s_.focused); }
  std::unique_ptr<Element> focused_window() override { return wrap(s_.window); }
  std::unique_ptr<Element> main_window() override { return wrap(s_.main); }
  // Counts every call, whether or not the call reports success.
  bool announce_assistive_client() override {
    ++s_.announced;
    return s_.announce_works;
  }
  void announce_assistive_client_fallback() override { ++s_.fallbacks; }
  std::optional<std::string> localized_name() override { return s_.name; }

 private:
  // An unset node gives nullptr, which is how a scenario has no focused element or window.
  static std::unique_ptr<Element> wrap(const NodeP& n) { return n ? std::make_unique<SynthElement>(n) : nullptr; }
  Scenario& s_;
};

class SynthDesktop final : public Desktop {
 public:
  explicit SynthDesktop(Scenario& s) : s_(s) {}
  std::optional<FrontApp> front_application() override {
    if (!s_.has_front) return std::nullopt;
    FrontApp f;
    f.pid = s_.pid;
    f.bundle = s_.bundle;
    // With has_element false, only the pid and bundle are set and there is no app object.
    if (s_.has_element) f.app = std::make_unique<SynthApp>(s_);
    return f;
  }

 private:
  Scenario& s_;
};

}  // namespace orv::reader::test
