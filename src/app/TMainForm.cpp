#include "app/TMainForm.h"

#include "app/QtDialogs.h"
#include "app/StyleSheetSkin.h"
#include "archive/ListingArchive.h"
#include "archive/gui/TArchiveWindow.h"
#include "archive/gui/TReexportDialog.h"
#include "base/Dialogs.h"
#include "base/Exceptions.h"
#include "base/FileErrors.h"
#include "base/Helpers.h"
#include "base/Locations.h"
#include "base/ProfileFile.h"
#include "base/gui/QtText.h"
#include "crypto/SiteCodes.h"
#include "help/TFrameHelp.h"
#include "link/PortErrors.h"
#include "log/Logger.h"
#include "service/Failures.h"
#include "service/SettingsFile.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <QThread>
#include <algorithm>
#include <utility>

namespace brindor {

namespace {

QFont WindowFont()
{
    // The design font where the system has it, else a sans serif of the same
    // width (Arial metrics), so the captions fit the controls as designed.
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

QFont BoldFont(int pixelSize)
{
    QFont font = WindowFont();
    font.setBold(true);
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

TMainForm::TMainForm(QWidget* parent)
    : QWidget(parent), Service(*this, ArchivePath()), comsec(Service.Port()), Session(Service.Session()),
      HashManager(Service.HashManager()), CipherManager(Service.Cipher()), Skin1(std::make_unique<StyleSheetSkin>()),
      Operations(Service.Operations()), m_dialogs(std::make_unique<QtDialogs>(this))
{
    setObjectName(QStringLiteral("MainForm"));
    // The window's boxes serve unless someone (a test) installed dialogs first.
    if (IDialogs* installed = SetDialogs(m_dialogs.get()))
        SetDialogs(installed);
    setWindowTitle(QStringLiteral("BrindorV2  XK40"));
    setFont(WindowFont());
    setFixedSize(404, 362);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    ConfigureComponents();
    BuildControls();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    RunHandler([this] { FormCreate(); });
}

TMainForm::~TMainForm()
{
    if (m_memoDisposal) {
        m_memoDisposal->setPriority(QThread::NormalPriority); // what is left goes now
        m_memoDisposal->quit();
        m_memoDisposal->wait();
    }
    RunHandler([this] { FormDestroy(); });
    m_logger.reset();
    if (&Dialogs() == m_dialogs.get())
        SetDialogs(nullptr);
}

QPushButton* TMainForm::AddButton(QWidget* page, const char* name, const QString& caption, int x, int y, int w, int h)
{
    auto* button = new QPushButton(caption, page);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(x, y, w, h);
    return button;
}

QLabel* TMainForm::AddLabel(QWidget* page, const char* name, const QString& caption, int x, int y)
{
    auto* label = new QLabel(caption, page);
    label->setObjectName(QString::fromLatin1(name));
    label->move(x, y);
    label->adjustSize();
    return label;
}

TComComboBox* TMainForm::AddComboBox(QWidget* page, const char* name, TComProperty property, int x, int y)
{
    auto* box = new TComComboBox(page);
    box->setObjectName(QString::fromLatin1(name));
    box->setGeometry(x, y, 89, 21);
    box->SetAutoApply(true);
    box->SetComPort(&comsec);
    box->SetComProperty(property); // the port list is read here, once
    return box;
}

void TMainForm::BuildControls()
{
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 404, 362);
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);

    Notebook1 = new QStackedWidget(Panel1);
    Notebook1->setObjectName(QStringLiteral("Notebook1"));
    Notebook1->setGeometry(41, 8, 330, 337);

    auto* memoPage = new QWidget;
    memoPage->setObjectName(QStringLiteral("Memo"));
    auto* mainPage = new QWidget;
    mainPage->setObjectName(QStringLiteral("Main"));
    auto* paramsPage = new QWidget;
    paramsPage->setObjectName(QStringLiteral("Params"));
    Notebook1->addWidget(memoPage);
    Notebook1->addWidget(mainPage);
    Notebook1->addWidget(paramsPage);

    // Page "Main".
    Label1 = AddLabel(mainPage, "Label1", QStringLiteral("Lecteurs de secours XK40"), 48, 16);
    Label1->setFont(BoldFont(16));
    Label1->adjustSize();
    Button1 = AddButton(mainPage, "Button1", QStringLiteral("Régler l'heure avant le service"), 58, 72, 209, 25);
    Button2 = AddButton(mainPage, "Button2", QStringLiteral("Voir les passages mémorisés"), 58, 112, 209, 25);
    Button3 = AddButton(mainPage, "Button3", QStringLiteral("Exporter les passages"), 58, 152, 209, 25);
    Button5 = AddButton(mainPage, "Button5", QStringLiteral("Vider la mémoire"), 58, 192, 209, 25);
    Button4 = AddButton(mainPage, "Button4", QStringLiteral("Configuration"), 58, 232, 209, 25);
    for (QPushButton* button : {Button1, Button2, Button3, Button5, Button4})
        button->setFont(BoldFont(11));

    // Page "Memo".
    Memo1 = new QPlainTextEdit(memoPage);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(8, 8, 313, 289);
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Read-only: nothing to undo, and a readout's lines would fill the undo
    // stack.
    Memo1->setUndoRedoEnabled(false);
    Button7 = AddButton(memoPage, "Button7", QStringLiteral("OK"), 120, 304, 89, 25);
    ReexportListing1 = new QAction(QStringLiteral("Réexporter une lecture précédente…"), Memo1);
    ReexportListing1->setObjectName(QStringLiteral("ReexportListing1"));
    ArchiveWindow1 = new QAction(QStringLiteral("Archive des lectures…"), Memo1);
    ArchiveWindow1->setObjectName(QStringLiteral("ArchiveWindow1"));
    ArchiveWindow1->setShortcut(QKeySequence(QStringLiteral("Ctrl+H")));
    ArchiveShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+H")), this);
    ArchiveShortcut->setObjectName(QStringLiteral("ArchiveShortcut"));
    Memo1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Memo1, &QWidget::customContextMenuRequested, this, &TMainForm::ShowMemoMenu);
    ButtonAnnuler = AddButton(memoPage, "ButtonAnnuler", QStringLiteral("Annuler"), 224, 304, 89, 25);
    ButtonAnnuler->setToolTip(QStringLiteral("Arrête la lecture (touche Échap) : les passages reçus sont gardés, "
                                             "la mémoire du lecteur n'est pas vidée"));
    ButtonAnnuler->hide();

