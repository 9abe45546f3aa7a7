// The room lock: one recorder per room, and a room is a platform's.

#include <QTemporaryDir>
#include <QtTest>

#include "record/cache_lock.h"

class TestCacheLock final : public QObject
{
    Q_OBJECT

private slots:
    // The second record's lock, taken while the first is held: two records of one platform that
    // share an id are one room; the same id on two platforms names two rooms.
    void roomLockGoesByPlatformAndId_data()
    {
        QTest::addColumn<int>("secondPlatform");
        QTest::addColumn<QString>("secondRoom");
        QTest::addColumn<bool>("busy");
        QTest::newRow("same platform, same room") << 0 << "R1" << true;
        QTest::newRow("same platform, another room") << 0 << "R2" << false;
        QTest::newRow("another platform, the same id") << 1 << "R1" << false;
        QTest::newRow("a third platform, the same id") << 2 << "R1" << false;
    }
    void roomLockGoesByPlatformAndId()
    {
        QFETCH(int, secondPlatform);
        QFETCH(QString, secondRoom);
        QFETCH(bool, busy);
        QTemporaryDir locks;
        QVERIFY(locks.isValid());
        UserInfo first(0);
        first.web_rid = QStringLiteral("R1");
        first.sec_uid = QStringLiteral("S1");
        UserInfo second(secondPlatform);
        second.web_rid = secondRoom;
        second.sec_uid = secondRoom == QLatin1String("R1") ? QStringLiteral("S1") : QStringLiteral("S2");

        RoomLock a;
        QCOMPARE(a.tryLock(first, locks.path()), RoomLock::Result::Locked);
        RoomLock b;
        QCOMPARE(b.tryLock(second, locks.path()), busy ? RoomLock::Result::Busy : RoomLock::Result::Locked);
        QCOMPARE(b.isLocked(), !busy);
        // Let go, the room can be taken again.
        a.unlock();
        QCOMPARE(b.tryLock(second, locks.path()), RoomLock::Result::Locked);
    }
};

QTEST_GUILESS_MAIN(TestCacheLock)
#include "tst_cache_lock.moc"
