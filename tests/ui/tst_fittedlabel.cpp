// SPDX-License-Identifier: GPL-3.0-or-later
// TFittedLabel: a label set through it paints exactly what a label sized to each text
// paints, always shows its whole text, and a text that fits moves nothing.

#include "mainwindow/FittedLabel.h"

#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QTest>

#include <optional>

using namespace nolvar;

namespace {

// Two panels as the main window's, one with a label sized to each text as the window did,
// one with a label set through TFittedLabel.
struct TPanelPair
{
    QFrame reference;
    QFrame fitted;
    QLabel* referenceLabel = new QLabel(&reference);
    QLabel* fittedLabel = new QLabel(&fitted);
    std::optional<TFittedLabel> fit;

    TPanelPair()
    {
        QFont font(QStringLiteral("Tahoma"));
        font.setPixelSize(16);
        font.setBold(true);
        for (QFrame* panel : {&reference, &fitted}) {
            panel->setFrameShape(QFrame::Panel);
            panel->setFrameShadow(QFrame::Raised);
            panel->setFixedSize(300, 40);
        }
        for (QLabel* label : {referenceLabel, fittedLabel}) {
            label->setTextFormat(Qt::PlainText);
            label->setFont(font);
            label->setText(QStringLiteral("Barometer    :"));
            label->move(17, 10);
        }
        referenceLabel->adjustSize();
        fit.emplace(fittedLabel);
    }

    void setText(const QString& text)
    {
        referenceLabel->setText(text);
        referenceLabel->adjustSize();
        fit->SetText(text);
    }
};

QString longText()
{
    return QStringLiteral("Barometer    : ") + QString(60, QLatin1Char('W'));
}

} // namespace

class TFittedLabelTest : public QObject
{
    Q_OBJECT

private slots:
    void paintsAsALabelSizedToItsText_data();
    void paintsAsALabelSizedToItsText();
    void aTextThatFitsMovesNothing();
};

void TFittedLabelTest::paintsAsALabelSizedToItsText_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("values") << QStringList{QStringLiteral("Barometer    : 1013,25 hPa"),
                                           QStringLiteral("Barometer    : 998,10 hPa"),
                                           QStringLiteral("Barometer    : 1,00 hPa")};
    QTest::newRow("wider than the panel, then short again")
        << QStringList{longText(), QStringLiteral("Barometer    : 1,00 hPa")};
    QTest::newRow("Latin-1") << QStringList{QStringLiteral("Temperature   : 21,5 \u00b0C")};
    QTest::newRow("beyond Latin-1, measured")
        << QStringList{QStringLiteral("Temperature   : \u2126\u2126\u2126\u2126\u2126\u2126")};
    QTest::newRow("control character, measured")
        << QStringList{QStringLiteral("ascent timer :\t\t\t\t\tx")};
    QTest::newRow("empty") << QStringList{QString()};
}

void TFittedLabelTest::paintsAsALabelSizedToItsText()
{
    QFETCH(QStringList, texts);
    TPanelPair panels;
    for (const QString& text : texts) {
        panels.setText(text);
        QCOMPARE(panels.fittedLabel->text(), text);
        // The whole text: never narrower or lower than the text needs.
        QVERIFY2(panels.fittedLabel->width() >= panels.referenceLabel->width(), qPrintable(text));
        QVERIFY(panels.fittedLabel->height() >= panels.referenceLabel->height());
        QCOMPARE(panels.fitted.grab().toImage(), panels.reference.grab().toImage());
    }
}

void TFittedLabelTest::aTextThatFitsMovesNothing()
{
    TPanelPair panels;
    const QRect before = panels.fittedLabel->geometry();
    QCOMPARE(before.right(), panels.fitted.contentsRect().right()); // as wide as it may be
    panels.setText(QStringLiteral("Barometer    : 1013,25 hPa"));
    QCOMPARE(panels.fittedLabel->geometry(), before);
    // Fixed in size: a new text does not ask a layout to place it again.
    QCOMPARE(panels.fittedLabel->minimumSize(), panels.fittedLabel->maximumSize());

    panels.setText(longText());
    QVERIFY(panels.fittedLabel->width() > before.width());
    const QRect grown = panels.fittedLabel->geometry();
    panels.setText(QStringLiteral("Barometer    : 1,00 hPa"));
    QCOMPARE(panels.fittedLabel->geometry(), grown); // it never shrinks
}

QTEST_MAIN(TFittedLabelTest)
#include "tst_fittedlabel.moc"
