/*
 * Google Test checks of TMainForm's Qt window and of QtDialogs. The MainFormTest fixture points
 * the program path into a temporary folder that holds a secours.ini, makes that folder the working
 * directory, and builds a fresh form for each test. The tests check the designed layout and
 * captions, whether captions fit, the cursor and the dismissal of boxes, the memo's emptying and
 * scrolling, page changes and error wording. A few tests stand alone and cover dialog ownership
 * and Windows-1252 conversion.
 */
#include "app/QtDialogs.h"
#include "app/TMainForm.h"
#include "base/Exceptions.h"
#include "base/Helpers.h"
#include "base/gui/QtText.h"
#include "log/Logger.h"
#include "support/QtApp.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace brindor {
namespace {

// Members are built in declaration order: the application, the folder, the program path and
// secours.ini, the working directory, and only then the form, so the form starts with its files
// already in place.
class MainFormTest : public ::testing::Test {
protected:
    ~MainFormTest() override
    {
        // The form is destroyed while the program path still points into programDir; clearing the
        // path first would send the form's close-down files elsewhere.
        form.reset(); // its close-down writes beside the test program path
        SetProgramFilePathForTesting("");
    }

    // A name that is not found is recorded as a failure and comes back as nullptr, so callers that
    // must use the widget assert on it first.
    template <typename T> T* Find(const char* name)
    {
        T* widget = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    // A QApplication has to exist before any widget is built.
    QApplication& app = test::QtApp();
    test::TempDir programDir;
    // Portable: a secours.ini beside the program keeps every file there.
    bool programPathSet = (SetProgramFilePathForTesting(programDir.File("brindor")),
                           test::TempDir::WriteBytes(programDir.File("secours.ini"), ""), true);
    // The guard restores the previous working directory when the fixture ends.
    test::CurrentDirGuard cwd{programDir.Path()};
    std::unique_ptr<TMainForm> form = std::make_unique<TMainForm>();
};

TEST_F(MainFormTest, WindowAndPagesAreLaidOutAsDesigned)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("BrindorV2  XK40"));
    EXPECT_EQ(form->size(), QSize(404, 362));
    // A minimum size equal to the maximum size means the window cannot be resized.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_EQ(Find<QWidget>("Notebook1")->geometry(), QRect(41, 8, 330, 337));
    auto* notebook = Find<QStackedWidget>("Notebook1");
    ASSERT_EQ(notebook->count(), 3);
    EXPECT_EQ(notebook->widget(0)->objectName(), QStringLiteral("Memo"));
    EXPECT_EQ(notebook->widget(1)->objectName(), QStringLiteral("Main"));
    EXPECT_EQ(notebook->widget(2)->objectName(), QStringLiteral("Params"));

    struct Control {
        const char* name;
        const char* caption;
        QRect geometry;
    };
    const Control buttons[] = {
        {"Button1", "Régler l'heure avant le service", {58, 72, 209, 25}},
        {"Button2", "Voir les passages mémorisés", {58, 112, 209, 25}},
        {"Button3", "Exporter les passages", {58, 152, 209, 25}},
        {"Button5", "Vider la mémoire", {58, 192, 209, 25}},
        {"Button4", "Configuration", {58, 232, 209, 25}},
        {"Button7", "OK", {120, 304, 89, 25}},
        {"Button8", "OK", {120, 304, 89, 25}},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        auto* button = Find<QAbstractButton>(b.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text(), QString::fromUtf8(b.caption));
        EXPECT_EQ(button->geometry(), b.geometry);
    }
    const std::pair<const char*, const char*> labels[] = {
        {"Label1", "Lecteurs de secours XK40"},
        {"Label7", "Paramètres de liaison série"},
        {"Label3", "Port série"},
        {"Label2", "Vitesse de transfert"},
        {"Label4", "Parité"},
        {"Label5", "Longueur de mot"},
        {"Label6", "Bit(s) de stop"},
        {"Label9", "Codes sites"},
    };
    for (const auto& [name, caption] : labels) {
        SCOPED_TRACE(name);
        auto* label = Find<QLabel>(name);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), QString::fromUtf8(caption));
    }
    EXPECT_EQ(Find<QWidget>("Memo1")->geometry(), QRect(8, 8, 313, 289));
    EXPECT_TRUE(Find<QPlainTextEdit>("Memo1")->isReadOnly());
    EXPECT_EQ(Find<QWidget>("MemoSites")->geometry(), QRect(176, 165, 89, 76));
    EXPECT_FALSE(Find<QCheckBox>("CheckBoxBadgeProx")->isChecked());
    EXPECT_TRUE(Find<QCheckBox>("logcb")->isChecked());
    EXPECT_EQ(Find<QCheckBox>("logcb")->text(), QStringLiteral("Exporter données brutes"));
    EXPECT_EQ(Find<QWidget>("ComLed1")->geometry(), QRect(152, 279, 25, 25));
    for (const char* box : {"ComComboBox4", "ComComboBox1", "ComComboBox3", "ComComboBox2", "ComComboBox5"})
        EXPECT_EQ(Find<QWidget>(box)->width(), 89) << box;
    EXPECT_EQ(Find<QWidget>("FrameHelp1")->pos(), QPoint(295, 300));
    ASSERT_NE(form->VoirdebugLog1, nullptr);
    EXPECT_EQ(form->VoirdebugLog1->text(), QStringLiteral("Créer Voir debugLog"));
}

