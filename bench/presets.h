#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veskor_bench {

// The scenario text of a built-in preset, or nothing when no preset has that name.
std::optional<std::string> presetScenario(std::string_view name);

}  // namespace veskor_bench
