/*
 * Turns counts per 16-bit sample value into the points of two plots, appended as text to the
 * caller's string. For the probability plot, compute_mid_ranks must fill the rank table first; the
 * points then need that table and the total of the same counts. The distribution plot works from
 * the counts directly, and its y range and points share one scale, the square root of the number
 * of negative samples.
 */
#include "clip-statistics/amplitude_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace varq::clip {
namespace {

constexpr int kHighestSample = 32767;

// Values near zero are mostly silence; they neither set nor enter the distribution's scale.
constexpr int kScaleExclusion = 63;
constexpr int kInterpolated = 31;

double count_at(const CountTable& counts, int v) {
  return counts[value_index(v)];
}

// Past both ends of the range there are no samples, which makes A(-32769) = 0 and A(32768) = 2N.
double rank_at(const MidRankTable& ranks, uint64_t total, int v) {
  if (v < kLowestSample) return 0.0;
  if (v > kHighestSample) return 2.0 * static_cast<double>(total);
  return ranks[value_index(v)];
}

uint64_t samples_below_zero(const CountTable& counts) {
  uint64_t below = 0;
  for (int v = kLowestSample; v < 0; ++v) below += counts[value_index(v)];
  return below;
}

// Without negative samples the plot has no scale; dividing by 1 keeps the values finite.
double distribution_scale(const CountTable& counts) {
  uint64_t below = samples_below_zero(counts);
  return std::sqrt(static_cast<double>(below == 0 ? 1 : below));
}

// Weights the counts at -32 and 32 by distance: v = 16 takes 48/64 of the count at 32 and 16/64 of
// that at -32.
double smoothed_count(const CountTable& counts, int v) {
  if (v < -kInterpolated || v > kInterpolated) return count_at(counts, v);
  return ((v + 32) * count_at(counts, 32) + (32 - v) * count_at(counts, -32)) / 64.0;
}

void append_line(std::string& out, const char* format, auto... values) {
  char line[64];
  int n = std::snprintf(line, sizeof line, format, values...);
  // snprintf returns the untruncated length, so a line that did not fit is cut to the 63
  // characters stored.
  if (n > 0) out.append(line, static_cast<std::size_t>(n) < sizeof line ? n : sizeof line - 1);
}

}  // namespace

uint64_t total_samples(const CountTable& counts) {
  uint64_t total = 0;
  for (uint32_t c : counts) total += c;
  return total;
}

// Works inwards from both ends, down from the total and up from zero. Counts of 1, 2 and 1 at -1,
// 0 and 1 give ranks 1, 4 and 7.
void compute_mid_ranks(const CountTable& counts, MidRankTable& ranks) {
  double at_or_below = static_cast<double>(total_samples(counts));
  for (int v = kHighestSample; v >= 0; --v) {
    double c = count_at(counts, v);
    ranks[value_index(v)] = 2.0 * at_or_below - c;
    at_or_below -= c;
  }
  double below = 0.0;
  for (int v = kLowestSample; v < 0; ++v) {
    double c = count_at(counts, v);
    ranks[value_index(v)] = 2.0 * below + c;
    below += c;
  }
}

// Inverts erfc by halving steps from 4, keeping each step while erfc is still at least x. Values
// above 1 use the symmetry about 1. The ends stay finite: x = 0 gives about 11.3 and x = 2 about
// -11.3.
double sigma_of(double x) {
  if (x > 1.0) return -sigma_of(2.0 - x);
  double r = 0.0;
  for (int k = 0; k < 32; ++k) {
    double t = r + 4.0 / std::ldexp(1.0, k);
    if (std::erfc(t) >= x) r = t;
  }
  return std::sqrt(2.0) * r;
}

void append_probability_points(const MidRankTable& ranks, uint64_t total, std::string& out) {
  double n = static_cast<double>(total);
  for (int v = kLowestSample; v <= kHighestSample; ++v) {
    double a = ranks[value_index(v)];
    // Ranks never fall, so equal neighbours mean no samples at v - 1, v or v + 1. With no samples
    // at all every value is skipped, and the division by n is never reached.
    if (rank_at(ranks, total, v - 1) == a && rank_at(ranks, total, v + 1) == a) continue;
    append_line(out, "%7.4f\t%6ld\n", sigma_of(a / n), static_cast<long>(-v));
  }
}

double distribution_ymax(const CountTable& counts) {
  double largest = 0.0;
  for (int v = kLowestSample; v <= kHighestSample; ++v) {
    if (v >= -kScaleExclusion && v <= kScaleExclusion) continue;
    largest = std::max(largest, count_at(counts, v));
  }
  double scale = distribution_scale(counts);
  // 258.56 is 1.01 * 256, which leaves 1% of room above the highest point outside the excluded
  // range.
  double ymax = (std::sqrt(largest + 1.0) - 1.0) * 258.56 / scale;
  if (ymax > 0.0) return ymax;
  // An empty y range makes the plot file unloadable: cover what is drawn, or one unit of nothing.
  for (int v = -kScaleExclusion; v <= kScaleExclusion; ++v)
    largest = std::max(largest, smoothed_count(counts, v));
  ymax = (std::sqrt(largest + 1.0) - 1.0) * 258.56 / scale;
  return ymax > 0.0 ? ymax : 1.0;
}

void append_distribution_points(const CountTable& counts, std::string& out) {
  double scale = distribution_scale(counts);
  for (int v = kLowestSample; v <= kHighestSample; ++v) {
    double y = (std::sqrt(smoothed_count(counts, v) + 1.0) - 1.0) * 256.0 / scale;
    append_line(out, "%6ld\t%8.6f\n", static_cast<long>(v), y);
  }
}

}  // namespace varq::clip
