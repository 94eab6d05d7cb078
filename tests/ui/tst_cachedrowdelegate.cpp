// SPDX-License-Identifier: GPL-3.0-or-later
// TCachedRowDelegate: the list's rows, copied from images, look and measure exactly as the
// style draws them, and each row text is drawn through the style only once.

#include "mainwindow/CachedRowDelegate.h"
#include "widgets/Style.h"

#include <QCursor>
#include <QImage>
#include <QListWidget>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTest>

#include <memory>

using namespace nolvar;

namespace {

// Two lists as the window shows ListBox1 (size, font, the program's style), one drawn by
// the style's own delegate and one by the caching delegate.
struct TListPair
{
    QListWidget reference;
    QListWidget cached;
    TCachedRowDelegate* delegate = new TCachedRowDelegate(&cached);

    TListPair()
    {
        QFont font(QStringLiteral("Tahoma"));
        font.setPixelSize(13);
        for (QListWidget* list : {&reference, &cached}) {
            list->setFont(font);
            list->setFixedSize(452, 444);
        }
        cached.setItemDelegate(delegate);
    }

    void setTexts(const QStringList& texts)
    {
        for (QListWidget* list : {&reference, &cached}) {
            while (list->count() > texts.size()) {
                delete list->takeItem(list->count() - 1);
            }
            for (int i = 0; i < texts.size(); ++i) {
                if (i < list->count()) {
                    list->item(i)->setText(texts[i]);
                } else {
                    list->addItem(texts[i]);
                }
            }
            list->doItemsLayout();
        }
    }

    template <typename Change> void apply(Change change)
    {
        change(reference);
        change(cached);
    }
};

QImage shot(QListWidget& list)
{
    QImage image(list.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::magenta);
    list.render(&image);
    return image;
}

QStringList deviceLines(int first, int count)
{
    QStringList lines;
    for (int i = first + count - 1; i >= first; --i) {
        lines << QStringLiteral("-->  # BARO %1 -2345 %2").arg(101325 - i).arg(101300 + i);
    }
    return lines;
}

} // namespace

class TCachedRowDelegateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void drawsWhatTheStyleDraws_data();
    void drawsWhatTheStyleDraws();
    void shiftedRowsAreCopied();
};

void TCachedRowDelegateTest::initTestCase()
{
    LoadWindowFonts();
    QVERIFY(TrySetStyle(QString::fromLatin1(kDarkStyleName)));
    // Away from the lists: scrolling marks the row under the mouse pointer as hovered.
    QCursor::setPos(QPoint(5000, 5000));
}

void TCachedRowDelegateTest::drawsWhatTheStyleDraws_data()
{
    using TChange = std::function<void(QListWidget&)>;
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<TChange>("change");
    QTest::addColumn<int>("drawnInPlace"); // rows the style draws itself every time

    const TChange none = [](QListWidget&) {};
    const QString wide = QStringLiteral("-->  # E: ") + QStringLiteral("0123456789 ").repeated(20);
    const QString wider = QStringLiteral("-->  # ") + QStringLiteral("x").repeated(600);

    QTest::newRow("device lines") << deviceLines(0, 20) << none << 0;
    QTest::newRow("fewer than twenty") << deviceLines(0, 3) << none << 0;
    QTest::newRow("Latin-1, tab, quotes, empty")
        << QStringList{QStringLiteral("-->  # T\u00b0C \u00e4\u00f6\u00fc caf\u00e9"),
                       QStringLiteral("-->  # tab\there \"q\" \\"), QStringLiteral("-->  # "),
                       QString()}
        << none << 0;
    // A line wider than the list: every row as wide as it, a horizontal scroll bar.
    QTest::newRow("wide line") << (QStringList{wide} + deviceLines(0, 19)) << none << 0;
    QTest::newRow("wide line, scrolled")
        << (deviceLines(0, 10) + QStringList{wide} + deviceLines(10, 9))
        << TChange([](QListWidget& list) { list.horizontalScrollBar()->setValue(300); }) << 0;
    QTest::newRow("wider than the kept images")
        << (QStringList{wider} + deviceLines(0, 5)) << none << 6;
    QTest::newRow("selected row") << deviceLines(0, 20) << TChange([](QListWidget& list) {
        list.item(4)->setSelected(true);
    }) << 1;
    QTest::newRow("current row of a focused list")
        << deviceLines(0, 20) << TChange([](QListWidget& list) {
               list.setCurrentRow(2);
               list.setFocus();
           })
        << 1;
    QTest::newRow("disabled list")
        << deviceLines(0, 20) << TChange([](QListWidget& list) { list.setEnabled(false); }) << 0;
}

void TCachedRowDelegateTest::drawsWhatTheStyleDraws()
{
    using TChange = std::function<void(QListWidget&)>;
    QFETCH(QStringList, texts);
    QFETCH(TChange, change);
    QFETCH(int, drawnInPlace);

    TListPair lists;
    lists.setTexts(texts);
    lists.apply(change);

    const QImage expected = shot(lists.reference);
    QCOMPARE(shot(lists.cached), expected);
    const int drawn = lists.delegate->RowsDrawn();
    QCOMPARE(drawn, static_cast<int>(texts.size()) - drawnInPlace);
    // Drawn again: copies of the same pixels, nothing through the style.
    QCOMPARE(shot(lists.cached), expected);
    QCOMPARE(lists.delegate->RowsDrawn(), drawn);

    // Measured alike: the same row sizes, the same scroll range.
    for (int row = 0; row < texts.size(); ++row) {
        QCOMPARE(lists.cached.visualItemRect(lists.cached.item(row)),
                 lists.reference.visualItemRect(lists.reference.item(row)));
    }
    QCOMPARE(lists.cached.horizontalScrollBar()->maximum(),
             lists.reference.horizontalScrollBar()->maximum());
}

void TCachedRowDelegateTest::shiftedRowsAreCopied()
{
    // As the window does with every line: the entries move down a row, one new on top.
    TListPair lists;
    lists.setTexts(deviceLines(0, 20));
    shot(lists.cached);
    const int drawn = lists.delegate->RowsDrawn();
    for (int line = 1; line <= 30; ++line) {
        lists.setTexts(deviceLines(line, 20));
        QCOMPARE(shot(lists.cached), shot(lists.reference));
        QCOMPARE(lists.delegate->RowsDrawn(), drawn + line);
    }
}

QTEST_MAIN(TCachedRowDelegateTest)
#include "tst_cachedrowdelegate.moc"
