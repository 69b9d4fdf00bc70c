#pragma once
// The skin as a Qt style sheet: the skin file holds style-sheet text (UTF-8)
// that restyles the window it is applied to, its children included.

#include "app/Skin.h"

#include <QString>

class QWidget;

namespace brindor {

// Widget pointers to and from the skin's opaque handles.
WindowHandle HandleOf(QWidget* widget);
QWidget* WidgetOf(WindowHandle handle);

class StyleSheetSkin final : public ISkin {
public:
    // A file that cannot be read is FileUnreadable (a named pipe or a device
    // is never waited on); one holding only blanks is EmptySkin. A file that
    // is not a style sheet is NotASkin: not UTF-8 text, control characters
    // (a binary skin of another program), no rule or declaration at all, or
    // text that Qt's style-sheet parser rejects. Broken rules inside a sheet
    // that parses are ignored when applied, as Qt does.
    SkinResult LoadSkinFile(const std::string& path) override;

    // Sets the sheet on the window and the property "skinForm" to `formName`,
    // so a skin file can keep rules for one window with [skinForm="..."].
    SkinResult ApplySkin(WindowHandle window, const std::string& formName) override;

    // Re-polishes the control with the property "skinControl" set to true,
    // so rules written for [skinControl="true"] reach it.
    SkinResult ApplySkinToControl(WindowHandle control) override;

    const QString& StyleSheet() const { return m_styleSheet; }

private:
    QString m_styleSheet;
};

} // namespace brindor
