// The add-streamer dialog on its own: its form, its help text and how it ends.
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QTreeWidget>
#include <QtTest>

#include "add_window.h"
#include "base/util.h"
#include "failure_reason.h"
#include "list_test_support.h"
#include "mymessagebox.h"
#include "platform/endpoints.h"
#include "title_bar.h"

namespace {

constexpr char kSlowRoom[] = "/700000000009";

QString slowAddress()
{
    return QStringLiteral("https://%1%2").arg(QLatin1String(endpoints::DOUYIN_LIVE_HOST), QLatin1String(kSlowRoom));
}

// Types the address into the open add dialog and presses OK, once the dialog is there.
void whenDialogOpens(std::function<void(AddWindow *)> act)
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act = std::move(act)] {
        auto *dialog = qobject_cast<AddWindow *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        act(dialog);
    });
    timer->start(5);
}

} // namespace

class TestAddWindow : public QObject
{
    Q_OBJECT

    int m_messages = 0;
    std::unique_ptr<fake::FakeServer> m_server;

private slots:
    void initTestCase()
    {
        m_server = platform_fixture::startWithPool(listtest::avatarHosts());
        listtest::routeAddressKinds(*m_server);
        fake::Reply slow = fake::Reply::html("");
        slow.hang = true;
        m_server->route("GET", kSlowRoom, slow, endpoints::DOUYIN_LIVE_HOST);
    }

    void init()
    {
        m_messages = 0;
        setMsgBoxHook([this](QWidget *, const QString &, const QString &, QDialogButtonBox::StandardButtons) {
            ++m_messages;
            return int(QMessageBox::Ok);
        });
    }
    void cleanup() { setMsgBoxHook({}); }

    void formAsSpecified()
    {
        AddWindow dialog;
        QCOMPARE(dialog.size(), QSize(496, 377));
        QCOMPARE(dialog.minimumSize(), QSize(496, 377));
        QCOMPARE(dialog.maximumSize(), QSize(496, 377));
        QVERIFY(!dialog.resizeEnable());
        QCOMPARE(dialog.windowTitle(), QStringLiteral("添加主播"));
        QCOMPARE(dialog.font().family(), QStringLiteral("微软雅黑"));
        const auto &f = dialog.form();
        QCOMPARE(f.other_widget_main->objectName(), QStringLiteral("other_widget_main"));
        QCOMPARE(f.other_widget_main->layout()->contentsMargins(), QMargins(15, 48, 15, 15));
        QCOMPARE(dialog.titleBarWidget()->parentWidget(), f.other_widget_main);
        QCOMPARE(f.label->text(), QStringLiteral("链接"));
        QVERIFY(f.lineEdit_link->text().isEmpty());
        QCOMPARE(f.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        // The accent style, and a paler one while OK is disabled.
        QVERIFY(f.buttonBox->button(QDialogButtonBox::Ok)->styleSheet().startsWith(get_style_by_okbtn()));
        QVERIFY(f.buttonBox->button(QDialogButtonBox::Ok)->styleSheet().contains(QStringLiteral(":disabled")));
        QVERIFY(f.label_2->styleSheet().contains(QStringLiteral("#666")));
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(f.lineEdit_link));
    }

