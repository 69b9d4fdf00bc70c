#include "app/TMainForm.h"

#include "app/Dialogs.h"
#include "app/Exceptions.h"
#include "app/QtDialogs.h"
#include "app/Win1252.h"
#include "log/Logger.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>

namespace brindor {

namespace {

QFont WindowFont()
{
    QFont font(QStringLiteral("MS Sans Serif"));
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

TMainForm::TMainForm(QWidget* parent) : QWidget(parent), m_dialogs(std::make_unique<QtDialogs>(this))
{
    setObjectName(QStringLiteral("MainForm"));
    SetDialogs(m_dialogs.get());
    setWindowTitle(QStringLiteral("BrindorV2  XK40"));
    setFont(WindowFont());
    setFixedSize(404, 362);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
    BuildControls();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    RunHandler([this] { FormCreate(); });
}

TMainForm::~TMainForm()
{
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

QComboBox* TMainForm::AddComboBox(QWidget* page, const char* name, int x, int y)
{
    auto* box = new QComboBox(page);
    box->setObjectName(QString::fromLatin1(name));
    box->setEditable(false);
    box->setGeometry(x, y, 89, 21);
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
    Button7 = AddButton(memoPage, "Button7", QStringLiteral("OK"), 120, 304, 89, 25);

    // Page "Params".
    Label7 = AddLabel(paramsPage, "Label7", QStringLiteral("Paramètres de liaison série"), 48, 8);
    Label7->setFont(BoldFont(13));
    Label7->adjustSize();
    AddLabel(paramsPage, "Label3", QStringLiteral("Port série"), 40, 46);
    ComComboBox4 = AddComboBox(paramsPage, "ComComboBox4", 176, 40);
    AddLabel(paramsPage, "Label2", QStringLiteral("Vitesse de transfert"), 40, 70);
    ComComboBox1 = AddComboBox(paramsPage, "ComComboBox1", 176, 64);
    AddLabel(paramsPage, "Label4", QStringLiteral("Parité"), 40, 94);
    ComComboBox3 = AddComboBox(paramsPage, "ComComboBox3", 176, 88);
    AddLabel(paramsPage, "Label5", QStringLiteral("Longueur de mot"), 40, 118);
    ComComboBox2 = AddComboBox(paramsPage, "ComComboBox2", 176, 112);
    AddLabel(paramsPage, "Label6", QStringLiteral("Bit(s) de stop"), 40, 142);
    ComComboBox5 = AddComboBox(paramsPage, "ComComboBox5", 176, 136);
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
    ComLed1 = new QWidget(paramsPage);
    ComLed1->setObjectName(QStringLiteral("ComLed1"));
    ComLed1->setGeometry(152, 279, 25, 25);
    Button8 = AddButton(paramsPage, "Button8", QStringLiteral("OK"), 120, 304, 89, 25);
    FrameHelp1 = new QPushButton(QStringLiteral("?"), paramsPage);
    FrameHelp1->setObjectName(QStringLiteral("FrameHelp1"));
    FrameHelp1->setGeometry(295, 300, 27, 27);

    // Context menu.
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    VoirdebugLog1 = PopupMenu->addAction(QStringLiteral("Créer Voir debugLog"));
    VoirdebugLog1->setObjectName(QStringLiteral("VoirdebugLog1"));

    auto bind = [this](QPushButton* button, void (TMainForm::*handler)()) {
        connect(button, &QPushButton::clicked, this, [this, handler] { RunHandler([this, handler] { (this->*handler)(); }); });
    };
    bind(Button1, &TMainForm::Button1Click);
    bind(Button2, &TMainForm::Button2Click);
    bind(Button3, &TMainForm::Button3Click);
    bind(Button5, &TMainForm::Button5Click);
    bind(Button4, &TMainForm::Button4Click);
    bind(Button7, &TMainForm::Button7Click);
    bind(Button8, &TMainForm::Button7Click);
    connect(VoirdebugLog1, &QAction::triggered, this, [this] { RunHandler([this] { VoirdebugLog1Click(); }); });

    Notebook1->setCurrentIndex(PageMain);
}

void TMainForm::RunHandler(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const Exception& e) {
        Dialogs().ShowError(ErrorBoxText(e.Message()));
    } catch (const std::exception& e) {
        Dialogs().ShowError(ErrorBoxText(e.what()));
    }
}

int TMainForm::CurrentPage() const
{
    return Notebook1->currentIndex();
}

void TMainForm::ShowPage(int page)
{
    Notebook1->setCurrentIndex(page);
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

void TMainForm::FormCreate()
{
    m_logger = std::make_unique<TLogger>();
    AppLogger = m_logger.get();
}

void TMainForm::FormShow()
{
    ShowPage(PageMain);
}

void TMainForm::FormDestroy() {}

void TMainForm::Button1Click() {}
void TMainForm::Button2Click() {}
void TMainForm::Button3Click() {}
void TMainForm::Button5Click() {}

void TMainForm::Button4Click()
{
    ShowPage(PageParams);
}

void TMainForm::Button7Click()
{
    ShowPage(PageMain);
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
