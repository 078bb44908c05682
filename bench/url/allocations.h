// Counts the program's heap allocations: allocations.cpp replaces the global operator new.
#pragma once

#include <cstddef>

namespace zelk::bench {

// How many times operator new has been called so far, on any thread.
[[nodiscard]] std::size_t allocation_count();

}  // namespace zelk::bench
