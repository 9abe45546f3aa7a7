#pragma once

// Shared by the streamer list and card tests: the fake platforms with the pages of the adapter
// tests, stored streamers, a message box hook that records what was asked, and the add dialog
// driven as a user would.

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>
#include <string>

#include <zlib.h>

#include "../core/platform/platform_fixture.h"
#include "add_window.h"
#include "base/share_data.h"
#include "config/config_manager.h"
#include "custom_listwidgetitem.h"
#include "db/log_table.h"
#include "db/user_table.h"
#include "main_window.h"
#include "mymessagebox.h"
#include "platform/endpoints.h"
#include "record/shared_user_info.h"

namespace listtest {

inline const QString kDouyinSecUid = QStringLiteral("MS4wLjABAAAAxL0Rkq3Gf5Jv9yZs2nH7tWc8bD1eQpUoIaF6mXrKjYg");
inline const QString kDouyinNickname = QStringLiteral("小鹿“夜聊”");
inline const QString kKuaishouId = QStringLiteral("3xqwe7k5dhfmrsa");
inline const QString kKuaishouNickname = QStringLiteral("小鹿丫Lulu");
inline constexpr char kRoom[] = "614958372210";

// The main window with a tray of the test's choosing (none: the notice goes to the status line).
class TestWindow : public MainWindow
{
public:
    explicit TestWindow(bool tray = false) : m_tray(tray) {}

protected:
    bool trayAvailable() const override { return m_tray; }

private:
    bool m_tray;
};

struct Asked
{
    QString title;
    QString text;
    QDialogButtonBox::StandardButtons buttons;
};

// Records every message box and answers it with `answer`.
class MessageHook
{
public:
    MessageHook()
    {
        setMsgBoxHook(
            [this](QWidget *, const QString &title, const QString &text, QDialogButtonBox::StandardButtons buttons) {
                asked.append({title, text, buttons});
                return answer;
            });
    }
    ~MessageHook() { setMsgBoxHook({}); }
    MessageHook(const MessageHook &) = delete;
    MessageHook &operator=(const MessageHook &) = delete;

    QStringList texts() const
    {
        QStringList out;
        for (const Asked &a : asked)
            out << a.title + QLatin1Char('|') + a.text;
        return out;
    }

    QList<Asked> asked;
    int answer = QMessageBox::Ok;
};

// A small real picture, so that a card can show it.
inline QByteArray pngBytes(QColor colour = Qt::red)
{
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG of width x height black pixels, written row by row: a huge picture without ever holding it.
inline QByteArray hugePng(quint32 width, quint32 height)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    const auto chunk = [&out](const char *type, const QByteArray &data) {
        const auto be32 = [&out](quint32 v) {
            for (int shift = 24; shift >= 0; shift -= 8)
                out.append(char((v >> shift) & 0xff));
        };
        be32(quint32(data.size()));
        const QByteArray body = QByteArray(type, 4) + data;
        out.append(body);
        be32(quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size()))));
    };
    QByteArray header;
    for (quint32 v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            header.append(char((v >> shift) & 0xff));
    header.append("\x08\x02\x00\x00\x00", 5); // 8-bit RGB, no interlace
    chunk("IHDR", header);
    z_stream z{};
    deflateInit(&z, Z_BEST_SPEED);
    const QByteArray row(int(1 + width * 3), '\0');
    QByteArray compressed;
    char buffer[1 << 16];
    for (quint32 y = 0; y <= height; ++y) {
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(row.constData()));
        z.avail_in = y < height ? uInt(row.size()) : 0;
        const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            compressed.append(buffer, int(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    chunk("IDAT", compressed);
    chunk("IEND", QByteArray());
    return out;
}

// The kernel's high-water mark of this process's resident memory, in kB.
inline qint64 peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// What a label draws: its text as a reader sees it, and whether markup would add pictures or
// styled runs (bold, a font size) to it.
struct Drawn
{
    QString text;
    int images = 0;
    bool styled = false;
};

inline Drawn drawnBy(const QString &text, Qt::TextFormat format)
{
    Drawn d;
    if (format == Qt::PlainText || (format == Qt::AutoText && !Qt::mightBeRichText(text))) {
        d.text = text;
        return d;
    }
    QTextDocument doc;
    doc.setHtml(text);
    d.text = doc.toPlainText();
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (f.isImageFormat())
                ++d.images;
            if (f.hasProperty(QTextFormat::FontWeight) || f.hasProperty(QTextFormat::FontPixelSize) ||
                f.hasProperty(QTextFormat::FontPointSize) || f.hasProperty(QTextFormat::FontSizeAdjustment))
                d.styled = true;
        }
    }
    return d;
}

