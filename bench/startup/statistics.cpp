/*
 * Summary figures over a set of samples; the vectors come by value, so sorting one leaves the
 * caller's order as it was.
 */
#include "statistics.h"

#include <algorithm>
#include <cstddef>

namespace zelk::bench {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double minimum(std::vector<double> v) { return *std::min_element(v.begin(), v.end()); }

double interquartile_range(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto percentile = [&](double p) {
    // Four values put 0.75 at 2.25, a quarter of the way from v[2] to v[3].
    const double at = p * static_cast<double>(v.size() - 1);
    const auto below = static_cast<std::size_t>(at);
    const std::size_t above = std::min(below + 1, v.size() - 1);
    return v[below] + (at - static_cast<double>(below)) * (v[above] - v[below]);
  };
  return percentile(0.75) - percentile(0.25);
}

}  // namespace zelk::bench
