// The clock synchronisation and the configuration push with its challenge
// exchange.

#include "crypto/ReaderCodes.h"
#include "operations/OperationsFixture.h"

#include <numeric>

namespace brindor::test {
namespace {

// ---------------------------------------------------------------------------
// Payload pieces
// ---------------------------------------------------------------------------

TEST(SyncPayloads, ClockPayloadIsWeekDayThenDateAndTime)
{
    // The payload is a weekday digit, then DDMMYYYY, then HHMMSS. These dates put Sunday at 0,
    // Monday at 1 and Saturday at 6. 24/12/2023 14:30:05 gives 0, 24122023 and 143005.
    EXPECT_EQ(ClockPayload(MakeLocalTime(2023, 12, 24, 14, 30, 5)), "024122023143005"); // a Sunday
    EXPECT_EQ(ClockPayload(MakeLocalTime(2024, 3, 2, 0, 0, 59)), "602032024000059");    // a Saturday
    EXPECT_EQ(ClockPayload(MakeLocalTime(2025, 12, 8, 23, 5, 0)), "108122025230500");   // a Monday
}

// The rows follow one rule: r1 and r2 are written in decimal one after the other, cut to the last
// eight digits and zero-padded on the left. 65534 and 65534 give 6553465534, cut to 53465534; 123
// and 4 give 1234, padded to 00001234.
TEST(SyncPayloads, ChallengeIsEightDigits)
{
    struct Case {
        std::uint32_t r1, r2;
        const char* challenge;
    };
    const Case cases[] = {
        {123, 4, "00001234"},     {65534, 65534, "53465534"}, {0, 0, "00000000"},
        {1234, 5678, "12345678"}, {12345, 6789, "23456789"},  {65534, 0, "00655340"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.r1) + ", " + std::to_string(c.r2));
        EXPECT_EQ(ChallengeText(c.r1, c.r2), c.challenge);
    }
}

TEST(SyncPayloads, ExportNameIsDatedDayMonthYear)
{
    // The name is styl, then the day, month and two-digit year, then .dat: 8 December 2025 gives
    // styl081225.dat.
    EXPECT_EQ(ExportFileName(MakeLocalTime(2025, 12, 8, 10, 0, 0)), "styl081225.dat");
    EXPECT_EQ(ExportFileName(MakeLocalTime(2009, 1, 31, 10, 0, 0)), "styl310109.dat");
}

// ---------------------------------------------------------------------------
// The exchange
// ---------------------------------------------------------------------------

const std::string kClockMessage = std::string(kClockSetMessage) + "24/12/2023 14:30";

// The reader's challenge X, answered to IN after one character.
class SyncTest : public OperationsTest {
protected:
    // Every test starts with IN answered under the usual lead; a test needing another lead calls
    // AnswerIn again before it syncs.
    SyncTest() { AnswerIn("IN"); }

    // The reader's answer to IN: one character, then `lead` and the encoded
    // challenge.
    void AnswerIn(const std::string& lead)
    {
        std::string encoded = readerChallenge;
        EncodeForReader(encoded);
        // Stored under the IN frame, so the fake port sends this reply whenever IN is written; the
        // challenge goes through the same encoding the code under test must undo.
        port.replies[ReaderFrame("IN")] = std::string(1, '\x06') + lead + encoded + "\x03";
    }

    // What a reader does with an encoded answer: undo the XOR chain, then the
    // DES.
    static std::string Deciphered(std::string payload)
    {
        DecodeFromReader(payload);
        return DesCode(payload, TActionType::Decryption);
    }

