// The serial settings boxes and the LED, headless, bound to ports on the
// simulated reader's pseudo-terminal.

#include "base/Convert.h"
#include "base/Dialogs.h"
#include "link/ComPort.h"
#include "link/gui/ComComboBox.h"
#include "link/gui/ComLed.h"
#include "sim/SimulatedReader.h"
#include "support/QtApp.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <set>

namespace brindor {
namespace {

// Collects every item text of the box in order, for comparing against an expected list.
std::vector<std::string> Items(const TComComboBox& box)
{
    std::vector<std::string> items;
    for (int i = 0; i < box.count(); ++i)
        items.push_back(box.itemText(i).toStdString());
    return items;
}

// What the operator's pick does: select the item and say it was activated.
void Pick(TComComboBox& box, const std::string& text)
{
    const int index = box.findText(QString::fromStdString(text));
    // findText returns -1 for an absent text, which stops the test with that text named.
    ASSERT_GE(index, 0) << text;
    box.setCurrentIndex(index);
    // Qt emits activated only on user interaction, not on setCurrentIndex, so the signal is raised
    // by hand to run the box's reaction to a pick.
    emit box.activated(index);
}

class ComBoxes : public ::testing::Test {
protected:
    ComBoxes()
    {
        ::setenv("BRINDOR_EXTRA_PORTS", (reader.SlavePath() + ":" + link).c_str(), 1);
        // The fixture port starts on the link at 19200 baud, the values later tests expect to see
        // in the boxes.
        port.SetPort(link);
        port.SetBaudRate(TBaudRate::br19200);
    }
    // Removed so later tests do not see these ports.
    ~ComBoxes() override { ::unsetenv("BRINDOR_EXTRA_PORTS"); }

    // A box as the main window sets one up.
    std::unique_ptr<TComComboBox> Box(TComProperty property, bool autoApply = true)
    {
        auto box = std::make_unique<TComComboBox>();
        box->SetComPort(&port);
        box->SetAutoApply(autoApply);
        // The property is set after the port is bound, so the box fills itself and selects the
        // port's current value at once, as SyncWithPortShowsThePortsValues checks.
        box->SetComProperty(property);
        return box;
    }

    // Members are built in declaration order: the application, then the folder, then the link path
    // inside it, then the reader that needs that path. This order must stay.
    QApplication& app = test::QtApp();
    test::TempDir dir;
    std::string link = dir.File("xk40");
    sim::SimulatedReader reader{link};
    TComPort port;
    test::RecordingDialogs dialogs;
};

TEST_F(ComBoxes, EachPropertyListsItsTexts)
{
    struct Case {
        TComProperty property;
        std::vector<std::string> items;
    };
    // The baud list has sixteen items, Custom first, matching ordinals 0 to 15; cpNone and
    // cpFlowControl give an empty list.
    const Case cases[] = {
        {TComProperty::cpBaudRate,
         {"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000", "57600",
          "115200", "128000", "256000"}},
        {TComProperty::cpDataBits, {"5", "6", "7", "8"}},
        {TComProperty::cpStopBits, {"1", "1.5", "2"}},
        {TComProperty::cpParity, {"None", "Odd", "Even", "Mark", "Space"}},
        {TComProperty::cpNone, {}},
        {TComProperty::cpFlowControl, {}},
    };
    TComComboBox box;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.property));
        // One box is reused: setting another property refills it rather than adding to the old
        // items.
        box.SetComProperty(c.property);
        EXPECT_EQ(Items(box), c.items);
        // Unbound, a filled box shows its first item.
        EXPECT_EQ(box.Text(), c.items.empty() ? "" : c.items.front());
    }
    // The boxes offer only fixed choices, never free text.
    EXPECT_FALSE(box.isEditable());
}

TEST_F(ComBoxes, PortBoxListsTheSystemsPortsAndTheExtraOnes)
{
    const auto box = Box(TComProperty::cpPort);
    std::vector<std::string> expected;
    // The box's list equals the shared port list, which includes the two extra ports from the
    // environment.
    ListSerialPorts(expected);
    EXPECT_EQ(Items(*box), expected);
    const std::set<std::string> items(expected.begin(), expected.end());
    EXPECT_TRUE(items.count(link));
    EXPECT_TRUE(items.count(reader.SlavePath()));
    // The port already names the link, so that item is selected.
    EXPECT_EQ(box->Text(), link);
}

