#include <QtTest>
#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include <sys/fsuid.h>
#include <sys/resource.h>
#include <unistd.h>

#include "config/config_manager.h"
#include "config_document.h"
#include "traversable_dir.h"

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// The value under "section.key" of what the next save writes.
QVariant valueAt(const ConfigManager &manager, const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('.'));
    for (const auto &[name, section] : manager.to_dict()) {
        if (name != parts.at(0))
            continue;
        for (const auto &[key, value] : section.value<SettingsDict>()) {
            if (key == parts.at(1))
                return value;
        }
    }
    return {};
}

} // namespace

class TestConfigManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void construction();
    void defaultsWithoutFile();
    void loadCases_data();
    void loadCases();
    void unusableFileIsKeptAside_data();
    void unusableFileIsKeptAside();
    void settingsFileEncodings_data();
    void settingsFileEncodings();
    void saveWritesWholeDocumentInOrder();
    void nonAsciiWrittenAsItself();
    void textsRoundTrip_data();
    void textsRoundTrip();
    void failedSaveKeepsOldFile_data();
    void failedSaveKeepsOldFile();
    void readsWhileReplaced();

private:
    QTemporaryDir m_dir;
    QString m_file;
};

void TestConfigManager::init()
{
    m_dir.~QTemporaryDir();
    new (&m_dir) QTemporaryDir();
    QVERIFY(m_dir.isValid());
    m_file = m_dir.filePath(QStringLiteral("config.yml"));
}

void TestConfigManager::construction()
{
    QCOMPARE(config.filename, shareData.data_dir + QStringLiteral("/config.yml"));
    QVERIFY(!config.loaded());
    // Before loading, the sections read as their defaults.
    QCOMPARE(config.basic().checkSpan, 20);
    QCOMPARE(config.basic().savePath, shareData.data_dir + QStringLiteral("/data"));
    QCOMPARE(config.window().width, 1048);
}

void TestConfigManager::defaultsWithoutFile()
{
    ConfigManager manager;
    manager.filename = m_file;
    manager.load_config();
    QVERIFY(manager.loaded());
    QCOMPARE(manager.to_yaml(), defaultConfigDocument(shareData.data_dir));
    // Loading writes nothing; the first save creates the file.
    QVERIFY(!QFileInfo::exists(m_file));
    QString error;
    QVERIFY2(manager.save_config(&error), qPrintable(error));
    QCOMPARE(readAll(m_file), defaultConfigDocument(shareData.data_dir));
}

