#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QTranslator>
#include <QtTest>

#include "frameless_dialog.h"
#include "frameless_window.h"
#include "mymessagebox.h"
#include "resources.h"

namespace {

enum class Kind
{
    Png,
    Jpeg,
    Ico,
    Svg,
    Text,
    Sound,
    Translation
};

QColor pixelAt(QWidget *w, QPoint pos)
{
    const QImage image = w->grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    return image.pixelColor(int(pos.x() * dpr), int(pos.y() * dpr));
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class TestResources : public QObject
{
    Q_OBJECT
private slots:
    void linkedWithoutInit();
    void initTestCase() { initResources(); }
    void paths_data();
    void paths();
    void icoSizes_data();
    void icoSizes();
    void stylesheetUrlsResolve();
    void soundBesideProgram();
    void stylesheetReachesOwnedDialogsOnly();
    void missingStylesheetLeavesWindowAlone();
    void translationShowsChineseButtons();
};

void TestResources::linkedWithoutInit()
{
    // The collections are in the program even before anyone registers them by hand.
    QVERIFY(QFile::exists(QStringLiteral(":/qss/res/style/flat.qss")));
    QVERIFY(QFile::exists(QStringLiteral(":/lang/res/qm/qt_zh_CN.qm")));
    initResources();
    initResources();
    QVERIFY(QFile::exists(QStringLiteral(":/qss/res/style/flat.qss")));
}

void TestResources::paths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QSize>("size");

    QTest::newRow("Korvane.ico") << QStringLiteral(":/icon/Korvane.ico") << Kind::Ico << QSize(256, 256);
    QTest::newRow("Upgrade.ico") << QStringLiteral(":/icon/ico/Upgrade.ico") << Kind::Ico << QSize(32, 32);
    QTest::newRow("Korvane48.png") << QStringLiteral(":/png/res/images/Korvane48.png") << Kind::Png << QSize(48, 48);
    QTest::newRow("lefttop.png") << QStringLiteral(":/png/res/images/lefttop.png") << Kind::Png << QSize(96, 96);

    const QStringList svgs{QStringLiteral("search"),
                           QStringLiteral("add2"),
                           QStringLiteral("run"),
                           QStringLiteral("douyin"),
                           QStringLiteral("kuaishou"),
                           QStringLiteral("huya"),
                           QStringLiteral("home_checked"),
                           QStringLiteral("home_unchecked"),
                           QStringLiteral("record_checked"),
                           QStringLiteral("record_unchecked"),
                           QStringLiteral("videomanager_checked"),
                           QStringLiteral("videomanager_unchecked"),
                           QStringLiteral("setting_checked"),
                           QStringLiteral("setting_unchecked"),
                           QStringLiteral("vertical_line")};
    for (const QString &name : svgs) {
        const QString path = QStringLiteral(":/svg/res/svg/%1.svg").arg(name);
        QTest::newRow(qPrintable(name + QStringLiteral(".svg"))) << path << Kind::Svg << QSize(32, 32);
    }

    const QStringList indicators{QStringLiteral("branch_open"),
                                 QStringLiteral("branch_close"),
                                 QStringLiteral("add_top"),
                                 QStringLiteral("add_bottom"),
                                 QStringLiteral("arrow_top"),
                                 QStringLiteral("arrow_bottom"),
                                 QStringLiteral("checkbox_unchecked"),
                                 QStringLiteral("checkbox_unchecked_disable"),
                                 QStringLiteral("checkbox_checked"),
                                 QStringLiteral("checkbox_checked_disable"),
                                 QStringLiteral("checkbox_parcial"),
                                 QStringLiteral("checkbox_parcial_disable"),
                                 QStringLiteral("radiobutton_unchecked"),
                                 QStringLiteral("radiobutton_unchecked_disable"),
                                 QStringLiteral("radiobutton_checked"),
                                 QStringLiteral("radiobutton_checked_disable")};
    for (const QString &name : indicators) {
        const QString path = QStringLiteral(":/qss/res/style/images/%1.png").arg(name);
        QTest::newRow(qPrintable(name + QStringLiteral(".png"))) << path << Kind::Png << QSize(40, 40);
    }
    QTest::newRow("down-arrow.png") << QStringLiteral(":/qss/res/style/images/down-arrow.png") << Kind::Png
                                    << QSize(32, 32);

    QTest::newRow("flat.qss") << QStringLiteral(":/qss/res/style/flat.qss") << Kind::Text << QSize();
    QTest::newRow("wx_zanzhu.jpg") << QStringLiteral(":/jpg/res/images/wx_zanzhu.jpg") << Kind::Jpeg
                                   << QSize(1152, 1152);
    QTest::newRow("tip.mp3") << QStringLiteral(":/mp3/res/audio/tip.mp3") << Kind::Sound << QSize();
    QTest::newRow("qt_zh_CN.qm") << QStringLiteral(":/lang/res/qm/qt_zh_CN.qm") << Kind::Translation << QSize();
}

void TestResources::paths()
{
    QFETCH(QString, path);
    QFETCH(Kind, kind);
    QFETCH(QSize, size);

    QVERIFY2(QFile::exists(path), qPrintable(path));
    switch (kind) {
    case Kind::Png:
    case Kind::Jpeg: {
        QImageReader reader(path);
        QCOMPARE(reader.format(), kind == Kind::Png ? QByteArray("png") : QByteArray("jpeg"));
        const QPixmap pixmap(path);
        QVERIFY(!pixmap.isNull());
        QCOMPARE(pixmap.size(), size);
        break;
    }
    case Kind::Ico: {
        const QIcon icon(path);
        QVERIFY(!icon.isNull());
        QVERIFY(icon.availableSizes().contains(size));
        QVERIFY(!icon.pixmap(size).isNull());
        break;
    }
    case Kind::Svg: {
        QSvgRenderer renderer(path);
        QVERIFY(renderer.isValid());
        QCOMPARE(renderer.defaultSize(), size);
        QCOMPARE(renderer.viewBox(), QRect(0, 0, 1024, 1024));
        const QIcon icon(path);
        const QPixmap pixmap = icon.pixmap(16, 16);
        QVERIFY(!pixmap.isNull());
        // Something is drawn: not every pixel is transparent.
        const QImage image = pixmap.toImage();
        bool painted = false;
        for (int y = 0; y < image.height() && !painted; ++y)
            for (int x = 0; x < image.width() && !painted; ++x)
                painted = qAlpha(image.pixel(x, y)) > 0;
        QVERIFY(painted);
        break;
    }
    case Kind::Text: {
        const QString text = readStylesheet(path);
        QVERIFY(text.size() > 5000);
        QVERIFY(text.contains(QStringLiteral("#msgbox_widget_main")));
        break;
    }
    case Kind::Sound: {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray head = f.read(3);
        // Either an ID3 tag or an MPEG audio frame header.
        QVERIFY(head == "ID3" || (uchar(head[0]) == 0xFF && (uchar(head[1]) & 0xE0) == 0xE0));
        QVERIFY(f.size() > 1000);
        break;
    }
    case Kind::Translation: {
        QTranslator t;
        QVERIFY(t.load(path));
        QVERIFY(!t.isEmpty());
        break;
    }
    }
}

void TestResources::icoSizes_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QList<int>>("sizes");
    QTest::newRow("Korvane.ico") << QStringLiteral(":/icon/Korvane.ico") << QList<int>{16, 32, 48, 128, 256};
    QTest::newRow("Upgrade.ico") << QStringLiteral(":/icon/ico/Upgrade.ico") << QList<int>{16, 32};
}

