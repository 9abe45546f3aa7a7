// The room's cover address, as each adapter takes it from the fake platforms' pages and answers.
#include <QtTest>
#include <memory>
#include <string>

#include "fake_server.h"
#include "platform/adapter_support.h"
#include "platform/douyin.h"
#include "platform/endpoints.h"
#include "platform/live_platform.h"
#include "platform_fixture.h"
#include "record/monitor_loop.h"
#include "record/shared_user_info.h"

namespace {

const QString kDouyinCover =
    QStringLiteral("https://p3-webcast.douyinpic.com/img/webcast/cover~tplv-qz1ah7uu2o-obj.jpeg");
const QByteArray kDouyinCoverText = "https://p3-webcast.douyinpic.com/img/webcast/cover~tplv-qz1ah7uu2o-obj.jpeg";

} // namespace

class TestRoomCover : public QObject
{
    Q_OBJECT

    std::unique_ptr<fake::FakeServer> m_server;
    int m_rooms = 0;

private slots:
    void initTestCase() { m_server = platform_fixture::startWithPool(); }

    void coverTakenFromThePage_data()
    {
        QTest::addColumn<int>("platform");
        QTest::addColumn<QString>("how"); // room: the live-room page, profile: Kuaishou's profile answer
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<bool>("live");
        QTest::addColumn<QString>("cover");
        using platform_fixture::fixtureOf;
        using platform_fixture::mutatedOf;
        const int douyin = static_cast<int>(PlatformType::DOUYIN);
        const int kuaishou = static_cast<int>(PlatformType::KUAISHOU);
        const int huya = static_cast<int>(PlatformType::HUYA);
        const QString room = QStringLiteral("room");
        const QString profile = QStringLiteral("profile");

        QTest::newRow("douyin live room")
            << douyin << room << fixtureOf("douyin", "live_room.html") << true << kDouyinCover;
        QTest::newRow("douyin room not live")
            << douyin << room << fixtureOf("douyin", "live_room_offline.html") << false << QString();
        QTest::newRow("douyin live room without a cover")
            << douyin << room << mutatedOf("douyin", "live_room.html", R"(\"cover\":)", R"(\"poster\":)") << true
            << QString();
        QTest::newRow("douyin cover protocol-relative")
            << douyin << room
            << mutatedOf("douyin", "live_room.html", kDouyinCoverText,
                         "//p3-webcast.douyinpic.com/img/webcast/cover~tplv-qz1ah7uu2o-obj.jpeg")
            << true << kDouyinCover;
        QTest::newRow("douyin cover not a web address")
            << douyin << room << mutatedOf("douyin", "live_room.html", kDouyinCoverText, "javascript:alert(1)") << true
            << QString();
        QTest::newRow("douyin cover past the length limit")
            << douyin << room
            << mutatedOf("douyin", "live_room.html", kDouyinCoverText,
                         kDouyinCoverText + "?x=" + QByteArray(text_limits::kCoverUrl, 'a'))
            << true << QString();

        QTest::newRow("kuaishou live room")
            << kuaishou << room << fixtureOf("kuaishou", "live_room.html") << true
            << QStringLiteral("https://p2-pro.a.yximgs.com/upic/2024/04/09/20/cover.jpg");
        QTest::newRow("kuaishou room not live")
            << kuaishou << room << fixtureOf("kuaishou", "not_live.html") << false << QString();
        QTest::newRow("kuaishou live room without a poster")
            << kuaishou << room << mutatedOf("kuaishou", "live_room.html", R"("poster":)", R"("banner":)") << true
            << QString();
        QTest::newRow("kuaishou profile live") << kuaishou << profile << fixtureOf("kuaishou", "profile_live.json")
                                               << true << QStringLiteral("https://p2-pro.a.yximgs.com/upic/cover.jpg");
        QTest::newRow("kuaishou profile not live")
            << kuaishou << profile << fixtureOf("kuaishou", "profile_not_live.json") << false << QString();
        QTest::newRow("kuaishou profile without a cover")
            << kuaishou << profile
            << mutatedOf("kuaishou", "profile_live.json", R"("cover": "https://p2-pro.a.yximgs.com/upic/cover.jpg")",
                         R"("cover": null)")
            << true << QString();

        // The page names its screenshot over plain http; the picture host serves https too.
        QTest::newRow("huya live room") << huya << room << fixtureOf("huya", "room_live.html") << true
                                        << QStringLiteral("https://live-cover.msstatic.com/huyalive/cover.jpg");
        QTest::newRow("huya live room without a screenshot")
            << huya << room << mutatedOf("huya", "room_live.html", R"("screenshot":)", R"("snapshot":)", "stream: ")
            << true << QString();
        QTest::newRow("huya screenshot on a local address")
            << huya << room
            << mutatedOf("huya", "room_live.html", R"(http:\/\/live-cover.msstatic.com)", R"(ftp:\/\/127.0.0.1)",
                         "stream: ")
            << true << QString();
    }

