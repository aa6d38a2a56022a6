// Fuzzes the scenario parser through the bench's control API: whatever the text, loading it must
// neither crash nor hang, and a refusal is one short line.
//
// As a test (GCC or clang): a seeded mutation loop over the corpus in fuzz_corpus/,
//   scenario_fuzz CORPUS_DIR [INPUTS [SEED]]
// runs INPUTS mutated inputs (ctest runs a bounded number; run it by hand with more, and another
// seed, for a longer search). With clang, the same check is a libFuzzer target; the bench is
// compiled into it so that the parser is instrumented too (one command, from the repository root):
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -DTARNWICK_LIBFUZZER -I.
//     tests/bench/scenario_fuzz.cpp bench/*.cpp -lpthread -o /tmp/scenario_libfuzzer
//   cp -r tests/bench/fuzz_corpus /tmp/corpus && /tmp/scenario_libfuzzer /tmp/corpus
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/veskor_bench.h"

namespace {

// Loads `text`; aborts on a refusal that is not one short line.
void check(const std::string& text) {
    char error[4096] = "";
    if (VeskorBench_LoadJson(text.c_str(), error, sizeof error) == 0) {
        return;
    }
    const size_t length = std::strlen(error);
    if (length == 0 || length >= 320 || std::strchr(error, '\n') != nullptr) {
        std::fprintf(stderr, "scenario_fuzz: bad refusal (%zu characters): %s\nfor input:\n%s\n",
                     length, error, text.substr(0, 2000).c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}

#ifndef TARNWICK_LIBFUZZER

namespace {

// Pieces that reach the parser's edges: limits, hex strings, nesting, the keys it knows.
const char* const kTokens[] = {
    "[",
    "]",
    "{",
    "}",
    ",",
    ":",
    "\"",
    "\\u0000",
    "\\ud800",
    "0x",
    "\"0xFFFFFFFE\"",
    "\"0x1000000\"",
    "4294967296",
    "-1",
    "1e400",
    "0.5",
    "null",
    "true",
    "\"boards\"",
    "\"faults\"",
    "\"index\"",
    "\"pid\"",
    "\"call\"",
    "\"nth\"",
    "\"fifo_bytes\"",
    "\"hang\"",
    "\"cable\"",
    "65536",
    "31",
    "32",
    "\"DIO_StreamFrame\"",
    "\"probability\"",
    "\"cable_short\"",
};

std::string mutate(std::string text, std::mt19937_64& random) {
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
        const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        switch (random() % 7) {
            case 0:  // flip a bit
                if (!text.empty()) {
                    text[at % text.size()] ^= static_cast<char>(1u << (random() % 8));
                }
                break;
            case 1:  // delete a run of bytes
                text.erase(at, random() % 16);
                break;
            case 2:  // insert a known token
                text.insert(at, kTokens[random() % std::size(kTokens)]);
                break;
            case 3:  // insert a random byte
                text.insert(at, 1, static_cast<char>(random() % 256));
                break;
            case 4:  // repeat a piece of the text
                if (!text.empty()) {
                    const size_t from = random() % text.size();
                    const std::string piece = text.substr(from, 1 + random() % 64);
                    for (int n = static_cast<int>(random() % 4); n >= 0; --n) {
                        text.insert(at, piece);
                    }
                }
                break;
            case 5:  // deep nesting
                text.insert(at, std::string(1 + random() % 80, random() % 2 != 0 ? '[' : '{'));
                break;
            default:  // a long run of one character
                text.insert(at, std::string(random() % 400, "x9 \"["[random() % 5]));
                break;
        }
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: scenario_fuzz CORPUS_DIR [INPUTS [SEED]]\n");
        return 64;
    }
    const long inputs = argc > 2 ? std::strtol(argv[2], nullptr, 10) : 2000;
    const auto seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1ull;
    std::vector<std::string> corpus;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        corpus.push_back(text.str());
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "scenario_fuzz: no corpus in %s\n", argv[1]);
        return 1;
    }
    for (const std::string& text : corpus) {
        check(text);
    }
    std::mt19937_64 random(seed);
    for (long i = 0; i < inputs; ++i) {
        std::string text = corpus[random() % corpus.size()];
        // Now and then splice two corpus entries, so keys of one meet values of the other.
        if (random() % 8 == 0) {
            const std::string& other = corpus[random() % corpus.size()];
            text = text.substr(0, random() % (text.size() + 1)) +
                   other.substr(random() % (other.size() + 1));
        }
        check(mutate(std::move(text), random));
    }
    std::printf("scenario_fuzz: %ld inputs from %zu corpus entries, seed %llu: no fault\n", inputs,
                corpus.size(), static_cast<unsigned long long>(seed));
    return 0;
}

#endif
