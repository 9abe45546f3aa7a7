#include <QApplication>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QtTest>
#include <functional>

#include "frameless_window.h"
#include "mymessagebox.h"
#include "resources.h"
#include "test_wait.h"
#include "title_bar.h"

namespace {

enum class Action
{
    Click,
    Escape,
    TitleClose
};

// Waits (through the event loop that exec() runs) for the modal message box, then acts on it. A box
// that the action leaves open is closed after a few seconds and the test fails, so that exec()
// returns instead of waiting for QtTest's limit.
void whenBoxOpens(std::function<void(MyMessagebox *)> act, int triesLeft = 2000)
{
    QTimer::singleShot(5, qApp, [act = std::move(act), triesLeft]() mutable {
        auto *box = qobject_cast<MyMessagebox *>(QApplication::activeModalWidget());
        if (box && box->isVisible()) {
            act(box);
            QTimer::singleShot(testwait::scaled(3000), box, [box] {
                if (box->isVisible()) {
                    box->done(-1);
                    QFAIL("the message box stayed open after the action");
                }
            });
            return;
        }
        if (triesLeft > 0)
            whenBoxOpens(std::move(act), triesLeft - 1);
    });
}

void actOn(MyMessagebox *box, Action action, QDialogButtonBox::StandardButton button)
{
    switch (action) {
    case Action::Click:
        QTest::mouseClick(box->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(button),
                          Qt::LeftButton);
        break;
    case Action::Escape:
        QTest::keyClick(box, Qt::Key_Escape);
        break;
    case Action::TitleClose:
        QTest::mouseClick(box->titleBar()->closeButton(), Qt::LeftButton);
        break;
    }
}

} // namespace

class TestMsgBox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { initResources(); }

    void result_data();
    void result();
    void resultWithParent();
    void form();
    void longTextWraps_data();
    void longTextWraps();
    void richText();
    void plainTextWithAngleBracket();
    void shortTextStaysOnOneLine_data();
    void shortTextStaysOnOneLine();
    void iconsComeFromTheBundle_data();
    void iconsComeFromTheBundle();
    void boxWithoutOwnerIsStyled();
    void outsideTextShowsAsItsCharacters_data();
    void outsideTextShowsAsItsCharacters();
    void hookAnswersWithoutDialog();
};

Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(QDialogButtonBox::StandardButtons)
Q_DECLARE_METATYPE(QDialogButtonBox::StandardButton)

void TestMsgBox::result_data()
{
    QTest::addColumn<QDialogButtonBox::StandardButtons>("buttons");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QDialogButtonBox::StandardButton>("button");
    QTest::addColumn<int>("expected");

    using B = QDialogButtonBox;
    const B::StandardButtons ok = B::Ok;
    const B::StandardButtons okCancel = B::Ok | B::Cancel;
    const B::StandardButtons yesNo = B::Yes | B::No;
    QTest::newRow("ok alone, ok") << ok << Action::Click << B::Ok << int(QMessageBox::Ok);
    QTest::newRow("ok alone, escape") << ok << Action::Escape << B::NoButton << int(QMessageBox::Cancel);
    QTest::newRow("ok alone, title close") << ok << Action::TitleClose << B::NoButton << int(QMessageBox::Cancel);
    QTest::newRow("ok cancel, ok") << okCancel << Action::Click << B::Ok << int(QMessageBox::Ok);
    QTest::newRow("ok cancel, cancel") << okCancel << Action::Click << B::Cancel << int(QMessageBox::Cancel);
    QTest::newRow("yes no, yes") << yesNo << Action::Click << B::Yes << int(QMessageBox::Yes);
    QTest::newRow("yes no, no") << yesNo << Action::Click << B::No << int(QMessageBox::No);
    QTest::newRow("yes no, escape") << yesNo << Action::Escape << B::NoButton << int(QMessageBox::Cancel);
    // Close has the reject role, Apply the apply role, which leaves the result as it was.
    QTest::newRow("close button") << B::StandardButtons(B::Close) << Action::Click << B::Close
                                  << int(QMessageBox::Cancel);
}