    void coverTakenFromThePage()
    {
        QFETCH(int, platform);
        QFETCH(QString, how);
        QFETCH(QByteArray, page);
        QFETCH(bool, live);
        QFETCH(QString, cover);
        const std::string body = page.toStdString();
        std::unique_ptr<LivePlatform> adapter = createPlatform(platform);
        QVERIFY(adapter);
        // A room of its own per row.
        const QString id = QStringLiteral("cover%1").arg(++m_rooms);
        LookupResult result;
        if (how == QLatin1String("profile")) {
            m_server->route("*", "/live_api/profile/public", fake::Reply::json(body), endpoints::KUAISHOU_LIVE_HOST);
            result = adapter->getUserInfoByUserHomepage(id);
        } else {
            switch (static_cast<PlatformType>(platform)) {
            case PlatformType::DOUYIN:
                m_server->route("GET", "/" + id.toStdString(), fake::Reply::html(body), endpoints::DOUYIN_LIVE_HOST);
                break;
            case PlatformType::KUAISHOU:
                m_server->route("GET", "/u/" + id.toStdString(), fake::Reply::html(body),
                                endpoints::KUAISHOU_LIVE_HOST);
                break;
            case PlatformType::HUYA:
                m_server->route("GET", "/" + id.toStdString(), fake::Reply::html(body), endpoints::HUYA_WEB_HOST);
                break;
            }
            result = adapter->getVideoInfoById(id);
        }
        QVERIFY(result.first);
        QCOMPARE(result.first->isLive(), live);
        QCOMPARE(result.first->room_cover, cover);
    }

    // The share link's answer carries the cover as the room page does.
    void shareLinkAnswerCarriesTheCover()
    {
        const QByteArray answer = platform_fixture::fixture("reflow_live.json");
        LookupResult result = DouYin::parseReflowInfo(platform_fixture::view(answer));
        QVERIFY(result.first);
        QCOMPARE(result.first->room_cover, kDouyinCover);
        const QByteArray without = platform_fixture::mutatedOf("douyin", "reflow_live.json", R"("cover")", R"("art")");
        result = DouYin::parseReflowInfo(platform_fixture::view(without));
        QVERIFY(result.first);
        QVERIFY(result.first->isLive());
        QVERIFY(result.first->room_cover.isEmpty());
    }

    // A monitored streamer's live check puts the cover into the shared record the card reads, beside
    // the title, and takes it out when the room is no longer live.
    void liveCheckCarriesTheCover()
    {
        // The room of the page, which the check keeps as the record's web_rid.
        const std::string room = "614958372210";
        m_server->route("GET", "/" + room, fake::Reply::html(platform_fixture::fixtureText("live_room.html")),
                        endpoints::DOUYIN_LIVE_HOST);
        UserInfo record(PlatformType::DOUYIN);
        record.web_rid = QString::fromStdString(room);
        auto shared = std::make_shared<SharedUserInfo>(record);
        std::unique_ptr<LivePlatform> adapter = createPlatform(PlatformType::DOUYIN);
        QVERIFY(adapter);
        StopFlag stop;
        TaskSignals events;
        events.updateItem = [](int, const QVariantList &) {};
        MonitorLoop loop(shared, *adapter, stop, events);
        QCOMPARE(loop.checkUserLive().first, 1);
        QCOMPARE(shared->get().room_cover, kDouyinCover);
        QVERIFY(!shared->get().room_title.isEmpty());

        m_server->route("GET", "/" + room, fake::Reply::html(platform_fixture::fixtureText("live_room_offline.html")),
                        endpoints::DOUYIN_LIVE_HOST);
        QCOMPARE(loop.checkUserLive().first, 0);
        QVERIFY(shared->get().room_cover.isEmpty());
    }

    void coverAddressForms_data()
    {
        QTest::addColumn<QString>("found");
        QTest::addColumn<QString>("address");
        QTest::newRow("https") << QStringLiteral("https://a.example/c.jpg")
                               << QStringLiteral("https://a.example/c.jpg");
        QTest::newRow("http asked over https")
            << QStringLiteral("http://a.example/c.jpg") << QStringLiteral("https://a.example/c.jpg");
        QTest::newRow("protocol-relative")
            << QStringLiteral(" //a.example/c.jpg ") << QStringLiteral("https://a.example/c.jpg");
        QTest::newRow("relative path") << QStringLiteral("/img/c.jpg") << QString();
        QTest::newRow("data") << QStringLiteral("data:image/png;base64,AAAA") << QString();
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << QString();
        QTest::newRow("user part") << QStringLiteral("https://a.example@b.example/c.jpg") << QString();
        QTest::newRow("empty") << QString() << QString();
    }

    void coverAddressForms()
    {
        QFETCH(QString, found);
        QFETCH(QString, address);
        QCOMPARE(adapter_support::coverAddress(found), address);
    }
};

QTEST_GUILESS_MAIN(TestRoomCover)
#include "tst_room_cover.moc"