void TestResources::icoSizes()
{
    QFETCH(QString, path);
    QFETCH(QList<int>, sizes);
    QImageReader reader(path);
    QList<int> found;
    for (int i = 0; i < reader.imageCount(); ++i) {
        QVERIFY(reader.jumpToImage(i));
        const QImage image = reader.read();
        QVERIFY(!image.isNull());
        QCOMPARE(image.width(), image.height());
        found << image.width();
    }
    std::sort(found.begin(), found.end());
    QCOMPARE(found, sizes);
}

void TestResources::stylesheetUrlsResolve()
{
    // Every picture the sheet names is in the bundle; a misspelt path would silently show nothing.
    const QString sheet = readStylesheet(flatStylesheetPath());
    const QRegularExpression url(QStringLiteral("url\\(([^)]+)\\)"));
    int count = 0;
    for (auto it = url.globalMatch(sheet); it.hasNext();) {
        const QString path = it.next().captured(1).trimmed();
        QVERIFY2(path.startsWith(QLatin1String(":/")), qPrintable(path));
        QVERIFY2(!QPixmap(path).isNull(), qPrintable(path));
        ++count;
    }
    QVERIFY(count >= 20);
}

void TestResources::soundBesideProgram()
{
    QFile beside(QStringLiteral(KORVANE_BIN_DIR "/res/audio/tip.mp3"));
    QVERIFY2(beside.open(QIODevice::ReadOnly), qPrintable(beside.fileName()));
    QFile bundled(QStringLiteral(":/mp3/res/audio/tip.mp3"));
    QVERIFY(bundled.open(QIODevice::ReadOnly));
    QCOMPARE(beside.readAll(), bundled.readAll());
}

