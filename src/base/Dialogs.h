#pragma once
// The one door through which core code talks to the operator: information
// messages, confirmations and the export's save dialog. The GUI installs a
// Qt implementation at start-up; tests install a double that records what
// was asked and answers from a script. Texts are Windows-1252 byte strings.

#include <cstdint>
#include <optional>
#include <string>

namespace brindor {

struct SaveFileRequest {
    std::string title;         // window title
    std::string filterName;    // e.g. "Fichiers secours (styl*.dat)"
    std::string filterPattern; // e.g. "styl*.dat"
    std::string proposedName;  // file name offered to the operator
    std::string defaultSuffix; // added to a name typed without one ("dat")
};

class IDialogs {
public:
    virtual ~IDialogs() = default;

    // Plain information box: application title as caption, one OK button.
    virtual void ShowMessage(const std::string& text) = 0;

    // Confirmation box: caption "Confirmation", question icon, Oui (default)
    // and Non (also the Escape answer). True only for an explicit Oui;
    // closing the box any other way counts as Non.
    virtual bool Confirm(const std::string& text) = 0;

    // Error box: application title as caption, error icon, one OK button.
    // `text` is shown as given (the caller applies the full-stop rule).
    virtual void ShowError(const std::string& text) = 0;

    // Save dialog that asks before replacing an existing file. The chosen
    // path (in the file system's own encoding, not Windows-1252), or nothing
    // when the operator cancels.
    virtual std::optional<std::string> AskSaveFile(const SaveFileRequest& request) = 0;
};

// The installed dialogs. Before any is installed, a silent fallback answers:
// messages go to standard error, confirmations are refused, saves cancelled.
IDialogs& Dialogs();

// Installs `dialogs` (not owned) and returns the previous one; nullptr
// restores the fallback.
IDialogs* SetDialogs(IDialogs* dialogs);

// The window the boxes belong to while a side window (the help browser)
// handles the operator's action: its boxes must come up over it, not over
// the main window. An opaque handle of the window toolkit; while no scope is
// active, Current() is 0 and the boxes belong to the main window.
class DialogOwnerScope {
public:
    explicit DialogOwnerScope(std::uintptr_t window);
    ~DialogOwnerScope();
    DialogOwnerScope(const DialogOwnerScope&) = delete;
    DialogOwnerScope& operator=(const DialogOwnerScope&) = delete;

    static std::uintptr_t Current();

private:
    std::uintptr_t m_previous;
};

// The error box's text for a message: a full stop is added when the last
// character sorts after "." (so a message ending in a letter gets one).
std::string ErrorBoxText(const std::string& message);

} // namespace brindor
