#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>
#include <QtTest>

#include "crypto/codec.h"
#include "fake_server.h"
#include "installer_launch.h"
#include "mymessagebox.h"
#include "resources.h"
#include "share_site.h"
#include "test_wait.h"
#include "title_bar.h"
#include "update/installer_store.h"
#include "upgrade_window.h"

namespace {

struct Started
{
    QString path;
    bool windowVisible = true;
    int doneBefore = 0;
};

QStringList commandLine(const QString &params)
{
    return {QStringLiteral("Upgrade"), QStringLiteral("--update_params"), params};
}

std::string installerBytes(std::size_t size)
{
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        s[i] = fake::StreamBody::patternByte(i * 7 + 3);
    return s;
}

} // namespace

class TestUpgradeWindow : public QObject
{
    Q_OBJECT

    std::unique_ptr<fake::FakeServer> m_server;
    std::unique_ptr<ShareSite> m_site;
    QList<QPair<QString, QString>> m_boxes;
    QList<Started> m_started;
    UpgradeWindow *m_window = nullptr;
    QSignalSpy *m_doneSpy = nullptr;

    std::unique_ptr<UpgradeWindow> makeWindow(const QString &params, const ShareRequestLimits &limits = {})
    {
        auto w = std::make_unique<UpgradeWindow>(commandLine(params), limits);
        m_window = w.get();
        return w;
    }

private slots:
    void initTestCase() { initResources(); }

    void init()
    {
        m_server = std::make_unique<fake::FakeServer>(ShareSite::serverOptions());
        m_site = std::make_unique<ShareSite>(*m_server, installerBytes(300 * 1024));
        m_site->install();
        QDir(installerFolderPath()).removeRecursively();
        m_boxes.clear();
        m_started.clear();
        setMsgBoxHook([this](QWidget *, const QString &title, const QString &text, QDialogButtonBox::StandardButtons) {
            m_boxes.append({title, text});
            return int(QMessageBox::Ok);
        });
        setInstallerStarter([this](const QString &path) {
            m_started.append({path, m_window && m_window->isVisible(), m_doneSpy ? int(m_doneSpy->count()) : -1});
            return true;
        });
    }

    void cleanup()
    {
        setMsgBoxHook({});
        setInstallerStarter({});
        m_window = nullptr;
        m_doneSpy = nullptr;
        m_site.reset();
        m_server.reset();
        fake::FakeServer::clearEnvironment();
        qunsetenv("KORVANE_SHARE_SITE_HOST");
        qunsetenv("KORVANE_INSTALLER_HOST");
        qunsetenv("KORVANE_RELEASE_PUBLIC_KEY");
    }

    void form()
    {
        auto w = makeWindow(QStringLiteral("bm90IGpzb24="));
        QCOMPARE(w->size(), QSize(400, 233));
        QCOMPARE(w->minimumSize(), QSize(400, 233));
        QCOMPARE(w->maximumSize(), QSize(400, 233));
        QVERIFY(!w->resizeEnable());
        QCOMPARE(w->windowTitle(), QStringLiteral("在线升级"));
        QCOMPARE(w->font().family(), QStringLiteral("微软雅黑"));
        QVERIFY(w->titleBar());
        QCOMPARE(w->titleBar()->buttons(), TitleBar::Buttons(TitleBar::CloseButton));
        QVERIFY(!w->titleBar()->iconLabel()->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(!w->windowIcon().isNull());
        QCOMPARE(w->form()->label->text(), QStringLiteral("正在下载..."));
        QCOMPARE(w->form()->label_statusText->text(), QString());
        QCOMPARE(w->form()->label_statusText->width(), 171);
        QVERIFY(w->form()->label_statusText->alignment() & Qt::AlignRight);
        QCOMPARE(w->form()->progressBar->value(), 0);
        QCOMPARE(w->form()->progressBar->size(), QSize(381, 23));
        QVERIFY(w->styleSheet().contains(QLatin1String("#msgbox_widget_main")));
    }

    void withoutParameters_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("no arguments") << QStringList{QStringLiteral("Upgrade")};
        QTest::newRow("empty value") << QStringList{QStringLiteral("Upgrade"), QStringLiteral("--update_params"),
                                                    QString()};
        QTest::newRow("empty with =") << QStringList{QStringLiteral("Upgrade"), QStringLiteral("--update_params=")};
        QTest::newRow("option without value")
            << QStringList{QStringLiteral("Upgrade"), QStringLiteral("--update_params")};
    }

    void withoutParameters()
    {
        QFETCH(QStringList, arguments);
        UpgradeWindow w(arguments);
        QVERIFY(w.can_close());
        QVERIFY(!w.worker());
        QVERIFY(!w.isVisible());
    }

    void undecodableParameters_data()
    {
        QTest::addColumn<QString>("params");
        QTest::newRow("not Base64") << QStringLiteral("%%%not-base64");
        QTest::newRow("not UTF-8") << QString::fromLatin1(crypto::base64Encode("{\"fileurl\": \"\xc3\x28\"}"));
        QTest::newRow("not JSON") << QString::fromLatin1(crypto::base64Encode("fileurl=https://x"));
    }

