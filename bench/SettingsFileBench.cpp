// The settings file on a bloated secours.ini (tens of megabytes of lines
// that are not the program's, as a file edited by other tools can become):
// one load, the save of the "OK" button, and the erasing of a section with
// thousands of duplicates, as the site-code store does on each save.

#include "base/Helpers.h"
#include "base/ProfileFile.h"
#include "service/SettingsFile.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

using namespace brindor;
namespace fs = std::filesystem;

// A portable program folder holding a secours.ini of about `megabytes` MB:
// other sections first, the program's section at the end.
class BloatedSettings {
public:
    explicit BloatedSettings(int megabytes)
        : m_dir(fs::temp_directory_path() / ("brindor-bench-" + std::to_string(::getpid())))
    {
        fs::create_directories(m_dir);
        SetProgramFilePathForTesting((m_dir / "brindor").string());
        std::ofstream out(Ini(), std::ios::binary);
        const std::string line = "cle_etrangere_numero_quelconque=une valeur assez longue pour la ligne\r\n";
        const long long lines = static_cast<long long>(megabytes) * 1024 * 1024 / static_cast<long long>(line.size());
        for (long long i = 0; i < lines; ++i) {
            if (i % 1000 == 0)
                out << "[autre" << i << "]\r\n";
            out << line;
        }
        out << "[secours]\r\nport=ttyUSB0\r\nbauds=9\r\nparity=0\r\ndatabits=3\r\nstopbits=0\r\nlog=1\r\n";
    }
    ~BloatedSettings()
    {
        SetProgramFilePathForTesting("");
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    std::string Ini() const { return (m_dir / "secours.ini").string(); }

private:
    fs::path m_dir;
};

void LoadBloatedSettings(benchmark::State& state)
{
    const BloatedSettings file(static_cast<int>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(LoadSettings());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(file.Ini())));
}
BENCHMARK(LoadBloatedSettings)->Arg(50)->Unit(benchmark::kMillisecond);

// Seven keys, each written to the file (and to the disk) before the next.
void SaveBloatedSettingsOnOk(benchmark::State& state)
{
    const BloatedSettings file(static_cast<int>(state.range(0)));
    Settings settings = LoadSettings();
    for (auto _ : state) {
        settings.bauds = settings.bauds == 9 ? 13 : 9; // every key's value changes: seven rewrites
        settings.parity ^= 1;
        settings.dataBits ^= 1;
        settings.stopBits ^= 1;
        settings.badgeProx = !settings.badgeProx;
        settings.log = !settings.log;
        settings.port = settings.port == "ttyUSB0" ? "ttyUSB1" : "ttyUSB0";
        SaveSettingsOnOk(settings);
    }
}
BENCHMARK(SaveBloatedSettingsOnOk)->Arg(50)->Unit(benchmark::kMillisecond);

// A codes.txt with thousands of "Sites ID" sections, erased in one pass.
void EraseDuplicatedSections(benchmark::State& state)
{
    const fs::path path = fs::temp_directory_path() / ("brindor-bench-codes-" + std::to_string(::getpid()));
    std::string text;
    for (int i = 0; i < state.range(0); ++i)
        text += "[Sites ID]\r\nSiteID00=" + std::to_string(i) + "\r\n[autre]\r\nx=1\r\n";
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        state.ResumeTiming();
        TProfileFile(path.string()).EraseSection("Sites ID");
    }
    fs::remove(path);
}
BENCHMARK(EraseDuplicatedSections)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
