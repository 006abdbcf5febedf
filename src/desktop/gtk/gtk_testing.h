// Hooks for the GTK backend's own tests. Test builds only; main thread.
#pragma once

#include <functional>
#include <string>

#ifdef ORVELLA_TEST_BUILD
namespace orv::desktop {

// Called on the main thread for every navigation decision of every page window:
// the address and whether it was allowed. New-window requests report false.
using NavigationObserver = std::function<void(const std::string& uri, bool allowed)>;
void set_navigation_observer(NavigationObserver observer);

}  // namespace orv::desktop
#endif
