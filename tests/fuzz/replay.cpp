// Stands in for libFuzzer in ordinary builds: runs a target once on each file of a folder.

#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzzer.h"

int main(int argc, char** argv) {
    fuzz::require(argc == 2 && !std::filesystem::is_empty(argv[1]));
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        fmt::print(stderr, "{}\n", entry.path().filename().string());
        std::ifstream file(entry.path(), std::ios::binary);
        fuzz::require(file.is_open());
        const std::vector<std::uint8_t> input(std::istreambuf_iterator<char>(file), {});
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}
