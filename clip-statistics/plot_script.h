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

// The whole script for the inputs' stems, in argument order; with_output names the image, as
// the kept script does (gnuplot run by peakhist writes it to its standard output).
[[nodiscard]] std::string plot_script_text(std::span<const std::string> stems, bool with_output);

class ResultsFolder;

// Writes results/Album.plot and runs gnuplot inside the folder on the same script, handed over
// in memory; its image becomes results/Album.png. The result is the exit code.
[[nodiscard]] int write_plot_script(const ResultsFolder& folder,
                                    std::span<const std::string> stems);

}  // namespace varq::clip
