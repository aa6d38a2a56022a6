#include "bench/presets.h"

namespace veskor_bench {
namespace {

std::string referenceWith(const char* uutPid, const std::string& extra = "") {
    return std::string(R"({"boards": [{"index": 0, "pid": "0x800C", "reference": true},)") +
           R"({"index": 1, "pid": ")" + uutPid + R"("}])" + extra + "}";
}

}  // namespace

std::optional<std::string> presetScenario(std::string_view name) {
    if (name == "default" || name == "uut-800F") {
        return referenceWith("0x800F");
    }
    // The default pair as boards on a high-speed USB bus answer: every call a round trip of one
    // 125 us microframe (word calls and configuration go as control transfers).
    if (name == "usb") {
        return referenceWith("0x800F", R"(, "call_latency_us": 125)");
    }
    if (name == "empty") {
        return std::string(R"({"boards": []})");
    }
    if (name == "uut-800C") {
        return referenceWith("0x800C");
    }
    if (name == "uut-800D") {
        return referenceWith("0x800D");
    }
    if (name == "uut-800E") {
        return referenceWith("0x800E");
    }
    return std::nullopt;
}

}  // namespace veskor_bench
