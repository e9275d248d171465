// Work put off until the main window's first picture is on the screen: it runs once, after
// that picture was painted; a window that is not shown gets it after the fallback; a
// window that goes first takes it with it.
#include "startup.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTest>
#include <QWidget>

namespace {
class TCountingWindow : public QWidget
{
public:
    int Paints = 0;

protected:
    void paintEvent(QPaintEvent*) override { ++Paints; }
};
} // namespace

class TestFirstPicture : public QObject
{
    Q_OBJECT

private slots:
    void runsOnceAfterTheFirstPaint()
    {
        TCountingWindow w;
        w.resize(200, 100);
        w.show();
        int runs = 0, paintsSeen = -1;
        AfterFirstPicture(&w, [&] {
            ++runs;
            paintsSeen = w.Paints;
        });
        QCOMPARE(w.Paints, 0); // nothing painted before the loop
        QTRY_COMPARE(runs, 1);
        QVERIFY2(paintsSeen > 0, "the work ran before the window was painted");
        // Later exposures and the fallback run nothing more.
        w.hide();
        w.show();
        QTest::qWait(1300);
        QCOMPARE(runs, 1);
    }

    void aWindowNeverShownGetsItAfterTheFallback()
    {
        QWidget w;
        int runs = 0;
        QElapsedTimer clock;
        clock.start();
        AfterFirstPicture(
            &w, [&] { ++runs; }, 150);
        QTest::qWait(50);
        QCOMPARE(runs, 0);
        QTRY_COMPARE(runs, 1);
        QVERIFY(clock.elapsed() >= 150);
    }

    void aWindowThatGoesFirstTakesTheWorkWithIt()
    {
        auto* w = new QWidget;
        w->show();
        bool ran = false;
        AfterFirstPicture(
            w, [&] { ran = true; }, 100);
        QPointer<QObject> helper = w->children().isEmpty() ? nullptr : w->children().last();
        QVERIFY(helper);
        delete w;
        QVERIFY(!helper); // the waiting goes with the window
        QTest::qWait(300);
        QVERIFY(!ran);
    }
};

QTEST_MAIN(TestFirstPicture)
#include "test_firstpicture.moc"
