#pragma once
// The program's message, confirmation, error and save boxes on Qt.

#include "base/Dialogs.h"

#include <QString>

class QWidget;

namespace brindor {

// The application title: caption of the error box and of plain messages.
QString ApplicationTitle();

// Every box shows the normal arrow, even when it opens in the middle of an
// exchange that shows the busy cursor.
class QtDialogs final : public IDialogs {
public:
    // Boxes are parented to `parent` (may be null) so they stay on top of it,
    // or to the window of an active DialogOwnerScope.
    explicit QtDialogs(QWidget* parent = nullptr) : m_parent(parent) {}
    void SetParent(QWidget* parent) { m_parent = parent; }

    // The window the next box belongs to.
    QWidget* Parent() const;

    // Once set, boxes are no longer shown: each returns at once as if
    // dismissed (messages closed, confirmations answered Non, saves
    // cancelled). For a program that is ending.
    void SetDismissAll(bool dismiss) { m_dismissAll = dismiss; }

    void ShowMessage(const std::string& text) override;
    bool Confirm(const std::string& text) override;
    void ShowError(const std::string& text) override;
    std::optional<std::string> AskSaveFile(const SaveFileRequest& request) override;

private:
    QWidget* m_parent;
    bool m_dismissAll = false;
};

} // namespace brindor
