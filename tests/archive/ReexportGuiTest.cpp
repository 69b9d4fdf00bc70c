// The window's re-export: the memo's context menu offers it (the window's own
// context menu keeps its single item), the list shows the archived listings
// newest last, and the one picked is written again through the save dialog.

#include "app/TMainForm.h"
#include "archive/ListingArchive.h"
#include "archive/gui/TReexportDialog.h"
#include "base/Helpers.h"
#include "support/QtApp.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

namespace brindor::test {
namespace {

ListingRecord Listing(const std::string& passage, int day)
{
    ListingRecord record;
    record.readAt = MakeLocalTime(2023, 12, day, 9, 15, 0);
    record.port = "ttyUSB0";
    record.version = "32";
    record.complete = true;
    record.lines = {"---D\xE9"
                    "but de transmission---",
                    "Lecture m\xE9moire XK40",
                    passage,
                    "1 passage(s) enregistr\xE9(s)",
                    "",
                    "---Fin de transmission---"};
    record.passageLines = {2};
    record.exportedLines = 3;
    record.raw = "W\x05"
                 "F" +
                 passage + "F\x03";
    return record;
}

class ReexportTest : public ::testing::Test {
protected:
    // The form is released here, in the destructor body and so before any member is destroyed, so
    // it goes while the program path is still set; only then is that path cleared.
    ~ReexportTest() override
    {
        form.reset();
        SetProgramFilePathForTesting("");
    }

    QApplication& app = QtApp();
    TempDir programDir;
    // Members are built in declaration order, so this comma expression sets the program path
    // inside the temporary folder before the form below is constructed.
    bool programPathSet = (SetProgramFilePathForTesting(programDir.File("brindor")), true);
    CurrentDirGuard cwd{programDir.Path()};
    RecordingDialogs dialogs;
    FakeClock clock;
    // Declared last, so the form is built only after the program path, working folder, recording
    // dialogs and clock are all in place.
    std::unique_ptr<TMainForm> form = std::make_unique<TMainForm>();
};

TEST_F(ReexportTest, MemoMenuOffersItAndTheWindowMenuKeepsItsSingleItem)
{
    EXPECT_EQ(form->ReexportListing1->text(), QStringLiteral("Réexporter une lecture précédente…"));
    EXPECT_EQ(form->Memo1->contextMenuPolicy(), Qt::CustomContextMenu);
    ASSERT_EQ(form->PopupMenu->actions().size(), 1);
    EXPECT_EQ(form->PopupMenu->actions()[0], form->VoirdebugLog1);
    EXPECT_EQ(form->Archive().Path(), ArchivePath());
}

TEST_F(ReexportTest, PickedListingIsWrittenAgainByteForByte)
{
    // On a fresh archive the two listings get ids 1 and 2, in the order stored.
    ASSERT_EQ(form->Archive().StoreListing(Listing("08:15-12/03-12345678", 20)), 1);
    ASSERT_EQ(form->Archive().StoreListing(Listing("09:30-13/03-87654321", 22)), 2);
    const std::string target = programDir.File("again.dat");
    // The recording save dialog will answer with this path when the re-export asks where to write.
    dialogs.saveAnswers = {target};

    QStringList rows;
    int selected = -1;
    // Triggering the action blocks in the modal dialog, so this zero-delay timer runs inside that
    // dialog's event loop. It records the rows and the row first selected, then picks row 0, the
    // older listing, and accepts. A failed ASSERT here only leaves the lambda.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TReexportDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        for (int i = 0; i < dialog->ListingList->count(); ++i)
            rows.append(dialog->ListingList->item(i)->text());
        selected = dialog->ListingList->currentRow();
        dialog->ListingList->setCurrentRow(0);
        dialog->accept();
    });
    form->ReexportListing1->trigger();

    ASSERT_EQ(rows.size(), 2);
    // The list opens on its last row, which holds the listing stored last.
    EXPECT_EQ(selected, 1); // the newest, last
    EXPECT_EQ(rows[0], QStringLiteral("n° 1 - 20/12/2023 09:15:00 - ttyUSB0 - version 32 - complète - "
                                      "1 passage(s) dont 1 nouveau(x)"));
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    // The proposed name comes from the listing's read date: day 20, month 12 and year 2023 give
    // "201223".
    EXPECT_EQ(dialogs.saveRequests[0].proposedName, "styl201223.dat");
    // Only the first three lines are written, because exportedLines is 3, and each ends with CR
    // LF. The raw bytes and the trailing lines are not written.
    EXPECT_EQ(HexDump(TempDir::ReadBytes(target)), HexDump("---D\xE9"
                                                           "but de transmission---\r\n"
                                                           "Lecture m\xE9moire XK40\r\n"
                                                           "08:15-12/03-12345678\r\n"));
    EXPECT_EQ(dialogs.messages, std::vector<std::string>{"Exportation termin\xE9"
                                                         "e"});
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(ReexportTest, CancellingWritesNothing)
{
    ASSERT_TRUE(form->Archive().StoreListing(Listing("08:15-12/03-12345678", 20)));
    // The dialog is rejected if it is up. The save dialog is then never asked for a path and no
    // message appears.
    QTimer::singleShot(0, [] {
        if (QWidget* dialog = QApplication::activeModalWidget())
            qobject_cast<QDialog*>(dialog)->reject();
    });
    form->ReexportListing1->trigger();
    EXPECT_TRUE(dialogs.saveRequests.empty());
    EXPECT_TRUE(dialogs.messages.empty());
}

} // namespace
} // namespace brindor::test
