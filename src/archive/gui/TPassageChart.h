#pragma once
// The passages shown in the archive window as bars: one per hour (per day
// for more than three days), the hours where a listing was read marked by a
// dashed line; it can be saved as a PNG picture.

#include "archive/ListingArchive.h"

#include <QWidget>

namespace brindor {

class TPassageChart : public QWidget {
    Q_OBJECT
public:
    explicit TPassageChart(QWidget* parent = nullptr);

    void SetChart(PassageChart chart);
    const PassageChart& Chart() const { return m_chart; }
    // The chart drawn at `size` and saved as PNG; false when it could not be written.
    bool SavePng(const QString& path, const QSize& size = QSize(1200, 500)) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Draw(QPainter& painter, const QRect& area) const;

    PassageChart m_chart;
};

} // namespace brindor
