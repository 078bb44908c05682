// The statistics the benchmark reports over its runs.
#pragma once

#include <vector>

namespace zelk::bench {

// The middle value, or the mean of the two middle values; `v` must not be empty.
[[nodiscard]] double median(std::vector<double> v);
// The smallest value; `v` must not be empty.
[[nodiscard]] double minimum(std::vector<double> v);
// The spread around the median: the 75th minus the 25th percentile (interpolated between
// neighbouring values); `v` must not be empty.
[[nodiscard]] double interquartile_range(std::vector<double> v);

}  // namespace zelk::bench
