// The statistics the benchmark reports over its runs.
#pragma once

#include <vector>

namespace zelk::bench {

// The middle value, or the mean of the two middle values; `v` must not be empty.
[[nodiscard]] double median(std::vector<double> v);
// The smallest value; `v` must not be empty.
[[nodiscard]] double minimum(std::vector<double> v);

}  // namespace zelk::bench