TEST_F(ComBoxes, SyncWithPortShowsThePortsValues)
{
    port.SetDataBits(TDataBits::dbSeven);
    port.SetStopBits(TStopBits::sbTwoStopBits);
    port.Parity().SetBits(TParityBits::prEven);
    const auto baud = Box(TComProperty::cpBaudRate);
    const auto data = Box(TComProperty::cpDataBits);
    const auto stop = Box(TComProperty::cpStopBits);
    const auto parity = Box(TComProperty::cpParity);
    EXPECT_EQ(baud->Text(), "19200");
    EXPECT_EQ(data->Text(), "7");
    EXPECT_EQ(stop->Text(), "2");
    EXPECT_EQ(parity->Text(), "Even");
    // Pending holds the values the box would apply; here it matches the port's 19200.
    EXPECT_EQ(baud->Pending().baudRate, TBaudRate::br19200);

    // The settings change behind the boxes; syncing brings them in line.
    port.SetBaudRate(TBaudRate::brCustom);
    port.Parity().SetBits(TParityBits::prSpace);
    baud->SyncWithPort();
    parity->SyncWithPort();
    EXPECT_EQ(baud->Text(), "Custom");
    EXPECT_EQ(parity->Text(), "Space");
}

TEST_F(ComBoxes, UnlistedPortLeavesTheBoxEmptyAndThePortItsName)
{
    port.SetPort("COM2");
    const auto box = Box(TComProperty::cpPort);
    EXPECT_GT(box->count(), 0);
    // No item matches COM2, so nothing is selected and Text is empty, while the port keeps the
    // unlisted name rather than being moved to a listed one.
    EXPECT_EQ(box->currentIndex(), -1);
    EXPECT_EQ(box->Text(), "");
    EXPECT_EQ(port.Port(), "COM2");

    // A name differing only in case is the listed one.
    port.SetPort(UpperAscii(link));
    // The upper-cased link still matches its listed item, and Pending takes the listed spelling,
    // not the port's.
    box->SyncWithPort();
    EXPECT_EQ(box->Text(), link);
    EXPECT_EQ(box->Pending().port, link);
}

TEST_F(ComBoxes, SetTextSelectsWithoutRegardToCase)
{
    const auto parity = Box(TComProperty::cpParity);
    parity->SetText("oDD");
    EXPECT_EQ(parity->Text(), "Odd");
    parity->SetText("Sideways");
    // An unknown text leaves the current selection as it was.
    EXPECT_EQ(parity->Text(), "Odd");
}

