#pragma once
// A small LED image: one lit and one unlit glyph per colour, or two glyphs of
// the caller's for lkCustom. Bound to a port it shows one of the port's
// signals and refuses direct changes of its state.

#include "link/ComPort.h"

#include <QPixmap>
#include <QWidget>

#include <cstdint>
#include <memory>

namespace brindor {

enum class TComLedSignal : std::uint8_t { lsConn, lsCTS, lsDSR, lsRLSD, lsRing, lsRx, lsTx };
enum class TLedKind : std::uint8_t {
    lkRedLight,
    lkGreenLight,
    lkBlueLight,
    lkYellowLight,
    lkPurpleLight,
    lkBulb,
    lkCustom
};
enum class TLedState : std::uint8_t { lsOff, lsOn };

// The built-in glyph of a kind and state, 25 x 25 pixels on a transparent
// ground; a null pixmap for lkCustom.
QPixmap LedGlyph(TLedKind kind, TLedState state);

class TComLed : public QWidget {
    Q_OBJECT

public:
    // 25 x 25 pixels, green, unlit, bound to no port.
    explicit TComLed(QWidget* parent = nullptr);
    ~TComLed() override;

    // The bound port (not owned), or nullptr. Bound to a port, the LED takes
    // its state from the signal: for lsConn, lit exactly while the port is
    // open. The port reports no line signals, so the others stay unlit.
    TCustomComPort* ComPort() const { return m_port; }
    void SetComPort(TCustomComPort* port);
    TComLedSignal LedSignal() const { return m_signal; }
    void SetLedSignal(TComLedSignal ledSignal);

    // Changing the kind loads its two glyphs (lkCustom keeps the caller's).
    TLedKind Kind() const { return m_kind; }
    void SetKind(TLedKind kind);

    // Raises EComPort 19 when the LED is bound to a port.
    TLedState State() const { return m_state; }
    void SetState(TLedState state);

    // The caller's glyphs; assigning them has an effect only for lkCustom.
    const QPixmap& GlyphOn() const { return m_glyphOn; }
    const QPixmap& GlyphOff() const { return m_glyphOff; }
    void SetGlyphOn(const QPixmap& glyph);
    void SetGlyphOff(const QPixmap& glyph);

    // Milliseconds a ring signal keeps the LED lit (kept; no ring is reported).
    int RingDuration() const { return m_ringDuration; }
    void SetRingDuration(int ms) { m_ringDuration = ms; }

    // The glyph the LED paints now: unlit while disabled, whatever its state.
    const QPixmap& ShownGlyph();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class PortLink;

    void LoadGlyphs();
    void ShowState(TLedState state);
    TLedState SignalState() const;

    TCustomComPort* m_port = nullptr;
    TComLedSignal m_signal = TComLedSignal::lsConn;
    TLedKind m_kind = TLedKind::lkGreenLight;
    TLedState m_state = TLedState::lsOff;
    QPixmap m_glyphOn;
    QPixmap m_glyphOff;
    int m_ringDuration = 1000;
    std::unique_ptr<PortLink> m_link;
};

} // namespace brindor