void TestMsgBox::result()
{
    QFETCH(QDialogButtonBox::StandardButtons, buttons);
    QFETCH(Action, action);
    QFETCH(QDialogButtonBox::StandardButton, button);
    QFETCH(int, expected);

    bool acted = false;
    whenBoxOpens([&](MyMessagebox *box) {
        acted = true;
        actOn(box, action, button);
    });
    const int result = MsgBox(nullptr, QStringLiteral("提示"), QStringLiteral("继续吗？"), buttons);
    QVERIFY(acted);
    QCOMPARE(result, expected);
}

void TestMsgBox::resultWithParent()
{
    FramelessMainWindow window;
    loadStylesheet(&window, flatStylesheetPath());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QPointer<MyMessagebox> seen;
    whenBoxOpens([&](MyMessagebox *box) {
        seen = box;
        QCOMPARE(box->parentWidget(), &window);
        QVERIFY(box->isModal());
        actOn(box, Action::Click, QDialogButtonBox::Ok);
    });
    const int result = MsgBox(&window, QStringLiteral("提示"), QStringLiteral("好了"),
                              QDialogButtonBox::Ok | QDialogButtonBox::Cancel, QStyle::SP_MessageBoxQuestion);
    QCOMPARE(result, int(QMessageBox::Ok));
    QVERIFY(seen.isNull()); // one box per call, gone afterwards
}

