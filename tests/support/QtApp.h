#pragma once
// The QApplication of a GUI test binary, created on first use. GUI tests run
// headless (QT_QPA_PLATFORM=offscreen, set by CTest and here by default).

#include <QApplication>

#include <cstdlib>

namespace brindor::test {

inline QApplication& QtApp()
{
    static int argc = 1;
    static char name[] = "brindor-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        return new QApplication(argc, argv);
    }();
    return *app;
}

} // namespace brindor::test