void TestConfigManager::loadCases_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("checkSpan 5 becomes 15")
        << QByteArray("basic:\n  checkSpan: 5\n") << "basic.checkSpan" << QVariant(15);
    QTest::newRow("checkSpan 14 becomes 15")
        << QByteArray("basic:\n  checkSpan: 14\n") << "basic.checkSpan" << QVariant(15);
    QTest::newRow("checkSpan 15 stays") << QByteArray("basic:\n  checkSpan: 15\n") << "basic.checkSpan" << QVariant(15);
    QTest::newRow("checkSpan 16 stays") << QByteArray("basic:\n  checkSpan: 16\n") << "basic.checkSpan" << QVariant(16);
    QTest::newRow("concurrencyTask 50 becomes 10")
        << QByteArray("basic:\n  concurrencyTask: 50\n") << "basic.concurrencyTask" << QVariant(10);
    QTest::newRow("concurrencyTask 11 becomes 10")
        << QByteArray("basic:\n  concurrencyTask: 11\n") << "basic.concurrencyTask" << QVariant(10);
    QTest::newRow("concurrencyTask 10 stays")
        << QByteArray("basic:\n  concurrencyTask: 10\n") << "basic.concurrencyTask" << QVariant(10);
    QTest::newRow("concurrencyTask 0 stays")
        << QByteArray("basic:\n  concurrencyTask: 0\n") << "basic.concurrencyTask" << QVariant(0);
    QTest::newRow("concurrencyTask -3 stays")
        << QByteArray("basic:\n  concurrencyTask: -3\n") << "basic.concurrencyTask" << QVariant(-3);
    QTest::newRow("resumeMonitor false") << QByteArray("basic:\n  resumeMonitor: false\n") << "basic.resumeMonitor"
                                         << QVariant(false);
    QTest::newRow("file without resumeMonitor")
        << QByteArray("basic:\n  contMonitor: false\n") << "basic.resumeMonitor" << QVariant(true);
    QTest::newRow("soundReminder false") << QByteArray("reminder:\n  soundReminder: false\n")
                                         << "reminder.soundReminder" << QVariant(false);
    QTest::newRow("missing liveReminder stays true")
        << QByteArray("reminder:\n  soundReminder: false\n") << "reminder.liveReminder" << QVariant(true);
    QTest::newRow("only window: its width")
        << QByteArray("window:\n  width: 800\n  isMaximized: true\n") << "window.width" << QVariant(800);
    QTest::newRow("only window: its flag")
        << QByteArray("window:\n  width: 800\n  isMaximized: true\n") << "window.isMaximized" << QVariant(true);
    QTest::newRow("only window: missing height")
        << QByteArray("window:\n  width: 800\n") << "window.height" << QVariant(600);
    QTest::newRow("only window: basic default")
        << QByteArray("window:\n  width: 800\n") << "basic.checkSpan" << QVariant(20);
    QTest::newRow("only window: videoSplit default")
        << QByteArray("window:\n  width: 800\n") << "videoSplit.maxSplitCount" << QVariant(0);
    // A file saved by an earlier version keeps its segment limit; the new default is no limit.
    QTest::newRow("a stored segment limit stays")
        << QByteArray("videoSplit:\n  maxSplitCount: 10\n") << "videoSplit.maxSplitCount" << QVariant(10);
    QTest::newRow("free space guard default")
        << QByteArray("basic:\n  checkSpan: 30\n") << "basic.minFreeSpaceMB" << QVariant(1024);
    QTest::newRow("free space guard as read")
        << QByteArray("basic:\n  minFreeSpaceMB: 0\n") << "basic.minFreeSpaceMB" << QVariant(0);
    QTest::newRow("texts as read") << QByteArray("basic:\n  resolution: 超清\n  saveFileType: flv\n")
                                   << "basic.resolution" << QVariant(QStringLiteral("超清"));
    QTest::newRow("quoted text") << QByteArray("basic:\n  renameRule: \"123\"\n") << "basic.renameRule"
                                 << QVariant(QStringLiteral("123"));
    QTest::newRow("hand-written no") << QByteArray("reminder:\n  liveReminder: no\n") << "reminder.liveReminder"
                                     << QVariant(false);
    QTest::newRow("extra keys beside") << QByteArray("basic:\n  proxy: x\n  closeType: 1\nproxy:\n  host: a\n")
                                       << "basic.closeType" << QVariant(1);
    QTest::newRow("empty file") << QByteArray() << "basic.checkSpan" << QVariant(20);
    QTest::newRow("empty section") << QByteArray("basic:\nwindow:\n  width: 900\n") << "window.width" << QVariant(900);
    // Values of the wrong type keep their defaults; the clamps do not apply to a default.
    QTest::newRow("quoted integer") << QByteArray("basic:\n  checkSpan: \"5\"\n") << "basic.checkSpan" << QVariant(20);
    QTest::newRow("quoted boolean") << QByteArray("basic:\n  contMonitor: 'false'\n") << "basic.contMonitor"
                                    << QVariant(true);
    QTest::newRow("integer for a boolean")
        << QByteArray("window:\n  isMaximized: 1\n") << "window.isMaximized" << QVariant(false);
    QTest::newRow("boolean for an integer")
        << QByteArray("basic:\n  closeType: true\n") << "basic.closeType" << QVariant(0);
    QTest::newRow("real for an integer") << QByteArray("window:\n  width: 800.5\n") << "window.width" << QVariant(1048);
    QTest::newRow("integer too large") << QByteArray("window:\n  width: 99999999999\n") << "window.width"
                                       << QVariant(1048);
    QTest::newRow("number for a text") << QByteArray("basic:\n  resolution: 1080\n") << "basic.resolution"
                                       << QVariant(QStringLiteral("蓝光"));
    QTest::newRow("list for a text") << QByteArray("basic:\n  savePath: [a, b]\n") << "basic.savePath"
                                     << QVariant(shareData.data_dir + QStringLiteral("/data"));
    QTest::newRow("null value") << QByteArray("videoSplit:\n  videoSplitTime:\n") << "videoSplit.videoSplitTime"
                                << QVariant(10);
    QTest::newRow("wrong key beside a good one")
        << QByteArray("basic:\n  checkSpan: '30'\n  concurrencyTask: 3\n") << "basic.concurrencyTask" << QVariant(3);
    QTest::newRow("section not a map") << QByteArray("basic: 5\nwindow:\n  width: 900\n") << "basic.checkSpan"
                                       << QVariant(20);
    QTest::newRow("section not a map, next one read")
        << QByteArray("basic: [1, 2]\nwindow:\n  width: 900\n") << "window.width" << QVariant(900);
    QTest::newRow("top level a list") << QByteArray("- basic\n- window\n") << "window.width" << QVariant(1048);
    QTest::newRow("top level a text") << QByteArray("hello\n") << "basic.checkSpan" << QVariant(20);
    QTest::newRow("not YAML") << QByteArray("basic: [unclosed\n  checkSpan: 30\n") << "basic.checkSpan" << QVariant(20);
    QTest::newRow("tab indentation") << QByteArray("basic:\n\tcheckSpan: 30\n") << "basic.checkSpan" << QVariant(20);
    QTest::newRow("self-referencing alias")
        << QByteArray("basic: &a\n  x: *a\nwindow:\n  width: 900\n") << "basic.checkSpan" << QVariant(20);
    QTest::newRow("alias expansion") << QByteArray("a: &a [x, x, x, x, x, x, x, x, x, x]\n"
                                                   "b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
                                                   "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
                                                   "d: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
                                                   "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\n"
                                                   "f: &f [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n"
                                                   "window:\n  width: 900\n")
                                     << "window.width" << QVariant(1048);
}

