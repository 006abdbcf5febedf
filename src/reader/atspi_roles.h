// How AT-SPI's roles and texts meet the reader's element interface (the whole mapping
// is in atspi_backend.cpp), for the elements read in bulk (atspi_tree.cpp). Pure
// functions: any thread.
#pragma once

#include <atspi/atspi.h>

#include <memory>
#include <string_view>
#include <vector>

#include "reader/element.h"

namespace orv::reader {

// The reader's role for an AT-SPI role; `multi_line` is asked only for text and entry.
Role role_from_atspi(AtspiRole r, bool multi_line);
bool role_needs_multi_line(AtspiRole r);

// Roles whose value is text the walk reads (their own text is not split into runs).
bool is_text_role(Role r);

// A container that keeps its text itself (web content) shows it as runs between its
// embedded objects, each U+FFFC standing for the next child; runs of white space
// alone are left out.
std::vector<std::unique_ptr<Element>> mix_text_runs(std::string_view own, std::vector<std::unique_ptr<Element>> real);

}  // namespace orv::reader
