// The notice shown while the tasks save: where it opens and what it counts.
#include <QLabel>
#include <QScreen>
#include <QtTest>

#include "saving_notice.h"

class TestSavingNotice : public QObject
{
    Q_OBJECT

private slots:
    void countsTheTasksStillSaving_data()
    {
        QTest::addColumn<int>("tasks");
        QTest::addColumn<QString>("text");
        QTest::newRow("three") << 3 << QStringLiteral("正在保存录制…（还有 3 个任务）");
        QTest::newRow("one") << 1 << QStringLiteral("正在保存录制…（还有 1 个任务）");
        QTest::newRow("none known") << 0 << QStringLiteral("正在保存录制…");
    }

    void countsTheTasksStillSaving()
    {
        QFETCH(int, tasks);
        QFETCH(QString, text);
        QWidget window;
        SavingNotice notice(&window);
        notice.setCount(tasks);
        QCOMPARE(notice.text(), text);
        notice.show();
        QVERIFY(QTest::qWaitForWindowExposed(&notice));
        // The whole text fits.
        QLabel *label = notice.findChild<QLabel *>(QStringLiteral("label_savingNotice"));
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
    }

    void centredOnTheScreenWhileTheWindowIsHidden()
    {
        QWidget window;
        window.setGeometry(10, 10, 300, 200);
        SavingNotice notice(&window);
        notice.setCount(2);
        notice.show();
        QVERIFY(QTest::qWaitForWindowExposed(&notice));
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        QVERIFY2((notice.frameGeometry().center() - screenCentre).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("%1,%2")
                                .arg(notice.frameGeometry().center().x())
                                .arg(notice.frameGeometry().center().y())));
    }

    void overTheWindowWhenItIsShown()
    {
        QWidget window;
        window.setGeometry(20, 30, 400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        SavingNotice notice(&window);
        notice.setCount(2);
        notice.show();
        QVERIFY(QTest::qWaitForWindowExposed(&notice));
        QVERIFY((notice.frameGeometry().center() - window.frameGeometry().center()).manhattanLength() <= 2);
        // A count that changes keeps it in the middle.
        notice.setCount(12);
        QVERIFY((notice.frameGeometry().center() - window.frameGeometry().center()).manhattanLength() <= 2);
    }
};

QTEST_MAIN(TestSavingNotice)
#include "tst_saving_notice.moc"
