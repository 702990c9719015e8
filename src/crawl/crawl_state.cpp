// The run's crawl state: a memory home until start-up installs another.
#include "crawl/crawl_state.h"

namespace {
// Set during start-up, before any transfer runs; read-only afterwards.
crawl_state_ptr current = crawl_open_memory();
}  // namespace

crawl_state *crawl_current() { return current.get(); }

crawl_state_ptr crawl_install(crawl_state_ptr state) {
  crawl_state_ptr old = std::move(current);
  current = state ? std::move(state) : crawl_open_memory();
  return old;
}