void TestConfigManager::loadCases()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, key);
    QFETCH(QVariant, expected);
    writeAll(m_file, file);
    ConfigManager manager;
    manager.filename = m_file;
    manager.load_config();
    const QVariant actual = valueAt(manager, key);
    QCOMPARE(actual.userType(), expected.userType());
    QCOMPARE(actual, expected);
}

void TestConfigManager::unusableFileIsKeptAside_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("keptAside");

    QTest::newRow("valid with extras") << QByteArray("basic:\n  proxy: x\nproxy: 1\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("not YAML") << QByteArray("basic: [unclosed\n") << true;
    QTest::newRow("top level a list") << QByteArray("- a\n") << true;
    QTest::newRow("section not a map") << QByteArray("window: 3\n") << true;
    QTest::newRow("quoted integer") << QByteArray("basic:\n  checkSpan: \"15\"\n") << true;
}

void TestConfigManager::unusableFileIsKeptAside()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, keptAside);
    writeAll(m_file, file);
    const QString aside = m_file + QStringLiteral(".bad");
    writeAll(aside, "older leftover");

    ConfigManager manager;
    manager.filename = m_file;
    manager.load_config();
    QCOMPARE(readAll(m_file), file);
    QString error;
    QVERIFY2(manager.save_config(&error), qPrintable(error));
    QCOMPARE(readAll(m_file), defaultConfigDocument(shareData.data_dir));
    QCOMPARE(readAll(aside), keptAside ? file : QByteArray("older leftover"));

    // Once kept, later saves leave the copy alone.
    if (keptAside) {
        BasicSetting basic = manager.basic();
        basic.checkSpan = 40;
        manager.setBasic(basic);
        QVERIFY(manager.save_config());
        QCOMPARE(readAll(aside), file);
    }
}

void TestConfigManager::settingsFileEncodings_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("savePath"); // loaded; empty: the default
    QTest::addColumn<int>("checkSpan");
    QTest::addColumn<bool>("keptAside");

    const QByteArray utf8 = "basic:\n  savePath: D:\\录像\\主播\n  checkSpan: 30\n";
    const QString path = QStringLiteral("D:\\录像\\主播");
    QByteArray crlf = utf8;
    crlf.replace("\n", "\r\n");
    QTest::newRow("UTF-8") << utf8 << path << 30 << false;
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF") + utf8 << path << 30 << false;
    QTest::newRow("CRLF") << crlf << path << 30 << false;
    QTest::newRow("BOM and CRLF") << QByteArray("\xEF\xBB\xBF") + crlf << path << 30 << false;
    // 录像 and 主播 in GBK, as a Chinese Windows editor saves the file in its "ANSI" code page.
    const QByteArray gbk = "basic:\n  savePath: D:\\\xC2\xBC\xCF\xF1\\\xD6\xF7\xB2\xA5\n  checkSpan: 30\n";
#ifndef _WIN32
    QTest::newRow("GBK bytes") << gbk << QString() << 20 << true;
#endif
    QTest::newRow("cut-off UTF-8 sequence") << QByteArray("basic:\n  savePath: /\xE5\xBD\n") << QString() << 20 << true;
    QByteArray big = utf8;
    while (big.size() < 2 * 1024 * 1024)
        big += "# " + QByteArray(98, 'x') + "\n";
    QTest::newRow("2 MiB") << big << QString() << 20 << true;
    QByteArray justBelow = utf8;
    justBelow += "#" + QByteArray(static_cast<int>(maxSettingsFileSize) - justBelow.size() - 2, 'x') + "\n";
    QTest::newRow("1 MiB exactly") << justBelow << path << 30 << false;
    QTest::newRow("1 MiB and one byte") << justBelow + " " << QString() << 20 << true;
}

