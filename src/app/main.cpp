// Program entry: French standard dialogs, the application title, the main
// window and the event loop.

#include "app/TMainForm.h"
#include "log/LogWindow.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("brindor"));

    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::French), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtTranslator);

    brindor::InstallLogWindowFactory();
    int result = 0;
    {
        brindor::TMainForm form;
        form.show();
        result = QApplication::exec();
    }
    return result;
}
