// The add-streamer dialog on its own: its form, its help text and how it ends.
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "add_window.h"
#include "base/util.h"
#include "mymessagebox.h"
#include "platform/endpoints.h"
#include "title_bar.h"

class TestAddWindow : public QObject
{
    Q_OBJECT

    int m_messages = 0;

private slots:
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
        QCOMPARE(f.buttonBox->button(QDialogButtonBox::Ok)->styleSheet(), get_style_by_okbtn());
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
        QTest::newRow("OK with spaces only") << QStringLiteral("   ") << QStringLiteral("ok") << int(QDialog::Accepted);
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

    void okOnAnEmptyFieldStaysOpenSilently()
    {
        AddWindow dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.form().buttonBox->button(QDialogButtonBox::Ok)->click();
        QTest::keyClick(dialog.lineEdit_link(), Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), 0);
        QCOMPARE(m_messages, 0);
    }

private:
    static int scaled(int ms) { return ms; }
};

QTEST_MAIN(TestAddWindow)
#include "tst_add_window.moc"
