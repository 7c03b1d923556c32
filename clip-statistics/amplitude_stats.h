#pragma once
// Normal-probability and amplitude-distribution points derived from the sample counts.
#include <array>
#include <cstdint>
#include <string>

#include "clip-statistics/sample_counts.h"

namespace varq::clip {

// A(v) = 2 * (samples below v) + (samples equal to v); A(v) / (2N) is the mid-point EDF.
using MidRankTable = std::array<double, kSampleValues>;

[[nodiscard]] uint64_t total_samples(const CountTable& counts);
void compute_mid_ranks(const CountTable& counts, MidRankTable& ranks);

// Position in standard deviations for x = A(v) / N in [0, 2]: sqrt(2) * erfc^-1(x).
[[nodiscard]] double sigma_of(double x);

// Appends "%7.4f\t%6ld\n" lines (deviation, negated value) for every value that has a sample
// at itself or a neighbour.
void append_probability_points(const MidRankTable& ranks, uint64_t total, std::string& out);

// Upper end of the distribution plot's y range.
[[nodiscard]] double distribution_ymax(const CountTable& counts);

// Appends "%6ld\t%8.6f\n" lines for all 65536 values, the silence around zero replaced by a
// straight line between the counts at -32 and 32.
void append_distribution_points(const CountTable& counts, std::string& out);

}  // namespace varq::clip
