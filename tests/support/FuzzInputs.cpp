/*
 * Collects every regular file of a harness's seed folder and then of its fixture folder, each
 * group sorted by name, for the tests that replay them.
 */
#include "support/FuzzInputs.h"

#include "support/TestSupport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <utility>

namespace brindor::test {

namespace fs = std::filesystem;

std::vector<FuzzInput> FuzzInputs(const std::string& harness, const std::string& testFolder)
{
    const fs::path root(BRINDOR_SOURCE_DIR);
    const std::pair<const char*, fs::path> origins[] = {
        {"Seed", root / "fuzz" / "corpus" / harness},
        {"Fixture", root / "tests" / testFolder / "fixtures" / harness},
    };
    std::vector<FuzzInput> inputs;
    for (const auto& [origin, folder] : origins) {
        std::vector<FuzzInput> found;
        std::error_code ec;
        // A missing or unreadable folder sets ec and ends the loop, so that origin adds nothing.
        for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file())
                continue;
            // For example, the seed file a-b.bin becomes Seed_a_b_bin.
            std::string name = std::string(origin) + "_" + it->path().filename().string();
            for (char& ch : name)
                if (!std::isalnum(static_cast<unsigned char>(ch)))
                    ch = '_';
            found.push_back({name, TempDir::ReadBytes(it->path().string())});
        }
        // Sorting happens within each origin only, so seeds always come before fixtures.
        std::sort(found.begin(), found.end(), [](const FuzzInput& a, const FuzzInput& b) { return a.name < b.name; });
        inputs.insert(inputs.end(), found.begin(), found.end());
    }
    return inputs;
}

} // namespace brindor::test
