// Closing the window while a card records, in a process of its own: the program ends only after
// the segment has been remuxed and its entry finished. The test program starts itself again as
// that process (KORVANE_CLOSE_CHILD) with the fake platforms of the parent.
#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <QtTest>

#include "../core/record/record_test_support.h"
#include "list_test_support.h"
#include "switch_button.h"

using namespace listtest;

namespace {

void say(const QString &line)
{
    QTextStream(stdout) << line << Qt::endl;
}

// The child: one stored live streamer, its switch on, the window closed once data flows.
int runChild(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (!cookieManager.downloadCookie()) {
        say(QStringLiteral("no pool"));
        return 3;
    }
    clearData();
    store({QStringLiteral("测试主播"), QStringLiteral("96582746153049"), QStringLiteral("MS4wLjABAAAA-test"), 1000, 0,
           QString::fromLatin1(kRoom), QStringLiteral("dy42")});
    BasicSetting basic = config.basic();
    basic.contMonitor = false;
    basic.savePath = qEnvironmentVariable("KORVANE_CLOSE_CHILD");
    config.setBasic(basic);
    config.save_config();
    setMsgBoxHook([](QWidget *, const QString &title, const QString &text, QDialogButtonBox::StandardButtons) {
        say(QStringLiteral("asked %1|%2").arg(title, text));
        return int(QMessageBox::Ok);
    });

    QApplication::setQuitOnLastWindowClosed(false);
    auto *w = new MainWindow;
    shareData.main_window = w;
    QObject::connect(w, &MainWindow::signal_closed, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    // What is on disk and in the database at the moment the window has closed.
    QObject::connect(w, &MainWindow::signal_closed, [] {
        LogTable log;
        const QList<QVariantList> rows =
            log.select_all_data({QStringLiteral("status"), QStringLiteral("path"), QStringLiteral("filename")});
        const bool file = rows.size() == 1 &&
                          QFileInfo(QDir(rows[0].value(1).toString()).filePath(rows[0].value(2).toString())).size() > 0;
        say(QStringLiteral("closed entries=%1 status=%2 file=%3 running=%4")
                .arg(rows.size())
                .arg(rows.value(0).value(0).toInt())
                .arg(int(file))
                .arg(shareData.currentRunCount()));
    });
    auto *noticeWatch = new QTimer(&app);
    QObject::connect(noticeWatch, &QTimer::timeout, [noticeWatch] {
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->objectName() == QLatin1String("widget_savingNotice") && top->isVisible()) {
                const auto *label = top->findChild<QLabel *>();
                say(QStringLiteral("notice %1").arg(label ? label->text() : QString()));
                noticeWatch->stop();
            }
        }
    });
    noticeWatch->start(5);
    w->show();
    CustomListWidgetItem *card = cards(*w).value(0);
    if (!card)
        return 4;
    QTest::mouseClick(card->form().checkBox_monitor, Qt::LeftButton);
    // Close once a good part of the stream has been received.
    auto *poll = new QTimer(&app);
    QObject::connect(poll, &QTimer::timeout, [poll, card, w] {
        const QString status = card->form().label_status->text();
        // Progress texts name the broadcast's recorded duration (H:MM:SS): wait for two seconds of it.
        static const QRegularExpression duration(QStringLiteral("本次直播 (\\d+):(\\d\\d):(\\d\\d)"));
        const QRegularExpressionMatch m = duration.match(status);
        const int seconds =
            m.hasMatch() ? m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toInt() : 0;
        if (!status.startsWith(QStringLiteral("● 录制中 第1段")) || seconds < 2)
            return;
        poll->stop();
        say(QStringLiteral("closing at %1").arg(status));
        w->close();
    });
    poll->start(20);
    // A child that never gets to record says so instead of running until the parent gives up.
    QTimer::singleShot(scaled(30000), &app, [] {
        say(QStringLiteral("gave up"));
        QCoreApplication::exit(5);
    });
    const int code = app.exec();
    delete w;
    say(QStringLiteral("exiting"));
    return code;
}

} // namespace