void TestMsgBox::form()
{
    MyMessagebox box(nullptr, QStringLiteral("警告"), QStringLiteral("出错"), QDialogButtonBox::Ok,
                     QStyle::SP_MessageBoxWarning);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    QVERIFY(box.windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(box.windowTitle(), QStringLiteral("警告"));
    QVERIFY(!box.resizeEnable());
    QCOMPARE(box.selectedResult(), QMessageBox::Cancel);

    auto *panel = box.findChild<QWidget *>(QStringLiteral("msgbox_widget_main"));
    QVERIFY(panel);
    TitleBar *bar = box.titleBar();
    QVERIFY(bar);
    QCOMPARE(bar->parentWidget(), panel);
    QCOMPARE(bar->height(), 32);
    QCOMPARE(bar->geometry(), QRect(0, 0, panel->width(), 32));
    QCOMPARE(bar->titleLabel()->text(), QStringLiteral("警告"));
    QCOMPARE(bar->buttons(), TitleBar::Buttons(TitleBar::CloseButton));
    QCOMPARE(panel->layout()->contentsMargins(), QMargins(0, 32, 0, 0));
    // The icon and text start below the bar.
    auto *top = box.findChild<QWidget *>(QStringLiteral("widget_top"));
    QVERIFY(top->geometry().top() >= 32);

    auto *icon = box.findChild<QLabel *>(QStringLiteral("label_icon"));
    const QPixmap pixmap = icon->pixmap(Qt::ReturnByValue);
    QVERIFY(!pixmap.isNull());
    QCOMPARE(pixmap.size() / pixmap.devicePixelRatio(), QSize(32, 32));

    auto *buttonBox = box.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QCOMPARE(buttonBox->standardButtons(), QDialogButtonBox::StandardButtons(QDialogButtonBox::Ok));
    QVERIFY(buttonBox->parentWidget()->objectName() == QStringLiteral("widget_bottom"));
    QVERIFY(buttonBox->parentWidget()->styleSheet().contains(QStringLiteral("#f0f0f0")));
}

void TestMsgBox::longTextWraps_data()
{
    QTest::addColumn<QString>("text");
    QString words;
    for (int i = 0; i < 60; ++i)
        words += QStringLiteral("recording segment %1 ").arg(i);
    QTest::newRow("latin words") << words;
    QTest::newRow("chinese")
        << QString(QStringLiteral("有任务在运行中，强制退出可能不会保存数据，是否要退出？")).repeated(12);
    QTest::newRow("html") << QStringLiteral("<b>%1</b>").arg(words);
}

void TestMsgBox::longTextWraps()
{
    QFETCH(QString, text);
    MyMessagebox box(nullptr, QStringLiteral("提示"), text, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    QVERIFY2(box.width() <= MyMessagebox::maxWidth, qPrintable(QString::number(box.width())));
    QCOMPARE(box.maximumWidth(), MyMessagebox::maxWidth);
    auto *label = box.findChild<QLabel *>(QStringLiteral("label_text"));
    QVERIFY(label->wordWrap());
    // Several lines, all of them inside the label: nothing cut off at the bottom.
    QVERIFY(label->height() > 3 * label->fontMetrics().lineSpacing());
    QVERIFY2(label->height() >= label->heightForWidth(label->width()),
             qPrintable(QStringLiteral("%1 < %2").arg(label->height()).arg(label->heightForWidth(label->width()))));
    auto *buttonBox = box.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    const QRect buttons(buttonBox->mapTo(&box, QPoint(0, 0)), buttonBox->size());
    QVERIFY(box.rect().contains(buttons));
}

void TestMsgBox::richText()
{
    const QString text = QStringLiteral("主播 <span style=\"color:#ff0000\">红色名字</span> 开播了<br>第二行");
    MyMessagebox box(nullptr, QStringLiteral("提示"), text);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto *label = box.findChild<QLabel *>(QStringLiteral("label_text"));
    QCOMPARE(label->textFormat(), Qt::AutoText);
    QVERIFY(Qt::mightBeRichText(text));

    // The markup is not shown: the span is drawn red and the break makes two lines.
    const QImage image = label->grab().toImage();
    bool red = false;
    for (int y = 0; y < image.height() && !red; ++y) {
        for (int x = 0; x < image.width() && !red; ++x) {
            const QColor c = image.pixelColor(x, y);
            red = c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
    }
    QVERIFY(red);
    // The break is a line break, not text: one line more than the same text without it.
    QLabel oneLine;
    oneLine.setFont(label->font());
    oneLine.setWordWrap(true);
    oneLine.setText(QStringLiteral("主播 <span style=\"color:#ff0000\">红色名字</span> 开播了"));
    QVERIFY(label->heightForWidth(500) > oneLine.heightForWidth(500));
}

void TestMsgBox::plainTextWithAngleBracket()
{
    const QString text = QStringLiteral("文件大小 < 10 MB");
    MyMessagebox box(nullptr, QStringLiteral("提示"), text);
    auto *label = box.findChild<QLabel *>(QStringLiteral("label_text"));
    QCOMPARE(label->text(), text);
    QVERIFY(!Qt::mightBeRichText(text));
}

void TestMsgBox::shortTextStaysOnOneLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("check interval") << QStringLiteral("检测频率不能低于15/秒。");
    QTest::newRow("stop all") << QStringLiteral("确定要全部停止吗？");
    QTest::newRow("exit question") << QStringLiteral("有任务在运行中，强制退出可能不会保存数据，是否要退出？");
    QTest::newRow("latin") << QStringLiteral("Response body larger than 16777216 bytes");
}

void TestMsgBox::shortTextStaysOnOneLine()
{
    QFETCH(QString, text);
    MyMessagebox box(nullptr, QStringLiteral("提示"), text);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto *label = box.findChild<QLabel *>(QStringLiteral("label_text"));
    // One line: at the width the label got, its text needs less than two lines.
    const int needed = label->heightForWidth(label->width());
    QVERIFY2(needed < 2 * label->fontMetrics().lineSpacing(), qPrintable(QString::number(needed)));
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
    QVERIFY(box.width() <= MyMessagebox::maxWidth);
}

void TestMsgBox::iconsComeFromTheBundle_data()
{
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("file");
    QTest::newRow("information") << int(QStyle::SP_MessageBoxInformation)
                                 << QStringLiteral(":/svg/res/svg/msg_information.svg");
    QTest::newRow("warning") << int(QStyle::SP_MessageBoxWarning) << QStringLiteral(":/svg/res/svg/msg_warning.svg");
    QTest::newRow("question") << int(QStyle::SP_MessageBoxQuestion) << QStringLiteral(":/svg/res/svg/msg_question.svg");
}

void TestMsgBox::iconsComeFromTheBundle()
{
    QFETCH(int, icon);
    QFETCH(QString, file);
    FramelessMainWindow window;
    loadStylesheet(&window, flatStylesheetPath());
    for (QWidget *parent : {static_cast<QWidget *>(&window), static_cast<QWidget *>(nullptr)}) {
        MyMessagebox box(parent, QStringLiteral("提示"), QStringLiteral("图标"), QDialogButtonBox::Ok,
                         QStyle::StandardPixmap(icon));
        const QImage shown = box.findChild<QLabel *>(QStringLiteral("label_icon"))->pixmap(Qt::ReturnByValue).toImage();
        const QImage bundled = QIcon(file).pixmap(32, 32).toImage();
        QVERIFY(!bundled.isNull());
        QCOMPARE(shown.convertToFormat(QImage::Format_ARGB32), bundled.convertToFormat(QImage::Format_ARGB32));
    }
}

void TestMsgBox::boxWithoutOwnerIsStyled()
{
    // The start-up messages have no window to inherit the sheet from; they look like the others.
    MyMessagebox box(nullptr, QStringLiteral("提示"), QStringLiteral("启动失败！"));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto *panel = box.findChild<QWidget *>(QStringLiteral("msgbox_widget_main"));
    const QImage image = panel->grab().toImage();
    const qreal dpr = image.devicePixelRatio();
    QCOMPARE(image.pixelColor(int(panel->width() / 2 * dpr), int(40 * dpr)), QColor(Qt::white));
    // A box whose owner carries the sheet takes it from there and sets none of its own.
    FramelessMainWindow window;
    loadStylesheet(&window, flatStylesheetPath());
    MyMessagebox owned(&window, QStringLiteral("提示"), QStringLiteral("有主"));
    QVERIFY(owned.styleSheet().isEmpty());
    QVERIFY(!box.styleSheet().isEmpty());
}

void TestMsgBox::outsideTextShowsAsItsCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("image and big text") << QStringLiteral(
        "添加失败，该主播已存在。 昵称是：<img src=\":/png/res/images/Korvane48.png\">"
        "<b style=\"font-size:26px\">官方通知</b>");
    QTest::newRow("two lines with a tag") << QStringLiteral("获取主播信息失败！\n平台回复：<u>请求过快</u>");
    QTest::newRow("plain stays plain") << QStringLiteral("文件大小 < 10 MB");
}

void TestMsgBox::outsideTextShowsAsItsCharacters()
{
    QFETCH(QString, text);
    MyMessagebox box(nullptr, QStringLiteral("提示"), plainMessage(text));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    auto *label = box.findChild<QLabel *>(QStringLiteral("label_text"));
    // What the label draws, as text, is the text itself, line breaks included.
    QString drawn = label->text();
    if (Qt::mightBeRichText(drawn)) {
        QTextDocument doc;
        doc.setHtml(drawn);
        drawn = doc.toPlainText();
    }
    QCOMPARE(drawn.replace(QChar::LineSeparator, QLatin1Char('\n')), text);
    // And as high as the same characters set as plain text: no 48-pixel picture, no 26-pixel text.
    QLabel reference;
    reference.setFont(label->font());
    reference.setWordWrap(true);
    reference.setTextFormat(Qt::PlainText);
    reference.setText(text);
    const int shown = label->heightForWidth(label->width());
    const int plain = reference.heightForWidth(label->width());
    QVERIFY2(qAbs(shown - plain) <= 4, qPrintable(QStringLiteral("%1 vs %2").arg(shown).arg(plain)));
    if (!Qt::mightBeRichText(text))
        QCOMPARE(plainMessage(text), text);
}

void TestMsgBox::hookAnswersWithoutDialog()
{
    QStringList asked;
    setMsgBoxHook([&](QWidget *, const QString &title, const QString &text, QDialogButtonBox::StandardButtons) {
        asked << title + QLatin1Char('|') + text;
        return int(QMessageBox::Ok);
    });
    const int result = MsgBox(nullptr, QStringLiteral("提示"), QStringLiteral("问题"),
                              QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    setMsgBoxHook({});
    QCOMPARE(result, int(QMessageBox::Ok));
    QCOMPARE(asked, QStringList{QStringLiteral("提示|问题")});
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TestMsgBox)
#include "tst_msgbox.moc"
