// The folders are layers: each includes only itself and the folders above it
// (platform first, app last), so that the dependencies stay one-way.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace {

// Checks the quoted includes of the sources against a ranking of folders, where the position in
// Layers is the rank. The test walks the listed folders and reads each source line by line; a
// pattern cuts out the folder before the first slash, and layerOf gives its rank. System headers
// and includes without a folder don't match and are skipped.
const std::vector<std::string> Layers = {"platform", "foundation", "board", "eval", "egbb",
                                         "search",   "pgn",        "book",  "protocol", "app"};

int layerOf(const std::string& folder) {
    for (size_t i = 0; i < Layers.size(); ++i)
        if (Layers[i] == folder) return int(i);
    return -1;
}

TEST(Layering, EachFolderIncludesOnlyItselfAndTheLayersAboveIt) {
    namespace fs = std::filesystem;
    const fs::path root = TORVAN_SOURCE_DIR;
    const std::regex include(R"(^\s*#\s*include\s*"([a-z0-9_]+)/)");
    int files = 0;
    for (const std::string& layer : Layers) {
        fs::path dir = root / layer;
        if (!fs::is_directory(dir)) continue;
        int own = layerOf(layer);
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
            ++files;
            std::ifstream in(entry.path());
            std::string line;
            int number = 0;
            while (std::getline(in, line)) {
                ++number;
                std::smatch m;
                if (!std::regex_search(line, m, include)) continue;
                int used = layerOf(m[1]);
                // With search at rank 5 and board at 2, search may include board, but not the
                // reverse. An unlisted folder has rank -1 and fails.
                EXPECT_TRUE(used >= 0 && used <= own)
                    << fs::relative(entry.path(), root).string() << ":" << number << " includes " << m[1]
                    << "/, which is not above " << layer << "/";
            }
        }
    }
    // Absent folders are skipped above, so a wrong root would otherwise pass unchecked.
    EXPECT_GT(files, 0) << "no sources found under " << root;
}

}  // namespace
