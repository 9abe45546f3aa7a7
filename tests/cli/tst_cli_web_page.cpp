// The web page of korvane-cli watch --listen in a real browser (headless Chromium through its
// DevTools protocol): the list shows the stored streamers, adding one works, a switch click
// records; screenshots at a desktop's and a phone's width, where the page fits without sideways
// scrolling.

#include <QProcess>
#include <QtTest>
#include <csignal>

#include <nlohmann/json.hpp>

#include "cli_process.h"
#include "devtools_client.h"
#include "douyin_rooms.h"
#include "net/http.h"
#include "watch_platforms.h"

namespace {

using cli_process::Run;

const QString kRoomA = QString::fromUtf8(douyin_rooms::kUrlA);
const std::string kRoomB = douyin_rooms::kUrlB;

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Where the screenshots go, to be looked at.
QString screenshotPath(const QString &name)
{
    const QByteArray dir = qgetenv("KORVANE_SCREENSHOT_DIR");
    return (dir.isEmpty() ? QStringLiteral(KORVANE_BIN_DIR "/../tests/screenshots") : QString::fromLocal8Bit(dir)) +
           QLatin1Char('/') + name;
}

// Every element of the page that reaches past the window's edges, or scrolls sideways by itself
// (a table or a block of text wider than the screen), as "tag#id.class".
const char kWiderThanTheWindow[] = R"js(
[...document.querySelectorAll('body *')].filter(e => {
  const r = e.getBoundingClientRect();
  if (r.width === 0 && r.height === 0) return false;
  const s = getComputedStyle(e);
  const scrolls = (s.overflowX === 'auto' || s.overflowX === 'scroll') && e.scrollWidth > e.clientWidth;
  return scrolls || r.left < 0 || r.right > innerWidth;
}).map(e => e.tagName + '#' + e.id + '.' + e.className)
)js";

} // namespace

class TestCliWebPage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void listShowsTheStreamers();
    void addingOneWorks();
    void switchClickRecords();
    void asksForTheTokenWithoutOne();
    void fitsAPhone();

private:
    QProcessEnvironment environment() const;
    nlohmann::json apiStreamer(qint64 id) const;
    // Waits until the page's expression is true.
    bool pageWaitFor(const std::string &expression, int ms = cli_process::kWaitMs);
    // Whether the page fits a window `width` wide: no sideways scrolling, of the page or of a part.
    bool fitsTheWindow(int width);

    std::unique_ptr<fake::FakeServer> m_server;
    QTemporaryDir m_media;
    QTemporaryDir m_profile;
    QTemporaryDir m_save;
    // A save folder with a long name (in Chinese): the settings and the history show it.
    QString m_savePath;
    QProcess m_watch;
    int m_port = 0;
    std::string m_token;
    std::unique_ptr<devtools::Browser> m_browser;
};

QProcessEnvironment TestCliWebPage::environment() const
{
    return watch_platforms::environment(*m_server, m_profile.path());
}

nlohmann::json TestCliWebPage::apiStreamer(qint64 id) const
{
    return watch_platforms::apiStreamer(m_port, m_token, id);
}

bool TestCliWebPage::pageWaitFor(const std::string &expression, int ms)
{
    return QTest::qWaitFor([&] { return m_browser->evaluate("!!(" + expression + ")") == true; }, ms);
}