void TestConfigManager::settingsFileEncodings()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, savePath);
    QFETCH(int, checkSpan);
    QFETCH(bool, keptAside);
    writeAll(m_file, file);

    ConfigManager manager;
    manager.filename = m_file;
    manager.load_config();
    const QString expectedPath = savePath.isEmpty() ? shareData.data_dir + QStringLiteral("/data") : savePath;
    QCOMPARE(manager.basic().savePath, expectedPath);
    QCOMPARE(manager.basic().checkSpan, checkSpan);

    // What the next save writes: UTF-8 without a byte order mark, LF line ends, the loaded values.
    QVERIFY(manager.save_config());
    QByteArray expected = defaultConfigDocument(shareData.data_dir);
    if (!savePath.isEmpty()) {
        expected.replace("  savePath: " + (shareData.data_dir + QStringLiteral("/data")).toUtf8(),
                         "  savePath: " + savePath.toUtf8());
        expected.replace("checkSpan: 20", "checkSpan: " + QByteArray::number(checkSpan));
    }
    QCOMPARE(readAll(m_file), expected);
    // A file that could not be read as it was meant is kept as it was, byte for byte.
    const QString aside = m_file + QStringLiteral(".bad");
    QCOMPARE(QFileInfo::exists(aside), keptAside);
    if (keptAside)
        QVERIFY(readAll(aside) == file);
}

void TestConfigManager::saveWritesWholeDocumentInOrder()
{
    // Keys out of order, an unknown key, an unknown section and only two known sections.
    writeAll(m_file, "extra:\n  a: 1\n"
                     "window:\n  isMaximized: true\n  unknownKey: 5\n  width: 1200\n"
                     "basic:\n  contMonitor: false\n  checkSpan: 30\n");
    ConfigManager manager;
    manager.filename = m_file;
    manager.load_config();
    QVERIFY(manager.save_config());
    QByteArray expected = defaultConfigDocument(shareData.data_dir);
    expected.replace("checkSpan: 20", "checkSpan: 30");
    expected.replace("contMonitor: true", "contMonitor: false");
    expected.replace("width: 1048", "width: 1200");
    expected.replace("isMaximized: false", "isMaximized: true");
    QCOMPARE(readAll(m_file), expected);
    QCOMPARE(manager.to_yaml(), expected);
}

void TestConfigManager::nonAsciiWrittenAsItself()
{
    ConfigManager manager;
    manager.filename = m_file;
    manager.load_config();
    BasicSetting basic = manager.basic();
    basic.resolution = QStringLiteral("超清");
    basic.savePath = QStringLiteral("/录像/主播 一");
    manager.setBasic(basic);
    QVERIFY(manager.save_config());
    const QByteArray text = readAll(m_file);
    QVERIFY2(text.contains("  resolution: 超清\n"), text.constData());
    QVERIFY2(text.contains("  savePath: /录像/主播 一\n"), text.constData());
    QVERIFY(!text.contains("\\u"));
    QVERIFY(!text.contains("\\x"));
}

void TestConfigManager::textsRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("digits") << QStringLiteral("123");
    QTest::newRow("boolean word") << QStringLiteral("true");
    QTest::newRow("hand boolean word") << QStringLiteral("off");
    QTest::newRow("null word") << QStringLiteral("null");
    QTest::newRow("empty") << QString();
    QTest::newRow("real") << QStringLiteral("1.5e3");
    QTest::newRow("leading space") << QStringLiteral(" x");
    QTest::newRow("colon") << QStringLiteral("a: b");
    QTest::newRow("hash") << QStringLiteral("a #b");
    QTest::newRow("quotes") << QStringLiteral("it's \"q\"");
    QTest::newRow("windows path") << QStringLiteral("C:\\Users\\录像");
    QTest::newRow("new line") << QStringLiteral("a\nb");
}

void TestConfigManager::textsRoundTrip()
{
    QFETCH(QString, text);
    ConfigManager manager;
    manager.filename = m_file;
    manager.load_config();
    BasicSetting basic = manager.basic();
    basic.renameRule = text;
    basic.savePath = text;
    manager.setBasic(basic);
    QVERIFY(manager.save_config());

    ConfigManager again;
    again.filename = m_file;
    again.load_config();
    QCOMPARE(again.basic().renameRule, text.isNull() ? QStringLiteral("") : text);
    QCOMPARE(again.basic().savePath, text.isNull() ? QStringLiteral("") : text);
    // Nothing unusable was found, so nothing was kept aside.
    QVERIFY(again.save_config());
    QVERIFY(!QFileInfo::exists(m_file + QStringLiteral(".bad")));
}