inline Drawn drawnBy(const QLabel *label)
{
    return drawnBy(label->text(), label->textFormat());
}

// A tooltip as it is shown (Qt reads it as markup when it looks like some).
inline QString shownTooltip(const QWidget *w)
{
    return drawnBy(w->toolTip(), Qt::AutoText).text;
}

// Markup as a platform could send it in a nickname or a title, with a picture that is really there.
inline QString markupWithPicture(const QString &picture)
{
    return QStringLiteral("<img src=\"%1\"><b style=\"font-size:26px\">官方通知</b>").arg(picture);
}

// The number of pixels of `colour` in a grab.
inline int pixelsOf(const QImage &image, QColor colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixelColor(x, y) == colour ? 1 : 0;
    return n;
}

// Runs `answer` on the message box once it is open.
inline void onNextBox(const std::function<void(MyMessagebox *)> &answer)
{
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        auto *box = qobject_cast<MyMessagebox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        timer->stop();
        timer->deleteLater();
        answer(box);
    });
    timer->start(5);
}

// The hosts the pages' avatar addresses name.
inline std::vector<std::string> avatarHosts()
{
    return {"p11.douyinpic.com", "p3-pc.douyinpic.com", "p4-pro.a.yximgs.com", "huyaimg.msstatic.com"};
}

// Every address kind the add dialog accepts, served from the adapter tests' pages.
inline void routeAddressKinds(fake::FakeServer &s)
{
    using fake::Reply;
    s.route("GET", std::string("/") + kRoom, Reply::html(platform_fixture::fixtureText("live_room.html")),
            endpoints::DOUYIN_LIVE_HOST);
    s.route("GET", "/700000000003", Reply::html("busy", 503), endpoints::DOUYIN_LIVE_HOST);
    s.route("GET", "/user/LIVEUSER", Reply::html(platform_fixture::fixtureText("homepage_live.html")),
            endpoints::DOUYIN_MAIN_HOST);
    s.route("GET", "/iRNBho6u/",
            Reply::redirect("https://webcast.amemv.com/douyin/webcast/reflow/7315428163522595622?u_code=l1j9&"
                            "sec_user_id=MS4wLjAB&utm_source=copy"),
            endpoints::DOUYIN_SHARE_HOST);
    s.route("GET", "/webcast/room/reflow/info/", Reply::json(platform_fixture::fixtureText("reflow_live.json")),
            endpoints::DOUYIN_WEBCAST_HOST);
    const std::string kuaishouPage = platform_fixture::fixtureOf("kuaishou", "live_room.html").toStdString();
    s.route("GET", "/u/" + kKuaishouId.toStdString(), Reply::html(kuaishouPage), endpoints::KUAISHOU_LIVE_HOST);
    s.route("GET", "/7Gxh3kL",
            Reply::redirect("https://v.kuaishou.com/fw/live/" + kKuaishouId.toStdString() + "?cc=share"),
            endpoints::KUAISHOU_SHARE_HOST);
    s.route("GET", "/fw/live/" + kKuaishouId.toStdString(),
            Reply::redirect("https://live.kuaishou.com/u/" + kKuaishouId.toStdString())
                .setCookie("didv=1712640000000; Path=/"),
            endpoints::KUAISHOU_SHARE_HOST);
    s.route("GET", "/660000", Reply::html(platform_fixture::fixtureOf("huya", "room_live.html").toStdString()),
            endpoints::HUYA_WEB_HOST);
    const std::string png = pngBytes().toStdString();
    for (const std::string &host : avatarHosts()) {
        Reply r = Reply::text(png);
        r.contentType = "image/png";
        s.route("GET", "/*", r, host);
    }
}

