/*
 * Implements a single help window that shows local HTML pages in a text viewer. ShowHelpFile
 * creates the window on first use and stores it in a file-local pointer. Navigate then turns the
 * path into an absolute file URL and hands it to the THelpView. The viewer shows its not-found
 * page for any missing local page and adds printing to its context menu. The window is deleted
 * when the application is about to quit or when navigation throws, and its destructor clears the
 * shared pointer so the next call builds a new one.
 */
#include "help/TFHelpBroswer.h"

#include "base/Dialogs.h"
#include "base/Exceptions.h"
#include "base/Helpers.h"
#include "base/Platform.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>

#include <memory>

namespace brindor {

namespace {

// The one help window: nullptr until ShowHelpFile first creates it, and nullptr again after its
// destructor runs.
TFHelpBroswer* g_helpBrowser = nullptr;

QString PathOf(const std::string& path)
{
    // Converts from the file system's local 8-bit encoding, so non-ASCII path names reach Qt
    // intact.
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace

// ---------------------------------------------------------------------------
// THelpView

THelpView::THelpView(QWidget* parent) : QTextBrowser(parent)
{
    setOpenLinks(true);
    setOpenExternalLinks(true);
}

QVariant THelpView::loadResource(int type, const QUrl& name)
{
    // Only page loads are replaced; a missing image or style sheet falls through to the base
    // class.
    const bool isPage = type == QTextDocument::HtmlResource || type == QTextDocument::MarkdownResource ||
                        type == QTextDocument::UnknownResource;
    if (isPage && name.isLocalFile() && !QFileInfo(name.toLocalFile()).isFile())
        return NotFoundPage(name.toLocalFile());
    return QTextBrowser::loadResource(type, name);
}

QString THelpView::NotFoundPage(const QString& path)
{
    // The path is HTML-escaped before it is inserted, so a name containing < or & cannot break the
    // markup.
    return QStringLiteral("<html><head><title>Page introuvable</title></head><body>"
                          "<h2>Page introuvable</h2>"
                          "<p>Le fichier <b>%1</b> n\u2019existe pas ou ne peut pas \u00EAtre lu.</p>"
                          "<p>L\u2019aide du programme (Brindor.html) est install\u00E9e avec lui, dans "
                          "/usr/share/brindor/ (ou \u00E0 c\u00F4t\u00E9 du programme).</p></body></html>")
        .arg(path.toHtmlEscaped());
}

QMenu* THelpView::CreateContextMenu(const QPoint& pos)
{
    QMenu* menu = createStandardContextMenu(pos);
    menu->addSeparator();
    QAction* print = menu->addAction(QStringLiteral("Imprimer"));
    print->setObjectName(QStringLiteral("Imprimer"));
    connect(print, &QAction::triggered, this, &THelpView::Print);
    return menu;
}

void THelpView::Print()
{
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, this);
    dialog.setWindowTitle(QStringLiteral("Imprimer"));
    // Accepted means the user confirmed a printer; the whole document is printed, not just the
    // visible part.
    if (dialog.exec() == QDialog::Accepted)
        document()->print(&printer);
}

void THelpView::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu is owned here and deleted when exec returns, after the chosen action has run.
    const std::unique_ptr<QMenu> menu(CreateContextMenu(event->pos()));
    menu->exec(event->globalPos());
}

// ---------------------------------------------------------------------------
// TFHelpBroswer

TFHelpBroswer::TFHelpBroswer(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Aide VelmoraCSv2"));
    // Sized before the centring below, since the centring uses rect().
    resize(749, 538);
    // A side window: closing the main window ends the program even while
    // the help is open.
    setAttribute(Qt::WA_QuitOnClose, false);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(27);

    ButtonForward = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), QStringLiteral("Précédent"), Panel1);
    ButtonForward->setObjectName(QStringLiteral("ButtonForward"));
    ButtonForward->setFixedSize(97, 27);
    connect(ButtonForward, &QPushButton::clicked, this, &TFHelpBroswer::ButtonForwardClick);

    Label1 = new QLabel(QStringLiteral("Imprimer : Clique droit + Imprimer"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));

    auto* panelLayout = new QHBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 6, 0);
    panelLayout->addWidget(ButtonForward);
    panelLayout->addStretch();
    panelLayout->addWidget(Label1);

    WebBrowser1 = new THelpView(this);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(Panel1);
    layout->addWidget(WebBrowser1);

    // With no primary screen, the window keeps the position the system gives it.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TFHelpBroswer::~TFHelpBroswer()
{
    if (g_helpBrowser == this)
        g_helpBrowser = nullptr;
}

void TFHelpBroswer::Navigate(const std::string& path)
{
    const QString file = PathOf(path);
    // An empty path would become an empty URL, so the not-found page with an empty name is shown
    // instead.
    if (file.isEmpty()) {
        WebBrowser1->setHtml(THelpView::NotFoundPage(file));
        return;
    }
    // An absolute URL lets the comparison with source() match a page already shown; that page is
    // then reloaded from disk rather than set again.
    const QUrl url = QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
    if (WebBrowser1->source() == url)
        WebBrowser1->reload();
    else
        WebBrowser1->setSource(url);
}

void TFHelpBroswer::ButtonForwardClick()
{
    // The box belongs to this window: it comes up over it and leaves the
    // main window where it is.
    const DialogOwnerScope owner(reinterpret_cast<std::uintptr_t>(static_cast<QWidget*>(this)));
    if (WebBrowser1->isBackwardAvailable())
        WebBrowser1->backward();
    else
        Dialogs().ShowMessage("Il n'y a pas d'\xE9l\xE9ment pr\xE9"
                              "c\xE8"
                              "dent");
}

TFHelpBroswer* FHelpBroswer()
{
    return g_helpBrowser;
}

void ShowHelpFile(const std::string& name)
{
    if (!g_helpBrowser) {
        g_helpBrowser = new TFHelpBroswer();
        // The window has no parent widget; it lives until the event loop
        // ends, as if the application owned it.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, g_helpBrowser, [] { delete g_helpBrowser; });
    }
    try {
        // With the full path the main window passes, AppFilePath names a
        // file that cannot exist and the name itself is used.
        const std::string beside = AppFilePath(name);
        g_helpBrowser->Navigate(platform::FileExists(beside) ? beside : name);
        g_helpBrowser->show();
        g_helpBrowser->raise();
        g_helpBrowser->activateWindow();
    } catch (const Exception& e) {
        Dialogs().ShowMessage(e.Message());
        // The destructor resets g_helpBrowser, so the next call creates a fresh window.
        delete g_helpBrowser;
    }
}

} // namespace brindor
