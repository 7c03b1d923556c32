/*
 * Builds the text that precedes the data points in an ACE/gr parameter file, for either the
 * probability or the distribution plot. A constant table per plot holds what differs, while shared
 * blocks of commands hold the rest; the input's name and, for one plot, the upper y limit are
 * filled in. Everything is appended to the caller's string in a fixed order: page, world, view,
 * titles, set style, four axes, then legend and frame. The last commands select the set that
 * receives the points, so the data must be appended directly afterwards.
 */
#include "clip-statistics/xmgr_template.h"

#include <cstdio>

namespace varq::clip {
namespace {

// Numbers are kept as text because they are copied into the commands unchanged.
struct AxisSettings {
  const char* name;
  const char* major;
  const char* minor;
  const char* label;  // null: the axis carries no labels
  const char* append;
  // Start and stop are set together or both null: only start is tested, and a null stop beside it
  // would be added to a string.
  const char* start;  // null: tick labels placed automatically
  const char* stop;
  const char* direction;  // "in" or "out"
  const char* label_side;
  const char* ticklabel_size;
};

// Has no upper y limit, since that may depend on the data; ymax_text supplies it.
struct PlotSettings {
  const char* world_x[2];
  const char* world_ymin;
  AxisSettings axes[4];
};

// The x axis spans 5.5 either way but is labelled from -5.0 to 5.0 only. On the y axis, major
// ticks 8192 apart divide the range from -32768 to 32768 into eight parts.
constexpr PlotSettings kProbability{
    {"-5.5", "5.5"},
    "-32768",
    {{"xaxis", "1", "0.2", "deviation", "s", "-5.0", "5.0", "in", "bottom", "1.000000"},
     // Long y tick labels beside the axis label need a smaller size to stay on the page.
     {"yaxis", "8192", "2048", "Level", "", nullptr, nullptr, "in", "left", "0.800000"},
     {"zeroxaxis", "1", "0.2", nullptr, "", nullptr, nullptr, "in", "bottom", "1.000000"},
     {"zeroyaxis", "20000", "10000", nullptr, "", nullptr, nullptr, "in", "left", "1.000000"}}};

// The x range goes 732 beyond the labelled -32768 to 32768 on both sides, so the extreme sample
// values do not lie on the frame.
constexpr PlotSettings kDistribution{
    {"-33500", "33500"},
    "0",
    {{"xaxis", "8192", "2048", "Level", "", "-32768", "32768", "out", "bottom", "0.800000"},
     {"yaxis", "1", "0.2", "rel. Abundance", "**2", nullptr, nullptr, "out", "left", "0.800000"},
     {"zeroxaxis", "8192", "2048", nullptr, "", nullptr, nullptr, "out", "bottom", "1.000000"},
     {"zeroyaxis", "5", "2.5", nullptr, "", nullptr, nullptr, "out", "left", "1.000000"}}};

// Selects graph g0 near its end, so the later lines that begin with "@ " apply to that graph. The
// time stamp is off and its text constant, so the same arguments give the same head on every run.
constexpr const char* kPageDefaults =
    "#\n# ACE/gr parameter file\n#\n@version 40102\n"
    "@page layout free\n@ps linewidth begin 1\n@ps linewidth increment 2\n@hardcopy device 1\n"
    "@page 5\n@page inout 5\n@link page off\n"
    "@default linestyle 1\n@default linewidth 1\n@default color 1\n@default char size 1.000000\n"
    "@default font 4\n@default font source 0\n@default symbol size 1.000000\n"
    "@timestamp off\n@timestamp 0.03, 0.03\n@timestamp linewidth 1\n@timestamp color 1\n"
    "@timestamp rot 0\n@timestamp font 8\n@timestamp char size 1.000000\n"
    "@timestamp def \"Sat Jan  1 00:00:00 2000\"\n"
    "@g0 on\n@g0 label off\n@g0 hidden false\n@g0 type xy\n@g0 autoscale type AUTO\n"
    "@g0 fixedpoint off\n@g0 fixedpoint type 0\n@g0 fixedpoint xy 0.000000, 0.000000\n"
    "@g0 fixedpoint format general general\n@g0 fixedpoint prec 6, 6\n@with g0\n"
    "@ stack world 0, 0, 0, 0 tick 0, 0, 0, 0\n";

// Positions are fractions of the page; the gaps left, such as 0.09 on the left side, hold the axis
// and tick labels.
constexpr const char* kView =
    "@ view xmin 0.090000\n@ view xmax 0.980000\n@ view ymin 0.080000\n@ view ymax 0.900000\n";

constexpr const char* kTitleStyle =
    "@ title font 4\n@ title size 1.500000\n@ title color 1\n@ title linewidth 1\n"
    "@ subtitle \"(amplitude statistics)\"\n@ subtitle font 4\n@ subtitle size 1.000000\n"
    "@ subtitle color 1\n@ subtitle linewidth 1\n";

constexpr const char* kSetStyle =
    "@ s0 hidden false\n@ s0 type xy\n"
    "@ s0 symbol 0\n@ s0 symbol size 1.000000\n@ s0 symbol fill 0\n@ s0 symbol color 1\n"
    "@ s0 symbol linewidth 1\n@ s0 symbol linestyle 1\n@ s0 symbol center false\n"
    "@ s0 symbol char 0\n@ s0 skip 0\n@ s0 linestyle 1\n@ s0 linewidth 1\n@ s0 color 1\n"
    "@ s0 fill 0\n@ s0 fill with color\n@ s0 fill color 1\n@ s0 fill pattern 0\n"
    "@ s0 errorbar type both\n@ s0 errorbar length 1.000000\n@ s0 errorbar linewidth 1\n"
    "@ s0 errorbar linestyle 1\n@ s0 errorbar riser on\n@ s0 errorbar riser linewidth 1\n"
    "@ s0 errorbar riser linestyle 1\n@ s0 xyz 0.000000, 0.000000\n";

// Must stay the last block: it ends by making s0 of g0 the target with type xy, and the lines that
// follow are then read as its points.
constexpr const char* kLegendFrameEnd =
    "@ legend off\n@ legend loctype view\n@ legend layout 0\n@ legend vgap 2\n@ legend hgap 1\n"
    "@ legend length 4\n@ legend box off\n@ legend box fill off\n@ legend box fill with color\n"
    "@ legend box fill color 0\n@ legend box fill pattern 1\n@ legend box color 1\n"
    "@ legend box linewidth 1\n@ legend box linestyle 1\n@ legend x1 0.37\n@ legend y1 0.8\n"
    "@ legend font 4\n@ legend char size 1.000000\n@ legend linestyle 1\n@ legend linewidth 1\n"
    "@ legend color 1\n"
    "@ frame on\n@ frame type 0\n@ frame linestyle 1\n@ frame linewidth 1\n@ frame color 1\n"
    "@ frame fill off\n@ frame background color 0\n"
    "@WITH G0\n@G0 ON\n@TARGET S0\n@TYPE xy\n";

// A quote or a line break in a name would end the string early and turn the rest of the name
// into commands of the file; a lone backslash would start one of Grace's text escapes.
std::string grace_text(std::string_view text) {
  std::string safe;
  for (char c : text) {
    // Without the cast, bytes from 0x80 on would be negative where char is signed, and each byte
    // of a UTF-8 name would turn into an underscore.
    if (c == '"' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      safe += '_';
    else if (c == '\\')
      safe += "\\\\";  // Grace's own escape for a backslash
    else
      safe += c;
  }
  // Grace's reader takes any backslash before the closing quote as an escaped quote; "\N"
  // (back to normal text) shows nothing and keeps the two apart.
  if (!safe.empty() && safe.back() == '\\') safe += "\\N";
  return safe;
}

// Writes the complete command set of one axis, including values that are off or automatic, so that
// none is left to the reader's defaults. It keeps references to the settings and the output, so
// both must outlive it.
class AxisWriter {
 public:
  AxisWriter(const AxisSettings& axis, std::string& out) : axis_(axis), out_(out) {}

  void write() {
    bool labelled = axis_.label != nullptr;
    line("tick on");
    line(std::string("tick major ") + axis_.major);
    line(std::string("tick minor ") + axis_.minor);
    line("tick offsetx 0.000000");
    line("tick offsety 0.000000");
    // An axis without a label still gets the command, with an empty string; the test also keeps a
    // null pointer out of the std::string constructor.
    line("label \"" + std::string(labelled ? axis_.label : "") + "\"");
    for (const char* s : {"label layout para", "label place auto", "label char size 1.000000",
                          "label font 4", "label color 1", "label linewidth 1"})
      line(s);
    write_tick_labels(labelled);
    write_ticks();
  }

 private:
  // Puts the axis name before each command: for the yaxis entry, "tick major 8192" becomes "@
  // yaxis  tick major 8192" and a line break.
  void line(const std::string& rest) {
    out_ += "@ " + std::string(axis_.name) + "  " + rest + "\n";
  }

  // Being labelled and having placed labels are separate matters: the yaxis entries show tick
  // labels but leave start and stop automatic, while the xaxis entries set both.
  void write_tick_labels(bool labelled) {
    bool placed = axis_.start != nullptr;
    line(labelled ? "ticklabel on" : "ticklabel off");
    for (const char* s : {"ticklabel type auto", "ticklabel prec 5", "ticklabel format general"})
      line(s);
    line("ticklabel append \"" + std::string(axis_.append) + "\"");
    for (const char* s : {"ticklabel prepend \"\"", "ticklabel layout horizontal",
                          "ticklabel place on ticks", "ticklabel skip 0", "ticklabel stagger 0"})
      line(s);
    line(std::string("ticklabel op ") + axis_.label_side);
    line("ticklabel sign normal");
    line(placed ? "ticklabel start type spec" : "ticklabel start type auto");
    // The zero written for an automatic start only fills the command's argument; the type on the
    // line before says that it is not a chosen position.
    line(std::string("ticklabel start ") + (placed ? axis_.start : "0.000000"));
    line(placed ? "ticklabel stop type spec" : "ticklabel stop type auto");
    line(std::string("ticklabel stop ") + (placed ? axis_.stop : "0.000000"));
    line(std::string("ticklabel char size ") + axis_.ticklabel_size);
    for (const char* s : {"ticklabel font 4", "ticklabel color 1", "ticklabel linewidth 1",
                          "tick major on", "tick minor on", "tick default 6"})
      line(s);
  }

  // Only the direction differs between the tables; colours, widths and sizes are the same for each
  // axis.
  void write_ticks() {
    line(std::string("tick ") + axis_.direction);
    for (const char* s :
         {"tick major color 1", "tick major linewidth 1", "tick major linestyle 1",
          "tick minor color 1", "tick minor linewidth 1", "tick minor linestyle 1", "tick log off",
          "tick size 1.000000", "tick minor size 0.500000", "bar off", "bar color 1",
          "bar linestyle 1", "bar linewidth 1", "tick major grid off", "tick minor grid off",
          "tick op both", "tick type auto", "tick spec 0"})
      line(s);
  }

  const AxisSettings& axis_;
  std::string& out_;
};

// The probability plot ignores the argument, since its y axis is the fixed sample range. Otherwise
// six decimals are written, so 1.5 gives "1.500000".
std::string ymax_text(XmgrPlot plot, double ymax) {
  if (plot == XmgrPlot::probability) return "32768";
  char text[64];
  std::snprintf(text, sizeof text, "%f", ymax);
  return text;
}

}  // namespace

// Appends without clearing, so text already in the output stays in front. The stem may hold any
// bytes, as it is made fit for a quoted string before use.
void append_xmgr_head(XmgrPlot plot, std::string_view stem, double ymax, std::string& out) {
  const PlotSettings& p = plot == XmgrPlot::probability ? kProbability : kDistribution;
  // Escaped once for both uses, the title and the comment of set s0; the raw stem must not get
  // into the commands.
  std::string name = grace_text(stem);
  out += kPageDefaults;
  out += std::string("@ world xmin ") + p.world_x[0] + "\n@ world xmax " + p.world_x[1] + "\n";
  out += std::string("@ world ymin ") + p.world_ymin + "\n@ world ymax " + ymax_text(plot, ymax) +
         "\n";
  out += kView;
  out += "@ title \"" + name + "\"\n";
  out += kTitleStyle;
  out += kSetStyle;
  out += "@ s0 comment \"" + name + "\"\n";
  // The writer is a temporary that lives for this one statement, so its references to the table
  // entry and the output stay valid.
  for (const AxisSettings& axis : p.axes) AxisWriter(axis, out).write();
  out += kLegendFrameEnd;
}

}  // namespace varq::clip