void TestCliWebPage::initTestCase()
{
    if (!devtools::Browser::available())
        QSKIP("no Chromium at /usr/bin/chromium");
    QVERIFY(m_media.isValid() && m_profile.isValid() && m_save.isValid());
    m_server = watch_platforms::roomsWithLongStream(m_media.path());
    QVERIFY(m_server);

    const QString dataDir = m_profile.path() + QStringLiteral("/Documents/Korvane");
    QVERIFY(QDir().mkpath(dataDir));
    m_savePath = m_save.path() + QStringLiteral("/直播录像备份/一个名字很长很长的文件夹_用来看看手机上是否换行");
    QVERIFY(QDir().mkpath(m_savePath));
    // Long file names too, longer than a desktop's table shows.
    QVERIFY(writeFile(
        dataDir + QStringLiteral("/config.yml"),
        "basic:\n  savePath: " + m_savePath.toUtf8() +
            "\n  renameRule: \"$nickname_$date_$time_深夜电台节目完整录像第一部分与第二部分合集的备份文件\"\n"));
    const Run added = cli_process::runCli({QStringLiteral("add"), kRoomA}, environment());
    QVERIFY2(added.exitCode == 0, added.err.constData());

    QByteArray out;
    m_port = watch_platforms::startWithPage(m_watch, {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")},
                                            environment(), &out);
    QVERIFY2(m_port > 0, (out + m_watch.readAllStandardError()).constData());
    const Run token = cli_process::runCli({QStringLiteral("token")}, environment());
    QCOMPARE(token.exitCode, 0);
    m_token = token.out.trimmed().toStdString();

    m_browser = std::make_unique<devtools::Browser>();
    QVERIFY(m_browser->start());
    QVERIFY(m_browser->resize(1280, 900, false));
    // The token as the user would paste it, kept by the page in this browser's storage.
    QVERIFY(m_browser->navigate("http://127.0.0.1:" + std::to_string(m_port) + "/#token=" + m_token));
}

void TestCliWebPage::cleanupTestCase()
{
    m_browser.reset();
    if (m_watch.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(m_watch.processId()), SIGTERM);
        QVERIFY(m_watch.waitForFinished(cli_process::kWaitMs));
    }
}

void TestCliWebPage::listShowsTheStreamers()
{
    QVERIFY(pageWaitFor("document.querySelectorAll('#streamer-list .card').length === 1"));
    const nlohmann::json name = m_browser->evaluate("document.querySelector('#streamer-list .card .name').textContent");
    QCOMPARE(name.get<std::string>(), std::string(douyin_rooms::kNicknameA));
    QCOMPARE(m_browser->evaluate("document.querySelector('.card .state').textContent").get<std::string>(),
             std::string("空闲"));
    // The token went from the address into the browser's storage, not into the address.
    QCOMPARE(m_browser->evaluate("location.hash").get<std::string>(), std::string());
    QCOMPARE(m_browser->evaluate("localStorage.getItem('korvane-token')").get<std::string>(), m_token);
    QVERIFY(m_browser->evaluate("document.getElementById('settings-text').textContent.includes('savePath')") == true);
    QVERIFY(m_browser->screenshot(screenshotPath(QStringLiteral("web-list-1280.png"))));
}

void TestCliWebPage::addingOneWorks()
{
    QVERIFY(m_browser->evaluate("document.getElementById('add-url').value = '" + kRoomB +
                                "'; document.getElementById('add-button').click(); true") == true);
    QVERIFY2(pageWaitFor("document.querySelectorAll('#streamer-list .card').length === 2"),
             m_browser->evaluate("document.getElementById('add-message').textContent").dump().c_str());
    QVERIFY(pageWaitFor("document.getElementById('add-message').textContent.startsWith('已添加')"));
    QVERIFY(m_browser->evaluate("[...document.querySelectorAll('.card .name')].some(n => n.textContent === '" +
                                std::string(douyin_rooms::kNicknameB) + "')") == true);
    // Stored: the API lists it too.
    QCOMPARE(apiStreamer(2).value("nickname", ""), std::string(douyin_rooms::kNicknameB));
    QVERIFY(m_browser->screenshot(screenshotPath(QStringLiteral("web-added-1280.png"))));
    // The same address again is refused, with the reason shown.
    QVERIFY(m_browser->evaluate("document.getElementById('add-url').value = '" + kRoomB +
                                "'; document.getElementById('add-button').click(); true") == true);
    QVERIFY(pageWaitFor("document.getElementById('add-message').textContent.includes('已存在')"));
    QVERIFY(m_browser->evaluate("document.querySelectorAll('#streamer-list .card').length") == 2);
}

