#pragma once
// The one version of the tool set, from the build's project version; every `--version` prints it.
// The banners keep their own historical texts.
namespace varq {

[[nodiscard]] const char* project_version();

}  // namespace varq