void TestConfigManager::failedSaveKeepsOldFile_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("folder does not exist") << QStringLiteral("missing");
    QTest::newRow("folder is a file") << QStringLiteral("file");
    QTest::newRow("disk full") << QStringLiteral("full");
    QTest::newRow("read-only folder") << QStringLiteral("read-only");
}

void TestConfigManager::failedSaveKeepsOldFile()
{
    QFETCH(QString, how);
    const bool readOnly = how == QLatin1String("read-only");
    // Checked as another user, the folder must be one that user can reach.
    const auto reachable = readOnly ? traversableTempDir() : nullptr;
    QVERIFY(!readOnly || reachable);
    const QString dir = reachable ? reachable->path() : m_dir.path();
    const QString file = dir + QStringLiteral("/config.yml");
    ConfigManager manager;
    const QByteArray old = "window:\n  width: 900\n";
    if (how == QLatin1String("missing")) {
        manager.filename = QDir(dir).filePath(QStringLiteral("gone/config.yml"));
    } else if (how == QLatin1String("file")) {
        writeAll(QDir(dir).filePath(QStringLiteral("folder")), "not a folder");
        manager.filename = QDir(dir).filePath(QStringLiteral("folder/config.yml"));
    } else {
        manager.filename = file;
        writeAll(file, old);
    }
    manager.load_config();
    if (readOnly)
        QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                               QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther));

    QString error;
    bool saved = false;
    if (how == QLatin1String("full")) {
        // Root ignores file permissions, so the failing write is made real with a file size limit
        // below the document's size: the write fails like one on a full disk.
        rlimit saved_limit{};
        QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved_limit), 0);
        auto *previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_limit;
        small.rlim_cur = 64;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
        saved = manager.save_config(&error);
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved_limit), 0);
        std::signal(SIGXFSZ, previous);
    } else if (readOnly && geteuid() == 0) {
        // Root writes into any folder; for the save, file access is checked as an ordinary user
        // (a file-system uid other than 0 also drops the capability to override permissions).
        setfsuid(65534);
        const bool dropped = setfsuid(static_cast<uid_t>(-1)) == 65534;
        saved = manager.save_config(&error);
        setfsuid(0);
        QVERIFY(dropped);
        QCOMPARE(static_cast<int>(setfsuid(static_cast<uid_t>(-1))), 0);
    } else {
        saved = manager.save_config(&error);
    }
    if (readOnly)
        QVERIFY(QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QVERIFY(!saved);
    QVERIFY(!error.isEmpty());
    if (how == QLatin1String("full") || readOnly) {
        QCOMPARE(readAll(file), old);
        // No temporary file left beside it.
        QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("config.yml")});
    } else {
        QVERIFY(!QFileInfo::exists(manager.filename));
    }
}

void TestConfigManager::readsWhileReplaced()
{
    ConfigManager manager;
    manager.filename = m_file;
    manager.load_config();

    BasicSetting first = manager.basic();
    first.renameRule = QString::number(first.checkSpan);
    manager.setBasic(first);
    VideoSplit firstSplit = manager.video_split();
    firstSplit.maxSplitCount = firstSplit.videoSplitTime;
    manager.setVideoSplit(firstSplit);

    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::atomic<long> reads{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Every snapshot is whole: the values set together are read together.
                const BasicSetting basic = manager.basic();
                if (basic.renameRule != QString::number(basic.checkSpan))
                    ++torn;
                const VideoSplit split = manager.video_split();
                if (split.videoSplitTime != split.maxSplitCount)
                    ++torn;
                ++reads;
            }
        });
    }
    for (int i = 0; i < 2000 || reads.load() < 1000; ++i) {
        BasicSetting basic = manager.basic();
        basic.checkSpan = i;
        basic.renameRule = QString::number(i);
        manager.setBasic(basic);
        VideoSplit split;
        split.videoSplitTime = i;
        split.maxSplitCount = i;
        manager.setVideoSplit(split);
        if (i % 200 == 0)
            QVERIFY(manager.save_config());
    }
    stop = true;
    for (auto &r : readers)
        r.join();
    QCOMPARE(torn.load(), 0);
}

QTEST_GUILESS_MAIN(TestConfigManager)
#include "tst_config_manager.moc"