    void helpTextNamesTheAdaptersHosts()
    {
        AddWindow dialog;
        const QString text = dialog.form().label_2->text();
        QCOMPARE(dialog.form().label_2->textFormat(), Qt::RichText);
        const QStringList inOrder = {
            QStringLiteral("支持格式如下："),
            QStringLiteral("抖音："),
            QStringLiteral("1. https://%1/xxxx PC版直播页链接 必须是开播状态")
                .arg(QLatin1String(endpoints::DOUYIN_LIVE_HOST)),
            QStringLiteral("2. https://%1/xxxx/ APP分享链接").arg(QLatin1String(endpoints::DOUYIN_SHARE_HOST)),
            QStringLiteral("3. https://%1/user/xxxx PC版用户主页").arg(QLatin1String(endpoints::DOUYIN_MAIN_HOST)),
            QStringLiteral("快手："),
            QStringLiteral("1. https://%1/u/xxxx PC版直播页链接").arg(QLatin1String(endpoints::KUAISHOU_LIVE_HOST)),
            QStringLiteral("2. https://%1/xxxx  APP分享链接").arg(QLatin1String(endpoints::KUAISHOU_SHARE_HOST))};
        int from = 0;
        for (const QString &part : inOrder) {
            const int at = text.indexOf(part, from);
            QVERIFY2(at >= 0, qPrintable(part));
            from = at + part.size();
        }
    }

