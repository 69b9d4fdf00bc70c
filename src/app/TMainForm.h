#pragma once
// The program's one window: a fixed 404 x 362 dialog whose notebook holds the
// pages "Memo" (transfer results), "Main" (the operator's commands) and
// "Params" (serial settings, site codes, options). Every handler runs through
// RunHandler, so an error ends the handler at the failing step and is shown
// in the error box while the window stays usable.
//
// While a reader operation runs the window repaints and shows the readout's
// progress in a status line under the notebook; the operator's input is
// dropped, except the "Annuler" button of page "Memo" (shown only during a
// readout) and Escape, which stop the readout. A close request does the same
// and closes the window once the operation has ended.

#include "app/Skin.h"
#include "crypto/CipherManager.h"
#include "crypto/SiteCodes.h"
#include "link/ComPort.h"
#include "link/ReaderSession.h"
#include "link/gui/ComComboBox.h"
#include "link/gui/ComLed.h"
#include "operations/MainView.h"
#include "operations/ReaderOperations.h"
#include "service/ReaderService.h"

#include <QElapsedTimer>
#include <QWidget>

class QThread;

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QFrame;
class QLabel;
class QMenu;
class QAction;
class QPlainTextEdit;
class QPushButton;
class QShortcut;
class QStackedWidget;

namespace brindor {

class TLogger;
class TListingArchive;
class TArchiveWindow;
class QtDialogs;
class TFrameHelp;
struct Settings;

class TMainForm : public QWidget, public IMainView {
    Q_OBJECT
public:
    enum Page { PageMemo = kPageMemo, PageMain = kPageMain, PageParams = kPageParams };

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
    // The memo's context-menu item "Réexporter une lecture précédente…": the
    // archived listings in a list; the one picked is exported again.
    void ReexportListing1Click();
    // The memo's context-menu item "Archive des lectures…" and Ctrl+H: the
    // archive window, made on first use, read again and brought up.
    void ArchiveWindow1Click();

    // Runs `handler`; an exception that escapes it is shown in the error box.
    void RunHandler(const std::function<void()>& handler);

    // The program is asked to end (a termination signal): stops a running
    // readout, dismisses the boxes of the operation and closes the window.
    void RequestClose();

    int CurrentPage() const;

    // What the reader operations see of the window.
    void ShowPage(int page) override;
    void MemoClear() override;
    void MemoAdd(const std::string& line) override;
    // The memo's lines as the operations gave them (Windows-1252).
    std::vector<std::string> MemoLines() const;
    void MemoDeleteLast() override;
    bool RawCopyChecked() const override;
    bool ProxBadgesChecked() const override;
    bool CricBadges() const override { return m_cricBadges; }
    // At most one turn of the event loop every kKeepAlivePeriodMs: the
    // lines added since the last turn are shown (as many as kMemoBudgetMs
    // allows), then pending events except user input are processed.
    void KeepAlive() override;
    bool CancelRequested() override { return m_cancelRequested; }
    void ShowProgress(const ReadoutProgress& progress) override;

    // Asks the running readout to stop, as "Annuler" does.
    void RequestCancel() { m_cancelRequested = true; }

    void SetCricBadges(bool on) { m_cricBadges = on; }
    // The sites memo's lines, as Windows-1252 texts.
    std::vector<std::string> MemoSitesLines() const;

    // The reader service: the port, the session, the cipher, the archive
    // and the operations, configured from the settings. The window only asks
    // it and shows what it returns.
    TReaderService Service;
    // Components without a window, as the service holds them.
    TComPort& comsec;
    TReaderSession& Session;
    THashManager& HashManager;
    TCipherManager& CipherManager;
    TSkin Skin1;
    TReaderOperations& Operations;

