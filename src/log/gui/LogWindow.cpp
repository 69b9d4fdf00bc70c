#include "log/gui/LogWindow.h"

#include "base/Helpers.h"
#include "base/gui/QtText.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

namespace brindor {

LogWindow::LogWindow(TLogger& logger)
    : QWidget(nullptr, Qt::Window), m_logger(&logger), m_text(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("ViewerForm"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_QuitOnClose, false); // the program ends with its main window
    setWindowTitle(QStringLiteral("Log ") + QFileInfo(ToQt(ProgramFilePath())).completeBaseName());
    // 10 pixels from the top left corner of the desktop's free area, title
    // bar included: move() places the frame, setGeometry() the inside, which
    // would push the title bar off the screen (or under a panel).
    QPoint corner(10, 10);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        corner += screen->availableGeometry().topLeft();
    resize(400, 500);
    move(corner);
    m_text->setObjectName(QStringLiteral("ViewerMemo"));
    m_text->setReadOnly(true);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);
}

LogWindow::~LogWindow()
{
    // Destroyed by the logger (its owner) or after a close; either way the
    // logger must not keep a pointer to it.
    if (m_logger && m_logger->ViewerForm == this) {
        m_logger->ViewerForm = nullptr;
        m_logger->ViewerMemo = nullptr;
        m_logger->MirrorMemo = nullptr;
    }
}

void LogWindow::ShowAndRaise()
{
    show();
    raise();
    activateWindow();
}

void LogWindow::closeEvent(QCloseEvent* event)
{
    TLogger* logger = m_logger;
    m_logger = nullptr;
    if (logger)
        logger->ViewerClosed();
    event->accept();
}

void LogWindow::AddLine(const std::string& line)
{
    m_text->appendPlainText(ToQt(line));
}

void LogWindow::SetLines(const std::vector<std::string>& lines)
{
    QStringList text;
    text.reserve(static_cast<qsizetype>(lines.size()));
    for (const auto& line : lines)
        text.append(ToQt(line));
    m_text->setPlainText(text.join(QLatin1Char('\n')));
}

void LogWindow::Clear()
{
    m_text->clear();
}

void InstallLogWindowFactory()
{
    SetLogViewerFactory([](TLogger& logger) -> ILogViewer* { return new LogWindow(logger); });
}

} // namespace brindor