    void endings_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("result");
        QTest::newRow("OK with an address")
            << QStringLiteral("https://v.douyin.com/abc/") << QStringLiteral("ok") << int(QDialog::Accepted);
        QTest::newRow("Enter") << QStringLiteral("x") << QStringLiteral("enter") << int(QDialog::Accepted);
        QTest::newRow("Cancel") << QStringLiteral("x") << QStringLiteral("cancel") << int(QDialog::Rejected);
        QTest::newRow("Escape") << QStringLiteral("x") << QStringLiteral("escape") << int(QDialog::Rejected);
        QTest::newRow("close button") << QStringLiteral("x") << QStringLiteral("close") << int(QDialog::Rejected);
    }

    void endings()
    {
        QFETCH(QString, text);
        QFETCH(QString, how);
        QFETCH(int, result);
        AddWindow dialog;
        QSignalSpy finished(&dialog, &QDialog::finished);
        QTimer::singleShot(0, &dialog, [&] {
            QTest::keyClicks(dialog.lineEdit_link(), text);
            if (how == QLatin1String("ok"))
                dialog.form().buttonBox->button(QDialogButtonBox::Ok)->click();
            else if (how == QLatin1String("cancel"))
                dialog.form().buttonBox->button(QDialogButtonBox::Cancel)->click();
            else if (how == QLatin1String("enter"))
                QTest::keyClick(dialog.lineEdit_link(), Qt::Key_Return);
            else if (how == QLatin1String("escape"))
                QTest::keyClick(&dialog, Qt::Key_Escape);
            else
                dialog.titleBar()->closeButton()->click();
        });
        QTimer::singleShot(scaled(5000), &dialog, [&] { dialog.done(-1); });
        QCOMPARE(dialog.exec(), result);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(dialog.lineEdit_link()->text(), text); // handed on exactly as typed
        QCOMPARE(m_messages, 0);
    }

    void okOnAnEmptyFieldStaysOpenSilently_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces only") << QStringLiteral("   ");
        QTest::newRow("blank lines") << QStringLiteral(" \n \n");
    }

    void okOnAnEmptyFieldStaysOpenSilently()
    {
        QFETCH(QString, text);
        AddWindow dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QPushButton *ok = dialog.form().buttonBox->button(QDialogButtonBox::Ok);
        QTest::keyClicks(dialog.lineEdit_link(), QStringLiteral("x"));
        QVERIFY(ok->isEnabled());
        dialog.lineEdit_link()->setText(text);
        // Disabled, and Enter does nothing either.
        QVERIFY(!ok->isEnabled());
        ok->click();
        QTest::keyClick(dialog.lineEdit_link(), Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), 0);
        QCOMPARE(m_messages, 0);
    }

    void okShowsItIsWorkingAndEscapeStopsTheRequest()
    {
        AddWindow dialog;
        dialog.resolveOnAccept({});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QLabel *status = dialog.form().label_status;
        QPushButton *ok = dialog.form().buttonBox->button(QDialogButtonBox::Ok);
        QVERIFY(status->isHidden());
        QCOMPARE(status->textFormat(), Qt::PlainText);
        const std::size_t before = m_server->requestCount();
        QTest::keyClicks(dialog.lineEdit_link(), slowAddress());
        QTest::keyClick(dialog.lineEdit_link(), Qt::Key_Return);
        // At once, not when the lookup ends: the dialog says it is working and OK cannot be pressed
        // again.
        QVERIFY(dialog.isVisible());
        QVERIFY(dialog.isResolving());
        QVERIFY(status->isVisible());
        QCOMPARE(status->text(), QStringLiteral("正在解析链接…"));
        QVERIFY(!ok->isEnabled());
        QCOMPARE(dialog.cursor().shape(), Qt::BusyCursor);
        QVERIFY(dialog.lineEdit_link()->isReadOnly());
        QVERIFY(m_server->waitForRequests(before + 1));
        const int connection = m_server->requests().back().connection;

        // The window's thread is free meanwhile: a posted call runs while the request hangs.
        bool ran = false;
        QTimer::singleShot(0, &dialog, [&ran] { ran = true; });
        QTRY_VERIFY(ran);
        QVERIFY(dialog.isResolving());
        QVERIFY(!m_server->connectionEnded(connection));

        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.isResolving());
        QVERIFY(!dialog.resolved());
        QVERIFY(dialog.messages().isEmpty());
        QCOMPARE(dialog.cursor().shape(), Qt::ArrowCursor);
        // The request itself is given up, not left to run out its time limits.
        QVERIFY(m_server->waitForConnectionEnd(connection));
        QCOMPARE(m_messages, 0);
    }

    void cancelButtonEndsAResolutionToo()
    {
        AddWindow dialog;
        dialog.resolveOnAccept({});
        QTimer::singleShot(0, &dialog, [&] {
            QTest::keyClicks(dialog.lineEdit_link(), slowAddress());
            dialog.form().buttonBox->button(QDialogButtonBox::Ok)->click();
            QVERIFY(dialog.isResolving());
            // OK again does nothing while it works.
            dialog.accept();
            QVERIFY(dialog.isResolving());
            dialog.form().buttonBox->button(QDialogButtonBox::Cancel)->click();
        });
        QTimer::singleShot(listtest::scaled(5000), &dialog, [&] { dialog.done(-1); });
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(!dialog.resolved());
    }

    void resolvedDialogEndsAcceptedWithTheRecord()
    {
        AddWindow dialog;
        dialog.resolveOnAccept({});
        QTimer::singleShot(0, &dialog, [&] {
            QTest::keyClicks(dialog.lineEdit_link(), QStringLiteral("https://live.douyin.com/614958372210"));
            dialog.form().buttonBox->button(QDialogButtonBox::Ok)->click();
        });
        QTimer::singleShot(listtest::scaled(10000), &dialog, [&] { dialog.done(-1); });
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(dialog.resolved());
        QCOMPARE(dialog.resolved()->nickname, listtest::kDouyinNickname);
        QVERIFY(dialog.messages().isEmpty());
        QVERIFY(dialog.form().buttonBox->button(QDialogButtonBox::Ok)->isEnabled());
    }

    void failedResolutionEndsWithItsMessageAndReason_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("server trouble") << QStringLiteral("/700000000003") << QStringLiteral("HTTP 503");
        QTest::newRow("room not live") << QStringLiteral("/700000000004") << QStringLiteral("直播间未开播");
        QTest::newRow("page too large") << QStringLiteral("/700000000005") << QStringLiteral("页面过大");
    }

    void failedResolutionEndsWithItsMessageAndReason()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        m_server->route("GET", "/700000000004",
                        fake::Reply::html(platform_fixture::fixtureText("live_room_offline.html")),
                        endpoints::DOUYIN_LIVE_HOST);
        m_server->route("GET", "/700000000005", fake::Reply::html(std::string(17 * 1024 * 1024, 'x')),
                        endpoints::DOUYIN_LIVE_HOST);
        AddWindow dialog;
        dialog.resolveOnAccept({});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QString address = QStringLiteral("https://%1%2").arg(QLatin1String(endpoints::DOUYIN_LIVE_HOST), path);
        QTest::keyClicks(dialog.lineEdit_link(), address);
        dialog.form().buttonBox->button(QDialogButtonBox::Ok)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isResolving(), listtest::scaled(10000));
        // Still open, with the text to correct, the message shown over it.
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.lineEdit_link()->text(), address);
        QVERIFY(!dialog.lineEdit_link()->isReadOnly());
        QVERIFY(dialog.form().buttonBox->button(QDialogButtonBox::Ok)->isEnabled());
        QVERIFY(!dialog.resolved());
        QCOMPARE(dialog.messages().size(), 1);
        const QStringList lines = dialog.messages()[0].text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("获取主播信息失败！"));
        QVERIFY2(lines[1].contains(reason), qPrintable(lines[1]));
        QCOMPARE(m_messages, 1);
        // Not the information icon of a success.
        QCOMPARE(lastMsgBoxIcon(), QStyle::SP_MessageBoxWarning);
    }

    void severalLinesAddedOneAfterTheOther()
    {
        listtest::clearData();
        AddWindow dialog;
        dialog.resolveOnAccept({});
        QList<UserInfo> added;
        connect(&dialog, &AddWindow::streamerAdded, this, [&added](const UserInfo &info) { added << info; });
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QString refused = QStringLiteral("https://live.douyin.com/700000000003");
        dialog.lineEdit_link()->setText(
            QStringLiteral("7.95 复制打开抖音，看看【小鹿】 https://live.douyin.com/614958372210 x\n") + refused +
            QStringLiteral("\n\nhttps://live.douyin.com/614958372210\n"
                           "https://live.kuaishou.com/u/") +
            listtest::kKuaishouId);
        dialog.form().buttonBox->button(QDialogButtonBox::Ok)->click();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.isResolving(), listtest::scaled(15000));
        QCOMPARE(added.size(), 2);
        QCOMPARE(added[0].platform, 0);
        QCOMPARE(added[1].platform, 1);
        QVERIFY(added[1].sort > added[0].sort);
        QCOMPARE(dialog.results().size(), 4);
        QCOMPARE(dialog.results()[2].outcome, AddLineResult::Outcome::AlreadyThere);
        // One summary, and only the refused line stays to be corrected.
        QCOMPARE(m_messages, 1);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.lineEdit_link()->text(), refused);
    }

    void escapeGivesTheWindowBack()
    {
        listtest::clearData();
        listtest::MessageHook hook;
        listtest::TestWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QElapsedTimer sinceEscape;
        bool sawWorking = false;
        whenDialogOpens([&](AddWindow *dialog) {
            QTest::keyClicks(dialog->lineEdit_link(), slowAddress());
            dialog->form().buttonBox->button(QDialogButtonBox::Ok)->click();
            sawWorking = dialog->form().label_status->isVisible();
            QTimer::singleShot(300, dialog, [dialog, &sinceEscape] {
                sinceEscape.start();
                QTest::keyClick(dialog, Qt::Key_Escape);
            });
        });
        QTest::mouseClick(w.form()->pushButton_add, Qt::LeftButton);
        QVERIFY(sawWorking);
        QVERIFY(!QApplication::activeModalWidget());
        QTest::mouseClick(w.form()->radioButton_record, Qt::LeftButton);
        QCOMPARE(w.form()->stackedWidget->currentIndex(), 1);
        QVERIFY(w.form()->treeWidget_history->isVisible());
        qInfo("history shown %lld ms after Escape", sinceEscape.elapsed());
        QVERIFY(hook.asked.isEmpty());
        QCOMPARE(w.form()->listWidget->count(), 0);
    }

    void refusalWithMarkupReachesTheBoxAsText()
    {
        // A platform's refusal title that looks like markup: the box the window shows draws its characters.
        const std::string title = "<img src='x'><b style='font-size:26px'>官方通知</b>";
        std::string page = platform_fixture::fixtureOf("kuaishou", "refusal.html").toStdString();
        const std::size_t at = page.find("\"title\":\"");
        QVERIFY(at != std::string::npos);
        const std::size_t from = at + 9;
        page.replace(from, page.find('"', from) - from, "<img src='x'><b style='font-size:26px'>官方通知<\\/b>");
        m_server->route("GET", "/u/markup", fake::Reply::html(page), endpoints::KUAISHOU_LIVE_HOST);
        listtest::clearData();
        listtest::MessageHook hook;
        listtest::TestWindow w;
        QVERIFY(listtest::addThroughDialog(w, QStringLiteral("https://live.kuaishou.com/u/markup")));
        QCOMPARE(hook.asked.size(), 1);
        // What the box's label draws: the text as rich text only if it looks like it, else as it is.
        QString drawn = hook.asked[0].text;
        if (Qt::mightBeRichText(drawn)) {
            QTextDocument doc;
            doc.setHtml(drawn);
            drawn = doc.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n'));
        }
        QCOMPARE(drawn, QStringLiteral("获取主播信息失败！\n平台回复：") + QString::fromStdString(title));
    }

    void reasons_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("gotRecord");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<int>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("reason");
        const QString failed = QStringLiteral("获取主播信息失败！");
        const int none = int(LookupFault::None);
        const int network = int(LookupFault::Network);
        const int refusal = int(LookupFault::Refusal);
        QTest::newRow("no connection") << failed << 3 << false << QString() << network << 0
                                       << QStringLiteral("Couldn't connect to server")
                                       << QStringLiteral("网络出错：服务器拒绝了连接，或者无法连接到服务器，"
                                                         "请检查网络后重试。");
        QTest::newRow("too slow, while the page was arriving")
            << failed << 3 << false << QString() << network << 0
            << QStringLiteral("Operation too slow. Less than 1024 bytes/sec transferred the last 15 seconds")
            << QStringLiteral("网络出错：平台响应太慢，长时间几乎没有收到数据，请检查网络后重试。");
        QTest::newRow("name not found") << failed << 3 << false << QString() << network << 0
                                        << QStringLiteral("Could not resolve host: live.douyin.com")
                                        << QStringLiteral("网络出错：找不到平台的服务器（域名解析失败），"
                                                          "请检查网络后重试。");
        QTest::newRow("refused") << failed << 3 << false << QString() << network << 0
                                 << QStringLiteral("Failed to connect to 127.0.0.1 port 9: Connection refused")
                                 << QStringLiteral(
                                        "网络出错：服务器拒绝了连接，或者无法连接到服务器，请检查网络后重试。");
        QTest::newRow("TLS") << failed << 3 << false << QString() << network << 0
                             << QStringLiteral("SSL certificate problem: unable to get local issuer certificate")
                             << QStringLiteral("网络出错：安全连接（TLS）失败：证书无法验证或加密握手出错，"
                                               "请检查网络后重试。");
        QTest::newRow("redirected") << failed << 2 << false << QString() << refusal << 302 << QString()
                                    << QStringLiteral("页面被转到了别处（HTTP 302）。");
        QTest::newRow("network fault without an error text")
            << failed << 1 << false << QString() << network << 200 << QString()
            << QStringLiteral("网络不通：无法连接到平台，请检查网络后重试。");
        QTest::newRow("timeout, fault not set")
            << failed << 3 << false << QString() << none << 0 << QStringLiteral("Timeout: no data for 20000 ms")
            << QStringLiteral("网络出错：连接超时，平台在规定时间内没有应答，请检查网络后重试。");
        QTest::newRow("server trouble") << failed << 3 << false << QString() << network << 502 << QString()
                                        << QStringLiteral("平台服务器出错，暂时无法访问（HTTP 502），请稍后重试。");
        QTest::newRow("page too large") << failed << 3 << false << QString() << network << 200
                                        << QStringLiteral("Response body larger than 16777216 bytes")
                                        << QStringLiteral("页面过大：平台返回的页面超出了能读取的大小。");
        QTest::newRow("refusal with the platform's text")
            << failed << 1 << false << QStringLiteral("请求过快，请稍后重试") << refusal << 200 << QString()
            << QStringLiteral("平台回复：请求过快，请稍后重试");
        QTest::newRow("turned down") << failed << 2 << false << QString() << refusal << 403 << QString()
                                     << QStringLiteral("平台拒绝了访问（HTTP 403），请稍后重试。");
        QTest::newRow("room not live") << failed << 3 << true << QString() << none << 200 << QString()
                                       << QStringLiteral("直播间未开播：PC版直播页链接必须是开播状态，"
                                                         "也可以改用主播的用户主页。");
        QTest::newRow("nothing in the page") << failed << 2 << false << QString() << refusal << 200 << QString()
                                             << QStringLiteral("平台的页面里没有找到主播信息。");
        QTest::newRow("another status") << failed << 2 << false << QString() << refusal << 404 << QString()
                                        << QStringLiteral("页面不存在（HTTP 404）。");
        QTest::newRow("unsupported") << QStringLiteral("不支持的链接格式！") << -1 << false << QString() << none << 0
                                     << QString()
                                     << QStringLiteral("只能添加抖音、快手或虎牙的地址：直播间、用户主页或APP分享链接"
                                                       "（可以是整段分享文字）。");
        QTest::newRow("not recognised") << QStringLiteral("链接有误") << 0 << false << QString() << none << 0
                                        << QString()
                                        << QStringLiteral(
                                               "地址无法识别：它不是抖音、快手或虎牙的直播间、用户主页或APP分享"
                                               "链接。");
        QTest::newRow("duplicate: nothing to add") << QStringLiteral("添加失败，该主播已存在。") << 2 << false
                                                   << QString() << none << 0 << QString() << QString();
    }

    void reasons()
    {
        QFETCH(QString, message);
        QFETCH(int, kind);
        QFETCH(bool, gotRecord);
        QFETCH(QString, refusal);
        QFETCH(int, fault);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(QString, reason);
        ResolveFacts facts;
        facts.urlKind = kind;
        facts.gotRecord = gotRecord;
        facts.refusal = refusal;
        facts.fault = LookupFault(fault);
        facts.lastStatus = status;
        facts.lastError = error;
        QCOMPARE(resolveReason(message, facts), reason);
        // The transport's own English stays in the log.
        if (!error.isEmpty())
            QVERIFY(!resolveReason(message, facts).contains(error));
    }

    void databaseReasons_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("reason");
        QTest::newRow("locked") << QStringLiteral("database is locked")
                                << QStringLiteral(
                                       "数据库被占用（database is locked），请关闭占用 data.db 的程序后重试。");
        QTest::newRow("busy") << QStringLiteral("SQLITE_BUSY: database is busy")
                              << QStringLiteral("数据库被占用（SQLITE_BUSY: database is busy），请关闭占用 data.db "
                                                "的程序后重试。");
        QTest::newRow("anything else, as it is")
            << QStringLiteral("database or disk is full") << QStringLiteral("database or disk is full");
    }

    void databaseReasons()
    {
        QFETCH(QString, error);
        QFETCH(QString, reason);
        QCOMPARE(databaseReason(error), reason);
        QCOMPARE(withReason(QStringLiteral("添加失败"), databaseReason(error)), QStringLiteral("添加失败\n") + reason);
        QCOMPARE(withReason(QStringLiteral("添加失败"), QString()), QStringLiteral("添加失败"));
    }

private:
    static int scaled(int ms) { return ms; }
};

QTEST_MAIN(TestAddWindow)
#include "tst_add_window.moc"
