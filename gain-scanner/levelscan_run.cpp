/*
 * Takes the level scanner from its command line to its exit code. levelscan_main answers --help
 * and --version, drops --tsv from the arguments, and lets parse_options fill a LevelscanRun with
 * the percentile, the smart flag, the level and the files. It then prints one heading and passes
 * that object to the runner of the chosen mode. answer_request and parse_options return -1 for "go
 * on", so a result of zero or more ends the program with that code.
 */
#include "gain-scanner/levelscan_run.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/version.h"
#include "gain-scanner/tsv_report.h"

namespace varq::gain {
namespace {

// The exit codes listed at the end repeat the kExit constants in words, so a change to one needs
// the other.
constexpr const char* kUsage =
    "usage: LevelScan level VRQ_Title_01 [VRQ_Title_02 VRQ_Title_03 ...]\n\npercentile can be:\n"
    "  --92 | --93 | --94 | --95 | --96 | --97 | --98\n\nlevel can be:\n"
    "  * value in the range -300 dB...+300 dB, set as title based level scan\n"
    "  * --auto   | --autodB    : auto determine gains and peak values\n"
    "  * --list   | --listdB    : list title based values\n"
    "  * --listall| --listalldB : list title and album based values\n"
    "  * --listreport           : list title based values + K suggestion\n"
    "  * --listallreport        : list title and album based values + K suggestion\n"
    "\n--smart (after the percentile) : auto mode skips files that already carry values\n"
    "--tsv (before the level) : a tab-separated report for scripts instead of the tables\n"
    "\nlevelscan --help | --version : this text | the version\n"
    "\nexit code:\n"
    "  0 done, 1 usage or not a number, 2 level out of range,\n"
    "  3 some file could not be opened, read, decoded to its end or patched\n"
    "    (the others were done),\n"
    "  6 a file could not be closed, 9 the decoder could not be started\n";

constexpr const char* kVersion = "0.84";

constexpr const char* kListHeading =
    "  Level-  |       (Peak+)|\nAdjustment|  Peak (Adjst)|  "
    "Filename\n----------+--------------+-----------------------------------------------------";
constexpr const char* kListAllHeading =
    "        Title            |        Album            |\n  Level-  |       (Peak+)|  Level-  | "
    "      (Peak+)|\nAdjustment|  Peak (Adjst)|Adjustment|  Peak (Adjst)|  "
    "Filename\n----------+--------------+----------+--------------+---------------------------";
constexpr const char* kAutoHeading =
    "   Level Adjustment   |   Peak Level   (Adjst)|  "
    "Filename\n----------------------+-----------------------+-------------------------------";

// Returns the exit code along with printing, so that callers can end with a single return
// statement.
int usage() {
  console_message("%s", kUsage);
  return kExitUsage;
}

// --help and --version are asked for on purpose, so the answer goes to standard output and the
// run counts as a success. -1 when the word is neither.
int answer_request(const char* word) {
  if (std::strcmp(word, "--help") == 0)
    std::fputs(kUsage, stdout);
  else if (std::strcmp(word, "--version") == 0)
    std::printf("levelscan %s\n", project_version());
  else
    return -1;
  std::fflush(stdout);
  return kExitOk;
}

int not_a_number(const char* option, std::string_view text) {
  // A string_view need not end in a null, so its length is passed as the precision.
  console_message("%s: '%.*s' is not a number\n", option, int(text.size()), text.data());
  return kExitUsage;
}

const char* heading_for(Mode mode) {
  // The modes are all named and there is no default, which lets a compiler warn when a new one is
  // not handled here.
  switch (mode) {
    case Mode::List:
      return kListHeading;
    case Mode::ListAll:
      return kListAllHeading;
    case Mode::Auto:
    case Mode::Set:
      break;
  }
  return kAutoHeading;
}

// The "--9" prefix is the one parse_percentile tests, and the two must stay alike. A malformed
// percentile passes here as well and is refused later by parse_options.
bool leading_option(std::string_view arg) {
  return arg.starts_with("--9") || arg == "--smart";
}

// "--tsv" may stand anywhere among the options in front of the level; the rest keeps the
// fixed order of percentile, "--smart", level.
std::vector<const char*> without_tsv(LevelscanRun& run, std::span<const char* const> args) {
  std::vector<const char*> kept(args.begin(), args.end());
  for (size_t i = 1; i < kept.size();) {
    if (std::strcmp(kept[i], "--tsv") == 0) {
      run.tsv = true;
      // The index stays, since the next argument has moved into this place. "levelscan --95 --tsv
      // --auto a" becomes "levelscan --95 --auto a".
      kept.erase(kept.begin() + std::ptrdiff_t(i));
    } else if (leading_option(kept[i])) {
      ++i;
    } else {
      // The first other word is the level; stopping there keeps a later "--tsv" as a file name.
      break;
    }
  }
  return kept;
}

// Returns the exit code when the options end the program, -1 to go on.
int parse_options(LevelscanRun& run, std::span<const char* const> args) {
  // The program name and one more word can never be enough, as a level and a file are both needed.
  // The check also guards the read of args[1] below.
  if (args.size() <= 2) return usage();
  size_t next = 1;
  PercentileArg pct = parse_percentile(args[next]);
  if (pct.present) {
    // The text is passed without its dashes, so "--9x" is reported as '9x'.
    if (!pct.is_number) return not_a_number("percentile", args[next] + 2);
    if (!pct.valid) {
      console_message("percentile must lie between 0 and 100 (exclusive): %s\n", args[next]);
      return kExitUsage;
    }
    loudness_set_percentile(run.meter, pct.fraction);
    ++next;
  }
  if (next < args.size() && std::strcmp(args[next], "--smart") == 0) {
    run.smart = true;
    ++next;
  }
  (void)loudness_reset(run.meter, 44100.0L);
  // Options alone can use up the arguments: "levelscan --95 --smart" passes the first count check
  // and ends here.
  if (next >= args.size()) return usage();
  const char* level_text = args[next++];
  run.level = parse_level(level_text);
  if (run.level.status == LevelArg::Status::NotANumber) return not_a_number("level", level_text);
  if (run.level.status == LevelArg::Status::OutOfRange) {
    console_message("level can only be in the range -327.68 dB...+327.67 dB\n");
    return kExitLevelRange;
  }
  // The span refers to the caller's array and copies nothing, so that array must live as long as
  // the run uses its files.
  run.files = args.subspan(next);
  // Without a file there is nothing to measure, and auto mode would have no album to name.
  if (run.files.empty()) return usage();
  return -1;
}

}  // namespace

int levelscan_main(std::span<const char* const> args) {
  if (args.size() > 1) {
    // Only the first word is looked at, and before the banner, so a script that asks for the
    // version gets just that line on standard output.
    if (int answered = answer_request(args[1]); answered >= 0) return answered;
  }
  console_message("Levelscan %s\n\n", kVersion);
  auto run = std::make_unique<LevelscanRun>();
  // `kept` owns the array that run->files points into and therefore has to stay alive until the
  // mode runner has returned. Removing "--tsv" before parsing also keeps it out of the argument
  // count.
  const std::vector<const char*> kept = without_tsv(*run, args);
  int code = parse_options(*run, kept);
  if (code >= 0) return code;
  run->peaks.db_display = run->level.db_display;
  if (run->tsv)
    print_tsv_heading();
  else
    std::printf("%s\n", heading_for(run->level.mode));
  // Standard output is buffered when it goes to a file or pipe; flushing puts the heading out
  // before the work on the files begins.
  std::fflush(stdout);
  switch (run->level.mode) {
    case Mode::Auto:
      // Auto mode is the only one whose runner can end the program with a code of its own; the
      // others have their return value, if any, ignored.
      if (int ended = run_auto_mode(*run); ended != kExitOk) return ended;
      break;
    case Mode::Set:
      run_set_mode(*run);
      break;
    case Mode::List:
      run_list_mode(*run);
      break;
    case Mode::ListAll:
      run_list_all_mode(*run);
      break;
  }
  // A failed file shows up only here, through the flag in the shared run object.
  return run->file_failed ? kExitFileFailed : kExitOk;
}

}  // namespace varq::gain
