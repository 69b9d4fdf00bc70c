/*
 * Builds the dialog that picks a listing to export again. ListingRowText turns one ListingSummary
 * into the text of its row. The dialog keeps its own copy of the listings and fills the list in
 * the same order, so a row number is also an index into m_listings. The last row starts selected,
 * OK or a double click accepts, and SelectedId maps the current row back to the listing's id.
 */
#include "archive/gui/TReexportDialog.h"

#include "base/gui/QtText.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace brindor {

std::string ListingRowText(const ListingSummary& listing)
{
    // The row is built as a std::string from the summary's fields, the date through
    // ShortDateLongTime and the complete flag choosing between two words; the caller converts it
    // with ToQt.
    return "n\xB0 " + std::to_string(listing.id) + " - " + ShortDateLongTime(listing.readAt) + " - " + listing.port +
           " - version " + listing.version + " - " + (listing.complete ? "compl\xE8te" : "incompl\xE8te") + " - " +
           std::to_string(listing.passages) + " passage(s) dont " + std::to_string(listing.newPassages) + " nouveau(x)";
}

TReexportDialog::TReexportDialog(const std::vector<ListingSummary>& listings, QWidget* parent)
    : QDialog(parent), m_listings(listings)
{
    setObjectName(QStringLiteral("ReexportDialog"));
    setWindowTitle(QStringLiteral("Réexporter une lecture précédente"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(listings.empty() ? QStringLiteral("L'archive ne contient encore aucune lecture.")
                                              : QStringLiteral("Choisissez la lecture à exporter de nouveau :"),
                             this);
    layout->addWidget(label);
    ListingList = new QListWidget(this);
    ListingList->setObjectName(QStringLiteral("ListingList"));
    for (const ListingSummary& listing : m_listings)
        ListingList->addItem(ToQt(ListingRowText(listing)));
    // The last listing starts selected; with an empty archive no row is current and SelectedId
    // gives nothing.
    if (ListingList->count() > 0)
        ListingList->setCurrentRow(ListingList->count() - 1);
    // Wide enough for the longest row plus 40 pixels.
    ListingList->setMinimumWidth(ListingList->sizeHintForColumn(0) + 40);
    layout->addWidget(ListingList);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Exporter…"));
    // With an empty archive the OK button stays disabled, so that button can never accept the
    // dialog with nothing to pick.
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!m_listings.empty());
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Annuler"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A double click on a row accepts the dialog just as OK does.
    connect(ListingList, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

std::optional<std::int64_t> TReexportDialog::SelectedId() const
{
    const int row = ListingList->currentRow();
    // currentRow is -1 when no row is current; the upper bound keeps the index inside m_listings.
    if (row < 0 || row >= static_cast<int>(m_listings.size()))
        return std::nullopt;
    return m_listings[static_cast<std::size_t>(row)].id;
}

} // namespace brindor
