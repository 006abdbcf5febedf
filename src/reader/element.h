// The thin element interface the choice and walk rules are written against. The
// AT-SPI backend implements it over D-Bus (atspi_tree.h); tests implement it over a
// synthetic tree. Every accessor answers "absent" (nullopt, null, empty) for a failed or
// timed-out call. An implementation and the elements it gives out are used from one
// thread (the AT-SPI one: the reader helper's main thread, within one reading).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orv::reader {

// The roles the rules tell apart; everything else is Other.
enum class Role {
  Other,
  WebArea,
  // The chrome roles: skipped by the web-area search, and by text collection in mail.
  Table,
  Outline,
  List,
  MenuBar,
  Toolbar,
  StaticText,
  TextArea,
  TextField,
  Group,
  Paragraph,
  // Never read: neither as the focused value nor in a window walk.
  Password,
};

class Element {
 public:
  virtual ~Element() = default;
  virtual Role role() = 0;
  virtual std::optional<std::string> value() = 0;
  virtual std::optional<std::string> selected_text() = 0;
  virtual std::optional<std::string> title() = 0;
  // nullopt when the children cannot be read.
  virtual std::optional<std::vector<std::unique_ptr<Element>>> children() = 0;
};

class Application {
 public:
  virtual ~Application() = default;
  virtual std::unique_ptr<Element> focused_element() = 0;
  virtual std::unique_ptr<Element> focused_window() = 0;
  virtual std::unique_ptr<Element> main_window() = 0;
  // The accessibility switch: first the general announcement, true when it worked;
  // then, for Chromium-family browsers only when that failed, the second form.
  virtual bool announce_assistive_client() = 0;
  virtual void announce_assistive_client_fallback() = 0;
  virtual std::optional<std::string> localized_name() = 0;
};

struct FrontApp {
  int pid = 0;
  std::string bundle;
  std::unique_ptr<Application> app;  // null when no element can be made for it
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // The application in front, or nullopt when there is none.
  virtual std::optional<FrontApp> front_application() = 0;
};

}  // namespace orv::reader
