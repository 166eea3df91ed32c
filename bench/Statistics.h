// Order statistics of a sample, for the benchmark's figures.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace zentrik::bench
{

// The q-quantile (0..1) by the nearest-rank method; 0 for an empty sample.
inline double Quantile(std::vector<double> sample, double q)
{
    if (sample.empty())
        return 0;
    std::sort(sample.begin(), sample.end());
    const auto rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(sample.size())));
    return sample[std::min(sample.size() - 1, rank == 0 ? 0 : rank - 1)];
}

inline double Maximum(const std::vector<double>& sample)
{
    return sample.empty() ? 0 : *std::max_element(sample.begin(), sample.end());
}

} // namespace zentrik::bench