class TestCloseSavesRecording : public QObject
{
    Q_OBJECT

private slots:
    void closingWithARecordingTaskFinishesItsEntryFirst()
    {
        QTemporaryDir media;
        QVERIFY(media.isValid());
        const QString flv = recordtest::makeFlv(media.path(), 20, QStringLiteral("big.flv"), 1000);
        QVERIFY(!flv.isEmpty());
        const qint64 size = QFileInfo(flv).size();

        fake::FakeServer server;
        platform_fixture::servePool(server);
        std::string page = platform_fixture::fixtureText("live_room.html");
        for (std::size_t at; (at = page.find("pull-flv-l11.douyincdn.com")) != std::string::npos;)
            page.replace(at, std::strlen("pull-flv-l11.douyincdn.com"), fake::FakeServer::kStreamHostA);
        server.route("GET", std::string("/") + kRoom, fake::Reply::html(page), endpoints::DOUYIN_LIVE_HOST);
        fake::Reply stream;
        stream.contentType = "video/x-flv";
        fake::StreamBody body;
        body.file = flv.toStdString();
        body.bytesPerSecond = static_cast<std::uint64_t>(size / 10); // ten seconds for the whole file
        stream.stream = body;
        server.route("GET", "/stage/*", stream, fake::FakeServer::kStreamHostA);

        const QString home = QDir::current().absoluteFilePath(QStringLiteral("child"));
        const QString save = QDir(home).filePath(QStringLiteral("save"));
        QVERIFY(QDir().mkpath(home + QStringLiteral("/tmp")) && QDir().mkpath(save));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const auto &[name, value] : server.environment({server.plainEntry("127.0.0.1", 8111)}))
            env.insert(QString::fromStdString(name), QString::fromStdString(value));
        env.insert(QStringLiteral("USERPROFILE"), home);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        env.insert(QStringLiteral("KORVANE_TEST_HOME"), home);
        env.insert(QStringLiteral("KORVANE_CLOSE_CHILD"), save);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.remove(QStringLiteral("KORVANE_SERVICE_HOST"));

        QProcess child;
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(home);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted(10000));
        const bool ended = child.waitForFinished(scaled(60000));
        if (!ended)
            child.kill(), child.waitForFinished(10000);
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        QVERIFY2(ended, qPrintable(out));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, qPrintable(out));

        QVERIFY2(out.contains(QStringLiteral("asked "
                                             "提示|"
                                             "有任务在运行中。退出会先停止全部任务，并把正在录制的片段保存完整（可能需"
                                             "要几秒），下次启动时会重新开启这些监控。是否要退出？")),
                 qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("notice 正在保存录制…")), qPrintable(out));
        // Before the window was gone, the entry was complete.
        QVERIFY2(out.contains(QStringLiteral("closed entries=1 status=1 file=1 running=0")), qPrintable(out));
        QVERIFY2(out.indexOf(QStringLiteral("closed ")) < out.indexOf(QStringLiteral("exiting")), qPrintable(out));

        // And it is there after the process has gone.
        LogTable log(QDir(home).filePath(QStringLiteral("Documents/Korvane/data.db")));
        const QList<QVariantList> rows = log.select_all_data(
            {QStringLiteral("status"), QStringLiteral("path"), QStringLiteral("filename"), QStringLiteral("filesize")});
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows[0].value(0).toInt(), 1);
        const QFileInfo file(QDir(rows[0].value(1).toString()).filePath(rows[0].value(2).toString()));
        QVERIFY(file.isFile());
        QCOMPARE(file.size(), rows[0].value(3).toLongLong());
        QVERIFY(!QFile::exists(QDir(rows[0].value(1).toString()).filePath(QStringLiteral("cache.dat"))));
        const recordtest::Probe probe = recordtest::probe(file.filePath());
        QVERIFY(probe.ok);
        QVERIFY(probe.duration > 1.0);
        // Stopped before the end of the stream.
        QVERIFY2(probe.duration < 19.0, qPrintable(QString::number(probe.duration)));
    }
};

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("KORVANE_CLOSE_CHILD"))
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestCloseSavesRecording test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_close_saves_recording.moc"
