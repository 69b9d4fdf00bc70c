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

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// --help and --version answer on the terminal without opening the window
// (nor needing a display).
bool AnsweredOnTheTerminal(int argc, char* argv[], int& code)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("brindor %s\n", BRINDOR_VERSION);
            code = 0;
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage : brindor [--help] [--version]\n\n"
                        "Brindor, l'outil de maintenance des lecteurs de secours XK40 : la fen\u00EAtre qui r\u00E8gle "
                        "l'heure\ndu lecteur, montre, exporte et vide les passages m\u00E9moris\u00E9s, et l'archive "
                        "des lectures (Ctrl+H).\n\nLa m\u00EAme chose depuis un terminal : brindor-cli --help. "
                        "Le manuel : man brindor.\n");
            code = 0;
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char* argv[])
{
    if (int code = 0; AnsweredOnTheTerminal(argc, argv, code))
        return code;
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
