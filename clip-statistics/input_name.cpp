/*
 * Derives from each input path a stem for its result files. result_stems drops the directory and
 * the extension, then numbers the stem until none of its three file names is in the set of taken
 * ones. That set starts with the plot script and image and grows with each input, so the order of
 * the inputs decides who keeps the plain name.
 */
#include "clip-statistics/input_name.h"

#include <set>

#include "clip-statistics/plot_script.h"

namespace varq::clip {
namespace {

std::string_view base_name(std::string_view name) {
  std::size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The three result files of a stem.
std::array<std::string, 3> files_of(const std::string& stem) {
  return {stem, stem + ".xmgr-1", stem + ".xmgr-2"};
}

// All three names are tested, since one input's stem can equal another's plot file: after "a.wav",
// the input "a.xmgr-1.wav" becomes "a.xmgr-1-2".
bool free_stem(const std::string& stem, const std::set<std::string>& taken) {
  for (const std::string& file : files_of(stem))
    if (taken.count(file) != 0) return false;
  return true;
}

}  // namespace

std::string_view stem_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

std::string_view extension_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

std::vector<std::string> result_stems(std::span<const char* const> inputs) {
  std::set<std::string> taken = {std::string(kPlotName) + ".plot", std::string(kPlotName) + ".png"};
  std::vector<std::string> stems;
  for (const char* input : inputs) {
    std::string stem(stem_of(base_name(input)));
    // ".wav" leaves an empty stem and "..." leaves "..", which names a directory.
    if (stem.empty() || stem == "." || stem == "..") stem = "input";
    std::string unique = stem;
    for (int n = 2; !free_stem(unique, taken); ++n) unique = stem + "-" + std::to_string(n);
    for (const std::string& file : files_of(unique)) taken.insert(file);
    stems.push_back(unique);
  }
  return stems;
}

}  // namespace varq::clip
