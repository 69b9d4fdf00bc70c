#pragma once
// The help browser: one non-modal window that shows the program's HTML help
// page, with a "Précédent" button and printing from the page's context menu.
// At most one exists at a time; closing it only hides it, so its history
// survives until the program ends.

#include <QTextBrowser>
#include <QWidget>

#include <string>

class QFrame;
class QLabel;
class QMenu;
class QPushButton;

namespace brindor {

// The embedded viewer: a QTextBrowser that shows its own French "page not
// found" text for a local page that does not exist, and whose context menu
// adds "Imprimer".
class THelpView : public QTextBrowser {
    Q_OBJECT
public:
    explicit THelpView(QWidget* parent = nullptr);

    QVariant loadResource(int type, const QUrl& name) override;

    // The context menu at `pos` (viewport coordinates); the caller owns it.
    QMenu* CreateContextMenu(const QPoint& pos);

    // Asks for a printer and prints the shown page; nothing when cancelled.
    void Print();

    // The HTML shown for a page that cannot be found at `path`.
    static QString NotFoundPage(const QString& path);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};

class TFHelpBroswer : public QWidget {
    Q_OBJECT
public:
    explicit TFHelpBroswer(QWidget* parent = nullptr);
    // Clears the program-wide reference when it points here.
    ~TFHelpBroswer() override;

    // Shows the local file `path` (a file-system path); a second call with
    // the page already shown loads it again.
    void Navigate(const std::string& path);

    // "Précédent": back one page, or the message "Il n'y a pas d'élément
    // précèdent" when there is no earlier page.
    void ButtonForwardClick();

    QFrame* Panel1 = nullptr;
    QPushButton* ButtonForward = nullptr;
    QLabel* Label1 = nullptr;
    THelpView* WebBrowser1 = nullptr;
};

// The help window while it exists, else nullptr.
TFHelpBroswer* FHelpBroswer();

// Shows the help file `name` in the help window, creating the window when
// there is none, and brings it to the front. `name` is looked for beside the
// program first (AppFilePath), then taken as it is; a page that does not
// exist shows the viewer's not-found text. A brindor::Exception while
// navigating is shown in a message box and frees the window, so the next
// call starts afresh.
void ShowHelpFile(const std::string& name);

} // namespace brindor
