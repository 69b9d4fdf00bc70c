// The window and brindor-cli ask the same reader service: for one reader and
// one line, both give the same frames, the same version, the same lines and
// the same outcome. Each case runs the command line (RunCli, its options in
// place of secours.ini) and the service as the window drives it (settings
// applied, site codes loaded, then the readout), against the same simulated
// reader paced at the line's speed.

#include "base/Helpers.h"
#include "base/Win1252.h"
#include "cli/Cli.h"
#include "crypto/SiteCodes.h"
#include "link/ReaderSession.h"
#include "operations/OperationsDoubles.h"
#include "service/Failures.h"
#include "service/ReaderService.h"
#include "service/SettingsFile.h"
#include "sim/SimulatedReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>

namespace brindor::test {
namespace {

struct ParityCase {
    const char* name;
    int baud;
    const char* parity;   // as --parity takes it
    const char* dataBits; // as --data-bits takes it
    const char* stopBits; // as --stop-bits takes it
    sim::Fault fault;
    std::size_t faultBytes;
    int passages;
};

std::ostream& operator<<(std::ostream& out, const ParityCase& c)
{
    return out << c.name;
}

// Every speed the issue names (paced byte by byte), every word size, parity
// and stop-bit count, and the faults whose outcome does not depend on time.
const ParityCase kCases[] = {
    {"Baud110", 110, "none", "8", "1", sim::Fault::None, 0, 1},
    {"Baud300", 300, "none", "8", "1", sim::Fault::None, 0, 2},
    {"Baud4800Even7Bits", 4800, "even", "7", "1", sim::Fault::None, 0, 4},
    {"Baud19200", 19200, "none", "8", "1", sim::Fault::None, 0, 6},
    {"Odd6BitsTwoStops", 19200, "odd", "6", "2", sim::Fault::None, 0, 3},
    {"Mark5BitsOneAndAHalf", 19200, "mark", "5", "1.5", sim::Fault::None, 0, 3},
    {"Space8Bits", 9600, "space", "8", "1", sim::Fault::None, 0, 3},
    {"NoiseOnTheLine", 19200, "none", "8", "1", sim::Fault::NoiseInDump, 7, 6},
    {"SilentReader", 19200, "none", "8", "1", sim::Fault::Silent, 0, 3},
    {"NotAnXK40", 19200, "none", "8", "1", sim::Fault::NotXK40, 0, 3},
    {"Garbage", 19200, "none", "8", "1", sim::Fault::Garbage, 0, 3},
};

std::int32_t IndexOf(const char* text, const auto& table)
{
    return static_cast<std::int32_t>(std::find(table.begin(), table.end(), std::string_view(text)) - table.begin());
}

struct Seen {
    std::vector<std::string> frames;
    std::string version;
    std::vector<std::string> lines; // UTF-8
    bool complete = false;
    std::string error; // UTF-8, as the command line writes it
};

class FrontEndParity : public ::testing::TestWithParam<ParityCase> {
protected:
    FrontEndParity()
    {
        SetProgramFilePathForTesting(program.File("brindor-cli"));
        TempDir::WriteBytes(program.File("secours.ini"), "");
        cli::ResetInterrupt();
        const ParityCase& c = GetParam();
        reader.SetVersion("33");
        reader.SetPassages(sim::SamplePassages(c.passages, 17));
        reader.SetLineSpeed(c.baud);
        reader.SetFault(c.fault, c.faultBytes);
    }
    ~FrontEndParity() override
    {
        SetProgramFilePathForTesting("");
        for (auto& entry : SiteCodeTable)
            entry.clear();
    }

    Seen ThroughTheCommandLine()
    {
        const ParityCase& c = GetParam();
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        cli::Environment environment;
        environment.out = out;
        environment.err = err;
        environment.localeCharset = "UTF-8";
        reader.ClearReceived();
        cli::RunCli({"brindor-cli", "read", "--json", "--port", reader.SlavePath(), "--baud", std::to_string(c.baud),
                     "--parity", c.parity, "--data-bits", c.dataBits, "--stop-bits", c.stopBits},
                    environment);
        std::fflush(out);
        std::rewind(out);
        std::string text;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;)
            text.append(buffer, n);
        std::fclose(out);
        std::fclose(err);
        const nlohmann::json json = nlohmann::json::parse(text);
        Seen seen;
        seen.frames = reader.Frames();
        seen.version = json.value("version", "");
        seen.lines = json.value("lines", std::vector<std::string>{});
        seen.complete = json.value("complete", false);
        seen.error = json.value("error", "");
        return seen;
    }

    // As the window does: the settings of its boxes applied to the port by
    // the service, the site codes loaded at start-up, then the readout.
    Seen ThroughTheWindowsService()
    {
        const ParityCase& c = GetParam();
        Settings settings = LoadSettings();
        settings.bauds = static_cast<std::int32_t>(
            std::find(kBaudRateValues.begin() + 1, kBaudRateValues.end(), c.baud) - kBaudRateValues.begin());
        settings.parity = IndexOf(c.parity, std::array<std::string_view, 5>{"none", "odd", "even", "mark", "space"});
        settings.dataBits = IndexOf(c.dataBits, kDataBitsTexts);
        settings.stopBits = IndexOf(c.stopBits, kStopBitsTexts);
        settings.port = reader.SlavePath();
        FakeMainView view;
        TReaderService service(view, program.File("window-archive.sqlite"));
        service.ApplySettings(settings, {});
        service.LoadSiteCodeTable();
        reader.ClearReceived();
        Seen seen;
        try {
            const ReadoutResult& result = service.ReadMemory();
            for (const std::string& line : result.lines)
                seen.lines.push_back(Win1252ToUtf8(line));
            seen.complete = result.IsComplete();
            seen.version = Win1252ToUtf8(service.ReaderVersion());
        } catch (const std::exception& error) {
            seen.error = Win1252ToUtf8(FailureLineText(error, service.Port().Port()));
        }
        seen.frames = reader.Frames();
        service.Port().ClosePort();
        return seen;
    }

    TempDir program;
    TempDir work;
    CurrentDirGuard cwd{work.Path()};
    FakeClock clock;
    sim::SimulatedReader reader;
};

TEST_P(FrontEndParity, SameFramesVersionLinesAndOutcome)
{
    const Seen cli = ThroughTheCommandLine();
    reader.SetFault(GetParam().fault, GetParam().faultBytes); // the noise starts again from the same point
    const Seen window = ThroughTheWindowsService();
    EXPECT_EQ(cli.frames, window.frames);
    EXPECT_EQ(cli.version, window.version);
    EXPECT_EQ(cli.lines, window.lines);
    EXPECT_EQ(cli.complete, window.complete);
    EXPECT_EQ(cli.error, window.error);
    if (GetParam().fault == sim::Fault::None) {
        EXPECT_EQ(cli.version, "33");
        EXPECT_TRUE(cli.complete);
        EXPECT_EQ(cli.lines.size(), static_cast<std::size_t>(GetParam().passages) + 5);
    }
}

INSTANTIATE_TEST_SUITE_P(OneService, FrontEndParity, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParityCase>& param) { return param.param.name; });

} // namespace
} // namespace brindor::test