    void undecodableParameters()
    {
        QFETCH(QString, params);
        auto w = makeWindow(params);
        QVERIFY(!w->can_close());
        QVERIFY(!w->worker());
        QSignalSpy done(w.get(), &UpgradeWindow::signal_done);
        w->show();
        // Well past the worker's first pause: nothing is asked for and nothing is said.
        QTest::qWait(1500);
        QVERIFY(w->isVisible());
        QCOMPARE(m_server->requestCount(), std::size_t(0));
        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(w->form()->progressBar->value(), 0);
        QCOMPARE(w->form()->label->text(), QStringLiteral("正在下载..."));
        QCOMPARE(done.count(), 0);
        // It stays until the user closes it.
        w->close();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, testwait::scaled(5000));
    }

    void successfulUpdate()
    {
        auto w = makeWindow(m_site->params(QStringLiteral("升级包/Korvane-1.3.exe")));
        QSignalSpy done(w.get(), &UpgradeWindow::signal_done);
        QSignalSpy finished(w.get(), &QDialog::finished);
        m_doneSpy = &done;
        w->show();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, testwait::scaled(10000));
        // Closed, and the installer not started yet: that comes about a second later.
        QVERIFY(!w->isVisible());
        QCOMPARE(m_started.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, testwait::scaled(5000));

        QVERIFY(m_boxes.isEmpty());
        QCOMPARE(m_server->requestCount(), std::size_t(4));
        QCOMPARE(w->form()->progressBar->maximum(), 300 * 1024);
        QCOMPARE(w->form()->progressBar->value(), 300 * 1024);
        QCOMPARE(w->form()->label_statusText->text(), QStringLiteral("0 KB/s  300.0 KB"));

        QCOMPARE(m_started.size(), 1);
        const QString stored = QDir(installerFolderPath()).filePath(QStringLiteral("Korvane-1.3.exe"));
        QCOMPARE(m_started[0].path, stored);
        QVERIFY(!m_started[0].windowVisible);
        QCOMPARE(m_started[0].doneBefore, 0);
        QFile f(stored);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray::fromStdString(m_site->installer));
    }

    void statusLineDuringTheDownload()
    {
        auto w = makeWindow(QStringLiteral("x"));
        w->slot_updateProgress({0, 3LL * 1024 * 1024});
        QCOMPARE(w->form()->progressBar->maximum(), 3 * 1024 * 1024);
        w->slot_updateProgress({1024 * 1024, 0});
        QCOMPARE(w->form()->progressBar->value(), 1024 * 1024);
        QCOMPARE(w->form()->progressBar->maximum(), 3 * 1024 * 1024);
        w->slot_updateStatusText({1258291, 37119590});
        QCOMPARE(w->form()->label_statusText->text(), QStringLiteral("1.2 MB/s  35.4 MB"));
        // 5 GB: beyond the bar's int range, shown in proportion.
        const qint64 big = 5LL * 1024 * 1024 * 1024;
        w->slot_updateProgress({0, big});
        QVERIFY(w->form()->progressBar->maximum() > 0);
        w->slot_updateProgress({big / 2, 0});
        QCOMPARE(w->form()->progressBar->value(), w->form()->progressBar->maximum() / 2);
        w->slot_updateProgress({big, 0});
        QCOMPARE(w->form()->progressBar->value(), w->form()->progressBar->maximum());
    }

    void failedUpdate_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("share page without &report") << QStringLiteral("noReport");
        QTest::newRow("share page without the ifr2 iframe") << QStringLiteral("noIframe");
        QTest::newRow("iframe page 404") << QStringLiteral("iframe404");
        QTest::newRow("post path without =") << QStringLiteral("postPathNoEquals");
        QTest::newRow("JSON without dom") << QStringLiteral("noDom");
        QTest::newRow("999 of 1000 bytes") << QStringLiteral("short");
        QTest::newRow("wrong digest") << QStringLiteral("wrongDigest");
        QTest::newRow("right digest in capitals") << QStringLiteral("capitalDigest");
        QTest::newRow("stalled download past its limit") << QStringLiteral("stall");
        QTest::newRow("parameters without sign") << QStringLiteral("noSign");
        QTest::newRow("parameters without fileurl") << QStringLiteral("noFileurl");
        QTest::newRow("parameters without filename") << QStringLiteral("noFilename");
        // A file of someone else's with its own MD5: never opened without the maker's signature.
        QTest::newRow("tampered file with its own MD5") << QStringLiteral("tampered");
        QTest::newRow("direct link over plain http") << QStringLiteral("plainDom");
    }

    void failedUpdate()
    {
        QFETCH(QString, fault);
        m_site->installer = installerBytes(1000);
        m_site->install();
        QString sign = m_site->digest();
        ShareRequestLimits limits;
        QString params;
        if (fault.startsWith(QLatin1String("no")) &&
            (fault == QLatin1String("noSign") || fault == QLatin1String("noFileurl") ||
             fault == QLatin1String("noFilename"))) {
            nlohmann::json item = {{"fileurl", ShareSite::fileUrl().toStdString()},
                                   {"filename", "Korvane-1.3.exe"},
                                   {"sign", sign.toStdString()}};
            item.erase(fault == QLatin1String("noSign")      ? "sign"
                       : fault == QLatin1String("noFileurl") ? "fileurl"
                                                             : "filename");
            params = QString::fromLatin1(crypto::base64Encode(QByteArray::fromStdString(item.dump())));
        } else {
            QVERIFY(m_site->applyFault(fault.toStdString(), sign, limits.downloadIdle));
            params = make_update_params(m_site->paramsFor(QStringLiteral("Korvane-1.3.exe"), sign));
        }
        auto w = makeWindow(params, limits);
        QVERIFY(w->worker());
        QSignalSpy done(w.get(), &UpgradeWindow::signal_done);
        w->show();
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, testwait::scaled(10000));
        QVERIFY(!w->isVisible());
        QCOMPARE(m_boxes.size(), 1);
        QCOMPARE(m_boxes[0].first, QStringLiteral("提示"));
        QCOMPARE(m_boxes[0].second, QStringLiteral("更新失败！！！"));
        QVERIFY(m_started.isEmpty());
        if (fault == QLatin1String("short"))
            QCOMPARE(QFileInfo(QDir(installerFolderPath()).filePath(QStringLiteral("Korvane-1.3.exe"))).size(),
                     qint64(999));
        // Nothing more comes later.
        QTest::qWait(200);
        QCOMPARE(m_boxes.size(), 1);
        QVERIFY(m_started.isEmpty());
    }

    void closingEndsAtOnce_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("in the first pause") << QStringLiteral("pause");
        QTest::newRow("share page never answers") << QStringLiteral("page");
        QTest::newRow("download body stalled") << QStringLiteral("body");
        QTest::newRow("download under way") << QStringLiteral("slow");
    }

    void closingEndsAtOnce()
    {
        QFETCH(QString, where);
        std::size_t requests = 0;
        if (where == QLatin1String("page")) {
            fake::Reply hang = fake::Reply::html("");
            hang.hang = true;
            m_server->route("GET", ShareSite::kSharePath, hang, ShareSite::kHost);
            requests = 1;
        } else if (where == QLatin1String("body") || where == QLatin1String("slow")) {
            fake::StreamBody body = m_site->installerStream();
            if (where == QLatin1String("body"))
                body.stallAfter = 1000;
            else
                body.bytesPerSecond = 20 * 1024;
            m_site->serveFileStream(body);
            requests = 4;
        }
        auto w = makeWindow(m_site->params());
        QSignalSpy done(w.get(), &UpgradeWindow::signal_done);
        w->show();
        if (requests > 0)
            QVERIFY(m_server->waitForRequests(requests));
        if (where == QLatin1String("slow"))
            QTRY_VERIFY_WITH_TIMEOUT(w->form()->progressBar->value() > 0, testwait::scaled(5000));
        // The close button, as the user presses it.
        QTest::mouseClick(w->titleBar()->closeButton(), Qt::LeftButton);
        // The worker has ended by the time the window is gone; no message, nothing started.
        QVERIFY(!w->isVisible());
        QVERIFY(w->worker()->isFinished());
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, testwait::scaled(2000));
        QVERIFY(m_boxes.isEmpty());
        QVERIFY(m_started.isEmpty());
    }

    void reportAfterClosingShowsNothing_data()
    {
        QTest::addColumn<bool>("success");
        QTest::newRow("failure") << false;
        QTest::newRow("success") << true;
    }

    void reportAfterClosingShowsNothing()
    {
        // The worker's outcome can already be on its way when the user closes the window.
        QFETCH(bool, success);
        auto w = makeWindow(m_site->params());
        QSignalSpy done(w.get(), &UpgradeWindow::signal_done);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTest::mouseClick(w->titleBar()->closeButton(), Qt::LeftButton);
        QVERIFY(!w->isVisible());
        w->slot_updateFinished(success);
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 2000);
        QTest::qWait(1500);
        QVERIFY(m_boxes.isEmpty());
        QVERIFY(m_started.isEmpty());
        QCOMPARE(done.count(), 1);
    }

    void escapeClosesLikeTheButton()
    {
        auto w = makeWindow(m_site->params());
        QSignalSpy done(w.get(), &UpgradeWindow::signal_done);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QTest::keyClick(w.get(), Qt::Key_Escape);
        QVERIFY(!w->isVisible());
        QVERIFY(w->worker()->isFinished());
        QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, testwait::scaled(2000));
        QVERIFY(m_started.isEmpty());
    }
};

QTEST_MAIN(TestUpgradeWindow)
#include "tst_upgrade_window.moc"
