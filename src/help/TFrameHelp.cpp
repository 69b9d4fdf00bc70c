#include "help/TFrameHelp.h"

#include "base/Dialogs.h"
#include "base/Exceptions.h"
#include "help/TFHelpBroswer.h"

#include <QPushButton>

namespace brindor {

TFrameHelp::TFrameHelp(QWidget* parent) : QFrame(parent)
{
    setFixedSize(27, 27);
    ButtonHelp = new QPushButton(QStringLiteral("?"), this);
    ButtonHelp->setObjectName(QStringLiteral("ButtonHelp"));
    ButtonHelp->setGeometry(0, 0, 27, 27);
    ButtonHelp->setToolTip(QStringLiteral("Aide"));
    // An exception must not cross Qt's event loop: one that escapes the
    // click goes to the error box, as any other handler's would.
    connect(ButtonHelp, &QPushButton::clicked, this, [this] {
        try {
            ButtonHelpClick();
        } catch (const Exception& e) {
            Dialogs().ShowError(ErrorBoxText(e.Message()));
        }
    });
}

void TFrameHelp::ButtonHelpClick()
{
    if (!m_fileName.empty())
        ShowHelpFile(m_fileName);
}

} // namespace brindor
