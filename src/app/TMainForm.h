#pragma once
// The program's one window: a fixed 404 x 362 dialog whose notebook holds the
// pages "Memo" (transfer results), "Main" (the operator's commands) and
// "Params" (serial settings, site codes, options). Every handler runs through
// RunHandler, so an error ends the handler at the failing step and is shown
// in the error box while the window stays usable.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QMenu;
class QAction;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace brindor {

class TLogger;
class QtDialogs;

class TMainForm : public QWidget {
    Q_OBJECT
public:
    enum Page { PageMemo = 0, PageMain = 1, PageParams = 2 };

    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    // Start-up and close-down steps.
    void FormCreate();
    void FormShow();
    void FormDestroy();

    // Event handlers bound to the controls.
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button5Click();
    void Button7Click();
    void VoirdebugLog1Click();

    // Runs `handler`; an exception that escapes it is shown in the error box.
    void RunHandler(const std::function<void()>& handler);

    int CurrentPage() const;
    void ShowPage(int page);

    std::string ReaderVersion;
    bool CricBadges = false;

    // Controls, named as in the window's layout.
    QFrame* Panel1 = nullptr;
    QStackedWidget* Notebook1 = nullptr;
    QLabel* Label1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button4 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* Button7 = nullptr;
    QLabel* Label7 = nullptr;
    QComboBox* ComComboBox4 = nullptr;
    QComboBox* ComComboBox1 = nullptr;
    QComboBox* ComComboBox3 = nullptr;
    QComboBox* ComComboBox2 = nullptr;
    QComboBox* ComComboBox5 = nullptr;
    QPlainTextEdit* MemoSites = nullptr;
    QCheckBox* CheckBoxBadgeProx = nullptr;
    QCheckBox* logcb = nullptr;
    QWidget* ComLed1 = nullptr;
    QPushButton* Button8 = nullptr;
    QWidget* FrameHelp1 = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* VoirdebugLog1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void BuildControls();
    QPushButton* AddButton(QWidget* page, const char* name, const QString& caption, int x, int y, int w, int h);
    QLabel* AddLabel(QWidget* page, const char* name, const QString& caption, int x, int y);
    QComboBox* AddComboBox(QWidget* page, const char* name, int x, int y);

    std::unique_ptr<QtDialogs> m_dialogs;
    std::unique_ptr<TLogger> m_logger;
    bool m_shown = false;
    bool m_busy = false;
};

} // namespace brindor