    // Page "Params".
    Label7 = AddLabel(paramsPage, "Label7", QStringLiteral("Paramètres de liaison série"), 48, 8);
    Label7->setFont(BoldFont(13));
    Label7->adjustSize();
    AddLabel(paramsPage, "Label3", QStringLiteral("Port série"), 40, 46);
    ComComboBox4 = AddComboBox(paramsPage, "ComComboBox4", TComProperty::cpPort, 176, 40);
    // Said in words when no serial device is there, refreshed with the list.
    NoPortLabel = new QLabel(ToQt(kNoSerialPortText), paramsPage);
    NoPortLabel->setObjectName(QStringLiteral("NoPortLabel"));
    NoPortLabel->setGeometry(8, 24, 314, 15);
    NoPortLabel->setAlignment(Qt::AlignCenter);
    NoPortLabel->setStyleSheet(QStringLiteral("color: #a00000;"));
    const auto showPortsPresent = [this](bool anyPort) {
        NoPortLabel->setVisible(!anyPort);
        ComComboBox4->setPlaceholderText(anyPort ? QString() : QStringLiteral("Aucun port"));
    };
    connect(ComComboBox4, &TComComboBox::PortsListed, this, showPortsPresent);
    showPortsPresent(!ComComboBox4->Ports().empty());
    AddLabel(paramsPage, "Label2", QStringLiteral("Vitesse de transfert"), 40, 70);
    ComComboBox1 = AddComboBox(paramsPage, "ComComboBox1", TComProperty::cpBaudRate, 176, 64);
    AddLabel(paramsPage, "Label4", QStringLiteral("Parité"), 40, 94);
    ComComboBox3 = AddComboBox(paramsPage, "ComComboBox3", TComProperty::cpParity, 176, 88);
    AddLabel(paramsPage, "Label5", QStringLiteral("Longueur de mot"), 40, 118);
    ComComboBox2 = AddComboBox(paramsPage, "ComComboBox2", TComProperty::cpDataBits, 176, 112);
    AddLabel(paramsPage, "Label6", QStringLiteral("Bit(s) de stop"), 40, 142);
    ComComboBox5 = AddComboBox(paramsPage, "ComComboBox5", TComProperty::cpStopBits, 176, 136);
    AddLabel(paramsPage, "Label9", QStringLiteral("Codes sites"), 45, 172);
    MemoSites = new QPlainTextEdit(paramsPage);
    MemoSites->setObjectName(QStringLiteral("MemoSites"));
    MemoSites->setGeometry(176, 165, 89, 76);
    CheckBoxBadgeProx = new QCheckBox(QStringLiteral("Badge de proximité"), paramsPage);
    CheckBoxBadgeProx->setObjectName(QStringLiteral("CheckBoxBadgeProx"));
    CheckBoxBadgeProx->move(27, 249);
    CheckBoxBadgeProx->adjustSize();
    logcb = new QCheckBox(QStringLiteral("Exporter données brutes"), paramsPage);
    logcb->setObjectName(QStringLiteral("logcb"));
    logcb->move(178, 247);
    logcb->adjustSize();
    logcb->setChecked(true);
    ComLed1 = new TComLed(paramsPage);
    ComLed1->setObjectName(QStringLiteral("ComLed1"));
    ComLed1->setGeometry(152, 279, 25, 25);
    ComLed1->SetLedSignal(TComLedSignal::lsConn);
    ComLed1->SetKind(TLedKind::lkGreenLight);
    // Lit while the port is open, so an unplugged adapter (the port closes)
    // shows at a glance.
    ComLed1->SetComPort(&comsec);
    Button8 = AddButton(paramsPage, "Button8", QStringLiteral("OK"), 120, 304, 89, 25);
    FrameHelp1 = new TFrameHelp(paramsPage);
    FrameHelp1->setObjectName(QStringLiteral("FrameHelp1"));
    FrameHelp1->move(295, 300);

