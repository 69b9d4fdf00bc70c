// The archive window: opened from the memo's context menu and with Ctrl+H
// (the window's own menu keeps its single item), a row per listing with its
// state (and why it is incomplete) and its export files, filters, the badge
// search, each passage's badge type, the CSV and dated exports read back,
// the re-export byte for byte, and its place and filter kept in its own
// settings file.

#include "app/TMainForm.h"
#include "archive/ListingArchive.h"
#include "archive/gui/TArchiveWindow.h"
#include "badge/BadgeTypes.h"
#include "base/Helpers.h"
#include "support/QtApp.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace brindor::test {
namespace {

// Builds a readout as the window tests need it: the begin line, the memory line, then one line per
// passage, with no count or closing lines, so the export is every line. Each listing is read at
// 09:15:00 on the given December 2023 day, which is why every date in the listing table ends in
// 09:15:00.
ListingRecord Listing(int day, const std::string& port, const std::string& version, bool complete,
                      const std::vector<std::string>& passages)
{
    ListingRecord record;
    record.readAt = MakeLocalTime(2023, 12, day, 9, 15, 0);
    record.port = port;
    record.version = version;
    record.complete = complete;
    record.lines = {"---D\xE9"
                    "but de transmission---",
                    "Lecture m\xE9moire XK40"};
    record.raw = "W\x05";
    for (const std::string& passage : passages) {
        record.passageLines.push_back(record.lines.size());
        record.lines.push_back(passage);
        record.raw += "F" + passage + "F";
    }
    // Every line is exported, so a re-export of listing 3 writes exactly its two opening lines and
    // its one passage, each ended by CRLF.
    record.exportedLines = record.lines.size();
    return record;
}

// Reads a column top to bottom in the table's current order, so it sees the sort and the filters
// as shown; every cell of that column must hold an item.
QStringList Column(QTableWidget* table, int column)
{
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts.append(table->item(row, column)->text());
    return texts;
}

// Selects the listings `ids` (by their number in the first column).
void SelectListings(QTableWidget* table, const std::vector<int>& ids)
{
    // Cleared first so that the selection ends up being exactly `ids`, not `ids` added to whatever
    // was chosen before.
    table->clearSelection();
    // Rows are matched by the listing number in column 0, not by position, so this works whatever
    // the sort: newest first, ids 3, 2 and 1 sit in rows 0, 1 and 2.
    for (int row = 0; row < table->rowCount(); ++row)
        if (std::find(ids.begin(), ids.end(), table->item(row, 0)->text().toInt()) != ids.end())
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Unlike SelectListings, this picks rows by their position in the current view, so after a sort
// row 0 is whatever is shown first.
void SelectRows(QTableWidget* table, const std::vector<int>& rows)
{
    table->clearSelection();
    for (const int row : rows)
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Three readouts: a complete one then cleared, an incomplete one of another
// reader, a complete one not cleared.
class ArchiveWindowTest : public ::testing::Test {
protected:
    // Ids 1 to 3 are given in the order stored. The clearing recorded right after listing 1 is
    // what makes it read "Vidé (confirmé)", and listing 2's "4,2" line is not a well-formed
    // passage: the exports and the chart leave it out.
    void SetUp() override
    {
        TListingArchive& archive = form->Archive();
        ASSERT_EQ(
            archive.StoreListing(Listing(20, "ttyUSB0", "33", true, {"08:15-12/12-69393773", "08:20-12/12-12345"})), 1);
        ASSERT_TRUE(archive.RecordClearing("ttyUSB0", "33", MakeLocalTime(2023, 12, 20, 9, 16, 0), 1, true));
        ASSERT_EQ(
            archive.StoreListing(Listing(21, "ttyUSB1", "32", false, {"09:00-21/12-69393773", "09:01-21/12-4,2"})), 2);
        ASSERT_EQ(archive.StoreListing(Listing(22, "ttyUSB0", "33", true, {"10:00-22/12-777"})), 3);
    }
    // The form, and the archive window it owns, is gone before the fakes, file locations and
    // application object it was built with are torn down.
    ~ArchiveWindowTest() override { form.reset(); }

    // Goes through the same action as the context menu. The window is made on the first trigger
    // and the same one is reused after that, as the test at 759 checks.
    TArchiveWindow& Open()
    {
        form->ArchiveWindow1->trigger();
        EXPECT_NE(form->ArchiveWindow(), nullptr);
        return *form->ArchiveWindow();
    }

    // The order of these members matters. The application, file locations, dialog recorder and
    // clock exist before the main form, which is the last member built.
    QApplication& app = QtApp();
    FileLocations locations;
    RecordingDialogs dialogs;
    FakeClock clock;
    std::unique_ptr<TMainForm> form = std::make_unique<TMainForm>();
};

TEST_F(ArchiveWindowTest, OpensFromTheMemoMenuAndCtrlHWithARowPerListingAndItsState)
{
    EXPECT_EQ(form->ArchiveWindow1->text(), QStringLiteral("Archive des lectures…"));
    EXPECT_EQ(form->ArchiveShortcut->key(), QKeySequence(QStringLiteral("Ctrl+H")));
    EXPECT_EQ(form->ArchiveShortcut->parent(), form.get());
    // The archive item is not in this menu: the window's own menu still holds only its single
    // item.
    ASSERT_EQ(form->PopupMenu->actions().size(), 1); // the window's own menu as it was
    // The window is made only when it is first asked for.
    EXPECT_EQ(form->ArchiveWindow(), nullptr);

    // The shortcut's signal is emitted directly, as a key press would emit it.
    emit form->ArchiveShortcut->activated();
    TArchiveWindow* window = form->ArchiveWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Archive des lectures"));
    ASSERT_EQ(window->ListingTable->rowCount(), 3);
    // Newest first.
    EXPECT_EQ(Column(window->ListingTable, 0), (QStringList{"3", "2", "1"}));
    EXPECT_EQ(Column(window->ListingTable, 1),
              (QStringList{"22/12/2023 09:15:00", "21/12/2023 09:15:00", "20/12/2023 09:15:00"}));
    EXPECT_EQ(Column(window->ListingTable, 2), (QStringList{"ttyUSB0", "ttyUSB1", "ttyUSB0"}));
    EXPECT_EQ(Column(window->ListingTable, 3), (QStringList{"33", "32", "33"}));
    // Passages read per listing, newest first: 1 for listing 3, 2 for listing 2 and 2 for listing
    // 1.
    EXPECT_EQ(Column(window->ListingTable, 4), (QStringList{"1", "2", "2"}));
    EXPECT_EQ(Column(window->ListingTable, 5), (QStringList{"1", "2", "2"}));
    EXPECT_EQ(Column(window->ListingTable, 6), (QStringList{"Complète", "Incomplète", "Complète"}));
    EXPECT_EQ(Column(window->ListingTable, 7), (QStringList{"Non vidé", "Non vidé", "Vidé (confirmé)"}));
    // Derived from the rows: 3 listings, of which 2 are complete (listing 2 is not), and 1 + 2 + 2
    // = 5 passages read, all of them new.
    EXPECT_EQ(window->TotalsLabel->text(),
              QStringLiteral("3 lecture(s) dont 2 complète(s) — 5 passage(s) lus, 5 nouveau(x)"));
    // Nothing chosen, nothing read (a large archive opens at once); every
    // listing chosen, each passage once.
    EXPECT_EQ(window->PassageTable->rowCount(), 0);
    // Selecting every listing fills the passage table: 5 rows, since no passage repeats the start
    // of an earlier listing.
    window->ListingTable->selectAll();
    EXPECT_EQ(window->PassageTable->rowCount(), 5);
    EXPECT_TRUE(window->PassagesLabel->text().startsWith(QStringLiteral("Passages des 3 lecture(s) choisie(s) : 5")));

    // Sorted by a column as its values, not its texts.
    ListingRecord january = Listing(5, "ttyUSB0", "33", true, {"11:00-05/01-1"});
    // As text, "05/01/2024" sorts before "20/12/2023"; as a date it sorts after, so listing 4
    // comes last.
    january.readAt = MakeLocalTime(2024, 1, 5, 8, 0, 0);
    ASSERT_EQ(form->Archive().StoreListing(january), 4);
    window->Reload();
    window->ListingTable->sortItems(1, Qt::AscendingOrder); // "05/01/2024" after "20/12/2023"
    EXPECT_EQ(Column(window->ListingTable, 0), (QStringList{"1", "2", "3", "4"}));
    // Six more listings with no passages, read on days 25 to 30, carry the ids from 5 up to two
    // digits, 10.
    for (int i = 5; i <= 10; ++i)
        ASSERT_TRUE(form->Archive().StoreListing(Listing(i + 20, "ttyUSB0", "33", true, {})));
    window->Reload();
    window->ListingTable->sortItems(0, Qt::AscendingOrder); // 10 after 9
    EXPECT_EQ(Column(window->ListingTable, 0).last(), QStringLiteral("10"));

    // A listing read meanwhile shows when it is opened again (the menu item).
    ASSERT_TRUE(form->Archive().StoreListing(Listing(23, "ttyUSB0", "33", true, {"11:00-23/12-1"})));
    // Triggering the menu again reloads the open window: 4 + 6 + 1 = 11 rows.
    form->ArchiveWindow1->trigger();
    EXPECT_EQ(form->ArchiveWindow(), window);
    EXPECT_EQ(window->ListingTable->rowCount(), 11);
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(ArchiveWindowTest, FiltersKeepTheListingsAsked)
{
    TArchiveWindow& window = Open();
    struct Case {
        const char* name;
        std::function<void()> set;
        QStringList ids;
    };
    // The cases run in order and each keeps the filters set before it. "period and state"
    // therefore combines 21–22 December with "Complètes" and keeps only listing 3, and "no period"
    // still has "Complètes" set.
    const std::vector<Case> cases = {
        {"incomplete", [&] { window.StateBox->setCurrentIndex(window.StateBox->findText("Incomplètes")); }, {"2"}},
        {"not cleared", [&] { window.StateBox->setCurrentIndex(window.StateBox->findText("Non vidées")); }, {"3", "2"}},
        {"every state", [&] { window.StateBox->setCurrentIndex(0); }, {"3", "2", "1"}},
        {"version 33", [&] { window.VersionBox->setCurrentIndex(window.VersionBox->findText("33")); }, {"3", "1"}},
        {"every version", [&] { window.VersionBox->setCurrentIndex(0); }, {"3", "2", "1"}},
        {"a period",
         [&] {
             // Both ends are included: 21 and 22 December keep listings 2 and 3.
             window.FromDate->setDate(QDate(2023, 12, 21));
             window.ToDate->setDate(QDate(2023, 12, 22));
             window.PeriodBox->setChecked(true);
         },
         {"3", "2"}},
        {"period and state", [&] { window.StateBox->setCurrentIndex(window.StateBox->findText("Complètes")); }, {"3"}},
        {"no period", [&] { window.PeriodBox->setChecked(false); }, {"3", "1"}},
    };
    for (const Case& c : cases) {
        c.set();
        EXPECT_EQ(Column(window.ListingTable, 0), c.ids) << c.name;
    }
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(ArchiveWindowTest, BadgeSearchFindsItAcrossTheArchive)
{
    TArchiveWindow& window = Open();
    // The state filter would keep only listing 2, yet the search below also finds listing 1's
    // passage.
    window.StateBox->setCurrentIndex(window.StateBox->findText("Incomplètes")); // not a limit to the search
    window.BadgeEdit->setText(QStringLiteral("69393773"));
    window.SearchButton->click();
    EXPECT_EQ(Column(window.PassageTable, 0), (QStringList{"1", "2"}));
    // The date comes from the passage text (12/12) with the year of its listing, not from the
    // listing's read date (20/12).
    EXPECT_EQ(Column(window.PassageTable, 2), (QStringList{"12/12/2023", "21/12/2023"}));
    EXPECT_EQ(Column(window.PassageTable, 3), (QStringList{"08:15", "09:00"}));

    // An exact search for "7" matches no badge; with the prefix box checked, only 777 starts with
    // 7.
    window.BadgeEdit->setText(QStringLiteral("7"));
    window.SearchButton->click();
    EXPECT_EQ(window.PassageTable->rowCount(), 0);
    window.PrefixBox->setChecked(true);
    window.SearchButton->click();
    EXPECT_EQ(Column(window.PassageTable, 4), (QStringList{"777"}));
}

TEST_F(ArchiveWindowTest, SelectedPassagesGoToACsvThatReadsBack)
{
    TArchiveWindow& window = Open();
    window.CsvButton->click(); // nothing shown: said, no file asked for
    EXPECT_TRUE(dialogs.saveRequests.empty());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].rfind("Aucun passage", 0), 0u) << dialogs.messages[0];
    dialogs.messages.clear();

    SelectListings(window.ListingTable, {1, 2});
    ASSERT_EQ(window.PassageTable->rowCount(), 4);
    const std::string all = locations.Home().File("all.csv");
    const std::string some = locations.Home().File("some.csv");
    // The answers are used one per dialog: the first export writes all.csv, the second some.csv,
    // and the third is cancelled.
    dialogs.saveAnswers = {all, some, std::nullopt};

    window.CsvButton->click(); // no passage chosen: every one shown
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_EQ(dialogs.saveRequests[0].defaultSuffix, "csv");
    // The badgeType column is empty because no badge types were recorded. The "4,2" line is not
    // well-formed, so it gets empty date and time and its raw text, quoted because it holds a
    // comma.
    EXPECT_EQ(TempDir::ReadBytes(all), "listing,version,date,time,badge,badgeType\r\n"
                                       "1,33,2023-12-12,08:15,69393773,\r\n"
                                       "1,33,2023-12-12,08:20,12345,\r\n"
                                       "2,32,2023-12-21,09:00,69393773,\r\n"
                                       "2,32,,,\"09:01-21/12-4,2\",\r\n");

    // Two passages chosen in a table sorted by badge: written in the order read.
    window.PassageTable->sortItems(4, Qt::AscendingOrder);
    EXPECT_EQ(Column(window.PassageTable, 4), (QStringList{"09:01-21/12-4,2", "12345", "69393773", "69393773"}));
    // In the badge-sorted view, rows 0 and 1 are the "4,2" line and 12345; the file still lists
    // listing 1's passage first.
    SelectRows(window.PassageTable, {0, 1});
    window.CsvButton->click();
    EXPECT_EQ(TempDir::ReadBytes(some), "listing,version,date,time,badge,badgeType\r\n"
                                        "1,33,2023-12-12,08:20,12345,\r\n"
                                        "2,32,,,\"09:01-21/12-4,2\",\r\n");
    // One "Exportation terminée" for each file written.
    EXPECT_EQ(dialogs.messages, (std::vector<std::string>{"Exportation termin\xE9"
                                                          "e",
                                                          "Exportation termin\xE9"
                                                          "e"}));

    window.CsvButton->click(); // cancelled: nothing more
    EXPECT_EQ(dialogs.messages.size(), 2u);
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(ArchiveWindowTest, ChartCountsThePassagesShownAndSavesAsPng)
{
    TArchiveWindow& window = Open();
    // Before any listing is chosen there are no bins, and the PNG button is disabled.
    EXPECT_TRUE(window.Chart->Chart().bins.empty());
    EXPECT_FALSE(window.PngButton->isEnabled());
    SelectListings(window.ListingTable, {1, 2});
    // 12/12 08:15 to 21/12 09:00: per day, ten days, the well-formed passages only.
    const PassageChart& chart = window.Chart->Chart();
    ASSERT_TRUE(chart.perDay);
    ASSERT_EQ(chart.bins.size(), 10u);
    EXPECT_EQ(chart.bins.front().start, "2023-12-12");
    EXPECT_EQ(chart.bins.front().passages, 2);
    EXPECT_EQ(chart.bins.back().passages, 1);
    EXPECT_EQ(chart.bins.back().listingsRead, (std::vector<std::int64_t>{2}));

    // Made current and resized so that the repaint draws at a real size.
    window.PassageTabs->setCurrentWidget(window.Chart);
    window.resize(800, 600);
    window.Chart->repaint(); // painted without a fault
    const std::string png = locations.Home().File("chart.png");
    dialogs.saveAnswers = {png};
    ASSERT_TRUE(window.PngButton->isEnabled());
    window.PngButton->click();
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_EQ(dialogs.saveRequests[0].defaultSuffix, "png");
    const QImage image(QString::fromStdString(png));
    // The saved image is 1200 by 500 whatever the window's size, here 800 by 600.
    EXPECT_EQ(image.size(), QSize(1200, 500));
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(ArchiveWindowTest, ReexportWritesTheChosenListingByteForByte)
{
    TArchiveWindow& window = Open();
    SelectListings(window.ListingTable, {1, 2});
    EXPECT_FALSE(window.ReexportButton->isEnabled()); // one listing at a time
    SelectListings(window.ListingTable, {3});
    ASSERT_TRUE(window.ReexportButton->isEnabled());
    const std::string target = locations.Home().File("again.dat");
    dialogs.saveAnswers = {target};
    window.ReexportButton->click();
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    // The name proposed comes from listing 3's read date, 22/12/23, written day, month, year.
    EXPECT_EQ(dialogs.saveRequests[0].proposedName, "styl221223.dat");
    // The file holds the exported lines with CRLF ends, not the stored raw bytes that start with
    // "W\x05"; the byte 0xE9 is written as it is.
    EXPECT_EQ(HexDump(TempDir::ReadBytes(target)), HexDump("---D\xE9"
                                                           "but de transmission---\r\n"
                                                           "Lecture m\xE9moire XK40\r\n"
                                                           "10:00-22/12-777\r\n"));
    EXPECT_TRUE(dialogs.errors.empty());
}

// A listing cut short says why, when the archive knows; every listing shows
// the files written from it, the table updated after an export from here.
TEST_F(ArchiveWindowTest, ListingsShowWhyTheyAreIncompleteAndTheirExportFiles)
{
    TListingArchive& archive = form->Archive();
    ListingRecord cut = Listing(23, "ttyUSB1", "32", false, {"11:00-23/12-5"});
    cut.incompleteReason = "la lecture a \xE9t\xE9 annul\xE9"
                           "e";
    // One badge type for its one passage, shown as "CRIC"; listing 3 has none, so its cell stays
    // empty.
    cut.badgeTypes = {TypeCode::Cric};
    ASSERT_EQ(archive.StoreListing(cut), 4);
    // Listing 1 is part of two recorded exports and listing 4 of one, which is what column 8 shows
    // below.
    ASSERT_TRUE(archive.RecordExport({1}, "/home/tech/styl201223.dat", MakeLocalTime(2023, 12, 20, 9, 20, 0)));
    ASSERT_TRUE(archive.RecordExport({1, 4}, "/home/tech/tout \xE9t\xE9.dat", MakeLocalTime(2023, 12, 23, 9, 0, 0)));

    TArchiveWindow& window = Open();
    ASSERT_EQ(window.ListingTable->columnCount(), 9);
    EXPECT_EQ(window.ListingTable->horizontalHeaderItem(6)->text(), QStringLiteral("Lecture"));
    EXPECT_EQ(window.ListingTable->horizontalHeaderItem(8)->text(), QStringLiteral("Fichiers exportés"));
    EXPECT_EQ(Column(window.ListingTable, 0), (QStringList{"4", "3", "2", "1"}));
    EXPECT_EQ(Column(window.ListingTable, 6),
              (QStringList{"Incomplète : la lecture a été annulée", "Complète", "Incomplète", "Complète"}));
    // Only the file names are shown, joined by commas in the order written; the tooltip gives each
    // full path with its write time, one per line.
    EXPECT_EQ(Column(window.ListingTable, 8), (QStringList{"tout été.dat", "", "", "styl201223.dat, tout été.dat"}));
    EXPECT_EQ(window.ListingTable->item(3, 8)->toolTip(),
              QStringLiteral("/home/tech/styl201223.dat (écrit le 20/12/2023 09:20:00)\n"
                             "/home/tech/tout été.dat (écrit le 23/12/2023 09:00:00)"));

    // The badge type where the readout's options told it, empty elsewhere.
    SelectListings(window.ListingTable, {3, 4});
    ASSERT_EQ(window.PassageTable->horizontalHeaderItem(5)->text(), QStringLiteral("Type de badge"));
    // The passages come in the order read: listing 3's, then listing 4's.
    EXPECT_EQ(Column(window.PassageTable, 4), (QStringList{"777", "5"}));
    EXPECT_EQ(Column(window.PassageTable, 5), (QStringList{"", "CRIC"}));

    // A re-export from here shows at once, the selection kept.
    SelectListings(window.ListingTable, {3});
    const std::string target = locations.Home().File("styl221223.dat");
    dialogs.saveAnswers = {target};
    // The re-export is recorded against listing 3 and shown at once, without losing the selection.
    window.ReexportButton->click();
    EXPECT_EQ(Column(window.ListingTable, 8),
              (QStringList{"tout été.dat", "styl221223.dat", "", "styl201223.dat, tout été.dat"}));
    EXPECT_EQ(window.ListingTable->selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(dialogs.errors.empty());
}

// The passages chosen (or every one shown) as the dated export file, through
// the export's save dialog: the file reads back as the export's lines, the
// lines that are not passages left out and said, and the file shows against
// the listings it came from.
TEST_F(ArchiveWindowTest, ChosenPassagesGoToADatedExportFileThatReadsBack)
{
    TArchiveWindow& window = Open();
    ASSERT_FALSE(window.DatedButton->isHidden());
    window.DatedButton->click(); // nothing shown: said, no file asked for
    EXPECT_TRUE(dialogs.saveRequests.empty());
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].rfind("Aucun passage", 0), 0u) << dialogs.messages[0];
    dialogs.messages.clear();

    // The name proposed for a dated export is built from the clock's day (24/12/23), not from the
    // listings' read dates as with a re-export.
    clock.now = MakeLocalTime(2023, 12, 24, 14, 30, 5);
    SelectListings(window.ListingTable, {1, 2});
    ASSERT_EQ(window.PassageTable->rowCount(), 4);
    const std::string all = locations.Home().File("styl241223.dat");
    const std::string some = locations.Home().File("some.dat");
    dialogs.saveAnswers = {all, some, std::nullopt};
    window.DatedButton->click(); // no passage chosen: every one shown
    ASSERT_EQ(dialogs.saveRequests.size(), 1u);
    EXPECT_EQ(dialogs.saveRequests[0].proposedName, "styl241223.dat");
    EXPECT_EQ(dialogs.saveRequests[0].filterPattern, "styl*.dat");
    // Only the opening lines and the well-formed passages are written; the "4,2" line is left out
    // and named with its listing number in the message.
    EXPECT_EQ(HexDump(TempDir::ReadBytes(all)), HexDump("---D\xE9"
                                                        "but de transmission---\r\n"
                                                        "Lecture m\xE9moire XK40\r\n"
                                                        "08:15-12/12-69393773\r\n"
                                                        "08:20-12/12-12345\r\n"
                                                        "09:00-21/12-69393773\r\n"));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].find("lecture n\xB0 2 : \"09:01-21/12-4,2\""), std::string::npos)
        << dialogs.messages[0];
    // Rows for ids 3, 2 and 1: the file is shown against the two listings its passages came from.
    EXPECT_EQ(Column(window.ListingTable, 8), (QStringList{"", "styl241223.dat", "styl241223.dat"}));

    // One passage chosen in a table sorted by badge.
    window.PassageTable->sortItems(4, Qt::AscendingOrder);
    // Row 1 of the badge-sorted view is 12345, since row 0 is the "4,2" line.
    SelectRows(window.PassageTable, {1});
    window.DatedButton->click();
    EXPECT_EQ(TempDir::ReadBytes(some), "---D\xE9"
                                        "but de transmission---\r\n"
                                        "Lecture m\xE9moire XK40\r\n"
                                        "08:20-12/12-12345\r\n");
    EXPECT_EQ(dialogs.messages.back(), "Exportation termin\xE9"
                                       "e");
    // Only listing 1 gains some.dat, because 12345 was read in listing 1.
    EXPECT_EQ(Column(window.ListingTable, 8), (QStringList{"", "styl241223.dat", "styl241223.dat, some.dat"}));

    window.DatedButton->click(); // cancelled: nothing more noted
    // The cancelled dialog records no export: listing 1 still has its two files.
    EXPECT_EQ(form->Archive().Listing(1)->exportFiles.size(), 2u);
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(ArchiveWindowTest, PlaceColumnsAndFilterAreKeptInTheirOwnFile)
{
    {
        TArchiveWindow& window = Open();
        window.resize(700, 450);
        window.ListingTable->horizontalHeader()->resizeSection(2, 123);
        window.FromDate->setDate(QDate(2023, 12, 21));
        window.ToDate->setDate(QDate(2023, 12, 21));
        window.PeriodBox->setChecked(true);
        window.VersionBox->setCurrentIndex(window.VersionBox->findText("32"));
        window.StateBox->setCurrentIndex(window.StateBox->findText("Incomplètes"));
        // Closing the main window closes the archive window, which keeps its place and filter at
        // that point.
        form->close(); // the archive window closes with the main window
    }
    EXPECT_TRUE(std::filesystem::exists(locations.ConfigFile(kArchiveWindowSettingsName)));
    // The filter goes to the window's own file, not to secours.ini.
    EXPECT_FALSE(std::filesystem::exists(locations.ConfigFile("secours.ini")) &&
                 TempDir::ReadBytes(locations.ConfigFile("secours.ini")).find("filter") != std::string::npos);

    // A new main form reads the saved settings when its archive window opens.
    form = std::make_unique<TMainForm>();
    TArchiveWindow& window = Open();
    EXPECT_EQ(window.size(), QSize(700, 450));
    EXPECT_EQ(window.ListingTable->horizontalHeader()->sectionSize(2), 123);
    EXPECT_TRUE(window.PeriodBox->isChecked());
    EXPECT_EQ(window.FromDate->date(), QDate(2023, 12, 21));
    EXPECT_EQ(window.VersionBox->currentText(), QStringLiteral("32"));
    EXPECT_EQ(window.StateBox->currentText(), QStringLiteral("Incomplètes"));
    // The restored filters apply at once: 21 December, version 32 and "Incomplètes" keep only
    // listing 2.
    EXPECT_EQ(Column(window.ListingTable, 0), QStringList{"2"});
}

TEST_F(ArchiveWindowTest, UnreadableArchiveIsSaidInABox)
{
    const std::string path = form->Archive().Path();
    // The form is dropped before its archive file is overwritten, and a new one is built to read
    // the damaged file.
    form.reset();
    TempDir::WriteBytes(path, std::string(4096, 'x'));
    form = std::make_unique<TMainForm>();
    // Reading the damaged archive throws; the window reports it as an error box naming the file,
    // rather than leaving the error unhandled.
    Open();
    ASSERT_FALSE(dialogs.errors.empty());
    EXPECT_NE(dialogs.errors[0].find("archive.sqlite"), std::string::npos);
}

} // namespace
} // namespace brindor::test