    // Up to two characters of reader version, read at each identification.
    const std::string& ReaderVersion() const { return Session.ReaderVersion; }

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
    TComComboBox* ComComboBox4 = nullptr;
    TComComboBox* ComComboBox1 = nullptr;
    TComComboBox* ComComboBox3 = nullptr;
    TComComboBox* ComComboBox2 = nullptr;
    TComComboBox* ComComboBox5 = nullptr;
    QPlainTextEdit* MemoSites = nullptr;
    QCheckBox* CheckBoxBadgeProx = nullptr;
    QCheckBox* logcb = nullptr;
    TComLed* ComLed1 = nullptr;
    QLabel* NoPortLabel = nullptr; // shown when no serial device is present
    QPushButton* Button8 = nullptr;
    TFrameHelp* FrameHelp1 = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* VoirdebugLog1 = nullptr;
    // Added to Memo1's own context menu, after its editing items.
    QAction* ReexportListing1 = nullptr;
    QAction* ArchiveWindow1 = nullptr;
    QShortcut* ArchiveShortcut = nullptr; // Ctrl+H
    // The archive window once opened (a window of its own, child of this one).
    TArchiveWindow* ArchiveWindow() const { return m_archiveWindow; }

    // The archive of every listing read (ArchivePath()).
    TListingArchive& Archive() { return *Service.Archive(); }

    // Not in the window's original layout: shown only while an operation
    // runs, where they cover no other control.
    QPushButton* ButtonAnnuler = nullptr; // page "Memo", right of "OK"
    QLabel* LabelProgress = nullptr;      // status line under the notebook

protected:
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The program ends with this window, whatever side windows (help, debug
    // log) are still open.
    void closeEvent(QCloseEvent* event) override;
    // During an operation: drops the operator's input to this window except
    // the cancel button and Escape.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildControls();
    QPushButton* AddButton(QWidget* page, const char* name, const QString& caption, int x, int y, int w, int h);
    QLabel* AddLabel(QWidget* page, const char* name, const QString& caption, int x, int y);
    TComComboBox* AddComboBox(QWidget* page, const char* name, TComProperty property, int x, int y);
    void ConfigureComponents();
    // Runs a reader operation with a busy cursor; user input waits meanwhile.
    void RunOperation(const std::function<void()>& operation);
    Settings CurrentSettings() const;
    void ApplySettings(const Settings& settings);
    // Tells on page "Params" whether the site-code file can be read.
    void ShowSiteCodeFileState(SiteCodeFileState state);
    void EndOperationDisplay();

    void ShowMemoMenu(const QPoint& position);

    std::unique_ptr<QtDialogs> m_dialogs;
    bool m_cricBadges = false;
    // Shows the lines not yet in Memo1, in slices of kMemoSliceLines, until
    // they are all shown or kMemoBudgetMs have passed.
    void FlushMemo();
    // Shows every line not yet in Memo1, turning the event loop (user input
    // excepted) between budgets.
    void CatchUpMemo();
    void AppendToMemo(std::size_t first, std::size_t end);
    // A turn every 8 ms with at most 4 ms of memo lines keeps the event loop
    // from waiting more than one frame (16 ms at 60 Hz) during a readout
    // (the port's waits call in every 4 ms), and leaves the reading half of
    // the time.
    static constexpr int kKeepAlivePeriodMs = 8;
    static constexpr int kMemoBudgetMs = 4;
    static constexpr std::size_t kMemoSliceLines = 128;

    std::vector<std::string> m_memoLines;
    std::size_t m_memoShown = 0; // lines of m_memoLines already in Memo1
    // The lines MemoClear took off, let go of by the next FlushMemo: freeing
    // a long readout's lines with the memo's own emptying would hold the
    // window too long at once.
    std::vector<std::string> m_memoLinesGone;
    // Where an emptied memo's text is let go of: the text of a long listing
    // takes longer than a frame to free.
    std::unique_ptr<QThread> m_memoDisposal;
    QElapsedTimer m_sinceKeepAlive;
    QElapsedTimer m_sinceProgress;
    std::unique_ptr<TLogger> m_logger;
    TArchiveWindow* m_archiveWindow = nullptr;
    bool m_shown = false;
    bool m_keepSettingsFileAtClose = false; // the settings file could not be read
    bool m_busy = false;
    bool m_closeRequested = false; // a close asked for during an exchange
    bool m_cancelRequested = false;
};

} // namespace brindor