    std::string readerChallenge = std::string("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
};

struct VersionCase {
    const char* name;
    std::string version;
    bool newer;
};

std::ostream& operator<<(std::ostream& out, const VersionCase& c)
{
    return out << c.name;
}

// Versions 31 and 32, and a reader that reports no version, get only the clock. Versions 33, 40
// and even a bare 4 get the whole exchange.
const VersionCase kVersionCases[] = {
    {"V32", "32", false}, {"V31", "31", false}, {"Silent", "", false},
    {"V33", "33", true},  {"V40", "40", true},  {"V4", "4", true},
};

class SyncVersionTest : public SyncTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(SyncVersionTest, NewerReadersGetTheWholeExchange)
{
    SetVersion(GetParam().version);
    ops.SyncClockAndConfig();

    // Every sync begins with CT, IL and IR, whatever the version.
    const std::vector<std::string> handshake{"CT", "IL", "IR"};
    std::vector<std::string> commands = handshake;
    // The line discarded, the handshake, then the exchange's own answers.
    std::vector<std::int32_t> reads{20, 1, 1, 10, 4, 2, 1, 20, 40};
    std::vector<std::string> messages{kClockMessage};
    if (GetParam().newer) {
        for (const char* command : {"SH", "SG", "SN", "SJ", "IN", "IJ"})
            commands.push_back(command);
        // One read per added command. The 22 read after IN is the length of AnswerIn's reply: one
        // character, IN, 18 encoded characters and the closing character.
        reads.insert(reads.end(), {5, 1, 5, 1, 22, 1});
        // The newer path shows two more dialogs: the push announcement naming the version, then
        // the completion message.
        messages.push_back(std::string(kConfigPushPrefix) + GetParam().version + kConfigPushSuffix);
        messages.push_back(kConfigPushDone);
    } else {
        commands.push_back("SH");
    }
    EXPECT_EQ(port.Commands(), commands);
    EXPECT_EQ(port.AnswerCounts(), reads);
    EXPECT_EQ(dialogs.messages, messages);
    // The SH payload is the clock payload for 24/12/2023 14:30:05, the same date and time shown in
    // kClockMessage.
    EXPECT_EQ(port.Payload("SH"), "024122023143005");
    EXPECT_EQ(siteLoads, GetParam().newer ? 1 : 0);
    // Older readers are never paused; newer ones are paused 6000 in total, summed over every
    // sleep.
    EXPECT_EQ(std::accumulate(clock.sleeps.begin(), clock.sleeps.end(), 0), GetParam().newer ? 6000 : 0);
    EXPECT_TRUE(view.pages.empty());
}

INSTANTIATE_TEST_SUITE_P(Sync, SyncVersionTest, ::testing::ValuesIn(kVersionCases), CaseName());

TEST_F(SyncTest, ChallengeAnswersDecipherToTheChallenges)
{
    SetVersion("33");
    ops.SyncClockAndConfig();

    // SG carries the site payload unchanged. SN, SJ and IJ each carry 18 uppercase hexadecimal
    // characters.
    EXPECT_EQ(port.Payload("SG"), sitePayload);
    for (const char* command : {"SN", "SJ", "IJ"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(port.Payload(command).size(), 18u);
        EXPECT_EQ(port.Payload(command).find_first_not_of("0123456789ABCDEF"), std::string::npos);
    }
    // Decoding SN must give the eight-digit challenge. SJ must then decipher to that same
    // challenge, and IJ to the reader's own challenge sent after IN.
    std::string challenge = port.Payload("SN");
    DecodeFromReader(challenge);
    ASSERT_EQ(challenge.size(), 8u);
    EXPECT_EQ(challenge.find_first_not_of("0123456789"), std::string::npos) << challenge;
    EXPECT_EQ(Deciphered(port.Payload("SJ")), challenge);
    EXPECT_EQ(HexDump(Deciphered(port.Payload("IJ"))), HexDump(readerChallenge));
}

TEST_F(SyncTest, PausesAreCutIntoSlicesThatKeepTheWindowAlive)
{
    SetVersion("33");
    ops.SyncClockAndConfig();
    // No slice exceeds 100, and the view gets one keep-alive per slice and one per read.
    for (int slice : clock.sleeps)
        EXPECT_LE(slice, 100);
    // Every slice and every read, the handshake's included.
    EXPECT_EQ(static_cast<std::size_t>(view.keepAlives), clock.sleeps.size() + port.readCounts.size());
}

TEST_F(SyncTest, ChallengeDependsOnTheSeed)
{
    SetVersion("33");
    clock.seed = 1;
    ops.SyncClockAndConfig();
    clock.seed = 2;
    ops.SyncClockAndConfig();
    // Indexes 0 and 1 pick the SN payload of the first and the second sync; the first two
    // characters are left out of the comparison.
    EXPECT_NE(port.Payload("SN", 0).substr(2), port.Payload("SN", 1).substr(2));
}

TEST_F(SyncTest, AnswerWithoutInIsReadFromItsSecondCharacter)
{
    SetVersion("33");
    // With a one-character lead instead of IN, IJ must still decipher to the reader's challenge.
    AnswerIn("#");
    ops.SyncClockAndConfig();
    EXPECT_EQ(HexDump(Deciphered(port.Payload("IJ"))), HexDump(readerChallenge));
}

// The reader's word decides what is told: no answer to SH is a failed
// synchronisation (no clock message, nothing pushed); a challenge after IN
// that is not 18 hexadecimal characters stops the push before IJ.
TEST_F(SyncTest, UnansweredClockOrGarbledChallengeIsToldAndStops)
{
    SetVersion("33");
    // With no reply to SH, the sync fails with kSyncUnanswered. SH is the last command sent, and
    // no dialog is shown.
    port.replies.erase(ReaderFrame("SH"));
    EXPECT_EQ(ErrorOf([&] { ops.SyncClockAndConfig(); }), kSyncUnanswered);
    EXPECT_EQ(port.Commands().back(), "SH");
    EXPECT_TRUE(dialogs.messages.empty());

    // Restores an SH reply and clears the written log, so Commands() shows only the next run.
    port.replies[ReaderFrame("SH")] = "\x02SHOK\x03";
    port.written.clear();
    const std::string encoded = port.replies[ReaderFrame("IN")];
    for (const std::string& garbled :
         {std::string("\x06\x02IN\x03"), encoded.substr(0, 12) + "}}}" + encoded.substr(12)}) {
        SCOPED_TRACE(HexDump(garbled));
        port.replies[ReaderFrame("IN")] = garbled;
        port.written.clear();
        EXPECT_EQ(ErrorOf([&] { ops.SyncClockAndConfig(); }), kChallengeGarbled);
        EXPECT_EQ(port.Commands().back(), "IN");
    }
}

TEST_F(SyncTest, MissingSiteCodeFileStopsBeforeSG)
{
    SetVersion("33");
    const std::string missing = "Le fichier de configuration clavier.dll ou code.txt est introuvable";
    // The provider given to this instance throws, and its message surfaces unchanged. This happens
    // after SH and before SG, once two dialog messages have been shown.
    TReaderOperations failing(session, view, [&]() -> std::string { throw Exception(missing); });
    EXPECT_EQ(ErrorOf([&] { failing.SyncClockAndConfig(); }), missing);
    EXPECT_EQ(port.Commands(), (std::vector<std::string>{"CT", "IL", "IR", "SH"}));
    EXPECT_EQ(dialogs.messages.size(), 2u);
}

TEST_F(SyncTest, FailedConnectionSendsNothingAndShowsNoMessage)
{
    // An IL answer of IL02 rejects the reader: only CT and IL are sent, no dialog is shown and the
    // port ends up closed.
    port.replies[ReaderFrame("IL")] = "\x02IL02\x03";
    EXPECT_EQ(ErrorOf([&] { ops.SyncClockAndConfig(); }), kNotAnXK40Reader);
    EXPECT_EQ(port.Commands(), (std::vector<std::string>{"CT", "IL"}));
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_FALSE(port.open);
}

} // namespace
} // namespace brindor::test
