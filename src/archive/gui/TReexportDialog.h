#pragma once
// The window's list of archived listings, for "Réexporter une lecture
// précédente…": one row per listing, newest last and selected; OK gives the
// listing picked.

#include "archive/ListingArchive.h"

#include <QDialog>

#include <cstdint>
#include <optional>
#include <vector>

class QListWidget;

namespace brindor {

// One row of the list: "n° 12 - 08/03/2025 14:03:27 - ttyUSB0 - version 33
// - complète - 25 passage(s) dont 3 nouveau(x)" (Windows-1252).
std::string ListingRowText(const ListingSummary& listing);

class TReexportDialog : public QDialog {
    Q_OBJECT
public:
    TReexportDialog(const std::vector<ListingSummary>& listings, QWidget* parent = nullptr);

    // The listing selected, if any.
    std::optional<std::int64_t> SelectedId() const;

    QListWidget* ListingList = nullptr;

private:
    std::vector<ListingSummary> m_listings;
};

} // namespace brindor
