/*
 * Paints and shows an indicator light. LedGlyph draws the built-in 25-pixel glyphs, a coloured
 * lens in a bezel or a light bulb. TComLed shows its on or off glyph. When bound to a port through
 * PortLink, the light follows the port's Connected state for the lsConn signal, and each
 * ConnectionChanged refreshes it. An unbound light is set with SetState instead. The lkCustom kind
 * uses pixmaps given through SetGlyphOn and SetGlyphOff. A disabled control always shows the off
 * glyph.
 */
#include "link/gui/ComLed.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>

namespace brindor {

// ---------------------------------------------------------------------------
// Glyphs: a coloured lens in a grey bezel, or a small light bulb.

namespace {

// Every coordinate in DrawLight and DrawBulb is laid out on this square.
constexpr int kGlyphSize = 25;

QColor LightColour(TLedKind kind)
{
    switch (kind) {
    case TLedKind::lkRedLight:
        return {230, 30, 30};
    case TLedKind::lkGreenLight:
        return {40, 210, 60};
    case TLedKind::lkBlueLight:
        return {40, 110, 240};
    case TLedKind::lkYellowLight:
        return {250, 215, 30};
    case TLedKind::lkPurpleLight:
        return {170, 60, 220};
    default:
        // lkBulb, lkCustom and any other kind fall to grey.
        return {200, 200, 200};
    }
}

void DrawLight(QPainter& p, const QColor& colour, bool lit)
{
    // Drawn in three layers, each over the last: a bezel lit from the top left, then the lens,
    // then a small highlight. The .5 offsets put the 1-pixel pens on pixel centres.
    QLinearGradient bezel(2, 2, 23, 23);
    bezel.setColorAt(0, QColor(235, 235, 235));
    bezel.setColorAt(1, QColor(70, 70, 70));
    p.setPen(QPen(QColor(40, 40, 40), 1));
    p.setBrush(bezel);
    p.drawEllipse(QRectF(1.5, 1.5, 22, 22));

    // The gradient's centre sits above and left of the lens's centre, so a lit lens looks lit from
    // the same side as the bezel.
    QRadialGradient lens(QPointF(10, 9), 11);
    if (lit) {
        lens.setColorAt(0, QColor(255, 255, 255));
        lens.setColorAt(0.35, colour.lighter(120));
        lens.setColorAt(1, colour.darker(130));
    } else {
        // Unlit, the colour is darkened to half its brightness at the centre and to a quarter at
        // the edge.
        lens.setColorAt(0, colour.darker(200));
        lens.setColorAt(1, colour.darker(400));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(lens);
    p.drawEllipse(QRectF(4.5, 4.5, 16, 16));

    p.setBrush(QColor(255, 255, 255, lit ? 170 : 80));
    p.drawEllipse(QRectF(7.5, 6.5, 6, 4));
}

void DrawBulb(QPainter& p, bool lit)
{
    QRadialGradient glass(QPointF(11, 7), 9);
    glass.setColorAt(0, lit ? QColor(255, 255, 225) : QColor(235, 235, 235));
    glass.setColorAt(1, lit ? QColor(255, 205, 60) : QColor(140, 140, 140));
    QPainterPath bulb;
    // The globe and the neck form one path, and simplified() merges them, so no outline is drawn
    // across the joint.
    bulb.addEllipse(QRectF(5, 1, 15, 15));
    bulb.moveTo(8, 13);
    bulb.lineTo(17, 13);
    bulb.lineTo(16, 18);
    bulb.lineTo(9, 18);
    bulb.closeSubpath();
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(glass);
    p.drawPath(bulb.simplified());

    if (lit) {
        p.setPen(QPen(QColor(230, 110, 0), 1.2));
        // The glowing filament is drawn only when lit.
        p.drawPolyline(QPolygonF({{10, 14}, {11, 8}, {12.5, 10}, {14, 8}, {15, 14}}));
    }

    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(QColor(160, 160, 160));
    p.drawRect(QRectF(9.5, 18.5, 6, 4));
    p.drawLine(QPointF(9.5, 20.5), QPointF(15.5, 20.5));
    p.setBrush(QColor(60, 60, 60));
    p.drawRect(QRectF(11.5, 22.5, 2, 1));
}

} // namespace

QPixmap LedGlyph(TLedKind kind, TLedState state)
{
    // Custom kinds have no built-in glyph, so a null pixmap is returned.
    if (kind == TLedKind::lkCustom)
        return {};
    QPixmap glyph(kGlyphSize, kGlyphSize);
    // Transparent so the corners outside the round glyph show the background.
    glyph.fill(Qt::transparent);
    QPainter p(&glyph);
    p.setRenderHint(QPainter::Antialiasing);
    // Only lsOn counts as lit. Any other state draws the unlit glyph.
    const bool lit = state == TLedState::lsOn;
    if (kind == TLedKind::lkBulb)
        DrawBulb(p, lit);
    else
        DrawLight(p, LightColour(kind), lit);
    return glyph;
}

// ---------------------------------------------------------------------------
// The control

class TComLed::PortLink final : public TComLink {
public:
    explicit PortLink(TComLed& led) : m_led(led) {}
    // The flag is ignored, and the state is read again from the port.
    void ConnectionChanged(bool) override { m_led.ShowState(m_led.SignalState()); }
    // The light keeps its last state after the port is gone.
    void PortDestroyed() override { m_led.m_port = nullptr; }

private:
    TComLed& m_led;
};

TComLed::TComLed(QWidget* parent) : QWidget(parent), m_link(std::make_unique<PortLink>(*this))
{
    resize(kGlyphSize, kGlyphSize);
    LoadGlyphs();
}

TComLed::~TComLed()
{
    if (m_port)
        m_port->UnregisterLink(*m_link);
}

void TComLed::SetComPort(TCustomComPort* port)
{
    if (port == m_port)
        return;
    if (m_port)
        m_port->UnregisterLink(*m_link);
    m_port = port;
    if (m_port) {
        m_port->RegisterLink(*m_link);
        // Binding shows the port's state at once. Unbinding keeps the last state shown.
        ShowState(SignalState());
    }
}

void TComLed::SetLedSignal(TComLedSignal ledSignal)
{
    m_signal = ledSignal;
    if (m_port)
        ShowState(SignalState());
}

TLedState TComLed::SignalState() const
{
    // Only the lsConn signal can light the LED. Any other signal, or no port, gives off.
    const bool on = m_port && m_signal == TComLedSignal::lsConn && m_port->Connected();
    return on ? TLedState::lsOn : TLedState::lsOff;
}

void TComLed::SetKind(TLedKind kind)
{
    m_kind = kind;
    LoadGlyphs();
    update();
}

void TComLed::LoadGlyphs()
{
    // The current glyphs are kept, so a switch to lkCustom shows the previous built-in ones until
    // SetGlyphOn or SetGlyphOff replace them.
    if (m_kind == TLedKind::lkCustom)
        return;
    m_glyphOn = LedGlyph(m_kind, TLedState::lsOn);
    m_glyphOff = LedGlyph(m_kind, TLedState::lsOff);
}

void TComLed::SetState(TLedState state)
{
    // While bound, the state follows the port alone.
    if (m_port)
        throw EComPort(comerror::LedStateBound);
    ShowState(state);
}

void TComLed::ShowState(TLedState state)
{
    // Repaints only when the state changes.
    if (state == m_state)
        return;
    m_state = state;
    update();
}

void TComLed::SetGlyphOn(const QPixmap& glyph)
{
    // Ignored unless the kind is already lkCustom, so SetKind must come first.
    if (m_kind != TLedKind::lkCustom)
        return;
    m_glyphOn = glyph;
    update();
}

void TComLed::SetGlyphOff(const QPixmap& glyph)
{
    if (m_kind != TLedKind::lkCustom)
        return;
    m_glyphOff = glyph;
    update();
}

const QPixmap& TComLed::ShownGlyph()
{
    // For lkCustom, LoadGlyphs changes nothing, so a missing custom glyph stays null and
    // paintEvent draws nothing for it.
    if (m_glyphOn.isNull() || m_glyphOff.isNull())
        LoadGlyphs();
    return (!isEnabled() || m_state == TLedState::lsOff) ? m_glyphOff : m_glyphOn;
}

void TComLed::paintEvent(QPaintEvent*)
{
    const QPixmap& glyph = ShownGlyph();
    if (glyph.isNull())
        return;
    // Centred; a glyph larger than the area starts at its top left corner.
    const QRect area = contentsRect();
    // With a 30-pixel area and a 25-pixel glyph, the left offset is (30 - 25) / 2 = 2.
    const int left = area.left() + std::max(0, (area.width() - glyph.width()) / 2);
    const int top = area.top() + std::max(0, (area.height() - glyph.height()) / 2);
    QPainter(this).drawPixmap(left, top, glyph);
}

void TComLed::changeEvent(QEvent* event)
{
    // ShownGlyph depends on isEnabled, so a change in the enabled state must repaint.
    if (event->type() == QEvent::EnabledChange)
        update();
    QWidget::changeEvent(event);
}

} // namespace brindor
