// Runs a fuzz harness over saved inputs, without libFuzzer: every file named
// on the command line, or found in a directory named there, is one input.
// A harness that finds a fault aborts, so the program fails.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "harness.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path p = fs::absolute(argv[i]);
        if (fs::is_directory(p)) {
            for (const auto& e : fs::directory_iterator(p))
                if (e.is_regular_file()) inputs.push_back(e.path());
        } else if (fs::is_regular_file(p)) {
            inputs.push_back(p);
        } else {
            std::fprintf(stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs\n");
        return 2;
    }
    // Read every input before the harness leaves the current directory.
    std::vector<std::vector<uint8_t>> data;
    for (const fs::path& p : inputs) {
        std::ifstream f(p, std::ios::binary);
        data.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    LLVMFuzzerInitialize(&argc, &argv);
    for (size_t i = 0; i < data.size(); ++i) {
        std::fprintf(stderr, "input %s\n", inputs[i].c_str());
        LLVMFuzzerTestOneInput(data[i].data(), data[i].size());
    }
    std::fprintf(stderr, "%zu inputs passed\n", data.size());
    return 0;
}