TEST_F(ComBoxes, PicksReachThePortOnlyWithAutoApply)
{
    const auto baud = Box(TComProperty::cpBaudRate);
    Pick(*baud, "Custom");
    EXPECT_EQ(port.BaudRate(), TBaudRate::brCustom);
    // Custom runs at the port's custom rate, 9600 by default.
    EXPECT_EQ(port.EffectiveBaudRate(), 9600);

    // Without auto-apply a pick changes only Pending; the port keeps its 8 data bits.
    const auto manual = Box(TComProperty::cpDataBits, false);
    Pick(*manual, "6");
    EXPECT_EQ(manual->Pending().dataBits, TDataBits::dbSix);
    EXPECT_EQ(port.DataBits(), TDataBits::dbEight);
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(ComBoxes, PicksWhileOpenApplyAtOnceAndRefusalsAreShown)
{
    // The port is open, so every pick is applied to the device at once.
    port.OpenPort();
    const auto stop = Box(TComProperty::cpStopBits);
    Pick(*stop, "2");
    EXPECT_EQ(port.StopBits(), TStopBits::sbTwoStopBits);
    EXPECT_TRUE(dialogs.errors.empty());

    // Refused with 8-bit words: the box goes back to what the port keeps.
    Pick(*stop, "1.5");
    // The refusal reaches the operator as one error box holding the port's message.
    EXPECT_EQ(dialogs.errors, (std::vector<std::string>{ErrorBoxText(kOneAndAHalfStopBitsNeedFiveDataBits)}));
    // The box is synced back to the two stop bits the port still holds, and the port stays open.
    EXPECT_EQ(stop->Text(), "2");
    EXPECT_EQ(port.StopBits(), TStopBits::sbTwoStopBits);
    EXPECT_TRUE(port.Connected());
}

TEST_F(ComBoxes, PickingAnotherPortWhileOpenReopensThere)
{
    port.OpenPort();
    const auto box = Box(TComProperty::cpPort);
    // Changing the name while open closes the port and reopens it on the reader's slave side.
    Pick(*box, reader.SlavePath());
    EXPECT_EQ(port.Port(), reader.SlavePath());
    EXPECT_TRUE(port.Connected());
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(ComBoxes, PickingAPortThatCannotOpenLeavesThePortClosed)
{
    ::setenv("BRINDOR_EXTRA_PORTS", (link + ":/dev/brindor-no-such-port").c_str(), 1);
    // The extra list now holds the link and a device that does not exist.
    port.OpenPort();
    const auto box = Box(TComProperty::cpPort);
    // The reopen fails with ENOENT. The port ends closed, and one error box shows the open error
    // followed by a text naming the device.
    Pick(*box, "/dev/brindor-no-such-port");
    EXPECT_FALSE(port.Connected());
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0],
              "Unable to open com port (win error code: " + std::to_string(ENOENT) +
                  ")\n\nLe port s\xE9rie \xAB\xA0/dev/brindor-no-such-port\xA0\xBB n'existe pas sur cet "
                  "ordinateur. Branchez l'adaptateur du lecteur, ou choisissez un autre port dans "
                  "Configuration.");
    // The box keeps showing the picked name, which the port still stores.
    EXPECT_EQ(box->Text(), "/dev/brindor-no-such-port");
}

TEST_F(ComBoxes, DestroyedPortIsForgottenAndTheFirstItemShown)
{
    auto owned = std::make_unique<TComPort>();
    owned->Parity().SetBits(TParityBits::prMark);
    TComComboBox box;
    box.SetComProperty(TComProperty::cpParity);
    box.SetComPort(owned.get());
    EXPECT_EQ(box.Text(), "Mark");
    owned.reset();
    // Destroying the port tells the box, which drops its pointer and then shows its first item.
    EXPECT_EQ(box.ComPort(), nullptr);
    EXPECT_EQ(box.Text(), "None");
}

// ---------------------------------------------------------------------------
// The LED

QRgb Centre(const QPixmap& pixmap)
{
    // Samples the middle pixel, which for a 25 by 25 glyph is (12, 12).
    return pixmap.toImage().pixel(pixmap.width() / 2, pixmap.height() / 2);
}

TEST(ComLedGlyphs, TwelveDistinctGlyphs)
{
    test::QtApp();
    std::set<QRgb> centres;
    // Covers every kind before lkCustom, each off and on; twelve distinct centres need six such
    // kinds, with all their off and on colours different.
    for (int kind = 0; kind < static_cast<int>(TLedKind::lkCustom); ++kind) {
        for (const TLedState state : {TLedState::lsOff, TLedState::lsOn}) {
            const QPixmap glyph = LedGlyph(static_cast<TLedKind>(kind), state);
            ASSERT_EQ(glyph.size(), QSize(25, 25)) << kind;
            EXPECT_EQ(qAlpha(Centre(glyph)), 255) << kind;
            // Alpha 0 at the corner shows the glyph sits on a transparent square.
            EXPECT_EQ(qAlpha(glyph.toImage().pixel(0, 0)), 0) << "corners are transparent";
            centres.insert(Centre(glyph));
        }
    }
    EXPECT_EQ(centres.size(), 12u);
    // lkCustom has no built-in glyph; its pictures come from the glyphs set on the control.
    EXPECT_TRUE(LedGlyph(TLedKind::lkCustom, TLedState::lsOn).isNull());
}

class ComLedTest : public ::testing::Test {
protected:
    // The colour painted at the centre of the control.
    QRgb PaintedCentre() { return Centre(led.grab()); }

    QApplication& app = test::QtApp();
    TComLed led;
};

TEST_F(ComLedTest, ShowsTheUnlitGreenGlyphByDefault)
{
    EXPECT_EQ(led.size(), QSize(25, 25));
    EXPECT_EQ(led.Kind(), TLedKind::lkGreenLight);
    EXPECT_EQ(led.State(), TLedState::lsOff);
    EXPECT_EQ(PaintedCentre(), Centre(LedGlyph(TLedKind::lkGreenLight, TLedState::lsOff)));
}

