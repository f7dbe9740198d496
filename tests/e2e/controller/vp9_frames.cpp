// Writes the frames of an honest VP9 stream that becomes smaller without a key frame, one file each, into the folder
// named, for a test's host to send.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "studio/resizing_streams.h"

namespace {

void write(const std::filesystem::path& path, const std::string& frame) {
    std::ofstream(path, std::ios::binary) << frame;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vp9_frames FOLDER\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    studio::Vp9Stream honest({1280, 720});
    for (int index = 0; index < 10; ++index) {
        const prask::Size size = index < 3 ? prask::Size{1280, 720} : prask::Size{640, 360};
        write(folder / ("resizing-" + std::to_string(index)), honest.next(size));
    }
}
