#include "app/StyleSheetSkin.h"

#include "base/Platform.h"
#include "base/gui/QtText.h"

#include <QStringDecoder>
#include <QStyle>
#include <QWidget>

namespace brindor {

WindowHandle HandleOf(QWidget* widget)
{
    return static_cast<WindowHandle>(reinterpret_cast<std::uintptr_t>(widget));
}

QWidget* WidgetOf(WindowHandle handle)
{
    return reinterpret_cast<QWidget*>(static_cast<std::uintptr_t>(handle));
}

namespace {

// Qt reports a style sheet it cannot parse only as a warning when the sheet
// is first used; the warning is caught here on a widget that is never shown.
bool g_parseFailed = false;
QtMessageHandler g_previousHandler = nullptr;

void CatchParseFailure(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("Could not parse")) && message.contains(QLatin1String("stylesheet"))) {
        g_parseFailed = true;
        return;
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

bool QtParses(const QString& sheet)
{
    g_parseFailed = false;
    g_previousHandler = qInstallMessageHandler(CatchParseFailure);
    {
        QWidget probe;
        probe.setStyleSheet(sheet);
        probe.ensurePolished();
    }
    qInstallMessageHandler(g_previousHandler);
    g_previousHandler = nullptr;
    return !g_parseFailed;
}

// Text a style sheet may hold: no control characters but blanks and breaks,
// and at least one rule or declaration.
bool LooksLikeAStyleSheet(const QString& sheet)
{
    for (const QChar c : sheet)
        if (c.unicode() < 0x20 && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r') &&
            c != QLatin1Char('\f'))
            return false;
    return sheet.contains(QLatin1Char('{')) || sheet.contains(QLatin1Char(':'));
}

} // namespace

SkinResult StyleSheetSkin::LoadSkinFile(const std::string& path)
{
    std::string bytes;
    if (platform::ReadRegularFile(path, bytes) != 0)
        return SkinResult::FileUnreadable;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString sheet = QString(utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())))).trimmed();
    if (utf8.hasError())
        return SkinResult::NotASkin;
    if (sheet.isEmpty())
        return SkinResult::EmptySkin;
    if (!LooksLikeAStyleSheet(sheet) || !QtParses(sheet))
        return SkinResult::NotASkin;
    m_styleSheet = sheet;
    return SkinResult::Ok;
}

SkinResult StyleSheetSkin::ApplySkin(WindowHandle window, const std::string& formName)
{
    if (m_styleSheet.isEmpty())
        return SkinResult::Ok;
    QWidget* widget = WidgetOf(window);
    if (!widget)
        return SkinResult::NoWindow;
    // The property first: selectors on it are matched when the sheet is set.
    widget->setProperty("skinForm", ToQt(formName));
    widget->setStyleSheet(m_styleSheet);
    return SkinResult::Ok;
}

SkinResult StyleSheetSkin::ApplySkinToControl(WindowHandle control)
{
    if (m_styleSheet.isEmpty())
        return SkinResult::Ok;
    QWidget* widget = WidgetOf(control);
    if (!widget)
        return SkinResult::NoWindow;
    widget->setProperty("skinControl", true);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
    return SkinResult::Ok;
}

} // namespace brindor
