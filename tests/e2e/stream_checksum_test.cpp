// The encoder's streams for a fixed generated input must not change by accident (speed work keeps
// every floating-point operation in order). Every quality step is encoded at three sample rates,
// with and without mid/side, noise substitution and noise shaping, with the default and the
// classic model, once per processor variant, and each stream's checksum is compared with
// tests/e2e/stream_checksums.txt.
//
// After a deliberate change of the streams, scripts/update_stream_checksums.sh rewrites the list:
// it runs these cases with VARQ_CHECKSUM_OUT naming a folder, where each case writes its lines
// instead of comparing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/dense_music.h"
#include "support/test_support.h"

namespace varq::test {
namespace {

struct Toggles {
  std::string name;
  std::string options;
};

// Each model switch off and on, in every combination, for both models.
std::vector<Toggles> toggle_sets() {
  const char* const model[][2] = {{"", ""}, {"classic-", "--model classic"}};
  const char* const ms[][2] = {{"ms0", "--ms 0"}, {"ms", ""}};
  const char* const pns[][2] = {{"pns0", "--pns 0"}, {"pns", "--pns 0.8"}};
  const char* const ans[][2] = {{"ans0", "--ans 0"}, {"ans", "--ans 6"}};
  std::vector<Toggles> out;
  for (const auto& d : model)
    for (const auto& m : ms)
      for (const auto& p : pns)
        for (const auto& a : ans)
          out.push_back({std::string(d[0]) + m[0] + "-" + p[0] + "-" + a[0],
                         std::string(d[1]) + " " + m[1] + " " + p[1] + " " + a[1]});
  return out;
}

std::map<std::string, std::string> committed_list() {
  std::map<std::string, std::string> list;
  std::ifstream in(std::string(VARQ_SOURCE_DIR) + "/tests/e2e/stream_checksums.txt");
  std::string name, sum;
  while (in >> name >> sum)
    if (name[0] != '#') list[name] = sum;
  return list;
}

struct Case {
  uint32_t rate;
  int quality;
  const char* variant;  // processor variant forced through VARQ_ENCODER_CPU
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.variant << " " << c.rate << " Hz, quality " << c.quality;
}

std::string case_name(const testing::TestParamInfo<Case>& p) {
  return std::string(p.param.variant) + "_" + std::to_string(p.param.rate) + "_q" +
         std::to_string(p.param.quality);
}

class StreamChecksum : public testing::TestWithParam<Case> {};

TEST_P(StreamChecksum, MatchesCommittedList) {
  const Case& c = GetParam();
  const std::string dir = scratch_dir(case_name({c, 0}));
  const std::string wav = dir + "/music.wav";
  write_file(wav, make_wave(dense_music(3.0, c.rate), c.rate));

  const char* out_dir = std::getenv("VARQ_CHECKSUM_OUT");
  const auto list = committed_list();
  std::ostringstream lines;
  for (const Toggles& t : toggle_sets()) {
    const std::string key =
        std::to_string(c.rate) + "/q" + std::to_string(c.quality) + "/" + t.name;
    const std::string out = dir + "/" + t.name + ".vrq";
    // Standard input keeps the scratch path out of the tags guessed from the file name.
    const RunResult r =
        run_shell("VARQ_ENCODER_CPU=" + std::string(c.variant) + " '" + program("vqpenc") +
                  "' --silent --quality " + std::to_string(c.quality) + " " + t.options + " - '" +
                  out + "' < '" + wav + "'");
    ASSERT_EQ(r.exit_code, 0) << key << ": " << r.err;
    char sum[17];
    std::snprintf(sum, sizeof sum, "%016llx",
                  static_cast<unsigned long long>(fnv1a(read_file(out))));
    lines << key << " " << sum << "\n";
    if (out_dir) continue;
    const auto it = list.find(key);
    ASSERT_NE(it, list.end()) << key
                              << " is not in the list: run scripts/update_stream_checksums.sh";
    EXPECT_EQ(it->second, sum) << key << " (options " << t.options << ", variant " << c.variant
                               << ")";
  }
  if (out_dir && std::string(c.variant) == "plain")
    write_file(std::string(out_dir) + "/" + case_name({c, 0}) + ".txt", lines.str());
}

std::vector<Case> all_cases() {
  std::vector<Case> out;
  for (const char* v : {"plain", "best"})
    for (uint32_t rate : {32000u, 44100u, 48000u})
      for (int q = 0; q <= 10; ++q) out.push_back({rate, q, v});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamChecksum, testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace varq::test