    // Status line in the strip under the notebook.
    LabelProgress = new QLabel(Panel1);
    LabelProgress->setObjectName(QStringLiteral("LabelProgress"));
    LabelProgress->setGeometry(41, 346, 330, 14);
    LabelProgress->hide();

    // Context menu.
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    VoirdebugLog1 = PopupMenu->addAction(QStringLiteral("Créer Voir debugLog"));
    VoirdebugLog1->setObjectName(QStringLiteral("VoirdebugLog1"));

    auto bind = [this](QPushButton* button, void (TMainForm::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
    };
    auto bindOperation = [this](QPushButton* button, void (TMainForm::*handler)()) {
        connect(button, &QPushButton::clicked, this,
                [this, handler] { RunOperation([this, handler] { (this->*handler)(); }); });
    };
    bindOperation(Button1, &TMainForm::Button1Click);
    bindOperation(Button2, &TMainForm::Button2Click);
    bindOperation(Button3, &TMainForm::Button3Click);
    bindOperation(Button5, &TMainForm::Button5Click);
    bind(Button4, &TMainForm::Button4Click);
    connect(ButtonAnnuler, &QPushButton::clicked, this, [this] { RequestCancel(); });
    bind(Button7, &TMainForm::Button7Click);
    bind(Button8, &TMainForm::Button7Click);
    connect(VoirdebugLog1, &QAction::triggered, this, [this] { RunHandler([this] { VoirdebugLog1Click(); }); });
    connect(ReexportListing1, &QAction::triggered, this, [this] { RunHandler([this] { ReexportListing1Click(); }); });
    connect(ArchiveWindow1, &QAction::triggered, this, [this] { RunHandler([this] { ArchiveWindow1Click(); }); });
    connect(ArchiveShortcut, &QShortcut::activated, this, [this] { RunHandler([this] { ArchiveWindow1Click(); }); });

    Notebook1->setCurrentIndex(PageMain);
}

void TMainForm::RunHandler(const std::function<void()>& handler)
{
    // The messages stay as the modules word them; what the operator is to
    // do comes below, naming the port or the file.
    try {
        handler();
    } catch (const std::exception& e) {
        Dialogs().ShowError(FailureBoxText(e, comsec.Port()));
    }
}

void TMainForm::ConfigureComponents()
{
    // The port's values as the window is designed; the settings file
    // replaces the line settings when the window is shown.
    Settings design = Settings::Design();
    design.port = "COM1";
    Service.ApplySettings(design, {});
    comsec.SetPort("COM1");
    // The window keeps painting while the port waits for the reader (the
    // readout ends with one such wait of 275 ms).
    comsec.SetWaitHandler([this] {
        if (m_busy)
            KeepAlive();
    });

    // The raw copy of readouts goes with the logs (base/Locations.h).
    Operations.SetRawCopyFile(RawCopyPath());
}

void TMainForm::RunOperation(const std::function<void()>& operation)
{
    if (m_busy)
        return; // an exchange is running; a nested command never starts
    m_busy = true;
    m_cancelRequested = false;
    LabelProgress->hide();
    LabelProgress->clear();
    // The busy arrow: the window still takes "Annuler" and Escape.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    qApp->installEventFilter(this);
    m_sinceKeepAlive.invalidate(); // the first keep-alive turns the event loop at once
    m_sinceProgress.invalidate();
    RunHandler([&] {
        struct Restore {
            TMainForm* form;
            ~Restore()
            {
                // Every line shows before the window is idle again or an
                // error box opens over it.
                form->CatchUpMemo();
                qApp->removeEventFilter(form);
                QApplication::restoreOverrideCursor();
                form->EndOperationDisplay();
                form->m_busy = false;
                // The listing just read shows in the archive window.
                if (form->m_archiveWindow && form->m_archiveWindow->isVisible())
                    form->m_archiveWindow->Reload();
                if (std::exchange(form->m_closeRequested, false))
                    QMetaObject::invokeMethod(form, &QWidget::close, Qt::QueuedConnection);
            }
        } restore{this};
        operation();
    });
}

void TMainForm::KeepAlive()
{
    // Paint, show progress and take the cancel button and Escape; the rest
    // of the operator's input to this window is dropped by eventFilter.
    // Throttled: a readout calls this for every chunk, and the port while it
    // waits for the reader. The period runs from the start of one turn to the
    // next, so the event loop never waits much longer than kKeepAlivePeriodMs
    // whatever a turn costs.
    if (m_sinceKeepAlive.isValid() && m_sinceKeepAlive.elapsed() < kKeepAlivePeriodMs)
        return;
    m_sinceKeepAlive.start();
    // The memo may lag behind a fast reader; it catches up within the reads
    // and the reader's final silence, and the turn stays short.
    FlushMemo();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TMainForm::ShowProgress(const ReadoutProgress& progress)
{
    // At most five times a second, and the last report whatever the time.
    if (!progress.finished && m_sinceProgress.isValid() && m_sinceProgress.elapsed() < 200)
        return;
    m_sinceProgress.start();
    const QString figures = QStringLiteral("%1 passage(s), %2 octets, %3 s")
                                .arg(progress.passages)
                                .arg(static_cast<qulonglong>(progress.bytes))
                                .arg(progress.elapsed.count() / 1000);
    // The reader identified for this readout, so a swapped cable shows.
    const QString reader = QStringLiteral("V%1 \u2013 ").arg(ToQt(progress.version));
    if (progress.finished) {
        // The rest of the operation (the export's file, its messages) has
        // nothing left to stop.
        const QString state = !progress.ranToEnd  ? QStringLiteral("Lecture interrompue : ")
                              : progress.complete ? QStringLiteral("Lecture termin\u00E9e : ")
                                                  : QStringLiteral("Liste incompl\u00E8te : ");
        LabelProgress->setText(reader + state + figures);
        ButtonAnnuler->hide();
    } else {
        LabelProgress->setText(reader + QStringLiteral("Lecture : ") + figures +
                               QStringLiteral(" (\u00C9chap : arr\u00EAter)"));
        ButtonAnnuler->show();
    }
    // The whole line on hovering, should a long one be cut at the window's edge.
    LabelProgress->setToolTip(QStringLiteral("Lecteur ") + LabelProgress->text());
    LabelProgress->show();
}

void TMainForm::EndOperationDisplay()
{
    // The readout's last report stays in view until the next operation: the
    // reader it read and whether the listing is whole or was interrupted.
    ButtonAnnuler->hide();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
        break;
    default:
        return false;
    }
    // Input reaches windows through their widgets; only this window's are
    // held back (a box or a dialog of the operation gets its own).
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr)
        return false;
    // The archive window waits for the operation too: it reads the archive
    // the operation writes.
    if (m_archiveWindow && widget->window() == m_archiveWindow)
        return true;
    if (widget->window() != this)
        return false;
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        RequestCancel();
        return true;
    }
    // Scrolling through the passages as they arrive starts nothing.
    if (event->type() == QEvent::Wheel && (widget == Memo1 || Memo1->isAncestorOf(widget)))
        return false;
    if (ButtonAnnuler->isVisible() && (widget == ButtonAnnuler || ButtonAnnuler->isAncestorOf(widget)) &&
        event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    return true;
}

void TMainForm::RequestClose()
{
    if (m_busy) {
        RequestCancel();
        m_dialogs->SetDismissAll(true);
        if (QWidget* box = QApplication::activeModalWidget(); box != nullptr && box != this)
            box->close();
    }
    close();
}

int TMainForm::CurrentPage() const
{
    return Notebook1->currentIndex();
}

void TMainForm::ShowPage(int page)
{
    Notebook1->setCurrentIndex(page);
}

void TMainForm::MemoClear()
{
    m_memoLinesGone = std::move(m_memoLines);
    m_memoLines.clear();
    m_memoShown = 0;
    QTextDocument* emptied = Memo1->document();
    if (emptied->isEmpty())
        return;
    // A fresh document takes the emptied one's place at once; the emptied
    // one is freed on a thread of its own (clearing a listing of 100,000
    // lines here would hold the window for more than a frame).
    auto* fresh = new QTextDocument(Memo1);
    fresh->setDocumentLayout(new QPlainTextDocumentLayout(fresh));
    fresh->setUndoRedoEnabled(false);
    fresh->setDefaultFont(emptied->defaultFont());
    fresh->setDefaultTextOption(emptied->defaultTextOption());
    fresh->setDocumentMargin(emptied->documentMargin());
    emptied->setParent(nullptr); // not deleted by the editor, not owned here any longer
    Memo1->setDocument(fresh);
    if (!m_memoDisposal) {
        m_memoDisposal = std::make_unique<QThread>();
        m_memoDisposal->setObjectName(QStringLiteral("memo disposal"));
        m_memoDisposal->start(QThread::IdlePriority); // only when a core is free
    }
    emptied->moveToThread(m_memoDisposal.get());
    // The emptied lines go with it: freeing 100,000 of them takes a few
    // milliseconds too.
    QMetaObject::invokeMethod(
        emptied, [gone = std::make_shared<std::vector<std::string>>(std::move(m_memoLinesGone))] {},
        Qt::QueuedConnection);
    emptied->deleteLater();
}

void TMainForm::MemoAdd(const std::string& line)
{
    // Shown by the next FlushMemo: a readout adds lines by the thousand
    // between two turns of the event loop.
    m_memoLines.push_back(line);
}

void TMainForm::FlushMemo()
{
    QElapsedTimer spent;
    spent.start();
    if (!m_memoLinesGone.empty()) {
        m_memoLinesGone.clear();
        m_memoLinesGone.shrink_to_fit();
    }
    if (m_memoShown >= m_memoLines.size())
        return;
    // Followed to its end, as appending does, unless the operator has
    // scrolled up to read: one scroll for all the lines of the turn.
    QScrollBar* bar = Memo1->verticalScrollBar();
    const bool atEnd = bar->value() >= bar->maximum();
    while (m_memoShown < m_memoLines.size()) {
        const std::size_t first = m_memoShown;
        const std::size_t end = std::min(first + kMemoSliceLines, m_memoLines.size());
        m_memoShown = end;
        AppendToMemo(first, end);
        if (spent.elapsed() >= kMemoBudgetMs)
            break;
    }
    if (atEnd)
        bar->setValue(bar->maximum());
}

void TMainForm::CatchUpMemo()
{
    // After a fast readout the memo may still be some way behind; the
    // window keeps turning while it catches up.
    for (;;) {
        FlushMemo();
        if (m_memoShown >= m_memoLines.size())
            return;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
}

void TMainForm::AppendToMemo(std::size_t first, std::size_t end)
{
    // The lines go in as one text, one paragraph each: one edit, one layout
    // and one scroll for them all. As when they are appended one by one, an
    // empty line added to an empty memo leaves it empty.
    if (Memo1->document()->isEmpty())
        while (first < end && m_memoLines[first].empty())
            ++first;
    if (first == end)
        return;
    QString text;
    for (std::size_t i = first; i < end; ++i) {
        if (i > first)
            text += QChar::ParagraphSeparator; // a line may hold CR or LF itself
        text += ToQt(m_memoLines[i]);
    }
    // Straight into the document, at its end: no scrolling per slice
    // (FlushMemo scrolls once).
    QTextCursor cursor(Memo1->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    if (!Memo1->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
}

std::vector<std::string> TMainForm::MemoLines() const
{
    return m_memoLines;
}

void TMainForm::MemoDeleteLast()
{
    if (m_memoLines.empty())
        return;
    // The memo is whole before the export's save dialog shows over it.
    CatchUpMemo();
    m_memoLines.pop_back();
    m_memoShown = m_memoLines.size();
    QTextCursor cursor(Memo1->document()->lastBlock());
    if (m_memoLines.empty()) {
        Memo1->clear();
        return;
    }
    // The last block with the line break before it.
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
    cursor.movePosition(QTextCursor::PreviousCharacter, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

bool TMainForm::RawCopyChecked() const
{
    return logcb->isChecked();
}

bool TMainForm::ProxBadgesChecked() const
{
    return CheckBoxBadgeProx->isChecked();
}

std::vector<std::string> TMainForm::MemoSitesLines() const
{
    std::vector<std::string> lines;
    const QString text = MemoSites->toPlainText();
    if (text.isEmpty())
        return lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines.push_back(FromQt(line));
    return lines;
}

void TMainForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!m_shown) {
        m_shown = true;
        RunHandler([this] { FormShow(); });
    }
}

void TMainForm::contextMenuEvent(QContextMenuEvent* event)
{
    PopupMenu->popup(event->globalPos());
}

void TMainForm::ShowMemoMenu(const QPoint& position)
{
    // The memo's usual items (copy, select all), then the re-export.
    std::unique_ptr<QMenu> menu(Memo1->createStandardContextMenu(position));
    menu->addSeparator();
    menu->addAction(ReexportListing1);
    menu->addAction(ArchiveWindow1);
    menu->exec(Memo1->viewport()->mapToGlobal(position));
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (m_busy) {
        // The window repaints during an exchange, so a close request can
        // arrive then: it stops a readout as "Annuler" does, and the window
        // closes once the operation has ended.
        event->ignore();
        m_closeRequested = true;
        RequestCancel();
        return;
    }
    QWidget::closeEvent(event);
    if (event->isAccepted() && m_archiveWindow)
        m_archiveWindow->close(); // it keeps its place and filter for the next run
    // Only a running loop is ended: outside one, exit() would make the next
    // modal box return at once.
    if (event->isAccepted() && QThread::currentThread()->loopLevel() > 0)
        QCoreApplication::exit(0);
}

Settings TMainForm::CurrentSettings() const
{
    Settings settings;
    settings.log = logcb->isChecked();
    settings.badgeProx = CheckBoxBadgeProx->isChecked();
    settings.badgeCric = m_cricBadges;
    return WithPortSettings(settings, comsec);
}

void TMainForm::ApplySettings(const Settings& settings)
{
    // No port yet, or a name from the original tool (COM2): a device that
    // is present here (the port box's list). Any other name stays.
    Service.ApplySettings(settings, ComComboBox4->Ports());
    logcb->setChecked(settings.log);
    CheckBoxBadgeProx->setChecked(settings.badgeProx);
    m_cricBadges = settings.badgeCric;
}

void TMainForm::FormCreate()
{
    m_logger = std::make_unique<TLogger>();
    AppLogger = m_logger.get();

    // The skin is decoration: one that cannot be loaded is reported, and the
    // pass phrase, the site codes and the help page are set all the same.
    try {
        const std::string skin = SkinFilePath();
        if (!skin.empty())
            Skin1.LoadSkinFile(skin);
    } catch (const Exception& e) {
        Dialogs().ShowError(ErrorBoxText(e.Message()) +
                            "\n\nLa fen\xEAtre garde son aspect ordinaire. Corrigez ou retirez ce fichier "
                            "d'habillage.");
    }

    SiteCodeFileState state = SiteCodeFileState::Missing;
    if (auto lines = Service.LoadSiteCodeTable(&state)) {
        QStringList text;
        for (const auto& line : *lines)
            text.append(ToQt(line));
        MemoSites->setPlainText(text.join(QLatin1Char('\n')));
    }
    ShowSiteCodeFileState(state);

    FrameHelp1->setFileName(HelpPagePath());
}

void TMainForm::FormShow()
{
    // A skin that fails here is reported; the window still loads its settings.
    RunHandler([this] {
        Skin1.ApplySkin(HandleOf(this), "FormEnfant");
        for (QWidget* control :
             {static_cast<QWidget*>(Notebook1), static_cast<QWidget*>(Panel1), static_cast<QWidget*>(Button7),
              static_cast<QWidget*>(Button8), static_cast<QWidget*>(ComComboBox4)})
            Skin1.ApplySkinToControl(HandleOf(control));
    });

    // Problems with the file (unreadable, values out of range) are shown
    // once, here; the defaults stand in for what could not be used.
    const SettingsLoad load = LoadSettingsWithRemarks();
    m_keepSettingsFileAtClose = load.KeepFileAtClose();
    ApplySettings(load.settings);
    if (!load.remarks.empty()) {
        std::string text;
        for (const std::string& remark : load.remarks)
            text += (text.empty() ? "" : "\n\n") + remark;
        Dialogs().ShowError(text);
    }
    for (TComComboBox* box : {ComComboBox1, ComComboBox2, ComComboBox3, ComComboBox4, ComComboBox5})
        box->SyncWithPort();
    ShowPage(PageMain);
}

void TMainForm::FormDestroy()
{
    // A settings file that could not be read keeps its content: writing the
    // defaults over it would lose what the operator cannot see.
    if (m_keepSettingsFileAtClose)
        return;
    SaveSettingsOnClose(CurrentSettings());
}

void TMainForm::Button1Click()
{
    Service.SyncClockAndConfig();
}

void TMainForm::Button2Click()
{
    // The memo keeps what arrived; the error that stopped the readout, if
    // any, goes to the error box.
    const ReadoutResult& readout = Service.ReadMemory();
    if (!readout.error.empty())
        throw Exception(readout.error);
}

void TMainForm::Button3Click()
{
    Service.ExportPassages();
}

void TMainForm::Button5Click()
{
    Service.ClearMemory();
}

void TMainForm::Button4Click()
{
    ShowPage(PageParams);
}

void TMainForm::Button7Click()
{
    ShowPage(PageMain);
    SaveSettingsOnOk(CurrentSettings());
    m_keepSettingsFileAtClose = false; // written: the file is the program's again
    SaveSiteCodes(CipherManager, MemoSitesLines());
    ShowSiteCodeFileState(CheckSiteCodeFile(CipherManager));
    comsec.ClosePort();
}

void TMainForm::ReexportListing1Click()
{
    TReexportDialog dialog(Archive().Listings(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    if (const std::optional<std::int64_t> id = dialog.SelectedId())
        Service.ReexportListing(*id);
}

void TMainForm::ArchiveWindow1Click()
{
    if (!m_archiveWindow) {
        m_archiveWindow = new TArchiveWindow(
            Archive(), [this](std::int64_t id) { Service.ReexportListing(id); },
            [this](const std::function<void()>& action) { RunHandler(action); }, this);
        m_archiveWindow->SetDatedExport(
            [this](const std::vector<ArchivedPassage>& passages) { Service.ExportArchivedPassages(passages); });
    } else {
        m_archiveWindow->Reload();
    }
    m_archiveWindow->show();
    m_archiveWindow->raise();
    m_archiveWindow->activateWindow();
}

void TMainForm::ShowSiteCodeFileState(SiteCodeFileState state)
{
    // Start-up stays silent about the file; the page says it instead.
    if (state == SiteCodeFileState::Unreadable) {
        MemoSites->setPlaceholderText(QStringLiteral("clavier.dll illisible : saisir les codes puis OK"));
        MemoSites->setToolTip(ToQt(kSiteCodesUnreadable));
    } else {
        MemoSites->setPlaceholderText(QString());
        MemoSites->setToolTip(QString());
    }
}

void TMainForm::VoirdebugLog1Click()
{
    if (!m_logger) {
        m_logger = std::make_unique<TLogger>();
        AppLogger = m_logger.get();
    }
    m_logger->ShowLog();
}

} // namespace brindor
