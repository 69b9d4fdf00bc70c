/*
 * Shows a listing archive in a window. Filter widgets feed Reload, which queries FindListings and
 * fills the listing table. Selecting listings loads their passages into the passage table and the
 * per-hour chart, and a badge search replaces those passages with matches from the whole archive.
 * The export buttons act on the chosen passages. m_filling is raised around every programmatic
 * change so the signals those changes emit neither reload nor reread the selection. Every user
 * action goes through Run. Settings are restored in the constructor before the first Reload and
 * saved on close.
 */
#include "archive/gui/TArchiveWindow.h"

#include "base/Dialogs.h"
#include "base/FileReplacement.h"
#include "base/Helpers.h"
#include "base/Locations.h"
#include "base/Platform.h"
#include "base/Win1252.h"
#include "base/gui/QtText.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <system_error>
#include <utility>

namespace brindor {

namespace {

// A cell that sorts by the value it was given, not by its text.
class SortItem : public QTableWidgetItem {
public:
    // The sort key is kept under Qt::UserRole, apart from the shown text, so a row sorts the same
    // whatever format the text uses.
    SortItem(const QString& text, const QVariant& key) : QTableWidgetItem(text) { setData(Qt::UserRole, key); }
    // Two 64-bit keys compare as numbers, anything else as strings. As text, ids 9 and 10 would
    // sort "10" before "9"; as numbers 9 comes first. Date keys are built as "yyyy-mm-dd hh:nn:ss"
    // so that comparing them as strings puts them in time order.
    bool operator<(const QTableWidgetItem& other) const override
    {
        const QVariant mine = data(Qt::UserRole);
        const QVariant theirs = other.data(Qt::UserRole);
        if (mine.typeId() == QMetaType::LongLong && theirs.typeId() == QMetaType::LongLong)
            return mine.toLongLong() < theirs.toLongLong();
        return mine.toString() < theirs.toString();
    }
};

// Every cell is read-only; the table takes ownership of the item once it is passed to setItem.
QTableWidgetItem* Cell(const QString& text, const QVariant& key)
{
    auto* item = new SortItem(text, key);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// The key is stored as qlonglong so that SortItem takes its numeric branch.
QTableWidgetItem* Number(std::int64_t value)
{
    QTableWidgetItem* item = Cell(QString::number(value), QVariant::fromValue<qlonglong>(value));
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// NotAsked, and any value the switch does not name, falls through to "Non vidé".
QString ClearingText(ClearingState state)
{
    switch (state) {
    case ClearingState::Confirmed:
        return QStringLiteral("Vidé (confirmé)");
    case ClearingState::NotConfirmed:
        return QStringLiteral("Vidage non confirmé");
    case ClearingState::NotAsked:
        break;
    }
    return QStringLiteral("Non vidé");
}

// Midnight at the start of the chosen day; Reload uses it for both ends of the period.
LocalTime FromQDate(const QDate& date)
{
    return MakeLocalTime(date.year(), date.month(), date.day(), 0, 0, 0);
}

// Only RestoreSettings reads this path; SaveSettings gets its path from PrepareUserConfigFile.
QString SettingsPath()
{
    return QString::fromStdString(UserConfigFile(kArchiveWindowSettingsName));
}

// Column indexes of the listing table, in the same order as its header labels; ListingColumns is
// the column count.
enum ListingColumn {
    ColId,
    ColReadAt,
    ColPort,
    ColVersion,
    ColPassages,
    ColNew,
    ColState,
    ColClearing,
    ColExports,
    ListingColumns
};
// Passage table columns, in header order; PassageColumns is their count.
enum PassageColumn { PasListing, PasVersion, PasDate, PasTime, PasBadge, PasType, PassageColumns };

// The widest a column of free text starts (pixels).
constexpr int kLongColumnWidth = 260;

// "Complète", or "Incomplète" and why when the archive knows.
QString StateText(const ListingSummary& listing)
{
    if (listing.complete)
        return QStringLiteral("Complète");
    // A missing reason and an empty reason both give the bare "Incomplète".
    if (listing.incompleteReason && !listing.incompleteReason->empty())
        return QStringLiteral("Incomplète : ") + ToQt(*listing.incompleteReason);
    return QStringLiteral("Incomplète");
}

// The export files' names, and in the tip where and when each was written.
QTableWidgetItem* ExportsCell(const ListingSummary& listing)
{
    QStringList names;
    QStringList tips;
    for (const ExportedFile& file : listing.exportFiles) {
        const QString path = ToQt(file.path);
        // The name is taken after the last '/' or '\\'. With neither, both searches give -1, so +1
        // gives 0 and the whole path is kept. For example "D:\\exp\\a.dat" gives "a.dat".
        const QString name =
            path.mid(std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1);
        names.append(name);
        tips.append(QStringLiteral("%1 (écrit le %2)").arg(path, ToQt(ShortDateLongTime(file.writtenAt))));
    }
    const QString text = names.join(QStringLiteral(", "));
    // The key is the joined text, so the column sorts by the first file name.
    QTableWidgetItem* item = Cell(text, text);
    item->setToolTip(tips.join(QLatin1Char('\n')));
    return item;
}

} // namespace

// reexport receives the id of one listing. run, when set, carries out each action in place of
// Run's own try/catch. The window builds its widgets, connects them, sets the default sort,
// restores the saved settings and only then loads.
TArchiveWindow::TArchiveWindow(TListingArchive& archive, std::function<void(std::int64_t)> reexport,
                               std::function<void(const std::function<void()>&)> run, QWidget* parent)
    : QWidget(parent, Qt::Window), m_archive(archive), m_reexport(std::move(reexport)), m_run(std::move(run))
{
    setObjectName(QStringLiteral("ArchiveWindow"));
    setWindowTitle(QStringLiteral("Archive des lectures"));
    resize(900, 600);
    auto* layout = new QVBoxLayout(this);

    auto* filter = new QHBoxLayout;
    PeriodBox = new QCheckBox(QStringLiteral("Du"), this);
    PeriodBox->setObjectName(QStringLiteral("PeriodBox"));
    // Both dates start at today and stay disabled until PeriodBox is checked.
    FromDate = new QDateEdit(QDate::currentDate(), this);
    FromDate->setObjectName(QStringLiteral("FromDate"));
    ToDate = new QDateEdit(QDate::currentDate(), this);
    ToDate->setObjectName(QStringLiteral("ToDate"));
    for (QDateEdit* edit : {FromDate, ToDate}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
        edit->setEnabled(false);
    }
    VersionBox = new QComboBox(this);
    VersionBox->setObjectName(QStringLiteral("VersionBox"));
    StateBox = new QComboBox(this);
    StateBox->setObjectName(QStringLiteral("StateBox"));
    // Each entry's filter value is stored as the item's data. Reload casts it back, and
    // RestoreSettings finds the entry by it.
    const std::pair<const char*, ListingStateFilter> states[] = {
        {"Tous les états", ListingStateFilter::Any},
        {"Complètes", ListingStateFilter::Complete},
        {"Incomplètes", ListingStateFilter::Incomplete},
        {"Vidées (confirmé)", ListingStateFilter::ClearedConfirmed},
        {"Vidage non confirmé", ListingStateFilter::ClearedNotConfirmed},
        {"Non vidées", ListingStateFilter::NotCleared},
    };
    for (const auto& [text, state] : states)
        StateBox->addItem(QString::fromUtf8(text), static_cast<int>(state));
    filter->addWidget(PeriodBox);
    filter->addWidget(FromDate);
    filter->addWidget(new QLabel(QStringLiteral("au"), this));
    filter->addWidget(ToDate);
    filter->addSpacing(12);
    filter->addWidget(new QLabel(QStringLiteral("Version :"), this));
    filter->addWidget(VersionBox);
    filter->addSpacing(12);
    filter->addWidget(new QLabel(QStringLiteral("État :"), this));
    filter->addWidget(StateBox);
    filter->addStretch(1);
    layout->addLayout(filter);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    auto* top = new QWidget(splitter);
    auto* topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    ListingTable = new QTableWidget(0, ListingColumns, top);
    ListingTable->setObjectName(QStringLiteral("ListingTable"));
    ListingTable->setHorizontalHeaderLabels({QStringLiteral("N°"), QStringLiteral("Lue le"), QStringLiteral("Port"),
                                             QStringLiteral("Version"), QStringLiteral("Passages"),
                                             QStringLiteral("Nouveaux"), QStringLiteral("Lecture"),
                                             QStringLiteral("Vidage"), QStringLiteral("Fichiers exportés")});
    // Whole rows are selected, so SelectedListings can read one id cell per selected row.
    ListingTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListingTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListingTable->verticalHeader()->hide();
    ListingTable->setWordWrap(false);
    // Sorting uses SortItem's keys. ShowListings and RefreshExportFiles turn sorting off while
    // they set cells.
    ListingTable->setSortingEnabled(true);
    topLayout->addWidget(ListingTable);
    TotalsLabel = new QLabel(top);
    TotalsLabel->setObjectName(QStringLiteral("TotalsLabel"));
    topLayout->addWidget(TotalsLabel);

    auto* bottom = new QWidget(splitter);
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    auto* search = new QHBoxLayout;
    search->addWidget(new QLabel(QStringLiteral("Badge :"), bottom));
    BadgeEdit = new QLineEdit(bottom);
    BadgeEdit->setObjectName(QStringLiteral("BadgeEdit"));
    BadgeEdit->setPlaceholderText(QStringLiteral("numéro du badge, dans toute l'archive"));
    search->addWidget(BadgeEdit, 1);
    PrefixBox = new QCheckBox(QStringLiteral("Début du numéro"), bottom);
    PrefixBox->setObjectName(QStringLiteral("PrefixBox"));
    search->addWidget(PrefixBox);
    SearchButton = new QPushButton(QStringLiteral("Chercher"), bottom);
    SearchButton->setObjectName(QStringLiteral("SearchButton"));
    search->addWidget(SearchButton);
    bottomLayout->addLayout(search);
    PassagesLabel = new QLabel(bottom);
    PassagesLabel->setObjectName(QStringLiteral("PassagesLabel"));
    bottomLayout->addWidget(PassagesLabel);
    PassageTabs = new QTabWidget(bottom);
    PassageTabs->setObjectName(QStringLiteral("PassageTabs"));
    // The table's parent is set again by addTab below, which puts it inside the tab.
    PassageTable = new QTableWidget(0, PassageColumns, PassageTabs);
    PassageTable->setObjectName(QStringLiteral("PassageTable"));
    PassageTable->setHorizontalHeaderLabels({QStringLiteral("Lecture n°"), QStringLiteral("Version"),
                                             QStringLiteral("Date"), QStringLiteral("Heure"), QStringLiteral("Badge"),
                                             QStringLiteral("Type de badge")});
    PassageTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    PassageTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    PassageTable->verticalHeader()->hide();
    PassageTable->setSortingEnabled(true);
    PassageTabs->addTab(PassageTable, QStringLiteral("Passages"));
    // The chart shares the lower pane with the passage table, as a second tab over the same
    // passages.
    Chart = new TPassageChart(PassageTabs);
    PassageTabs->addTab(Chart, QStringLiteral("Graphique"));
    bottomLayout->addWidget(PassageTabs);
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout;
    ReexportButton = new QPushButton(QStringLiteral("Réexporter la lecture…"), this);
    ReexportButton->setObjectName(QStringLiteral("ReexportButton"));
    ReexportButton->setToolTip(QStringLiteral("Écrit de nouveau le fichier d'export de la lecture choisie, octet pour "
                                              "octet"));
    DatedButton = new QPushButton(QStringLiteral("Fichier daté…"), this);
    DatedButton->setObjectName(QStringLiteral("DatedButton"));
    DatedButton->setToolTip(QStringLiteral("Les passages choisis (tous ceux affichés quand aucun ne l'est), dans le "
                                           "fichier d'export daté styl*.dat"));
    // SetDatedExport shows the button once a function is given.
    DatedButton->hide(); // until the program gives the export
    CsvButton = new QPushButton(QStringLiteral("Exporter les passages en CSV…"), this);
    CsvButton->setObjectName(QStringLiteral("CsvButton"));
    CsvButton->setToolTip(QStringLiteral("Les passages choisis (tous ceux affichés quand aucun ne l'est)"));
    PngButton = new QPushButton(QStringLiteral("Graphique en PNG…"), this);
    PngButton->setObjectName(QStringLiteral("PngButton"));
    auto* close = new QPushButton(QStringLiteral("Fermer"), this);
    buttons->addWidget(ReexportButton);
    buttons->addWidget(DatedButton);
    buttons->addWidget(CsvButton);
    buttons->addWidget(PngButton);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);

    // Only real changes reach Reload. While m_filling is set, Reload returns at once.
    connect(PeriodBox, &QCheckBox::toggled, this, [this](bool on) {
        FromDate->setEnabled(on);
        ToDate->setEnabled(on);
        Reload();
    });
    connect(FromDate, &QDateEdit::dateChanged, this, [this] { Reload(); });
    connect(ToDate, &QDateEdit::dateChanged, this, [this] { Reload(); });
    connect(VersionBox, &QComboBox::currentIndexChanged, this, [this] { Reload(); });
    connect(StateBox, &QComboBox::currentIndexChanged, this, [this] { Reload(); });
    connect(ListingTable, &QTableWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
    // Search and the exports go through Run, so their exceptions become error boxes or are handled
    // by the given runner.
    connect(SearchButton, &QPushButton::clicked, this, [this] { Run([this] { Search(); }); });
    connect(BadgeEdit, &QLineEdit::returnPressed, this, [this] { Run([this] { Search(); }); });
    connect(ReexportButton, &QPushButton::clicked, this, [this] { Run([this] { Reexport(); }); });
    connect(DatedButton, &QPushButton::clicked, this, [this] { Run([this] { ExportDated(); }); });
    connect(CsvButton, &QPushButton::clicked, this, [this] { Run([this] { ExportCsv(); }); });
    connect(PngButton, &QPushButton::clicked, this, [this] { Run([this] { ExportPng(); }); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    // Newest listing first; the passages in the order read.
    ListingTable->horizontalHeader()->setSortIndicator(ColId, Qt::DescendingOrder);
    // Sort indicators set here are overridden when RestoreSettings restores a saved header state.
    PassageTable->horizontalHeader()->setSortIndicator(PasListing, Qt::AscendingOrder);
    // RestoreSettings comes first so that the one Reload below already uses the saved filters.
    RestoreSettings();
    Reload();
}

TArchiveWindow::~TArchiveWindow() = default;

// An empty function hides the button again.
void TArchiveWindow::SetDatedExport(std::function<void(const std::vector<ArchivedPassage>&)> exportDated)
{
    m_exportDated = std::move(exportDated);
    DatedButton->setVisible(static_cast<bool>(m_exportDated));
}

// For the whole action a DialogOwnerScope holds this window's address. Without m_run, only
// std::exception is caught and shown; other exceptions propagate.
void TArchiveWindow::Run(const std::function<void()>& action)
{
    const DialogOwnerScope owner(reinterpret_cast<std::uintptr_t>(static_cast<QWidget*>(this)));
    if (m_run) {
        m_run(action);
        return;
    }
    try {
        action();
    } catch (const std::exception& e) {
        Dialogs().ShowError(ErrorBoxText(e.what()));
    }
}

void TArchiveWindow::Reload()
{
    // Guards against the currentIndexChanged and dateChanged signals emitted by this method's own
    // changes and by RestoreSettings.
    if (m_filling)
        return;
    Run([this] {
        // The versions of the archive as it is now, the one chosen kept.
        const QString chosen = VersionBox->currentIndex() > 0 ? VersionBox->currentText() : QString();
        // clear and addItem change the current index; the flag stops each change from calling
        // Reload again.
        m_filling = true;
        VersionBox->clear();
        VersionBox->addItem(QStringLiteral("Toutes"));
        for (const std::string& version : m_archive.Versions())
            VersionBox->addItem(ToQt(version));
        // When a chosen version such as "2.1" is no longer in Versions, findText gives -1. The
        // version is appended and selected, so the filter stays on it.
        const int index = chosen.isEmpty() ? 0 : VersionBox->findText(chosen);
        if (index < 0)
            VersionBox->addItem(chosen); // none of that version (any more): still the filter
        VersionBox->setCurrentIndex(index < 0 ? VersionBox->count() - 1 : index);
        m_filling = false;

        // A default filter has no period and no version; only the state is always set, from
        // StateBox's data.
        ListingFilter filter;
        if (PeriodBox->isChecked()) {
            filter.from = FromQDate(FromDate->date());
            filter.to = FromQDate(ToDate->date());
        }
        if (VersionBox->currentIndex() > 0)
            filter.version = FromQt(VersionBox->currentText());
        filter.state = static_cast<ListingStateFilter>(StateBox->currentData().toInt());
        m_listings = m_archive.FindListings(filter);
        ShowListings();
    });
}

void TArchiveWindow::ShowListings()
{
    // Sorting is off while cells are set, because with sorting on a row can move in the middle of
    // being filled. The flag keeps SelectionChanged from running for each row; it runs once at the
    // end instead.
    m_filling = true;
    ListingTable->setSortingEnabled(false);
    ListingTable->clearContents();
    ListingTable->setRowCount(static_cast<int>(m_listings.size()));
    int row = 0;
    for (const ListingSummary& listing : m_listings) {
        ListingTable->setItem(row, ColId, Number(listing.id));
        ListingTable->setItem(row, ColReadAt,
                              Cell(ToQt(ShortDateLongTime(listing.readAt)),
                                   ToQt(FormatLocalTime(listing.readAt, "yyyy-mm-dd hh:nn:ss"))));
        ListingTable->setItem(row, ColPort, Cell(ToQt(listing.port), ToQt(listing.port)));
        ListingTable->setItem(row, ColVersion, Cell(ToQt(listing.version), ToQt(listing.version)));
        ListingTable->setItem(row, ColPassages, Number(listing.passages));
        ListingTable->setItem(row, ColNew, Number(listing.newPassages));
        const QString state = StateText(listing);
        QTableWidgetItem* stateCell = Cell(state, state);
        stateCell->setToolTip(state); // a long reason is cut in the column
        ListingTable->setItem(row, ColState, stateCell);
        const QString clearing = ClearingText(listing.clearing);
        ListingTable->setItem(row, ColClearing, Cell(clearing, clearing));
        ListingTable->setItem(row, ColExports, ExportsCell(listing));
        ++row;
    }
    ListingTable->setSortingEnabled(true);
    // Sizing runs once, on the first non-empty fill, and not at all when RestoreSettings restored
    // a saved column state.
    if (!m_columnsSized && !m_listings.empty()) {
        ListingTable->resizeColumnsToContents();
        // A long reason or many files would push the other columns out of
        // sight: their whole text is in the cell's tip.
        for (const int column : {static_cast<int>(ColState), static_cast<int>(ColExports)})
            ListingTable->setColumnWidth(column, std::min(ListingTable->columnWidth(column), kLongColumnWidth));
        m_columnsSized = true;
    }
    m_filling = false;

    const ListingTotals totals = TotalsOf(m_listings);
    TotalsLabel->setText(QStringLiteral("%1 lecture(s) dont %2 complète(s) — %3 passage(s) lus, %4 nouveau(x)")
                             .arg(totals.listings)
                             .arg(totals.complete)
                             .arg(totals.passages)
                             .arg(totals.newPassages));
    SelectionChanged();
}

// Reads the id from the key of each selected row's id cell, in the order selectedRows gives.
std::vector<std::int64_t> TArchiveWindow::SelectedListings() const
{
    std::vector<std::int64_t> ids;
    for (const QModelIndex& index : ListingTable->selectionModel()->selectedRows(ColId))
        ids.push_back(ListingTable->item(index.row(), ColId)->data(Qt::UserRole).toLongLong());
    return ids;
}

void TArchiveWindow::SelectionChanged()
{
    if (m_filling)
        return;
    const std::vector<std::int64_t> ids = SelectedListings();
    // Re-export acts on exactly one listing; zero or several selected rows disable the button.
    ReexportButton->setEnabled(ids.size() == 1);
    Run([&] {
        // Nothing chosen, nothing read: a large archive opens at once.
        ShowPassages(ids.empty() ? std::vector<ArchivedPassage>() : m_archive.PassagesOfListings(ids),
                     ids.empty() ? QStringLiteral("Choisissez des lectures (Ctrl+A : toutes celles affichées) ou "
                                                  "cherchez un badge")
                                 : QStringLiteral("Passages des %1 lecture(s) choisie(s)").arg(ids.size()));
    });
}

// The passages are taken by value and moved into m_passages, which the chart and ChosenPassages
// read afterwards.
void TArchiveWindow::ShowPassages(std::vector<ArchivedPassage> passages, const QString& what)
{
    m_passages = std::move(passages);
    PassageTable->setSortingEnabled(false);
    PassageTable->clearContents();
    PassageTable->setRowCount(static_cast<int>(m_passages.size()));
    int row = 0;
    for (const ArchivedPassage& passage : m_passages) {
        const PassageFields fields = FieldsOf(passage);
        QTableWidgetItem* listing = Number(passage.listing);
        // The key under UserRole+1 lets ChosenPassages map a row back to its passage after the
        // user sorts the table.
        listing->setData(Qt::UserRole + 1, row); // its place in m_passages
        PassageTable->setItem(row, PasListing, listing);
        PassageTable->setItem(row, PasVersion, Cell(ToQt(passage.version), ToQt(passage.version)));
        const QDate date = QDate::fromString(QString::fromStdString(fields.date), Qt::ISODate);
        PassageTable->setItem(row, PasDate,
                              Cell(date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")) : QString(),
                                   QString::fromStdString(fields.date)));
        PassageTable->setItem(
            row, PasTime,
            Cell(QString::fromStdString(fields.time), QString::fromStdString(fields.date + " " + fields.time)));
        PassageTable->setItem(row, PasBadge, Cell(ToQt(fields.badge), ToQt(fields.badge)));
        PassageTable->setItem(row, PasType, Cell(ToQt(fields.badgeType), ToQt(fields.badgeType)));
        ++row;
    }
    PassageTable->setSortingEnabled(true);
    Chart->SetChart(PassagesPerHour(m_passages));
    // Without any hourly bins there is nothing to save, so PNG export is disabled.
    PngButton->setEnabled(!Chart->Chart().bins.empty());
    // The prompt from SelectionChanged is shown alone; any other caption gets a count, e.g. "Badge
    // 123… dans toute l'archive : 4 passage(s), chacun une fois".
    PassagesLabel->setText(
        m_passages.empty() && what.startsWith(QStringLiteral("Choisissez"))
            ? what
            : QStringLiteral("%1 : %2 passage(s), chacun une fois").arg(what).arg(m_passages.size()));
}

void TArchiveWindow::Search()
{
    // Surrounding spaces are trimmed. An empty badge falls back to the passages of the selected
    // listings.
    const std::string badge = FromQt(BadgeEdit->text().trimmed());
    if (badge.empty()) {
        SelectionChanged();
        return;
    }
    ShowPassages(m_archive.FindBadge(badge, PrefixBox->isChecked()),
                 QStringLiteral("Badge %1%2 dans toute l'archive")
                     .arg(ToQt(badge), PrefixBox->isChecked() ? QStringLiteral("…") : QString()));
}

// The button is already limited to one selection; this check repeats that and also skips a missing
// callback. The export files are refreshed afterwards because re-exporting writes a file.
void TArchiveWindow::Reexport()
{
    const std::vector<std::int64_t> ids = SelectedListings();
    if (ids.size() == 1 && m_reexport) {
        m_reexport(ids.front());
        RefreshExportFiles();
    }
}

// Without a selection, every passage shown is chosen.
std::vector<ArchivedPassage> TArchiveWindow::ChosenPassages() const
{
    const QModelIndexList rows = PassageTable->selectionModel()->selectedRows(PasListing);
    if (rows.isEmpty())
        return m_passages;
    // In the order read, whatever the sort.
    std::vector<int> places;
    for (const QModelIndex& index : rows)
        places.push_back(PassageTable->item(index.row(), PasListing)->data(Qt::UserRole + 1).toInt());
    // Sorting the stored places restores the order of m_passages: rows sorted by badge giving
    // places 5, 2, 7 are exported as 2, 5, 7.
    std::sort(places.begin(), places.end());
    std::vector<ArchivedPassage> chosen;
    for (const int place : places)
        chosen.push_back(m_passages[static_cast<std::size_t>(place)]);
    return chosen;
}

// With nothing to export, a message is shown. Without a callback the method returns silently; the
// button is hidden in that case anyway.
void TArchiveWindow::ExportDated()
{
    const std::vector<ArchivedPassage> chosen = ChosenPassages();
    if (chosen.empty()) {
        Dialogs().ShowMessage("Aucun passage \xE0 exporter : choisissez des lectures ou cherchez un badge.");
        return;
    }
    if (!m_exportDated)
        return;
    m_exportDated(chosen);
    RefreshExportFiles();
}

// Queries the archive with a default filter and copies only each shown listing's export files,
// matched by id. The rows shown and their other fields stay as they were, and only the export
// cells are rebuilt. Sorting is off meanwhile so rows do not move during the loop.
void TArchiveWindow::RefreshExportFiles()
{
    std::vector<ListingSummary> listings = m_archive.FindListings({});
    for (ListingSummary& shown : m_listings) {
        const auto again = std::find_if(listings.begin(), listings.end(),
                                        [&](const ListingSummary& listing) { return listing.id == shown.id; });
        if (again != listings.end())
            shown.exportFiles = std::move(again->exportFiles);
    }
    m_filling = true;
    ListingTable->setSortingEnabled(false);
    for (int row = 0; row < ListingTable->rowCount(); ++row) {
        const std::int64_t id = ListingTable->item(row, ColId)->data(Qt::UserRole).toLongLong();
        for (const ListingSummary& listing : m_listings)
            if (listing.id == id)
                ListingTable->setItem(row, ColExports, ExportsCell(listing));
    }
    ListingTable->setSortingEnabled(true);
    m_filling = false;
}

// The proposed name is "passages-" followed by today's date as yyyymmdd. The dialog texts are
// Windows-1252 byte strings, hence the escapes and the conversion of the UTF-8 path.
void TArchiveWindow::ExportCsv()
{
    const std::vector<ArchivedPassage> chosen = ChosenPassages();
    if (chosen.empty()) {
        Dialogs().ShowMessage("Aucun passage \xE0 exporter : choisissez des lectures ou cherchez un badge.");
        return;
    }
    SaveFileRequest request;
    request.title = "Exporter les passages en CSV";
    request.filterName = "Fichiers CSV (*.csv)";
    request.filterPattern = "*.csv";
    request.proposedName = "passages-" + FormatLocalTime(Clock().Now(), "yyyymmdd") + ".csv";
    request.defaultSuffix = "csv";
    const std::optional<std::string> target = Dialogs().AskSaveFile(request);
    if (!target)
        return;
    const std::string csv = PassagesCsv(chosen);
    try {
        // TFileReplacement writes the whole text and then Commit; a std::system_error from either
        // is reported with the system's error text.
        TFileReplacement file(*target);
        file.Write(csv.data(), csv.size());
        file.Commit();
    } catch (const std::system_error& e) {
        Dialogs().ShowError(ErrorBoxText("Le fichier \"" + Utf8ToWin1252(*target) +
                                         "\" n'a pas pu \xEAtre \xE9"
                                         "crit (" +
                                         platform::SystemErrorText(e.code().value()) +
                                         "). Choisissez un autre dossier ou lib\xE9rez de la place sur le disque."));
        return;
    }
    Dialogs().ShowMessage("Exportation termin\xE9"
                          "e");
}

// Saves the chart as it is drawn now. PngButton is disabled when there are no bins, and a false
// result from SavePng gives the error box.
void TArchiveWindow::ExportPng()
{
    SaveFileRequest request;
    request.title = "Enregistrer le graphique";
    request.filterName = "Images PNG (*.png)";
    request.filterPattern = "*.png";
    request.proposedName = "passages-" + FormatLocalTime(Clock().Now(), "yyyymmdd") + ".png";
    request.defaultSuffix = "png";
    const std::optional<std::string> target = Dialogs().AskSaveFile(request);
    if (!target)
        return;
    if (!Chart->SavePng(QString::fromStdString(*target))) {
        Dialogs().ShowError(ErrorBoxText("Le fichier \"" + Utf8ToWin1252(*target) +
                                         "\" n'a pas pu \xEAtre \xE9"
                                         "crit. Choisissez un autre dossier ou lib\xE9rez de la place sur le disque."));
        return;
    }
    Dialogs().ShowMessage("Graphique enregistr\xE9");
}

// Settings are saved on every close, whether by the Fermer button or by the window frame.
void TArchiveWindow::closeEvent(QCloseEvent* event)
{
    SaveSettings();
    QWidget::closeEvent(event);
}

// If PrepareUserConfigFile returns non-zero, nothing is written. The version is saved empty for
// "Toutes" so that a restore leaves the combo as Reload builds it.
void TArchiveWindow::SaveSettings()
{
    std::string path;
    if (PrepareUserConfigFile(kArchiveWindowSettingsName, false, path) != 0)
        return; // the window opens as designed next time
    QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    settings.setValue(QStringLiteral("window/geometry"), saveGeometry());
    settings.setValue(QStringLiteral("window/listingColumns"), ListingTable->horizontalHeader()->saveState());
    settings.setValue(QStringLiteral("window/passageColumns"), PassageTable->horizontalHeader()->saveState());
    settings.setValue(QStringLiteral("filter/period"), PeriodBox->isChecked());
    settings.setValue(QStringLiteral("filter/from"), FromDate->date().toString(Qt::ISODate));
    settings.setValue(QStringLiteral("filter/to"), ToDate->date().toString(Qt::ISODate));
    settings.setValue(QStringLiteral("filter/version"),
                      VersionBox->currentIndex() > 0 ? VersionBox->currentText() : QString());
    settings.setValue(QStringLiteral("filter/state"), StateBox->currentData().toInt());
    settings.sync();
}

// A missing file or missing keys leave the window as built. An empty header state makes
// restoreState return false, so m_columnsSized stays false and the first fill sizes the columns.
void TArchiveWindow::RestoreSettings()
{
    QSettings settings(SettingsPath(), QSettings::IniFormat);
    m_filling = true;
    restoreGeometry(settings.value(QStringLiteral("window/geometry")).toByteArray());
    m_columnsSized = ListingTable->horizontalHeader()->restoreState(
        settings.value(QStringLiteral("window/listingColumns")).toByteArray());
    PassageTable->horizontalHeader()->restoreState(
        settings.value(QStringLiteral("window/passageColumns")).toByteArray());
    const QDate from = QDate::fromString(settings.value(QStringLiteral("filter/from")).toString(), Qt::ISODate);
    const QDate to = QDate::fromString(settings.value(QStringLiteral("filter/to")).toString(), Qt::ISODate);
    if (from.isValid())
        FromDate->setDate(from);
    if (to.isValid())
        ToDate->setDate(to);
    // setChecked emits toggled only when the state changes; leaving it unchecked emits nothing.
    // The two lines below therefore set the date edits' state directly either way.
    PeriodBox->setChecked(settings.value(QStringLiteral("filter/period"), false).toBool());
    FromDate->setEnabled(PeriodBox->isChecked());
    ToDate->setEnabled(PeriodBox->isChecked());
    const QString version = settings.value(QStringLiteral("filter/version")).toString();
    // The saved version is put in as the current item so that Reload's chosen text finds it when
    // it rebuilds the list from the archive.
    if (!version.isEmpty()) {
        VersionBox->addItem(QStringLiteral("Toutes"));
        VersionBox->addItem(version);
        VersionBox->setCurrentIndex(1);
    }
    // A saved value that matches no entry, or no saved value, selects entry 0, "Tous les états".
    const int state = StateBox->findData(settings.value(QStringLiteral("filter/state"), 0).toInt());
    StateBox->setCurrentIndex(state < 0 ? 0 : state);
    m_filling = false;
}

} // namespace brindor