// A fresh data folder's database and avatars: only ever inside the test's own profile.
inline void clearData()
{
    const QString home = qEnvironmentVariable("KORVANE_TEST_HOME");
    if (home.isEmpty() || !shareData.data_dir.startsWith(home + QLatin1Char('/')))
        qFatal("run this test through ctest (it needs a throw-away profile folder)");
    for (const char *suffix : {"", "-wal", "-shm"})
        QFile::remove(shareData.db_name + QLatin1String(suffix));
    QDir(shareData.avatar_dir).removeRecursively();
    QDir().mkpath(shareData.avatar_dir);
    UserTable users;
    users.create_table();
    LogTable log;
    log.create_table();
}

struct Stored
{
    Stored(QString nickname_, QString user_id_, QString sec_uid_, qint64 sort_, int platform_ = 0,
           QString web_rid_ = QString(), QString unique_id_ = QString())
        : nickname(std::move(nickname_)), user_id(std::move(user_id_)), sec_uid(std::move(sec_uid_)), sort(sort_),
          platform(platform_), web_rid(std::move(web_rid_)), unique_id(std::move(unique_id_))
    {}
    QString nickname;
    QString user_id;
    QString sec_uid;
    qint64 sort = 0;
    int platform = 0;
    QString web_rid;
    QString unique_id;
};

// A streamer row as adding leaves it; the row id.
inline qint64 store(const Stored &s)
{
    UserTable users;
    users.create_table();
    const auto row = users.insert_data({{QStringLiteral("platform"), s.platform},
                                        {QStringLiteral("nickname"), s.nickname},
                                        {QStringLiteral("userid"), s.user_id},
                                        {QStringLiteral("sec_uid"), s.sec_uid},
                                        {QStringLiteral("web_rid"), s.web_rid},
                                        {QStringLiteral("unique_id"), s.unique_id},
                                        {QStringLiteral("avatar_url"), QString()},
                                        {QStringLiteral("sort"), QVariant::fromValue<qlonglong>(s.sort)}});
    return row ? row->second : -1;
}

inline void writeAvatar(const QString &user_id, const QByteArray &bytes)
{
    QFile f(QDir(shareData.avatar_dir).filePath(user_id + QStringLiteral(".jpg")));
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

inline bool hasPixmap(const QLabel *label)
{
    return !label->pixmap(Qt::ReturnByValue).isNull();
}

// The list's cards in order.
inline QList<CustomListWidgetItem *> cards(MainWindow &w)
{
    QList<CustomListWidgetItem *> out;
    for (int i = 0; i < w.form()->listWidget->count(); ++i)
        out << w.cardOf(w.form()->listWidget->item(i));
    return out;
}

inline QStringList nicknames(MainWindow &w)
{
    QStringList out;
    for (CustomListWidgetItem *card : cards(w))
        out << (card ? card->currentUserinfo().nickname : QStringLiteral("<no card>"));
    return out;
}

// Active rows of the streamer table: (userid, sec_uid).
inline QList<QVariantList> activeRows()
{
    UserTable users;
    return users.select_all_data(
        {QStringLiteral("userid"), QStringLiteral("sec_uid"), QStringLiteral("nickname"), QStringLiteral("sort")},
        UserTable::list_condition);
}

// Clicks "添加", types `url` into the dialog and presses OK (or Cancel).
inline bool addThroughDialog(MainWindow &w, const QString &url, bool ok = true)
{
    bool seen = false;
    auto *timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, url, ok, &seen] {
        auto *dialog = qobject_cast<AddWindow *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer->stop();
        timer->deleteLater();
        seen = true;
        // Typed, or pasted when it holds what a keyboard does not type (a share text).
        bool ascii = true;
        for (const QChar c : url)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii)
            QTest::keyClicks(dialog->lineEdit_link(), url);
        else
            dialog->lineEdit_link()->insert(url);
        dialog->form().buttonBox->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        // A refusal keeps the dialog open for a correction: the user then gives up.
        QPointer<AddWindow> open = dialog;
        auto *after = new QTimer;
        QObject::connect(after, &QTimer::timeout, [after, open] {
            if (open && open->isVisible() && open->isResolving())
                return;
            after->stop();
            after->deleteLater();
            if (open && open->isVisible())
                open->reject();
        });
        after->start(5);
    });
    timer->start(5);
    QTest::mouseClick(w.form()->pushButton_add, Qt::LeftButton);
    return seen;
}

// Scales waits for the slower sanitizer trees.
inline int scaled(int ms)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return ms * 5;
#else
    return ms;
#endif
}

} // namespace listtest
