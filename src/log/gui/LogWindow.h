#pragma once
// The live log window: "Log " + program name, 400 x 500 at (10, 10), one
// read-only text area filling it. Created by TLogger::ShowLog through the
// factory that InstallLogWindowFactory sets up; closing it releases it.

#include "log/Logger.h"

#include <QWidget>

class QPlainTextEdit;

namespace brindor {

class LogWindow final : public QWidget, public ILogViewer, private ILogMirror {
    Q_OBJECT
public:
    explicit LogWindow(TLogger& logger);
    ~LogWindow() override;

    ILogMirror& Memo() override { return *this; }
    void ShowAndRaise() override;
    QPlainTextEdit* TextArea() const { return m_text; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void AddLine(const std::string& line) override;
    void SetLines(const std::vector<std::string>& lines) override;
    void Clear() override;

    TLogger* m_logger;
    QPlainTextEdit* m_text;
};

// Makes TLogger::ShowLog open LogWindow.
void InstallLogWindowFactory();

} // namespace brindor
