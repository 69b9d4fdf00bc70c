#pragma once
// The help button: a 27 x 27 frame holding one "?" button that opens the
// help browser on the page named by fileName.

#include <QFrame>

#include <string>

class QPushButton;

namespace brindor {

class TFrameHelp : public QFrame {
    Q_OBJECT
public:
    explicit TFrameHelp(QWidget* parent = nullptr);

    // The help page to show: a file-system path (the main window gives
    // AppFilePath("Brindor.html")); empty by default.
    const std::string& fileName() const { return m_fileName; }
    void setFileName(const std::string& fileName) { m_fileName = fileName; }

    // Shows fileName with ShowHelpFile; does nothing while it is empty.
    void ButtonHelpClick();

    QPushButton* ButtonHelp = nullptr;

private:
    std::string m_fileName;
};

} // namespace brindor
