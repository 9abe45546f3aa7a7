// The notify section of config.yml: what each way of writing webhooks gives, what a save writes
// back, and a value that cannot be used keeping the file aside.

#include <QTemporaryDir>
#include <QtTest>

#include "config/config_manager.h"

class TestNotifySetting : public QObject
{
    Q_OBJECT

private slots:
    void webhooksAsWritten_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("webhooks");
        QTest::addColumn<bool>("keptAside");
        QTest::newRow("no section") << QByteArray("basic:\n  checkSpan: 30\n") << QStringList() << false;
        QTest::newRow("empty list") << QByteArray("notify:\n  webhooks: []\n") << QStringList() << false;
        QTest::newRow("nothing after the key") << QByteArray("notify:\n  webhooks:\n") << QStringList() << false;
        QTest::newRow("two addresses")
            << QByteArray("notify:\n  webhooks:\n    - http://127.0.0.1:8123/a\n    - https://h.example/b?t=1\n")
            << QStringList{QStringLiteral("http://127.0.0.1:8123/a"), QStringLiteral("https://h.example/b?t=1")}
            << false;
        QTest::newRow("one address, no list") << QByteArray("notify:\n  webhooks: http://localhost/x\n")
                                              << QStringList{QStringLiteral("http://localhost/x")} << false;
        QTest::newRow("blank entry dropped") << QByteArray("notify:\n  webhooks:\n    - ''\n    - http://a/\n")
                                             << QStringList{QStringLiteral("http://a/")} << false;
        QTest::newRow("a number in the list") << QByteArray("notify:\n  webhooks:\n    - 5\n") << QStringList() << true;
        QTest::newRow("a map") << QByteArray("notify:\n  webhooks:\n    a: b\n") << QStringList() << true;
    }

    void webhooksAsWritten()
    {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, webhooks);
        QFETCH(bool, keptAside);
        QTemporaryDir dir;
        ConfigManager manager;
        manager.filename = dir.filePath(QStringLiteral("config.yml"));
        QFile f(manager.filename);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
        f.close();
        manager.load_config();
        QCOMPARE(manager.notify().webhooks, webhooks);

        QVERIFY(manager.save_config());
        QCOMPARE(QFileInfo::exists(manager.filename + QStringLiteral(".bad")), keptAside);
        ConfigManager again;
        again.filename = manager.filename;
        again.load_config();
        QCOMPARE(again.notify().webhooks, webhooks);
        QVERIFY(again.to_yaml().contains("notify:\n  webhooks:"));
    }
};

QTEST_GUILESS_MAIN(TestNotifySetting)
#include "tst_notify_setting.moc"
