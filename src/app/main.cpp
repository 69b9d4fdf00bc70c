// Program entry: French standard dialogs, the application title, the main
// window and the event loop.

#include "app/QtDialogs.h"
#include "app/QuitOnSignal.h"
#include "app/TMainForm.h"
#include "base/Dialogs.h"
#include "base/gui/QtText.h"
#include "log/gui/LogWindow.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>

#include <memory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("brindor"));
    // Lets the desktop match the window to its entry (and icon) under Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral("fr.brindor.Brindor"));

    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::French), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    brindor::InstallLogWindowFactory();
    std::unique_ptr<brindor::TMainForm> form;
    try {
        form = std::make_unique<brindor::TMainForm>();
    } catch (const std::exception& e) {
        // The window cannot be created (say the serial port list cannot be
        // read): say why and stop.
        QMessageBox::critical(nullptr, brindor::ApplicationTitle(), brindor::ToQt(brindor::ErrorBoxText(e.what())));
        return 1;
    }
    // A signal stops a running readout as the "Annuler" button does, then
    // closes the window, which ends the program.
    brindor::QuitEventLoopOnTerminationSignals([window = form.get()] { window->RequestClose(); });
    form->show();
    const int result = QApplication::exec();
    form.reset(); // saves the settings and the debug log's last block
    return result;
}
