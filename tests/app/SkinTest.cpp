/*
 * Tests the TSkin wrapper on its own, using ScriptedSkin, an ISkin that records each call as a
 * string and answers every call with one fixed SkinResult. Without an implementation, TSkin does
 * nothing and raises nothing. With a successful implementation, every call reaches it in the order
 * made. For each failing result, each of the three operations raises an Exception whose message
 * names the operation and the cause.
 */
#include "app/Skin.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace brindor {
namespace {

// A skin that answers every call with a scripted result and records the calls.
class ScriptedSkin final : public ISkin {
public:
    // calls is not owned: each test declares the vector before the TSkin, so the vector outlives
    // the skin that writes to it.
    explicit ScriptedSkin(SkinResult answer, std::vector<std::string>* calls) : m_answer(answer), m_calls(calls) {}

    // Each call is recorded as its operation word plus its argument, which lets one vector
    // comparison check both the order and the arguments.
    SkinResult LoadSkinFile(const std::string& path) override { return Record("load " + path); }
    SkinResult ApplySkin(WindowHandle, const std::string& formName) override { return Record("apply " + formName); }
    SkinResult ApplySkinToControl(WindowHandle) override { return Record("control"); }

private:
    // The call is recorded before the answer is returned, so calls made before a failing result
    // are still listed.
    SkinResult Record(const std::string& call)
    {
        m_calls->push_back(call);
        return m_answer;
    }

    SkinResult m_answer;
    std::vector<std::string>* m_calls;
};

const WindowHandle kSomeWindow{42};

// With no implementation, even a path that does not exist and kNoWindow pass without an exception.
TEST(Skin, WithoutAnImplementationEveryCallDoesNothing)
{
    TSkin skin;
    EXPECT_FALSE(skin.Available());
    EXPECT_NO_THROW(skin.LoadSkinFile("/nowhere/VelmoraCSv2.skn"));
    EXPECT_NO_THROW(skin.ApplySkin(kNoWindow, "FormEnfant"));
    EXPECT_NO_THROW(skin.ApplySkinToControl(kNoWindow));
}

TEST(Skin, SuccessfulCallsReachTheImplementationInOrder)
{
    std::vector<std::string> calls;
    TSkin skin(std::make_unique<ScriptedSkin>(SkinResult::Ok, &calls));
    EXPECT_TRUE(skin.Available());
    skin.LoadSkinFile("/prog/VelmoraCSv2.skn");
    skin.ApplySkin(kSomeWindow, "FormEnfant");
    skin.ApplySkinToControl(kSomeWindow);
    EXPECT_EQ(calls, (std::vector<std::string>{"load /prog/VelmoraCSv2.skn", "apply FormEnfant", "control"}));
}

struct FailureCase {
    const char* name;
    SkinResult result;
    // Each of the three messages is compared in full, so the operation's wording, the path or form
    // name, and the cause are all part of the expectation.
    const char* loadMessage;
    const char* applyMessage;
    const char* controlMessage;
};

void PrintTo(const FailureCase& c, std::ostream* os)
{
    *os << c.name;
}

class SkinFailure : public ::testing::TestWithParam<FailureCase> {};

// In the UnknownCode case, a value outside the named results ends the message with " (code -7)"
// instead of " : " and a cause.
TEST_P(SkinFailure, RaisesAnExceptionNamingTheOperationAndTheCause)
{
    const FailureCase& c = GetParam();
    std::vector<std::string> calls;
    TSkin skin(std::make_unique<ScriptedSkin>(c.result, &calls));
    // Returns the message of any brindor Exception the call raises, or a fixed text when it raises
    // none; other exception types are not caught.
    auto messageOf = [](auto call) -> std::string {
        try {
            call();
        } catch (const Exception& e) {
            return e.Message();
        }
        return "(no exception)";
    };
    EXPECT_EQ(messageOf([&] { skin.LoadSkinFile("/p/s.skn"); }), c.loadMessage);
    EXPECT_EQ(messageOf([&] { skin.ApplySkin(kSomeWindow, "FormEnfant"); }), c.applyMessage);
    EXPECT_EQ(messageOf([&] { skin.ApplySkinToControl(kSomeWindow); }), c.controlMessage);
}

INSTANTIATE_TEST_SUITE_P(
    Results, SkinFailure,
    ::testing::Values(
        FailureCase{"FileUnreadable", SkinResult::FileUnreadable,
                    "Impossible de charger l'habillage /p/s.skn : fichier illisible",
                    "Impossible d'habiller la fen\xEAtre FormEnfant : fichier illisible",
                    "Impossible d'habiller un contr\xF4le : fichier illisible"},
        FailureCase{"EmptySkin", SkinResult::EmptySkin, "Impossible de charger l'habillage /p/s.skn : fichier vide",
                    "Impossible d'habiller la fen\xEAtre FormEnfant : fichier vide",
                    "Impossible d'habiller un contr\xF4le : fichier vide"},
        FailureCase{"NoWindow", SkinResult::NoWindow, "Impossible de charger l'habillage /p/s.skn : fen\xEAtre absente",
                    "Impossible d'habiller la fen\xEAtre FormEnfant : fen\xEAtre absente",
                    "Impossible d'habiller un contr\xF4le : fen\xEAtre absente"},
        FailureCase{"UnknownCode", static_cast<SkinResult>(-7), "Impossible de charger l'habillage /p/s.skn (code -7)",
                    "Impossible d'habiller la fen\xEAtre FormEnfant (code -7)",
                    "Impossible d'habiller un contr\xF4le (code -7)"}),
    [](const ::testing::TestParamInfo<FailureCase>& tc) { return std::string(tc.param.name); });

} // namespace
} // namespace brindor