TEST_F(ComLedTest, LitGlyphUnlessDisabledAndCentredInALargerArea)
{
    // A 41 by 31 area centres the 25 by 25 glyph at offset ((41-25)/2, (31-25)/2) = (8, 3), so the
    // glyph's own centre (12, 12) lands at (20, 15).
    led.resize(41, 31);
    led.SetKind(TLedKind::lkRedLight);
    led.SetState(TLedState::lsOn);
    const QRgb lit = Centre(LedGlyph(TLedKind::lkRedLight, TLedState::lsOn));
    EXPECT_EQ(PaintedCentre(), lit);
    EXPECT_EQ(led.grab().toImage().pixel(8 + 12, 3 + 12), lit);

    // Disabled, the control paints the off glyph even though its state is on.
    led.setEnabled(false);
    EXPECT_EQ(PaintedCentre(), Centre(LedGlyph(TLedKind::lkRedLight, TLedState::lsOff)));
}

TEST_F(ComLedTest, CustomGlyphsCountOnlyForCustom)
{
    QPixmap blue(25, 25);
    blue.fill(Qt::blue);
    led.SetGlyphOn(blue);
    // The glyph set while the kind is not lkCustom is ignored: GlyphOn still differs from the blue
    // square.
    EXPECT_NE(led.GlyphOn().toImage(), blue.toImage());
    led.SetKind(TLedKind::lkCustom);
    led.SetGlyphOn(blue);
    led.SetState(TLedState::lsOn);
    EXPECT_EQ(PaintedCentre(), QColor(Qt::blue).rgb());
}

TEST_F(ComLedTest, BoundToAPortItFollowsTheConnectionAndRefusesDirectChanges)
{
    sim::SimulatedReader reader;
    TComPort port;
    port.SetPort(reader.SlavePath());
    led.SetComPort(&port);
    // Bound to a port, the state follows the connection, so setting it directly raises error 19.
    try {
        led.SetState(TLedState::lsOn);
        FAIL() << "no error";
    } catch (const EComPort& error) {
        EXPECT_EQ(error.ErrorNumber(), 19);
        EXPECT_EQ(error.Message(), "Cannot change led state if ComPort is selected");
    }
    port.OpenPort();
    EXPECT_EQ(led.State(), TLedState::lsOn);
    port.ClosePort();
    EXPECT_EQ(led.State(), TLedState::lsOff);
    led.SetComPort(nullptr);
    // Unbinding gives state control back to the caller.
    EXPECT_NO_THROW(led.SetState(TLedState::lsOn));
}

// A port named by its stable link (/dev/serial/by-id/...) shows its device's
// item; the port keeps the name it was given.
TEST(PortBox, AStableNameSelectsItsDevicesItem)
{
    test::QtApp();
    // Clears the extra ports so the box lists only the two fake system ports.
    test::EnvGuard noExtraPorts("BRINDOR_EXTRA_PORTS", std::nullopt);
    const std::string stable = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    // Replaces the system lister with a plain port and a USB port whose entry carries the stable
    // link.
    SetSystemSerialPortListerForTesting([stable](std::vector<SerialPortInfo>& out) {
        out = {SerialPortInfo{"ttyS0", "/dev/ttyS0", "", false, {}, false},
               SerialPortInfo{"ttyUSB0", "/dev/ttyUSB0", "FTDI FT232R USB UART (A50285BI)", true, {stable}, false}};
        return 0;
    });
    TComPort port;
    port.SetPort(stable);
    TComComboBox box;
    box.SetComPort(&port);
    box.SetComProperty(TComProperty::cpPort);
    // The port holds the stable name, yet the box selects the device's bare item and leaves the
    // port's name alone.
    EXPECT_EQ(box.Text(), "ttyUSB0");
    EXPECT_EQ(box.itemText(0), QStringLiteral("ttyUSB0")) << "USB adapters first";
    EXPECT_EQ(port.Port(), stable);
    // Restores the real lister. The checks above do not stop the test, so this line always runs.
    SetSystemSerialPortListerForTesting(nullptr);
}

} // namespace
} // namespace brindor
