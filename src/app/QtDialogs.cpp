#include "app/QtDialogs.h"

#include "base/gui/QtText.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace brindor {

QString ApplicationTitle()
{
    return QStringLiteral("Lecteurs de secours XK40");
}

QWidget* QtDialogs::Parent() const
{
    if (const std::uintptr_t owner = DialogOwnerScope::Current())
        return reinterpret_cast<QWidget*>(owner);
    return m_parent;
}

namespace {

// The arrow for the time a box is shown, over the busy cursor of an exchange.
class NormalCursor {
public:
    NormalCursor() : m_set(QApplication::overrideCursor() != nullptr)
    {
        if (m_set)
            QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    ~NormalCursor()
    {
        if (m_set)
            QApplication::restoreOverrideCursor();
    }
    NormalCursor(const NormalCursor&) = delete;
    NormalCursor& operator=(const NormalCursor&) = delete;

private:
    bool m_set;
};

} // namespace

void QtDialogs::ShowMessage(const std::string& text)
{
    if (m_dismissAll)
        return;
    NormalCursor arrow;
    QMessageBox box(QMessageBox::NoIcon, ApplicationTitle(), ToQt(text), QMessageBox::Ok, Parent());
    box.exec();
}

bool QtDialogs::Confirm(const std::string& text)
{
    if (m_dismissAll)
        return false;
    NormalCursor arrow;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirmation"), ToQt(text), QMessageBox::NoButton, Parent());
    QPushButton* yes = box.addButton(QStringLiteral("Oui"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Non"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    box.exec();
    // Only an explicit Oui counts; closing the box any other way is Non.
    return box.clickedButton() == yes;
}

void QtDialogs::ShowError(const std::string& text)
{
    if (m_dismissAll)
        return;
    NormalCursor arrow;
    QMessageBox box(QMessageBox::Critical, ApplicationTitle(), ToQt(text), QMessageBox::Ok, Parent());
    box.exec();
}

std::optional<std::string> QtDialogs::AskSaveFile(const SaveFileRequest& request)
{
    if (m_dismissAll)
        return std::nullopt;
    NormalCursor arrow;
    QFileDialog dialog(Parent(), ToQt(request.title));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The filter's caption already shows its pattern ("Fichiers secours (styl*.dat)").
    QString filter = ToQt(request.filterName);
    if (!filter.endsWith(QLatin1Char(')')))
        filter += QStringLiteral(" (") + ToQt(request.filterPattern) + QStringLiteral(")");
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(ToQt(request.defaultSuffix));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setSizeGripEnabled(true);
    dialog.selectFile(ToQt(request.proposedName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // A path goes to the file system as it is named there (UTF-8 on Linux),
    // not in the texts' code page, or a folder such as "Téléchargements"
    // would not be found.
    return QFile::encodeName(dialog.selectedFiles().constFirst()).toStdString();
}

} // namespace brindor