// With the fonts the program depends on, no caption is cut: each fits its
// control, and each control its page.
TEST_F(MainFormTest, CaptionsFitTheirControlsAndTheirPages)
{
    form->NoPortLabel->show(); // shown only without a serial port; it must fit all the same
    for (QWidget* page : {Find<QWidget>("Memo"), Find<QWidget>("Main"), Find<QWidget>("Params")}) {
        for (QWidget* control : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            SCOPED_TRACE(control->objectName().toStdString());
            const QRect area = control->geometry();
            // 330 by 337 is Notebook1's size checked above, and QRect::right() is left + width -
            // 1, so a control at x 58 with width 209 has right 266 and passes.
            EXPECT_LE(area.right(), 330 - 1) << "beyond its page";
            EXPECT_LE(area.bottom(), 337 - 1) << "beyond its page";
            QString text;
            int room = area.width();
            if (auto* label = qobject_cast<QLabel*>(control)) {
                text = label->text();
            } else if (auto* box = qobject_cast<QCheckBox*>(control)) {
                EXPECT_GE(area.width(), box->sizeHint().width());
                continue;
            } else if (auto* button = qobject_cast<QPushButton*>(control)) {
                text = button->text();
                room -= 8; // the button's frame
            } else {
                continue;
            }
            // The text is measured in the control's own font, so a font with wider letters fails
            // here.
            EXPECT_LE(control->fontMetrics().horizontalAdvance(text), room) << text.toStdString();
        }
    }
}

