#pragma once
// "Archive des lectures": the archive at a glance, in a window of its own.
// The table of listings (sortable, filtered by period, reader version and
// state, the totals below), the passages of the listings selected, a badge
// search across the whole archive, and the exports from there: a listing
// written again byte for byte, the passages chosen as a dated export file or
// as CSV. Each listing says why it is incomplete (when the archive knows)
// and which export files were written from it; each passage its badge type
// where the badge options of its readout told it.
//
// The window remembers its place and size, its column widths and its filter
// in archive-window.ini in the user's settings folder (never secours.ini).

#include "archive/ListingArchive.h"
#include "archive/gui/TPassageChart.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QTabWidget;

namespace brindor {

inline constexpr char kArchiveWindowSettingsName[] = "archive-window.ini";

class TArchiveWindow : public QWidget {
    Q_OBJECT
public:
    // `reexport` writes a listing again (the service's ReexportListing);
    // `run` runs an action of the operator and shows its failure in a box.
    TArchiveWindow(TListingArchive& archive, std::function<void(std::int64_t)> reexport,
                   std::function<void(const std::function<void()>&)> run, QWidget* parent = nullptr);
    ~TArchiveWindow() override;

    // Writes archived passages as a dated export file (the service's
    // ExportArchivedPassages); without it the button stays hidden.
    void SetDatedExport(std::function<void(const std::vector<ArchivedPassage>&)> exportDated);

    // Reads the archive again with the filter as it is.
    void Reload();
    // Writes the window's place, column widths and filter to its file.
    void SaveSettings();

    // The listings shown, in the order of the archive (not of the sort).
    const std::vector<ListingSummary>& ShownListings() const { return m_listings; }
    // The passages shown, in the order read.
    const std::vector<ArchivedPassage>& ShownPassages() const { return m_passages; }

    // Filter.
    QCheckBox* PeriodBox = nullptr;
    QDateEdit* FromDate = nullptr;
    QDateEdit* ToDate = nullptr;
    QComboBox* VersionBox = nullptr;
    QComboBox* StateBox = nullptr;
    // Listings and their totals.
    QTableWidget* ListingTable = nullptr;
    QLabel* TotalsLabel = nullptr;
    // Passages and the badge search.
    QLineEdit* BadgeEdit = nullptr;
    QCheckBox* PrefixBox = nullptr;
    QPushButton* SearchButton = nullptr;
    QLabel* PassagesLabel = nullptr;
    QTableWidget* PassageTable = nullptr;
    // The same passages per hour (per day), beside the table.
    QTabWidget* PassageTabs = nullptr;
    TPassageChart* Chart = nullptr;
    // Exports.
    QPushButton* ReexportButton = nullptr;
    QPushButton* DatedButton = nullptr;
    QPushButton* CsvButton = nullptr;
    QPushButton* PngButton = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void RestoreSettings();
    void ShowListings();
    void ShowPassages(std::vector<ArchivedPassage> passages, const QString& what);
    void SelectionChanged();
    void Search();
    void Reexport();
    void ExportDated();
    void ExportCsv();
    // The passages chosen in the table (every one shown when none is), in
    // the order read.
    std::vector<ArchivedPassage> ChosenPassages() const;
    // The export files of the listings shown, read again (after an export),
    // the rows and the selection left as they are.
    void RefreshExportFiles();
    void ExportPng();
    std::vector<std::int64_t> SelectedListings() const;
    // Runs an action of the operator, its boxes over this window.
    void Run(const std::function<void()>& action);

    TListingArchive& m_archive;
    std::function<void(std::int64_t)> m_reexport;
    std::function<void(const std::vector<ArchivedPassage>&)> m_exportDated;
    std::function<void(const std::function<void()>&)> m_run;
    std::vector<ListingSummary> m_listings;
    std::vector<ArchivedPassage> m_passages;
    bool m_filling = false;
    bool m_columnsSized = false; // by the settings, or to the first contents
};

} // namespace brindor
