#include "app/StyleSheetSkin.h"

#include "base/gui/QtText.h"

#include <QFile>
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

SkinResult StyleSheetSkin::LoadSkinFile(const std::string& path)
{
    QFile file(QFile::decodeName(QByteArray::fromStdString(path)));
    if (!file.open(QIODevice::ReadOnly))
        return SkinResult::FileUnreadable;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return SkinResult::FileUnreadable;
    const QString sheet = QString::fromUtf8(bytes).trimmed();
    if (sheet.isEmpty())
        return SkinResult::EmptySkin;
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