// A box opened in the middle of an exchange shows the normal arrow, not the
// exchange's busy cursor, and the busy cursor comes back after it.
TEST_F(MainFormTest, BoxesDuringAnExchangeShowTheNormalCursor)
{
    QtDialogs boxes(form.get());
    // ShowMessage blocks in the box's own event loop, and the zero-delay timer runs inside that
    // loop. It records the cursor while the box is open, then closes the box so ShowMessage
    // returns.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    Qt::CursorShape shown = Qt::BusyCursor;
    QTimer::singleShot(0, form.get(), [&] {
        shown = QApplication::overrideCursor()->shape();
        QApplication::activeModalWidget()->close();
    });
    boxes.ShowMessage("Synchronisation effectu\xE9"
                      "e");
    EXPECT_EQ(shown, Qt::ArrowCursor);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
    // Override cursors stack; once the one pushed here is popped, none is left.
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A program asked to end dismisses the boxes of the operation.
TEST_F(MainFormTest, DismissedBoxesAnswerAtOnce)
{
    QtDialogs boxes(form.get());
    // No timer closes anything here, so a box actually shown would block the test. The answers
    // below must come back at once.
    boxes.SetDismissAll(true);
    boxes.ShowMessage("x");
    EXPECT_FALSE(boxes.Confirm("Vider la m\xE9moire du lecteur ?"));
    EXPECT_EQ(boxes.AskSaveFile({}), std::nullopt);
}

TEST_F(MainFormTest, CancelControlsAreHiddenOutsideAnOperation)
{
    form->show();
    EXPECT_FALSE(form->ButtonAnnuler->isVisible());
    EXPECT_FALSE(form->LabelProgress->isVisible());
    // Where they show, they cover no control of the window's layout.
    EXPECT_EQ(form->ButtonAnnuler->parentWidget(), form->Memo1->parentWidget());
    EXPECT_FALSE(form->ButtonAnnuler->geometry().intersects(form->Button7->geometry()));
    EXPECT_FALSE(form->ButtonAnnuler->geometry().intersects(form->Memo1->geometry()));
    EXPECT_FALSE(form->LabelProgress->geometry().intersects(form->Notebook1->geometry()));
    EXPECT_TRUE(form->Panel1->rect().contains(form->LabelProgress->geometry()));
}

// A long memo is emptied at once: a fresh, empty text with the same look
// takes its place, the next lines show in it, and the emptied text is freed
// (on a thread of its own) rather than kept.
TEST_F(MainFormTest, EmptyingALongMemoGivesAFreshTextAndFreesTheOldOne)
{
    form->show();
    constexpr int kLines = 3000;
    for (int i = 0; i < kLines; ++i)
        form->MemoAdd("08:15-12/12-" + std::to_string(69390000 + i));
    // Lines reach the memo asynchronously. The loop polls every 5 ms for at most 10 s, letting
    // KeepAlive run between checks, and returns the final check, so a timeout yields false.
    const auto waitFor = [&](const std::function<bool()>& done) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 10000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            form->KeepAlive();
        }
        return done();
    };
    ASSERT_TRUE(waitFor([&] { return form->Memo1->blockCount() == kLines; }));
    // A QPointer turns null when its document is deleted, so the test can tell the text was freed
    // without touching a dangling pointer.
    QPointer<QTextDocument> emptied = form->Memo1->document();
    const QFont font = emptied->defaultFont();

    form->MemoClear();
    QTextDocument* fresh = form->Memo1->document();
    EXPECT_NE(fresh, emptied.data());
    EXPECT_TRUE(fresh->isEmpty());
    EXPECT_EQ(fresh->defaultFont(), font);
    EXPECT_FALSE(fresh->isUndoRedoEnabled());
    form->MemoAdd("Lecture m\xE9moire XK40");
    ASSERT_TRUE(waitFor([&] { return !form->Memo1->document()->isEmpty(); }));
    EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("Lecture mémoire XK40"));
    EXPECT_TRUE(waitFor([&] { return emptied.isNull(); })) << "the emptied text is kept";

    // Emptying an empty memo changes nothing; closing with a text still to
    // free waits for it.
    form->MemoClear();
    form->MemoClear();
    form.reset();
}

// Lines coming in keep the memo at its end, as appending does, unless the
// operator has scrolled up to read: their place is kept.
TEST_F(MainFormTest, TheMemoFollowsItsEndUnlessTheOperatorScrolledUp)
{
    form->show();
    form->ShowPage(kPageMemo);
    // True only when the memo holds exactly from + count lines within the time allowed.
    const auto addAndShow = [&](int from, int count) {
        for (int i = from; i < from + count; ++i)
            form->MemoAdd("08:15-12/12-" + std::to_string(69390000 + i));
        QElapsedTimer waited;
        waited.start();
        while (form->Memo1->blockCount() < from + count && waited.elapsed() < 10000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            form->KeepAlive();
        }
        return form->Memo1->blockCount() == from + count;
    };
    QScrollBar* bar = form->Memo1->verticalScrollBar();
    ASSERT_TRUE(addAndShow(0, 600));
    EXPECT_GT(bar->maximum(), 0);
    // After the first 600 lines the view has followed the end.
    EXPECT_EQ(bar->value(), bar->maximum()) << "the last line is out of sight";

    // Moving the bar away from its maximum stands in for the operator scrolling up.
    bar->setValue(10);
    ASSERT_TRUE(addAndShow(600, 600));
    EXPECT_EQ(bar->value(), 10) << "the operator's place was lost";
    // The last index added is 600 + 600 - 1 = 1199, so the last line reads 69390000 + 1199.
    EXPECT_EQ(form->Memo1->document()->lastBlock().text(), QStringLiteral("08:15-12/12-69391199"));
}

