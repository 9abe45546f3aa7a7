// 单独设置: the dialog's fields, what OK refuses (with the settings dialog's reasons) and takes, 跟随全局设置
// clearing a field, and the card's menu storing the result and listing it in the card's tooltip.

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

#include "base/util.h"
#include "list_test_support.h"
#include "streamer_setting_window.h"

using namespace listtest;

namespace {

QPushButton *okButton(const StreamerSettingWindow &w)
{
    return w.form().buttonBox->button(QDialogButtonBox::Ok);
}

StreamerSettings everythingSet(const QString &folder)
{
    StreamerSettings s;
    s.resolution = QStringLiteral("高清");
    s.savePath = folder;
    s.split = StreamerSettings::Split{2, 10, 2048};
    s.maxSplitCount = 3;
    return s;
}

} // namespace

class TestStreamerSettingWindow : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        clearData();
        BasicSetting basic;
        basic.resolution = QStringLiteral("超清");
        basic.savePath = m_global.path();
        config.setBasic(basic);
        VideoSplit split;
        split.videoSplitType = 1;
        split.videoSplitTime = 30;
        split.maxSplitCount = 0;
        config.setVideoSplit(split);
    }

    void formShowsTheGlobalAndOwnValues()
    {
        StreamerSettingWindow follows(nullptr, QStringLiteral("小鹿"), StreamerSettings(), config);
        const auto &ui = follows.form();
        QCOMPARE(follows.windowTitle(), QStringLiteral("单独设置"));
        QVERIFY(!follows.resizeEnable());
        QCOMPARE(follows.minimumSize(), follows.maximumSize());
        QVERIFY(okButton(follows)->styleSheet().startsWith(get_style_by_okbtn()));
        QVERIFY(ui.label_streamer->text().contains(QStringLiteral("小鹿")));
        QVERIFY(ui.label_note->text().contains(QStringLiteral("下一次录制")));
        // Every field follows, and says what it follows.
        QCOMPARE(ui.comboBox_resolution->currentText(), QStringLiteral("跟随全局设置（超清）"));
        QCOMPARE(ui.comboBox_resolution->count(), 1 + qualityChoices().size());
        QVERIFY(ui.checkBox_savePathGlobal->isChecked());
        // The global folder, shortened in its middle when long, and whole in the tooltip.
        QVERIFY(ui.checkBox_savePathGlobal->text().startsWith(QStringLiteral("跟随全局设置（/")));
        QCOMPARE(ui.checkBox_savePathGlobal->toolTip(), QDir::toNativeSeparators(m_global.path()));
        QVERIFY(!ui.lineEdit_savePath->isEnabled() && !ui.pushButton_browse->isEnabled());
        QCOMPARE(ui.comboBox_splitType->currentText(), QStringLiteral("跟随全局设置（按时长 30 分钟）"));
        QVERIFY(!ui.spinBox_splitTime->isEnabled() && !ui.spinBox_splitFileSize->isEnabled());
        QCOMPARE(ui.checkBox_maxSplitGlobal->text(), QStringLiteral("跟随全局设置（不限）"));
        QVERIFY(!ui.lineEdit_maxSplit->isEnabled());
        QCOMPARE(std::make_pair(ui.spinBox_splitTime->minimum(), ui.spinBox_splitTime->maximum()),
                 std::make_pair(1, 600));
        QCOMPARE(std::make_pair(ui.spinBox_splitFileSize->minimum(), ui.spinBox_splitFileSize->maximum()),
                 std::make_pair(1, 102400));

        const StreamerSettings own = everythingSet(m_own.path());
        StreamerSettingWindow set(nullptr, QStringLiteral("小鹿"), own, config);
        const auto &f = set.form();
        QCOMPARE(f.comboBox_resolution->currentText(), QStringLiteral("高清"));
        QVERIFY(!f.checkBox_savePathGlobal->isChecked());
        QCOMPARE(f.lineEdit_savePath->text(), QDir::toNativeSeparators(m_own.path()));
        QVERIFY(f.label_freeSpace->text().startsWith(QStringLiteral("可用空间：")));
        QCOMPARE(f.comboBox_splitType->currentText(), QStringLiteral("按文件大小"));
        QVERIFY(f.spinBox_splitFileSize->isEnabled() && !f.spinBox_splitTime->isEnabled());
        QCOMPARE(f.spinBox_splitFileSize->value(), 2048);
        QCOMPARE(f.lineEdit_maxSplit->text(), QStringLiteral("3"));
        // Accepted unchanged: the same settings.
        MessageHook hook;
        set.open();
        QTest::mouseClick(okButton(set), Qt::LeftButton);
        QCOMPARE(set.result(), int(QDialog::Accepted));
        QVERIFY(set.settings() == own);
        QVERIFY(hook.asked.isEmpty());
    }

    void okChecksTheFields_data()
    {
        QTest::addColumn<QString>("path");     // "@" a fresh temporary folder; empty: 跟随全局设置
        QTest::addColumn<QString>("maxSplit"); // empty: 跟随全局设置
        QTest::addColumn<QString>("reason");   // empty: accepted
        QTest::newRow("own folder, missing parents made") << QStringLiteral("@/录像/他的 a") << QString() << QString();
        QTest::newRow("own limit 不限") << QString() << QStringLiteral("不限") << QString();
        QTest::newRow("own limit 9999") << QString() << QStringLiteral("9999") << QString();
        QTest::newRow("folder cannot be created")
            << QStringLiteral("/proc/x") << QString() << QStringLiteral("无法创建");
        QTest::newRow("folder is a file") << QStringLiteral("@/file") << QString() << QStringLiteral("不是文件夹");
        QTest::newRow("folder empty") << QStringLiteral("  ") << QString() << QStringLiteral("保存位置不能为空。");
        if (::geteuid() != 0)
            QTest::newRow("folder not writable")
                << QStringLiteral("@/locked") << QString() << QStringLiteral("不能写入");
        QTest::newRow("limit below 0") << QString() << QStringLiteral("-1")
                                       << QStringLiteral("最多分段不能小于0（0 表示不限）。");
        QTest::newRow("limit too large") << QString() << QStringLiteral("99999999999")
                                         << QStringLiteral("最多分段不能超过9999（0 表示不限）。");
        QTest::newRow("limit not a number") << QString() << QStringLiteral("五")
                                            << QStringLiteral("最多分段必须是整数（0 到 9999，0 或“不限”表示不限）。");
    }

    void okChecksTheFields()
    {
        QFETCH(QString, path);
        QFETCH(QString, maxSplit);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QDir().mkdir(folder.filePath(QStringLiteral("locked"))));
        QFile::setPermissions(folder.filePath(QStringLiteral("locked")),
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        path.replace(QLatin1Char('@'), folder.path());

        MessageHook hook;
        StreamerSettingWindow w(nullptr, QStringLiteral("小鹿"), StreamerSettings(), config);
        const auto &ui = w.form();
        ui.comboBox_resolution->setCurrentText(QStringLiteral("标清"));
        if (!path.isNull()) {
            ui.checkBox_savePathGlobal->setChecked(false);
            ui.lineEdit_savePath->setText(path);
        }
        if (!maxSplit.isNull()) {
            ui.checkBox_maxSplitGlobal->setChecked(false);
            ui.lineEdit_maxSplit->setText(maxSplit);
        }
        w.open();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(okButton(w), Qt::LeftButton);
        QFile::setPermissions(folder.filePath(QStringLiteral("locked")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (!reason.isEmpty()) {
            QCOMPARE(hook.asked.size(), 1);
            QCOMPARE(hook.asked[0].title, QStringLiteral("提示"));
            QVERIFY2(hook.asked[0].text.contains(reason), qPrintable(hook.asked[0].text));
            QVERIFY(w.isVisible());
            // Nothing taken over; the input stays for correcting.
            QVERIFY(w.settings().isEmpty());
            QCOMPARE(path.isNull() ? ui.lineEdit_maxSplit->text() : ui.lineEdit_savePath->text(),
                     path.isNull() ? maxSplit : path);
            w.reject();
            return;
        }
        QVERIFY2(hook.asked.isEmpty(), qPrintable(hook.texts().join(QLatin1Char('\n'))));
        QCOMPARE(w.result(), int(QDialog::Accepted));
        const StreamerSettings s = w.settings();
        QCOMPARE(s.resolution.value_or(QString()), QStringLiteral("标清"));
        QCOMPARE(s.savePath.has_value(), !path.isNull());
        if (s.savePath) {
            QCOMPARE(*s.savePath, QDir::cleanPath(path));
            QVERIFY(QFileInfo(path).isDir());
        }
        QCOMPARE(s.maxSplitCount.has_value(), !maxSplit.isNull());
        if (s.maxSplitCount)
            QCOMPARE(*s.maxSplitCount, maxSplit == QStringLiteral("不限") ? 0 : maxSplit.toInt());
        QVERIFY(!s.split);
    }

    void followGlobalClears()
    {
        MessageHook hook;
        StreamerSettingWindow w(nullptr, QStringLiteral("小鹿"), everythingSet(m_own.path()), config);
        const auto &ui = w.form();
        // One field at a time: the others keep their own values.
        ui.comboBox_resolution->setCurrentIndex(0);
        ui.checkBox_savePathGlobal->setChecked(true);
        QVERIFY(!ui.lineEdit_savePath->isEnabled());
        w.open();
        QTest::mouseClick(okButton(w), Qt::LeftButton);
        QCOMPARE(w.result(), int(QDialog::Accepted));
        StreamerSettings expected = everythingSet(m_own.path());
        expected.resolution.reset();
        expected.savePath.reset();
        QVERIFY(w.settings() == expected);

        // All at once; a bad value in a field that follows is not looked at.
        StreamerSettingWindow all(nullptr, QStringLiteral("小鹿"), everythingSet(m_own.path()), config);
        all.form().lineEdit_maxSplit->setText(QStringLiteral("-5"));
        all.form().lineEdit_savePath->setText(QStringLiteral("/proc/x"));
        QTest::mouseClick(all.form().pushButton_allGlobal, Qt::LeftButton);
        QVERIFY(all.form().checkBox_savePathGlobal->isChecked());
        QCOMPARE(all.form().comboBox_splitType->currentIndex(), 0);
        all.open();
        QTest::mouseClick(okButton(all), Qt::LeftButton);
        QCOMPARE(all.result(), int(QDialog::Accepted));
        QVERIFY(all.settings().isEmpty());
        QVERIFY(hook.asked.isEmpty());
    }

    void splitRuleTakesTheValueOfItsMode_data()
    {
        QTest::addColumn<int>("index"); // in 跟随全局设置, 不分段, 按时长, 按文件大小
        QTest::addColumn<QString>("stored");
        QTest::newRow("follow") << 0 << QString();
        QTest::newRow("none") << 1 << QStringLiteral("{\"videoSplitType\":0}");
        QTest::newRow("time") << 2 << QStringLiteral("{\"videoSplitType\":1,\"videoSplitTime\":45}");
        QTest::newRow("size") << 3 << QStringLiteral("{\"videoSplitType\":2,\"videoSplitFileSize\":700}");
    }

    void splitRuleTakesTheValueOfItsMode()
    {
        QFETCH(int, index);
        QFETCH(QString, stored);
        StreamerSettingWindow w(nullptr, QStringLiteral("小鹿"), StreamerSettings(), config);
        const auto &ui = w.form();
        ui.comboBox_splitType->setCurrentIndex(index);
        QCOMPARE(ui.spinBox_splitTime->isEnabled(), index == 2);
        QCOMPARE(ui.spinBox_splitFileSize->isEnabled(), index == 3);
        ui.spinBox_splitTime->setValue(45);
        ui.spinBox_splitFileSize->setValue(700);
        w.open();
        QTest::mouseClick(okButton(w), Qt::LeftButton);
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QCOMPARE(w.settings().toText(), stored);
    }

    // The card's menu opens the dialog; OK stores the settings in the row, the card's tooltip lists
    // them, and the next start reads them back.
    void cardMenuStoresTheSettings()
    {
        store({QStringLiteral("小鹿"), QStringLiteral("777"), QStringLiteral("sec-777"), 1000});
        MessageHook hook;
        const StreamerSettings own = everythingSet(m_own.path());
        {
            TestWindow w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            CustomListWidgetItem *card = cards(w).value(0);
            QVERIFY(card);
            QVERIFY(!card->toolTip().contains(QStringLiteral("单独设置")));
            auto *action = card->findChild<QAction *>(QStringLiteral("action_streamerSettings"));
            QVERIFY(action);
            QCOMPARE(action->text(), QStringLiteral("单独设置…"));
            QVERIFY(card->actions().contains(action));
            bool seen = false;
            QTimer::singleShot(0, card, [&seen, own] {
                QTRY_VERIFY(qobject_cast<StreamerSettingWindow *>(QApplication::activeModalWidget()));
                auto *dialog = qobject_cast<StreamerSettingWindow *>(QApplication::activeModalWidget());
                const auto &ui = dialog->form();
                ui.comboBox_resolution->setCurrentText(*own.resolution);
                ui.checkBox_savePathGlobal->setChecked(false);
                ui.lineEdit_savePath->setText(*own.savePath);
                ui.comboBox_splitType->setCurrentIndex(3);
                ui.spinBox_splitFileSize->setValue(own.split->fileSize);
                ui.checkBox_maxSplitGlobal->setChecked(false);
                ui.lineEdit_maxSplit->setText(QString::number(*own.maxSplitCount));
                seen = true;
                dialog->accept();
            });
            action->trigger();
            QVERIFY(seen);
            QVERIFY(card->currentUserinfo().settings == own);
            const QString tip = card->toolTip();
            for (const QString &line : own.describe())
                QVERIFY2(tip.contains(line.toHtmlEscaped()), qPrintable(tip));
            QVERIFY2(tip.contains(QStringLiteral("从下一次录制开始生效")), qPrintable(tip));
        }
        {
            TestWindow again;
            CustomListWidgetItem *card = cards(again).value(0);
            QVERIFY(card->currentUserinfo().settings == own);
            QVERIFY(card->toolTip().contains(QStringLiteral("画质：高清")));
            // Cleared: the row holds nothing and the tooltip says nothing of it.
            QVERIFY(card->setSettings(StreamerSettings()));
            QVERIFY(!card->toolTip().contains(QStringLiteral("单独设置")));
        }
        UserTable users;
        const auto rows = users.select_all_data({QStringLiteral("settings")});
        QCOMPARE(rows.size(), 1);
        QVERIFY(rows[0][0].isNull());
        QVERIFY(hook.asked.isEmpty());
    }

private:
    QTemporaryDir m_global;
    QTemporaryDir m_own;
};

QTEST_MAIN(TestStreamerSettingWindow)
#include "tst_streamer_setting_window.moc"
