#pragma once
// The gnuplot script that draws every input's probability plot into one image, and its run.
#include <span>
#include <string>
#include <string_view>

namespace varq::clip {

inline constexpr const char* kResultsDir = "results";
inline constexpr const char* kPlotName = "Album";

// A stem as a gnuplot string literal naming its data file from inside the results folder.
[[nodiscard]] std::string gnuplot_file_literal(std::string_view stem);

// The whole script for the inputs, in argument order.
[[nodiscard]] std::string plot_script_text(std::span<const char* const> inputs);

// Writes results/Album.plot, enters results and runs gnuplot on it; the result is the exit code.
[[nodiscard]] int write_plot_script(std::span<const char* const> inputs);

}  // namespace varq::clip