void TestResources::stylesheetReachesOwnedDialogsOnly()
{
    FramelessMainWindow window;
    QVERIFY(loadStylesheet(&window, flatStylesheetPath()));
    QVERIFY(!window.styleSheet().isEmpty());
    QVERIFY(qApp->styleSheet().isEmpty());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The message box panel: white through the owner's sheet, Qt's window colour without one.
    MyMessagebox owned(&window, QStringLiteral("提示"), QStringLiteral("有主"));
    MyMessagebox orphan(nullptr, QStringLiteral("提示"), QStringLiteral("无主"));
    for (MyMessagebox *box : {&owned, &orphan}) {
        box->show();
        QVERIFY(QTest::qWaitForWindowExposed(box));
    }
    auto *ownedPanel = owned.findChild<QWidget *>(QStringLiteral("msgbox_widget_main"));
    auto *orphanPanel = orphan.findChild<QWidget *>(QStringLiteral("msgbox_widget_main"));
    const QPoint inside(ownedPanel->width() / 2, 40);
    QCOMPARE(pixelAt(ownedPanel, inside), QColor(Qt::white));
    QCOMPARE(pixelAt(ownedPanel, QPoint(ownedPanel->width() / 2, 0)), QColor(0xd0, 0xd0, 0xd0)); // its border
    // A message box without an owner takes the sheet itself (the start-up messages look like the others).
    QCOMPARE(pixelAt(orphanPanel, QPoint(orphanPanel->width() / 2, 40)), QColor(Qt::white));

    // A dialog the window owns picks up the sheet's rules too.
    FramelessDialog dialog(&window);
    auto *panel = new QWidget(&dialog);
    panel->setObjectName(QStringLiteral("other_widget_main"));
    panel->setGeometry(0, 0, 200, 120);
    dialog.resize(200, 120);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(pixelAt(panel, QPoint(100, 60)), QColor(0xee, 0xee, 0xee));

    FramelessDialog parentless;
    auto *plain = new QWidget(&parentless);
    plain->setObjectName(QStringLiteral("other_widget_main"));
    plain->setGeometry(0, 0, 200, 120);
    parentless.resize(200, 120);
    parentless.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parentless));
    QVERIFY(pixelAt(plain, QPoint(100, 60)) != QColor(0xee, 0xee, 0xee));
}

void TestResources::missingStylesheetLeavesWindowAlone()
{
    FramelessMainWindow window;
    QVERIFY(!loadStylesheet(&window, QStringLiteral(":/qss/res/style/missing.qss")));
    QVERIFY(window.styleSheet().isEmpty());
    QVERIFY(readStylesheet(QStringLiteral(":/qss/res/style/missing.qss")).isEmpty());
}

void TestResources::translationShowsChineseButtons()
{
    {
        QDialogButtonBox before(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        QVERIFY(!before.button(QDialogButtonBox::Ok)->text().contains(QStringLiteral("确定")));
    }
    installQtTranslation();
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Yes |
                         QDialogButtonBox::No);
    QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    QVERIFY(box.button(QDialogButtonBox::Yes)->text().contains(QStringLiteral("是")));
    QVERIFY(box.button(QDialogButtonBox::No)->text().contains(QStringLiteral("否")));

    // The message box's buttons come out in Chinese as well.
    MyMessagebox msg(nullptr, QStringLiteral("提示"), QStringLiteral("文本"));
    auto *buttons = msg.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QCOMPARE(buttons->button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
}

QTEST_MAIN(TestResources)
#include "tst_resources.moc"