TEST_F(MainFormTest, OpensOnMainAndConfigurationOnlyChangesThePage)
{
    form->show();
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageMain);
    Find<QPushButton>("Button4")->click();
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageParams);
    Find<QPushButton>("Button8")->click();
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageMain);
}

TEST_F(MainFormTest, ErrorBoxAddsAFullStopAfterALetterOnly)
{
    test::RecordingDialogs dialogs;
    // A message ending in a letter or a digit gets a full stop. One ending in ")", "." or "!" gets
    // none, and an empty message stays empty.
    const std::pair<std::string, std::string> cases[] = {
        {"Registry error", "Registry error."},
        {"Unable to open com port (win error code: 2)",
         "Unable to open com port (win error code: 2)"}, // ")" sorts before "."
        {"D\xE9j\xE0 fini.", "D\xE9j\xE0 fini."},
        {"Fin !", "Fin !"},
        {"valeur 12", "valeur 12."},
        {"", ""},
    };
    for (const auto& [message, shown] : cases) {
        bool after = false;
        // RunHandler catches the Exception and passes its text to the recording dialogs. after
        // staying false shows that the throw ended the handler.
        form->RunHandler([&] {
            throw Exception(message);
            after = true;
        });
        EXPECT_FALSE(after);
        ASSERT_FALSE(dialogs.errors.empty());
        EXPECT_EQ(dialogs.errors.back(), shown);
    }
    // The window stays usable.
    Find<QPushButton>("Button4")->click();
    EXPECT_EQ(form->CurrentPage(), TMainForm::PageParams);
}

TEST_F(MainFormTest, DebugLogMenuCreatesTheLoggerWhenAbsent)
{
    ASSERT_NE(AppLogger, nullptr);
    form->VoirdebugLog1->trigger();
    // Closing the form ends the logger, which writes its closing line into brindor.log.txt in
    // programDir.
    form.reset();
    EXPECT_EQ(AppLogger, nullptr);
    const std::string log = test::TempDir::ReadBytes(programDir.File("brindor.log.txt"));
    EXPECT_NE(log.find(" - Arr\xEAt du log - "), std::string::npos);
}

TEST(QtDialogsOwner, ABoxShownForASideWindowBelongsToIt)
{
    test::QtApp();
    QWidget main;
    QWidget side;
    main.show();
    side.show();
    QtDialogs dialogs(&main);
    EXPECT_EQ(dialogs.Parent(), &main);
    QWidget* parentSeen = nullptr;
    {
        // Within this scope, boxes take the window at that address as their parent. Once the scope
        // ends, Parent reports the main window again.
        const DialogOwnerScope owner(reinterpret_cast<std::uintptr_t>(&side));
        // This runs inside the modal box's loop: it records the box's parent and closes the box so
        // ShowMessage returns.
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            parentSeen = box->parentWidget();
            box->close();
        });
        dialogs.ShowMessage("Il n'y a pas d'\xE9l\xE9ment pr\xE9"
                            "c\xE8"
                            "dent");
    }
    EXPECT_EQ(parentSeen, &side);
    EXPECT_EQ(dialogs.Parent(), &main);
}

TEST(Win1252, AccentsRoundTripThroughTheGui)
{
    const std::string bytes = "D\xE9"
                              "but \x80 \x9C\xFF";
    // ToQt and FromQt must be exact inverses on these bytes. A character that Windows-1252 cannot
    // hold comes back as "?".
    const QString text = ToQt(bytes);
    EXPECT_EQ(text, QString::fromUtf8("Début € œÿ"));
    EXPECT_EQ(FromQt(text), bytes);
    EXPECT_EQ(FromQt(QString::fromUtf8("日")), "?");
}

} // namespace
} // namespace brindor
