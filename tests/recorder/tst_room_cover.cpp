// The room's cover on the streamer card: fetched over https from the fake picture host while the
// room is live, cleared when the broadcast ends, given back with the card's form; and what the
// loader refuses or gives up on (local and plain-http addresses, huge bodies, no picture).
#include <QBuffer>
#include <QLabel>
#include <QPixmap>
#include <QtTest>
#include <memory>
#include <string>

#include "../core/platform/platform_fixture.h"
#include "cover_loader.h"
#include "custom_listwidgetitem.h"
#include "fake_server.h"
#include "record/shared_user_info.h"
#include "record/task_codes.h"
#include "resources.h"

namespace {

constexpr char kPictureHost[] = "p3-webcast.douyinpic.com";

std::string png(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// A BMP header naming a picture far over the pixel budget, with a few bytes of pixels behind it.
std::string hugeBmp()
{
    QByteArray b;
    QDataStream out(&b, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    const qint32 side = 40000;
    out.writeRawData("BM", 2);
    out << quint32(54 + 64) << quint32(0) << quint32(54);
    out << quint32(40) << side << side << quint16(1) << quint16(24) << quint32(0) << quint32(0) << qint32(2835)
        << qint32(2835) << quint32(0) << quint32(0);
    b.append(64, '\x7f');
    return b.toStdString();
}

QString pictureUrl(const char *path)
{
    return QStringLiteral("https://%1%2").arg(QLatin1String(kPictureHost), QLatin1String(path));
}

CustomListWidgetItem *showCard(QWidget &window, const UserInfo &info, QSize size)
{
    window.setFont(QFont(QStringLiteral("Microsoft Yahei"), 9));
    if (!loadStylesheet(&window, flatStylesheetPath()))
        return nullptr;
    window.resize(size.width(), size.height());
    auto *card = new CustomListWidgetItem(&window, info);
    card->setGeometry(QRect(QPoint(0, 0), size));
    window.show();
    return QTest::qWaitForWindowExposed(&window) ? card : nullptr;
}

UserInfo liveRecord(const QString &cover)
{
    UserInfo info(0);
    info.nickname = QStringLiteral("小鹿");
    info.room_title = QStringLiteral("今晚唱歌");
    info.room_cover = cover;
    info.flv_pull_url = UserInfo::QualityUrls{{QStringLiteral("FULL_HD1"), QStringLiteral("https://127.0.0.1/a.flv")}};
    return info;
}

const QVariantList kProgress{QStringLiteral("1 - 4.8 MB/1.2 MB"), QStringLiteral("0:00:04")};

bool coverShown(const CustomListWidgetItem *card)
{
    if (!card->hasForm())
        return false;
    const QLabel *label = card->form().label_cover;
    return label->isVisible() && !label->pixmap(Qt::ReturnByValue).isNull();
}

} // namespace

class TestRoomCover : public QObject
{
    Q_OBJECT

    std::unique_ptr<fake::FakeServer> m_server;

    // What the loader gives for `url`, waited for.
    QImage loaded(const QString &url, QSize shown = QSize(112, 64))
    {
        QObject context;
        bool done = false;
        QImage got;
        CoverLoader::instance().load(url, shown, &context, [&](const QImage &image) {
            got = image;
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 20000))
            qWarning("no answer from the cover loader");
        return got;
    }

    std::size_t requestsFor(const std::string &path) const { return m_server->requestsTo(path).size(); }

private slots:
    void initTestCase()
    {
        // The picture host is one of the server's own.
        m_server = std::make_unique<fake::FakeServer>();
        m_server->applyEnvironment();
        fake::Reply picture = fake::Reply::text(png(320, 180, QColor(0xe5, 0x39, 0x35)));
        picture.contentType = "image/png";
        m_server->route("GET", "/cover.png", picture, kPictureHost);
        m_server->route("GET", "/other.png", picture, kPictureHost);
        fake::Reply huge = fake::Reply::text(std::string(CoverLoader::kMaxBytes + 4096, '\x89'));
        huge.contentType = "image/png";
        m_server->route("GET", "/huge-body.png", huge, kPictureHost);
        m_server->route("GET", "/page.png", fake::Reply::html("<html>no picture</html>"), kPictureHost);
        fake::Reply bmp = fake::Reply::text(hugeBmp());
        bmp.contentType = "image/bmp";
        m_server->route("GET", "/huge-picture.bmp", bmp, kPictureHost);
        // The same picture on the loopback address itself, over TLS and plain http.
        m_server->route("GET", "/local.png", picture);
    }

    void init() { CoverLoader::instance().clearCache(); }

    void shownWhileLiveAndClearedWhenTheBroadcastEnds()
    {
        QWidget window;
        CustomListWidgetItem *card = showCard(window, liveRecord(pictureUrl("/cover.png")), QSize(400, 190));
        QVERIFY(card);
        const QLabel *label = card->form().label_cover;
        // Before any word from a task the card does not claim the room is live, nor asks for its cover.
        QVERIFY(label->isHidden());
        QVERIFY(card->liveCover().isEmpty());
        QCOMPARE(requestsFor("/cover.png"), std::size_t(0));

        card->slot_updateItem(code(UpdateType::PROGRESS), kProgress);
        QCOMPARE(card->liveCover(), pictureUrl("/cover.png"));
        QTRY_VERIFY(coverShown(card));
        QCOMPARE(requestsFor("/cover.png"), std::size_t(1));
        // A thumbnail at the label's size, the picture's shape kept (16:9), at the screen's pixel ratio.
        const QPixmap pixmap = label->pixmap(Qt::ReturnByValue);
        const QSizeF logical = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
        QVERIFY(logical.width() <= label->width() && logical.height() <= label->height());
        QVERIFY(qAbs(logical.width() / logical.height() - 16.0 / 9.0) < 0.1);
        QCOMPARE(pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2), QColor(0xe5, 0x39, 0x35));
        // Inside the card, beside the nickname.
        QVERIFY(card->rect().contains(label->geometry()));

        // The next check finds the room offline: the cover goes.
        card->slot_updateItem(code(UpdateType::STATUS), {QStringLiteral("监控中...")});
        QVERIFY(card->liveCover().isEmpty());
        QVERIFY(label->isHidden());
        QVERIFY(label->pixmap(Qt::ReturnByValue).isNull());

        // Live again, then the recording ends with the broadcast.
        card->slot_updateItem(code(UpdateType::PROGRESS), kProgress);
        QTRY_VERIFY(coverShown(card));
        card->download_finished(static_cast<int>(ExitStatusCode::CLOSE_LIVE));
        QVERIFY(card->liveCover().isEmpty());
        QVERIFY(label->isHidden());
    }

    void aNewCoverReplacesTheOld()
    {
        QWidget window;
        CustomListWidgetItem *card = showCard(window, liveRecord(pictureUrl("/cover.png")), QSize(400, 190));
        QVERIFY(card);
        card->slot_updateItem(code(UpdateType::PROGRESS), kProgress);
        QTRY_VERIFY(coverShown(card));
        card->userinfo()->update([](UserInfo &info) { info.room_cover = pictureUrl("/other.png"); });
        m_server->clearLog();
        card->slot_updateItem(code(UpdateType::PROGRESS), kProgress);
        QCOMPARE(card->liveCover(), pictureUrl("/other.png"));
        QTRY_VERIFY(coverShown(card));
        QCOMPARE(requestsFor("/other.png"), std::size_t(1));
        // A cover that fails to come leaves no cover, not the old one.
        card->userinfo()->update([](UserInfo &info) { info.room_cover = pictureUrl("/page.png"); });
        card->slot_updateItem(code(UpdateType::PROGRESS), kProgress);
        QVERIFY(!coverShown(card));
        QVERIFY(loaded(pictureUrl("/page.png")).isNull());
        QCoreApplication::processEvents();
        QVERIFY(!coverShown(card));
    }

    // Far out of view the card gives back its form with the cover's pixmap; near again, the cover
    // comes back from the loader's few decoded pictures without another request.
    void cardFarOutOfViewHoldsNoCover()
    {
        QWidget window;
        CustomListWidgetItem *card = showCard(window, liveRecord(pictureUrl("/cover.png")), QSize(400, 190));
        QVERIFY(card);
        card->slot_updateItem(code(UpdateType::PROGRESS), kProgress);
        QTRY_VERIFY(coverShown(card));
        const std::size_t before = requestsFor("/cover.png");
        // A card keeps its form while the focus is inside.
        if (QWidget *focus = QApplication::focusWidget())
            focus->clearFocus();
        card->move(0, 190 * 20);
        QVERIFY(!card->hasForm());
        QVERIFY(card->findChildren<QLabel *>().isEmpty());
        QCOMPARE(card->liveCover(), pictureUrl("/cover.png"));
        card->move(0, 0);
        QVERIFY(card->hasForm());
        QTRY_VERIFY(coverShown(card));
        QCOMPARE(requestsFor("/cover.png"), before);
    }

    void refusedOrUselessAnswersGiveNoCover_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("asked"); // whether the request may reach the server at all
        const QString tls = QString::number(m_server->tlsPort());
        const QString plain = QString::number(m_server->plainPort());
        QTest::newRow("plain http") << QStringLiteral("http://%1/cover.png").arg(QLatin1String(kPictureHost))
                                    << QStringLiteral("/cover.png") << false;
        QTest::newRow("loopback address")
            << QStringLiteral("https://127.0.0.1:%1/local.png").arg(tls) << QStringLiteral("/local.png") << false;
        QTest::newRow("loopback over http")
            << QStringLiteral("http://127.0.0.1:%1/local.png").arg(plain) << QStringLiteral("/local.png") << false;
        QTest::newRow("name of this machine")
            << QStringLiteral("https://localhost:%1/local.png").arg(tls) << QStringLiteral("/local.png") << false;
        QTest::newRow("private network") << QStringLiteral("https://192.168.1.1/local.png")
                                         << QStringLiteral("/local.png") << false;
        QTest::newRow("user part") << QStringLiteral("https://x@%1/cover.png").arg(QLatin1String(kPictureHost))
                                   << QStringLiteral("/cover.png") << false;
        QTest::newRow("body over the bound")
            << pictureUrl("/huge-body.png") << QStringLiteral("/huge-body.png") << true;
        QTest::newRow("a page, not a picture") << pictureUrl("/page.png") << QStringLiteral("/page.png") << true;
        QTest::newRow("header names a huge picture")
            << pictureUrl("/huge-picture.bmp") << QStringLiteral("/huge-picture.bmp") << true;
        QTest::newRow("not found") << pictureUrl("/missing.png") << QStringLiteral("/missing.png") << true;
    }

    void refusedOrUselessAnswersGiveNoCover()
    {
        QFETCH(QString, url);
        QFETCH(QString, path);
        QFETCH(bool, asked);
        m_server->clearLog();
        QVERIFY(loaded(url).isNull());
        if (!asked)
            QCOMPARE(m_server->requestCount(), std::size_t(0));

        // Through the card: the cover never shows.
        QWidget window;
        CustomListWidgetItem *card = showCard(window, liveRecord(url), QSize(400, 190));
        QVERIFY(card);
        card->slot_updateItem(code(UpdateType::PROGRESS), kProgress);
        QCOMPARE(card->liveCover(), url);
        QVERIFY(loaded(url).isNull());
        QCoreApplication::processEvents();
        QVERIFY(!coverShown(card));
        if (!asked)
            QCOMPARE(m_server->requestsTo(path.toStdString()).size(), std::size_t(0));
    }

    // The good picture still comes after all of that, so the refusals above are the addresses' own.
    void aGoodPictureLoads() { QVERIFY(!loaded(pictureUrl("/cover.png")).isNull()); }
};

QTEST_MAIN(TestRoomCover)
#include "tst_room_cover.moc"
