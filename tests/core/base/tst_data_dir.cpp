#include <QtTest>

#include <pwd.h>
#include <unistd.h>

#include "base/data_dir.h"

namespace {

// The variables the data folder depends on, put back after each test.
const char *const kVariables[] = {"USERPROFILE", "HOME", "XDG_CONFIG_HOME"};

void writeUserDirs(const QString &configHome, const QByteArray &documentsLine)
{
    QVERIFY(QDir().mkpath(configHome));
    QFile file(configHome + QStringLiteral("/user-dirs.dirs"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // As xdg-user-dirs-update writes it.
    file.write("# This file is written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/桌面\"\n" + documentsLine +
               "\nXDG_MUSIC_DIR=\"$HOME/音乐\"\n");
}

QStringList entriesBelow(const QString &dir)
{
    QStringList found;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    found.sort();
    return found;
}

} // namespace

class TestDataDir : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void chosenFolder_data();
    void chosenFolder();
    void withoutHomeTheUserDatabaseNamesIt();

private:
    QTemporaryDir m_dir;
    QHash<QByteArray, QByteArray> m_saved;
};

void TestDataDir::init()
{
    m_dir.~QTemporaryDir();
    new (&m_dir) QTemporaryDir();
    QVERIFY(m_dir.isValid());
    m_saved.clear();
    for (const char *name : kVariables) {
        if (qEnvironmentVariableIsSet(name))
            m_saved.insert(name, qgetenv(name));
    }
}

void TestDataDir::cleanup()
{
    for (const char *name : kVariables) {
        if (m_saved.contains(name))
            qputenv(name, m_saved.value(name));
        else
            qunsetenv(name);
    }
}

void TestDataDir::chosenFolder_data()
{
    QTest::addColumn<bool>("profile");         // USERPROFILE set to <dir>/profile
    QTest::addColumn<QString>("existing");     // a folder below the home made beforehand
    QTest::addColumn<QByteArray>("documents"); // the user-dirs line; empty: no user-dirs file
    QTest::addColumn<QString>("expected");     // below <dir>; "~" is the home folder

    const QByteArray chinese = "XDG_DOCUMENTS_DIR=\"$HOME/文档\"";
    QTest::newRow("USERPROFILE first") << true << QStringLiteral("Documents/Korvane") << chinese
                                       << QStringLiteral("profile/Documents/Korvane");
    QTest::newRow("user-dirs names 文档") << false << QString() << chinese << QStringLiteral("~/文档/Korvane");
    QTest::newRow("an existing Documents/Korvane is kept")
        << false << QStringLiteral("Documents/Korvane") << chinese << QStringLiteral("~/Documents/Korvane");
    QTest::newRow("a Documents folder alone is not")
        << false << QStringLiteral("Documents") << chinese << QStringLiteral("~/文档/Korvane");
    QTest::newRow("user-dirs with an absolute path")
        << false << QString() << QByteArray("XDG_DOCUMENTS_DIR=\"@/我的 文件\"") << QStringLiteral("我的 文件/Korvane");
    QTest::newRow("no user-dirs file") << false << QString() << QByteArray() << QStringLiteral("~/Documents/Korvane");
}

void TestDataDir::chosenFolder()
{
    QFETCH(bool, profile);
    QFETCH(QString, existing);
    QFETCH(QByteArray, documents);
    QFETCH(QString, expected);
    const QString base = m_dir.path();
    const QString home = base + QStringLiteral("/家 目录");
    QVERIFY(QDir().mkpath(home));
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(base + QStringLiteral("/config")));
    if (profile)
        qputenv("USERPROFILE", QFile::encodeName(base + QStringLiteral("/profile")));
    else
        qunsetenv("USERPROFILE");
    if (!existing.isEmpty())
        QVERIFY(QDir().mkpath(home + QLatin1Char('/') + existing));
    if (!documents.isEmpty())
        writeUserDirs(base + QStringLiteral("/config"), documents.replace('@', QFile::encodeName(base)));
    const QStringList before = entriesBelow(base);

    const QString dir = korvaneDataDir();
    expected.replace(QLatin1Char('~'), home);
    if (!expected.startsWith(QLatin1Char('/')))
        expected = base + QLatin1Char('/') + expected;
    QCOMPARE(dir, expected);
    // Choosing creates nothing.
    QCOMPARE(entriesBelow(base), before);
}

void TestDataDir::withoutHomeTheUserDatabaseNamesIt()
{
    const passwd *entry = getpwuid(getuid());
    QVERIFY(entry && entry->pw_dir && *entry->pw_dir);
    const QString home = QFile::decodeName(entry->pw_dir);
    qunsetenv("HOME");
    qunsetenv("USERPROFILE");
    // The user-dirs file of a desktop in Chinese; XDG_CONFIG_HOME keeps the test off the real one.
    writeUserDirs(m_dir.path(), "XDG_DOCUMENTS_DIR=\"$HOME/文档\"");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.path()));

    const QString dir = korvaneDataDir();
    const QString kept = home + QStringLiteral("/Documents/Korvane");
    QCOMPARE(dir, QFileInfo(kept).isDir() ? kept : home + QStringLiteral("/文档/Korvane"));
    // Qt's other folders follow the same home.
    QCOMPARE(QDir::homePath(), home);
}

QTEST_GUILESS_MAIN(TestDataDir)
#include "tst_data_dir.moc"