void TestCliWebPage::switchClickRecords()
{
    QVERIFY(m_browser->evaluate("document.querySelector('.card[data-id=\"1\"] input.monitor').click(); true") == true);
    QVERIFY2(QTest::qWaitFor([&] { return apiStreamer(1).value("state", "") == "recording"; }, cli_process::kWaitMs),
             apiStreamer(1).dump().c_str());
    QVERIFY(pageWaitFor("document.querySelector('.card[data-id=\"1\"]').dataset.state === 'recording'"));
    QVERIFY(pageWaitFor("document.querySelector('.card[data-id=\"1\"] .state').textContent === '录制中'"));
    // The card shows the segment growing.
    QVERIFY(pageWaitFor("[...document.querySelectorAll('.card[data-id=\"1\"] .meta')].some(m => "
                        "m.textContent.startsWith('当前片段'))"));
    QVERIFY(m_browser->screenshot(screenshotPath(QStringLiteral("web-recording-1280.png"))));
    // And off again: the task stops.
    QVERIFY(m_browser->evaluate("document.querySelector('.card[data-id=\"1\"] input.monitor').click(); true") == true);
    QVERIFY(QTest::qWaitFor([&] { return apiStreamer(1).value("state", "") == "idle"; }, cli_process::kWaitMs));
    QVERIFY(pageWaitFor("document.querySelector('#history-rows a') !== null"));
    // On a desktop the history stays a table, with its header row.
    QVERIFY(m_browser->evaluate("getComputedStyle(document.querySelector('#history thead')).display") ==
            "table-header-group");
    QVERIFY(fitsTheWindow(1280));
    QVERIFY(m_browser->screenshot(screenshotPath(QStringLiteral("web-history-1280.png"))));
}

void TestCliWebPage::asksForTheTokenWithoutOne()
{
    QVERIFY(m_browser->evaluate("localStorage.setItem('korvane-token', 'wrong'); location.reload(); true") == true);
    QVERIFY(pageWaitFor("!document.getElementById('login').hidden"));
    QVERIFY(m_browser->evaluate("document.getElementById('app').hidden") == true);
    // Entering the right one shows the list again.
    QVERIFY(m_browser->evaluate("document.getElementById('token').value = '" + m_token +
                                "'; document.querySelector('#login-form button').click(); true") == true);
    QVERIFY(pageWaitFor("document.querySelectorAll('#streamer-list .card').length === 2"));
}

bool TestCliWebPage::fitsTheWindow(int width)
{
    const nlohmann::json widths = m_browser->evaluate("[document.scrollingElement.scrollWidth, innerWidth]");
    if (!widths.is_array() || widths.size() != 2 || widths[1] != width || widths[0] > widths[1]) {
        qWarning("the page is wider than the window: [scrollWidth, innerWidth] = %s", widths.dump().c_str());
        return false;
    }
    const nlohmann::json wide = m_browser->evaluate(kWiderThanTheWindow);
    if (!wide.is_array() || !wide.empty()) {
        qWarning("wider than the window: %s", wide.dump().c_str());
        return false;
    }
    return true;
}

void TestCliWebPage::fitsAPhone()
{
    QVERIFY(m_browser->resize(390, 844, true));
    QVERIFY(pageWaitFor("document.querySelectorAll('#streamer-list .card').length === 2"));
    // What would not fit by itself is there: a saved file, and the settings with the long save folder.
    QVERIFY(pageWaitFor("document.querySelector('#history-rows a') !== null"));
    const std::string savePath = nlohmann::json(m_savePath.toStdString()).dump();
    QVERIFY(m_browser->evaluate("document.getElementById('settings-text').textContent.includes(" + savePath + ")") ==
            true);
    QVERIFY(fitsTheWindow(390));
    // A file's name that does not fit in full is still there in full, as the link's title.
    QVERIFY(m_browser->evaluate("[...document.querySelectorAll('#history-rows a')].every(a => "
                                "a.title === a.textContent && a.textContent.endsWith('.mp4'))") == true);
    QVERIFY(m_browser->screenshot(screenshotPath(QStringLiteral("web-phone-390.png"))));

    // A switch clicked on the phone: the recording card, with its segment, fits as well.
    QVERIFY(m_browser->evaluate("document.querySelector('.card[data-id=\"1\"] input.monitor').click(); true") == true);
    QVERIFY(pageWaitFor("[...document.querySelectorAll('.card[data-id=\"1\"] .meta')].some(m => "
                        "m.textContent.startsWith('当前片段'))"));
    QVERIFY(fitsTheWindow(390));
    QVERIFY(m_browser->screenshot(screenshotPath(QStringLiteral("web-phone-recording-390.png"))));
}

QTEST_GUILESS_MAIN(TestCliWebPage)
#include "tst_cli_web_page.moc"
