// SPDX-License-Identifier: GPL-3.0-or-later
// The flow-control choices: which entry a set of flags shows, and what choosing one sets.

#include "serial/ComPortSettings.h"

#include <QTest>

using namespace nolvar;

// Checks the two functions that tie a set of serial flow-control flags to one named choice:
// FlowControlKind reads the choice from the flags, and ApplyFlowControl writes a choice into them.
// Each is driven by a table of rows whose flags come from Flags(). The apply test also feeds its
// result back into FlowControlKind, so the two functions have to agree with each other. The
// metatype declarations let both types travel through QTest columns.
Q_DECLARE_METATYPE(nolvar::TComFlowControl)
Q_DECLARE_METATYPE(nolvar::TFlowControl)

namespace {

// Fields that are not parameters keep the defaults of TComFlowControl, so a row that needs DTR or
// DSR set does so afterwards.
TComFlowControl Flags(bool cts, TRTSFlowControl rts, bool xonOut, bool xonIn)
{
    TComFlowControl flags;
    flags.OutCTSFlow = cts;
    flags.ControlRTS = rts;
    flags.XonXoffOut = xonOut;
    flags.XonXoffIn = xonIn;
    return flags;
}

} // namespace

class TComPortSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void flowControlKind_data();
    void flowControlKind();
    void applyFlowControl_data();
    void applyFlowControl();
};

void TComPortSettingsTest::flowControlKind_data()
{
    QTest::addColumn<TComFlowControl>("flags");
    QTest::addColumn<TFlowControl>("kind");

    using R = TRTSFlowControl;
    QTest::newRow("none") << Flags(false, R::rtsDisable, false, false) << TFlowControl::fcNone;
    QTest::newRow("hardware") << Flags(true, R::rtsHandshake, false, false)
                              << TFlowControl::fcHardware;
    QTest::newRow("software") << Flags(false, R::rtsDisable, true, true)
                              << TFlowControl::fcSoftware;
    // Hardware needs both halves, CTS and the RTS handshake. Either one alone is already Custom,
    // and the XON/XOFF rows below ask the same of Software.
    QTest::newRow("handshake without CTS")
        << Flags(false, R::rtsHandshake, false, false) << TFlowControl::fcCustom;
    QTest::newRow("CTS without handshake")
        << Flags(true, R::rtsDisable, false, false) << TFlowControl::fcCustom;
    QTest::newRow("XON/XOFF out only")
        << Flags(false, R::rtsDisable, true, false) << TFlowControl::fcCustom;
    QTest::newRow("XON/XOFF in only")
        << Flags(false, R::rtsDisable, false, true) << TFlowControl::fcCustom;
    QTest::newRow("hardware and software")
        << Flags(true, R::rtsHandshake, true, true) << TFlowControl::fcCustom;
    QTest::newRow("RTS on") << Flags(false, R::rtsEnable, false, false) << TFlowControl::fcCustom;
    QTest::newRow("RTS toggle") << Flags(false, R::rtsToggle, false, false)
                                << TFlowControl::fcCustom;
    // Apart from DTR and DSR these are the flags of the "none" row, so any influence of those two
    // would turn the result into Custom.
    TComFlowControl dsr = Flags(false, R::rtsDisable, false, false);
    dsr.OutDSRFlow = true;
    dsr.ControlDTR = TDTRFlowControl::dtrHandshake;
    QTest::newRow("DTR and DSR do not count") << dsr << TFlowControl::fcNone;
}

void TComPortSettingsTest::flowControlKind()
{
    QFETCH(TComFlowControl, flags);
    QFETCH(TFlowControl, kind);

    QCOMPARE(FlowControlKind(flags), kind);
}

void TComPortSettingsTest::applyFlowControl_data()
{
    QTest::addColumn<TComFlowControl>("start");
    QTest::addColumn<TFlowControl>("choice");
    QTest::addColumn<TComFlowControl>("result");

    using R = TRTSFlowControl;
    // The start fits no named choice, so each of them has something to change: Hardware must turn
    // RTS toggle into handshake and clear XonXoffIn, while Software must clear CTS, disable RTS
    // and set XonXoffOut.
    TComFlowControl mixed = Flags(true, R::rtsToggle, false, true);
    mixed.OutDSRFlow = true;
    mixed.ControlDTR = TDTRFlowControl::dtrHandshake;
    // Copies the DTR and DSR settings of the start into the expected result, which states that a
    // choice must leave them as they were.
    const auto withDtrDsr = [&mixed](TComFlowControl flags) {
        flags.OutDSRFlow = mixed.OutDSRFlow;
        flags.ControlDTR = mixed.ControlDTR;
        return flags;
    };

    QTest::newRow("Hardware") << mixed << TFlowControl::fcHardware
                              << withDtrDsr(Flags(true, R::rtsHandshake, false, false));
    QTest::newRow("Software") << mixed << TFlowControl::fcSoftware
                              << withDtrDsr(Flags(false, R::rtsDisable, true, true));
    QTest::newRow("None") << mixed << TFlowControl::fcNone
                          << withDtrDsr(Flags(false, R::rtsDisable, false, false));
    QTest::newRow("Custom changes nothing") << mixed << TFlowControl::fcCustom << mixed;
}

void TComPortSettingsTest::applyFlowControl()
{
    QFETCH(TComFlowControl, start);
    QFETCH(TFlowControl, choice);
    QFETCH(TComFlowControl, result);

    TComFlowControl flags = start;
    ApplyFlowControl(flags, choice);
    QVERIFY(flags == result);
    // Custom leaves the flags alone, so the kind read afterwards depends on the start and not on
    // the choice.
    if (choice != TFlowControl::fcCustom) {
        QCOMPARE(FlowControlKind(flags), choice);
    }
}

QTEST_MAIN(TComPortSettingsTest)
#include "tst_comportsettings.moc"
