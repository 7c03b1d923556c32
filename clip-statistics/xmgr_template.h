#pragma once
// The ACE/gr (xmgr) parameter file that heads each plot file.
#include <string>
#include <string_view>

namespace varq::clip {

enum class XmgrPlot {
  probability,   // sample value against deviation
  distribution,  // relative abundance against sample value
};

// Appends the 331-line head; `ymax` is the distribution plot's y range and unused otherwise.
void append_xmgr_head(XmgrPlot plot, std::string_view stem, double ymax, std::string& out);

}  // namespace varq::clip
