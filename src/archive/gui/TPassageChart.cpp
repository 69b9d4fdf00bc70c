/*
 * Draws a PassageChart as bars. SetChart stores the data and asks for a repaint, and both
 * paintEvent and SavePng hand a painter and a rectangle to Draw, so the widget and the PNG picture
 * come from the same drawing code. Draw scales every bar to the largest bin, labels the axis with
 * that count and with zero, marks each bin that holds listings read with a dashed red line at its
 * bar's right edge, and names the first and last bins under the axis.
 */
#include "archive/gui/TPassageChart.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <utility>

namespace brindor {

TPassageChart::TPassageChart(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PassageChart"));
    setMinimumHeight(160);
}

void TPassageChart::SetChart(PassageChart chart)
{
    m_chart = std::move(chart);
    // update() only schedules a repaint, so several SetChart calls in a row are drawn once.
    update();
}

void TPassageChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    Draw(painter, rect());
}

bool TPassageChart::SavePng(const QString& path, const QSize& size) const
{
    // Drawn off screen at the size asked, so the picture does not depend on the widget's size on
    // screen.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        // The painter lives in its own block so that it has finished painting on the image before
        // the image is saved.
        QPainter painter(&image);
        Draw(painter, image.rect());
    }
    return image.save(path, "PNG");
}

void TPassageChart::Draw(QPainter& painter, const QRect& area) const
{
    // The whole area is filled first, so nothing from an earlier paint shows through and the PNG
    // gets a white background as well.
    painter.fillRect(area, Qt::white);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const QFontMetrics metrics = painter.fontMetrics();
    // With no bins only a centred message is drawn, with no axis and no scale.
    if (m_chart.bins.empty()) {
        painter.setPen(Qt::darkGray);
        painter.drawText(area, Qt::AlignCenter, QStringLiteral("Aucun passage daté à montrer"));
        return;
    }
    // Starting at 1 keeps the divisor of the bar heights above zero even when every bin has no
    // passage; the top label then reads 1.
    std::int32_t most = 1;
    for (const PassageBin& bin : m_chart.bins)
        most = std::max(most, bin.passages);
    // The left margin fits the top label, the largest count, plus 10 pixels; the top margin holds
    // the title and the bottom margin the bin names.
    const int left = metrics.horizontalAdvance(QString::number(most)) + 10;
    const int top = metrics.height() + 6;
    const int bottom = metrics.height() + 8;
    // Clamped to at least one pixel each way, so a very small widget never gives a negative plot.
    const QRect plot(area.left() + left, area.top() + top, std::max(1, area.width() - left - 10),
                     std::max(1, area.height() - top - bottom));
    const int count = static_cast<int>(m_chart.bins.size());
    // The slot width stays fractional and each bar's edges are rounded on their own, so the bars
    // fill the plot without drift: with a plot 100 wide and 3 bins the width is 33.33, the bars
    // start at 0, 33 and 66, and they are 32, 32 and 33 pixels wide, the last pixel of each slot
    // left as a gap.
    const double width = static_cast<double>(plot.width()) / count;

    painter.setPen(Qt::black);
    painter.drawText(QRect(area.left(), area.top(), area.width(), top), Qt::AlignCenter,
                     m_chart.perDay ? QStringLiteral("Passages par jour") : QStringLiteral("Passages par heure"));
    painter.drawText(QRect(area.left(), plot.top() - metrics.height() / 2, left - 4, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, QString::number(most));
    painter.drawText(QRect(area.left(), plot.bottom() - metrics.height() / 2, left - 4, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0"));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());

    for (int i = 0; i < count; ++i) {
        const PassageBin& bin = m_chart.bins[static_cast<std::size_t>(i)];
        const int x = plot.left() + static_cast<int>(i * width);
        const int w = std::max(1, static_cast<int>((i + 1) * width) - static_cast<int>(i * width) - 1);
        // Heights are truncated and proportional to the largest bin: with a plot 100 high, most 40
        // and a bin of 10 passages, h is 25. The bar starts at bottom - h + 1, so it rests on the
        // axis row.
        const int h = static_cast<int>(static_cast<double>(plot.height()) * bin.passages / most);
        if (h > 0)
            painter.fillRect(QRect(x, plot.bottom() - h + 1, w, h), QColor(0x2f, 0x6f, 0xb5));
        if (!bin.listingsRead.empty()) {
            // The listing read in this hour (day) closes what the bars before hold.
            QPen pen(QColor(0xc0, 0x30, 0x30));
            pen.setStyle(Qt::DashLine);
            painter.setPen(pen);
            // The dashed line runs through the gap pixel at the right edge of the bar, and the pen
            // goes back to black for the labels drawn after the loop.
            painter.drawLine(x + w, plot.top(), x + w, plot.bottom());
            painter.setPen(Qt::black);
        }
    }
    // The first and the last bins named below.
    const QString first = QString::fromStdString(m_chart.bins.front().start);
    const QString last = QString::fromStdString(m_chart.bins.back().start);
    const QRect labels(plot.left(), plot.bottom() + 4, plot.width(), metrics.height());
    painter.drawText(labels, Qt::AlignLeft | Qt::AlignVCenter, first);
    // With a single bin the first and last names are the same, so only one is drawn.
    if (count > 1)
        painter.drawText(labels, Qt::AlignRight | Qt::AlignVCenter, last);
}

} // namespace brindor
