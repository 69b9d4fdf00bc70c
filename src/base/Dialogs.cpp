/*
 * Keeps the installed IDialogs behind a pointer, with a console-only fallback. It also tracks
 * which window owns the boxes through nested scopes and shapes the text of the error box.
 */
#include "base/Dialogs.h"

#include <cstdio>

namespace brindor {

namespace {

class FallbackDialogs final : public IDialogs {
public:
    void ShowMessage(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    bool Confirm(const std::string& text) override
    {
        std::fprintf(stderr, "%s (Non)\n", text.c_str());
        return false;
    }
    void ShowError(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
    std::optional<std::string> AskSaveFile(const SaveFileRequest&) override { return std::nullopt; }
};

FallbackDialogs g_fallback;
IDialogs* g_dialogs = nullptr;
std::uintptr_t g_owner = 0;

} // namespace

IDialogs& Dialogs()
{
    return g_dialogs ? *g_dialogs : g_fallback;
}

IDialogs* SetDialogs(IDialogs* dialogs)
{
    IDialogs* previous = g_dialogs;
    g_dialogs = dialogs;
    return previous;
}

// Each scope saves the owner it replaced and restores it in its destructor, so nested scopes
// unwind in reverse order.
DialogOwnerScope::DialogOwnerScope(std::uintptr_t window) : m_previous(g_owner)
{
    g_owner = window;
}

DialogOwnerScope::~DialogOwnerScope()
{
    g_owner = m_previous;
}

std::uintptr_t DialogOwnerScope::Current()
{
    return g_owner;
}

std::string ErrorBoxText(const std::string& message)
{
    // The byte is compared as unsigned: "Fichier introuvable" gets a full stop, a message ending
    // in "." or "!" does not, and an empty message stays empty.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

} // namespace brindor
