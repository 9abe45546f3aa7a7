#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include "base/util.h"
#include "config/config_manager.h"
#include "custom_titlebar.h"
#include "main_window.h"
#include "mymessagebox.h"
#include "setting_window.h"
#include "switch_button.h"
#include "title_bar.h"

namespace {

class TestWindow : public MainWindow
{
protected:
    bool trayAvailable() const override { return true; }
};

struct Stored
{
    BasicSetting basic;
    ReminderSetting reminder;
    VideoSplit split;
};

// Saves these settings and reads them back as a start would.
void store(const Stored &s)
{
    config.setBasic(s.basic);
    config.setReminder(s.reminder);
    config.setVideoSplit(s.split);
    QString error;
    QVERIFY2(config.save_config(&error), qPrintable(error));
    config.load_config();
}

QByteArray fileBytes()
{
    QFile f(config.filename);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QPushButton *okButton(const SettingWindow &w)
{
    return w.form().buttonBox->button(QDialogButtonBox::Ok);
}

} // namespace

class TestSettingWindow : public QObject
{
    Q_OBJECT

    QStringList m_asked;

private slots:
    void init()
    {
        m_asked.clear();
        setMsgBoxHook([this](QWidget *, const QString &title, const QString &text, QDialogButtonBox::StandardButtons) {
            m_asked << title + QLatin1Char('|') + text;
            return int(QMessageBox::Ok);
        });
        QFile::remove(config.filename);
        config.load_config();
    }

    void cleanup() { setMsgBoxHook({}); }

    void form()
    {
        SettingWindow w(nullptr, config);
        const auto &ui = w.form();
        QCOMPARE(w.size(), QSize(547, 392));
        QCOMPARE(w.minimumSize(), QSize(547, 392));
        QCOMPARE(w.maximumSize(), QSize(547, 392));
        QCOMPARE(w.windowTitle(), QStringLiteral("参数设置"));
        QVERIFY(!w.resizeEnable());
        QCOMPARE(w.font().family(), QStringLiteral("微软雅黑"));
        QVERIFY(w.titleBarWidget()->parentWidget() == ui.other_widget_main);
        QCOMPARE(ui.other_widget_main->layout()->contentsMargins(), QMargins(15, 48, 15, 15));
        QCOMPARE(ui.groupBox_setting->width(), 100);
        QVERIFY(ui.groupBox_setting->isFlat());
        QVERIFY(okButton(w)->styleSheet().startsWith(get_style_by_okbtn()));
        // The green button shows when it has the focus.
        QVERIFY(okButton(w)->styleSheet().contains(QStringLiteral("QPushButton:focus")));
        QVERIFY(ui.buttonBox->button(QDialogButtonBox::Cancel)->styleSheet().isEmpty());

        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QVERIFY(ui.radioButton_settingBasic->isChecked());
        QCOMPARE(ui.stackedWidget->currentIndex(), 0);
        QVERIFY(!ui.radioButton_settingProxy->isVisible());
        const QList<QRadioButton *> nav = {ui.radioButton_settingBasic, ui.radioButton_settingReminder,
                                           ui.radioButton_settingProxy, ui.radioButton_videoSplit};
        const QStringList texts = {QStringLiteral("基本设置"), QStringLiteral("提醒"), QStringLiteral("代理设置"),
                                   QStringLiteral("视频分段")};
        for (int i = 0; i < nav.size(); ++i) {
            QCOMPARE(nav[i]->text(), texts[i]);
            QCOMPARE(nav[i]->cursor().shape(), Qt::PointingHandCursor);
        }
        // The two groups, found by their names, with the ids of the pages and of the close types.
        const auto *navGroup = w.findChild<QButtonGroup *>(QStringLiteral("buttonGroup_nav"));
        QVERIFY(navGroup);
        for (int i = 0; i < nav.size(); ++i)
            QCOMPARE(navGroup->button(i), nav[i]);
        QVERIFY(navGroup->exclusive());
        const auto *closeGroup = w.findChild<QButtonGroup *>(QStringLiteral("radioGroup_closeType"));
        QVERIFY(closeGroup);
        QCOMPARE(closeGroup->button(0), ui.radioButton_minTray);
        QCOMPARE(closeGroup->button(1), ui.radioButton_exitApp);
        QCOMPARE(closeGroup->buttons().size(), 2);
        QTest::mouseClick(ui.radioButton_videoSplit, Qt::LeftButton);
        QCOMPARE(ui.stackedWidget->currentIndex(), 3);
        QTest::mouseClick(ui.radioButton_settingReminder, Qt::LeftButton);
        QCOMPARE(ui.stackedWidget->currentIndex(), 1);

        auto items = [](QComboBox *box) {
            QStringList all;
            for (int i = 0; i < box->count(); ++i)
                all << box->itemText(i);
            return all;
        };
        QCOMPARE(items(ui.comboBox_saveFileType), QStringList({QStringLiteral("flv"), QStringLiteral("mp4")}));
        QCOMPARE(items(ui.comboBox_resolution), QStringList({QStringLiteral("蓝光"), QStringLiteral("超清"),
                                                             QStringLiteral("高清"), QStringLiteral("标清")}));
        QCOMPARE(items(ui.comboBox_concurrencyTask),
                 QStringList({QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("5"), QStringLiteral("10")}));
        QCOMPARE(ui.horizontalSlider_splitTime->minimum(), 1);
        QCOMPARE(ui.horizontalSlider_splitTime->maximum(), 600);
        QCOMPARE(ui.horizontalSlider_splitFileSize->minimum(), 1);
        QCOMPARE(ui.horizontalSlider_splitFileSize->maximum(), 1024);
        for (QSlider *s : {ui.horizontalSlider_splitTime, ui.horizontalSlider_splitFileSize}) {
            QCOMPARE(s->singleStep(), 1);
            QCOMPARE(s->pageStep(), 1);
        }
        QVERIFY(ui.label_splitFileSize->minimumWidth() >= 100);
        QCOMPARE(ui.lineEdit_checkSleep->alignment(), Qt::AlignCenter);
        QCOMPARE(ui.lineEdit_maxSplit->alignment(), Qt::AlignCenter);
        // Each number field names its range.
        QCOMPARE(ui.lineEdit_checkSleep->toolTip(), QStringLiteral("15 到 3600 秒，建议20秒以上。"));
        QCOMPARE(ui.checkBox_liveReminder->toolTip(), QStringLiteral("右下角弹窗提示"));
        QCOMPARE(ui.lineEdit_maxSplit->toolTip(),
                 QStringLiteral("达到指定分段数后自动停止；0 到 9999，0 或“不限”表示不限"));
        QCOMPARE(ui.spinBox_splitFileSize->minimum(), SettingWindow::minSplitFileSize);
        QCOMPARE(ui.spinBox_splitFileSize->maximum(), SettingWindow::maxSplitFileSize);
    }

    void loadsEverySetting()
    {
        Stored s;
        s.basic.checkSpan = 42;
        s.basic.savePath = QStringLiteral("录像/别处");
        s.basic.resolution = QStringLiteral("高清");
        s.basic.concurrencyTask = 10;
        s.basic.saveFileType = QStringLiteral("flv");
        s.basic.renameRule = QStringLiteral("$nickname_$date");
        s.basic.closeType = 1;
        s.basic.contMonitor = false;
        s.basic.resumeMonitor = false;
        s.reminder.soundReminder = false;
        s.reminder.liveReminder = true;
        s.split.videoSplitType = 2;
        s.split.videoSplitTime = 90;
        s.split.videoSplitFileSize = 2000;
        s.split.maxSplitCount = -3;
        store(s);

        SettingWindow w(nullptr, config);
        const auto &ui = w.form();
        QCOMPARE(ui.lineEdit_checkSleep->text(), QStringLiteral("42"));
        QCOMPARE(ui.lineEdit_savePath->text(), QStringLiteral("录像/别处"));
        QCOMPARE(ui.comboBox_resolution->currentText(), QStringLiteral("高清"));
        QCOMPARE(ui.comboBox_concurrencyTask->currentText(), QStringLiteral("10"));
        QCOMPARE(ui.comboBox_saveFileType->currentText(), QStringLiteral("flv"));
        QCOMPARE(ui.lineEdit_fileRename->text(), QStringLiteral("$nickname_$date"));
        QVERIFY(ui.radioButton_exitApp->isChecked());
        QVERIFY(!ui.radioButton_minTray->isChecked());
        QVERIFY(!ui.checkBox_contMonitor->isChecked());
        QVERIFY(!ui.checkBox_resumeMonitor->isChecked());
        QVERIFY(!ui.checkBox_soundReminder->isChecked());
        QVERIFY(ui.checkBox_liveReminder->isChecked());
        QVERIFY(ui.radioButton_splitFileSize->isChecked());
        QCOMPARE(w.getVideoSplitType(), 2);
        QVERIFY(!ui.horizontalSlider_splitTime->isEnabled());
        QVERIFY(ui.horizontalSlider_splitFileSize->isEnabled());
        QCOMPARE(ui.horizontalSlider_splitTime->value(), 90);
        QCOMPARE(ui.label_splitTime->text(), QStringLiteral("1小时30分"));
        QCOMPARE(ui.horizontalSlider_splitFileSize->value(), 200);
        QCOMPARE(ui.label_splitFileSize->text(), QStringLiteral("1.95 GB"));
        QCOMPARE(ui.lineEdit_maxSplit->text(), QStringLiteral("-3"));
    }

    void storedValuesOutsideTheChoices_data()
    {
        QTest::addColumn<int>("closeType");
        QTest::addColumn<int>("splitType");
        QTest::addColumn<int>("concurrency");
        QTest::addColumn<int>("fileSize");
        QTest::addColumn<int>("splitTime");
        QTest::addColumn<bool>("exitChecked");
        QTest::addColumn<int>("shownSplitType");
        QTest::addColumn<QString>("shownConcurrency");
        QTest::addColumn<int>("sizeSlider");
        QTest::addColumn<QString>("sizeLabel");
        QTest::addColumn<int>("timeSlider");
        QTest::addColumn<QString>("timeLabel");
        QTest::newRow("defaults") << 0 << 1 << 5 << 100 << 10 << false << 1 << QStringLiteral("5") << 10
                                  << QStringLiteral("100 MB") << 10 << QStringLiteral("0小时10分");
        // A size between the slider's steps, or beyond its ends, is shown and kept as stored.
        QTest::newRow("close 7, split 5, 3 tasks, 105 MB")
            << 7 << 5 << 3 << 105 << 5 << true << 0 << QStringLiteral("1") << 10 << QStringLiteral("105 MB") << 5
            << QStringLiteral("0小时5分");
        QTest::newRow("close -1, split -1, 0 tasks, clamped sliders")
            << -1 << -1 << 0 << 99999 << 0 << true << 0 << QStringLiteral("1") << 1024 << QStringLiteral("97.66 GB")
            << 1 << QStringLiteral("0小时1分");
        QTest::newRow("below the slider's minimum") << 0 << 2 << 5 << 4 << 10 << false << 2 << QStringLiteral("5") << 1
                                                    << QStringLiteral("4 MB") << 10 << QStringLiteral("0小时10分");
        QTest::newRow("600 minutes, 10 MB, the form's own slider values")
            << 1 << 2 << 2 << 10 << 600 << true << 2 << QStringLiteral("2") << 1 << QStringLiteral("10 MB") << 600
            << QStringLiteral("10小时0分");
    }

    void storedValuesOutsideTheChoices()
    {
        QFETCH(int, closeType);
        QFETCH(int, splitType);
        QFETCH(int, concurrency);
        QFETCH(int, fileSize);
        QFETCH(int, splitTime);
        QFETCH(bool, exitChecked);
        QFETCH(int, shownSplitType);
        QFETCH(QString, shownConcurrency);
        QFETCH(int, sizeSlider);
        QFETCH(QString, sizeLabel);
        QFETCH(int, timeSlider);
        QFETCH(QString, timeLabel);
        Stored s;
        s.basic.closeType = closeType;
        s.basic.concurrencyTask = concurrency;
        s.split.videoSplitType = splitType;
        s.split.videoSplitFileSize = fileSize;
        s.split.videoSplitTime = splitTime;
        store(s);

        SettingWindow w(nullptr, config);
        const auto &ui = w.form();
        QCOMPARE(ui.radioButton_exitApp->isChecked(), exitChecked);
        QCOMPARE(ui.radioButton_minTray->isChecked(), !exitChecked);
        QCOMPARE(w.getVideoSplitType(), shownSplitType);
        QCOMPARE(ui.horizontalSlider_splitTime->isEnabled(), shownSplitType == 1);
        QCOMPARE(ui.horizontalSlider_splitFileSize->isEnabled(), shownSplitType == 2);
        QCOMPARE(ui.comboBox_concurrencyTask->currentText(), shownConcurrency);
        QCOMPARE(ui.horizontalSlider_splitFileSize->value(), sizeSlider);
        QCOMPARE(ui.label_splitFileSize->text(), sizeLabel);
        QCOMPARE(ui.horizontalSlider_splitTime->value(), timeSlider);
        QCOMPARE(ui.label_splitTime->text(), timeLabel);

        w.accept();
        QCOMPARE(w.result(), int(QDialog::Accepted));
        config.load_config();
        QCOMPARE(config.basic().closeType, exitChecked ? 1 : 0);
        QCOMPARE(config.basic().concurrencyTask, shownConcurrency.toInt());
        QCOMPARE(config.video_split().videoSplitType, shownSplitType);
        QCOMPARE(config.video_split().videoSplitFileSize, fileSize);
        QCOMPARE(ui.spinBox_splitFileSize->value(), fileSize);
        QCOMPARE(config.video_split().videoSplitTime, timeSlider * SettingWindow::timeBlock);
    }

    void sliderLabels_data()
    {
        QTest::addColumn<bool>("duration");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("5 min") << true << 5 << QStringLiteral("0小时5分");
        QTest::newRow("90 min") << true << 90 << QStringLiteral("1小时30分");
        QTest::newRow("600 min") << true << 600 << QStringLiteral("10小时0分");
        QTest::newRow("1 min") << true << 1 << QStringLiteral("0小时1分");
        QTest::newRow("102: 1020 MB") << false << 102 << QStringLiteral("1020 MB");
        QTest::newRow("103: 1.01 GB") << false << 103 << QStringLiteral("1.01 GB");
        QTest::newRow("1024: 10.00 GB") << false << 1024 << QStringLiteral("10.00 GB");
        QTest::newRow("1: 10 MB") << false << 1 << QStringLiteral("10 MB");
    }

    void sliderLabels()
    {
        QFETCH(bool, duration);
        QFETCH(int, value);
        QFETCH(QString, text);
        SettingWindow w(nullptr, config);
        QSlider *slider = duration ? w.form().horizontalSlider_splitTime : w.form().horizontalSlider_splitFileSize;
        QLabel *label = duration ? w.form().label_splitTime : w.form().label_splitFileSize;
        slider->setValue(value == slider->minimum() ? slider->maximum() : slider->minimum());
        slider->setValue(value);
        QCOMPARE(label->text(), text);
        QCOMPARE(duration ? SettingWindow::splitTimeText(value) : SettingWindow::splitFileSizeText(value), text);
    }

    void segmentRadioLogic()
    {
        SettingWindow w(nullptr, config);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const auto &ui = w.form();
        QTest::mouseClick(ui.radioButton_videoSplit, Qt::LeftButton);
        QSlider *time = ui.horizontalSlider_splitTime;
        QSlider *size = ui.horizontalSlider_splitFileSize;
        QVERIFY(ui.radioButton_splitTime->isChecked()); // the default type 1
        QVERIFY(time->isEnabled() && !size->isEnabled());
        QTest::mouseClick(ui.radioButton_splitFileSize, Qt::LeftButton);
        QVERIFY(!time->isEnabled() && size->isEnabled());
        QCOMPARE(w.getVideoSplitType(), 2);
        QTest::mouseClick(ui.radioButton_noSplit, Qt::LeftButton);
        QVERIFY(!time->isEnabled() && !size->isEnabled());
        QCOMPARE(w.getVideoSplitType(), 0);
        QTest::mouseClick(ui.radioButton_splitTime, Qt::LeftButton);
        QVERIFY(time->isEnabled() && !size->isEnabled());
        QCOMPARE(w.getVideoSplitType(), 1);
        QTest::mouseClick(ui.radioButton_noSplit, Qt::LeftButton);
        QTest::mouseClick(ui.radioButton_splitFileSize, Qt::LeftButton);
        QVERIFY(!time->isEnabled() && size->isEnabled());
    }

    void savesEveryValue()
    {
        SettingWindow w(nullptr, config);
        const auto &ui = w.form();
        ui.lineEdit_checkSleep->setText(QStringLiteral(" 30 "));
        QTemporaryDir folder;
        // Missing parents are made.
        const QString savePath = folder.path() + QStringLiteral("/录像/别处 ");
        ui.lineEdit_savePath->setText(savePath);
        ui.comboBox_resolution->setCurrentIndex(3);
        ui.comboBox_concurrencyTask->setCurrentIndex(1);
        ui.comboBox_saveFileType->setCurrentIndex(0);
        ui.lineEdit_fileRename->setText(QStringLiteral("$title_$time"));
        ui.radioButton_exitApp->setChecked(true);
        ui.checkBox_contMonitor->setChecked(false);
        ui.checkBox_resumeMonitor->setChecked(false);
        ui.checkBox_soundReminder->setChecked(false);
        ui.checkBox_liveReminder->setChecked(false);
        ui.radioButton_noSplit->setChecked(true);
        ui.horizontalSlider_splitTime->setValue(45);
        ui.horizontalSlider_splitFileSize->setValue(103);
        ui.lineEdit_maxSplit->setText(QStringLiteral("不限"));
        ui.lineEdit_proxyHost->setText(QStringLiteral("127.0.0.1"));
        const WindowPos window = config.window();
        QTest::mouseClick(okButton(w), Qt::LeftButton);
        QCOMPARE(w.result(), int(QDialog::Accepted));
        QVERIFY(m_asked.isEmpty());

        config.load_config();
        const BasicSetting b = config.basic();
        QCOMPARE(b.checkSpan, 30);
        QCOMPARE(b.savePath, savePath);
        QVERIFY(QFileInfo(savePath).isDir());
        QCOMPARE(b.resolution, QStringLiteral("标清"));
        QCOMPARE(b.concurrencyTask, 2);
        QCOMPARE(b.saveFileType, QStringLiteral("flv"));
        QCOMPARE(b.renameRule, QStringLiteral("$title_$time"));
        QCOMPARE(b.closeType, 1);
        QVERIFY(!b.contMonitor);
        QVERIFY(!b.resumeMonitor);
        QVERIFY(!config.reminder().soundReminder);
        QVERIFY(!config.reminder().liveReminder);
        const VideoSplit v = config.video_split();
        QCOMPARE(v.videoSplitType, 0);
        QCOMPARE(v.videoSplitTime, 45);
        QCOMPARE(v.videoSplitFileSize, 1030);
        QCOMPARE(v.maxSplitCount, 0);
        QCOMPARE(config.window().width, window.width);
        QVERIFY(!fileBytes().contains("127.0.0.1"));
        QVERIFY(!fileBytes().contains("proxy"));
    }

    void refusedInput_data()
    {
        QTest::addColumn<QString>("checkSleep");
        QTest::addColumn<QString>("maxSplit");
        QTest::addColumn<QString>("message"); // empty: accepted
        QTest::newRow("14 refused") << QStringLiteral("14") << QStringLiteral("10")
                                    << QStringLiteral("检测频率不能低于15秒。");
        QTest::newRow("15 accepted") << QStringLiteral("15") << QStringLiteral("10") << QString();
        QTest::newRow("-20 refused") << QStringLiteral("-20") << QStringLiteral("10")
                                     << QStringLiteral("检测频率不能低于15秒。");
        const QString notWhole = QStringLiteral("检测频率必须是整数（15 到 3600 秒）。");
        const QString maxNotWhole = QStringLiteral("最多分段必须是整数（0 到 9999，0 或“不限”表示不限）。");
        QTest::newRow("empty check interval") << QString() << QStringLiteral("10") << notWhole;
        QTest::newRow("non-numeric check interval") << QStringLiteral("20s") << QStringLiteral("10") << notWhole;
        QTest::newRow("fraction") << QStringLiteral("20.5") << QStringLiteral("10") << notWhole;
        QTest::newRow("3600 accepted") << QStringLiteral("3600") << QStringLiteral("10") << QString();
        QTest::newRow("3601 refused") << QStringLiteral("3601") << QStringLiteral("10")
                                      << QStringLiteral("检测频率不能超过3600秒（1小时）。");
        QTest::newRow("2,000,000 refused")
            << QStringLiteral("2000000") << QStringLiteral("10") << QStringLiteral("检测频率不能超过3600秒（1小时）。");
        QTest::newRow("beyond 64 bits: too large, not \"not whole\"")
            << QStringLiteral("99999999999999999999999") << QStringLiteral("10")
            << QStringLiteral("检测频率不能超过3600秒（1小时）。");
        QTest::newRow("non-numeric max") << QStringLiteral("20") << QStringLiteral("abc") << maxNotWhole;
        QTest::newRow("empty max: no limit") << QStringLiteral("20") << QString() << QString();
        QTest::newRow("不限 accepted") << QStringLiteral("20") << QStringLiteral("不限") << QString();
        QTest::newRow("0 accepted") << QStringLiteral("20") << QStringLiteral("0") << QString();
        QTest::newRow("9999 accepted") << QStringLiteral("20") << QStringLiteral("9999") << QString();
        QTest::newRow("both wrong: the interval first") << QStringLiteral("x") << QStringLiteral("y") << notWhole;
        QTest::newRow("negative max refused")
            << QStringLiteral("20") << QStringLiteral("-1") << QStringLiteral("最多分段不能小于0（0 表示不限）。");
        QTest::newRow("too large max: its range, not \"not whole\"")
            << QStringLiteral("20") << QStringLiteral("99999999999")
            << QStringLiteral("最多分段不能超过9999（0 表示不限）。");
    }

    void refusedInput()
    {
        QFETCH(QString, checkSleep);
        QFETCH(QString, maxSplit);
        QFETCH(QString, message);
        store(Stored());
        const QByteArray before = fileBytes();
        QVERIFY(!before.isEmpty());

        SettingWindow w(nullptr, config);
        const auto &ui = w.form();
        // Values that would change the file if they were taken over.
        ui.comboBox_resolution->setCurrentIndex(2);
        ui.radioButton_exitApp->setChecked(true);
        ui.lineEdit_checkSleep->setText(checkSleep);
        ui.lineEdit_maxSplit->setText(maxSplit);
        w.open();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTest::mouseClick(okButton(w), Qt::LeftButton);

        if (message.isEmpty()) {
            QVERIFY(m_asked.isEmpty());
            QVERIFY(!w.isVisible());
            QCOMPARE(w.result(), int(QDialog::Accepted));
            config.load_config();
            QCOMPARE(config.basic().checkSpan, checkSleep.toInt());
            QCOMPARE(config.video_split().maxSplitCount, maxSplit.toInt());
            QCOMPARE(config.basic().resolution, QStringLiteral("高清"));
            return;
        }
        QCOMPARE(m_asked, QStringList({QStringLiteral("提示|") + message}));
        QVERIFY(w.isVisible());
        QCOMPARE(ui.lineEdit_checkSleep->text(), checkSleep);
        QCOMPARE(ui.lineEdit_maxSplit->text(), maxSplit);
        QCOMPARE(fileBytes(), before);
        // Nothing was taken over into the settings object either.
        QCOMPARE(config.basic().resolution, QStringLiteral("蓝光"));
        QCOMPARE(config.basic().closeType, 0);
        QCOMPARE(config.to_yaml(), before);
        w.reject();
    }

    void savePathCheckedAtOk_data()
    {
        QTest::addColumn<QString>("path");   // "@" stands for a fresh temporary folder
        QTest::addColumn<QString>("reason"); // empty: accepted
        QTest::newRow("missing parents made") << QStringLiteral("@/a/b/c") << QString();
        QTest::newRow("existing folder") << QStringLiteral("@") << QString();
        QTest::newRow("cannot be created") << QStringLiteral("/proc/x") << QStringLiteral("无法创建");
        QTest::newRow("under a file") << QStringLiteral("@/file/x") << QStringLiteral("无法创建");
        QTest::newRow("a file") << QStringLiteral("@/file") << QStringLiteral("不是文件夹");
        QTest::newRow("empty") << QStringLiteral("  ") << QStringLiteral("保存位置不能为空");
        if (::geteuid() != 0)
            QTest::newRow("not writable") << QStringLiteral("@/locked") << QStringLiteral("不能写入");
    }

    void savePathCheckedAtOk()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        QFile file(folder.filePath(QStringLiteral("file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QDir().mkdir(folder.filePath(QStringLiteral("locked")));
        QFile::setPermissions(folder.filePath(QStringLiteral("locked")),
                              QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        path.replace(QLatin1Char('@'), folder.path());
        store(Stored());
        const QByteArray before = fileBytes();

        SettingWindow w(nullptr, config);
        w.form().lineEdit_savePath->setText(path);
        // The free space of the folder, or of the disk it will be made on.
        if (reason.isEmpty())
            QVERIFY(w.form().label_freeSpace->text().startsWith(QStringLiteral("可用空间：")));
        w.open();
        QTest::mouseClick(okButton(w), Qt::LeftButton);
        QFile::setPermissions(folder.filePath(QStringLiteral("locked")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        if (reason.isEmpty()) {
            QVERIFY2(m_asked.isEmpty(), qPrintable(m_asked.join(QLatin1Char('\n'))));
            QCOMPARE(w.result(), int(QDialog::Accepted));
            QVERIFY(QFileInfo(path).isDir());
            config.load_config();
            QCOMPARE(config.basic().savePath, path);
            return;
        }
        QCOMPARE(m_asked.size(), 1);
        QVERIFY2(m_asked[0].contains(reason), qPrintable(m_asked[0]));
        QVERIFY(w.isVisible());
        QCOMPARE(w.form().stackedWidget->currentIndex(), 0);
        QCOMPARE(fileBytes(), before);
        w.reject();
    }

    void splitSizeCanBeTyped()
    {
        SettingWindow w(nullptr, config);
        const auto &ui = w.form();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        ui.radioButton_videoSplit->click();
        ui.radioButton_splitFileSize->click();
        ui.spinBox_splitFileSize->selectAll();
        QTest::keyClicks(ui.spinBox_splitFileSize, QStringLiteral("1234"));
        QCOMPARE(ui.spinBox_splitFileSize->value(), 1234);
        QCOMPARE(ui.horizontalSlider_splitFileSize->value(), 123);
        QCOMPARE(ui.label_splitFileSize->text(), QStringLiteral("1.21 GB"));
        // The slider still moves it in its steps.
        ui.horizontalSlider_splitFileSize->setValue(50);
        QCOMPARE(ui.spinBox_splitFileSize->value(), 500);
        QTest::mouseClick(okButton(w), Qt::LeftButton);
        QCOMPARE(w.result(), int(QDialog::Accepted));
        config.load_config();
        QCOMPARE(config.video_split().videoSplitFileSize, 500);
    }

    void failedWriteKeepsTheDialogOpen()
    {
        store(Stored());
        const QByteArray before = fileBytes();
        const QString saved = config.filename;
        // A folder where the file's temporary twin would go: the write cannot happen.
        config.filename = QDir::temp().filePath(QStringLiteral("missing-folder/config.yml"));
        SettingWindow w(nullptr, config);
        w.form().comboBox_resolution->setCurrentIndex(2);
        w.open();
        QTest::mouseClick(okButton(w), Qt::LeftButton);
        config.filename = saved;
        QCOMPARE(m_asked.size(), 1);
        QVERIFY2(m_asked[0].startsWith(QStringLiteral("提示|保存设置失败：")), qPrintable(m_asked[0]));
        QVERIFY(w.isVisible());
        QCOMPARE(config.basic().resolution, QStringLiteral("蓝光"));
        QCOMPARE(fileBytes(), before);
        w.reject();
    }

    void cancelChangesNothing()
    {
        store(Stored());
        const QByteArray before = fileBytes();
        SettingWindow w(nullptr, config);
        w.form().lineEdit_checkSleep->setText(QStringLiteral("99"));
        w.form().radioButton_exitApp->setChecked(true);
        w.open();
        QTest::mouseClick(w.form().buttonBox->button(QDialogButtonBox::Cancel), Qt::LeftButton);
        QCOMPARE(w.result(), int(QDialog::Rejected));
        QCOMPARE(config.basic().checkSpan, 20);
        QCOMPARE(fileBytes(), before);
    }

    void closeButtonAfterTheDialog_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QString>("choice"); // "tray", "exit"
        QTest::addColumn<bool>("ok");
        QTest::addColumn<bool>("closes");
        QTest::newRow("tray -> exit, OK") << 0 << QStringLiteral("exit") << true << true;
        QTest::newRow("exit -> tray, OK") << 1 << QStringLiteral("tray") << true << false;
        QTest::newRow("tray -> exit, Cancel") << 0 << QStringLiteral("exit") << false << false;
        QTest::newRow("exit -> tray, Cancel") << 1 << QStringLiteral("tray") << false << true;
    }

    void closeButtonAfterTheDialog()
    {
        QFETCH(int, stored);
        QFETCH(QString, choice);
        QFETCH(bool, ok);
        QFETCH(bool, closes);
        Stored s;
        s.basic.closeType = stored;
        store(s);
        TestWindow w;
        QSignalSpy closed(&w, &MainWindow::signal_closed);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        bool seen = false;
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [&, timer] {
            auto *dialog = qobject_cast<SettingWindow *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            timer->stop();
            timer->deleteLater();
            seen = true;
            (choice == QLatin1String("exit") ? dialog->form().radioButton_exitApp : dialog->form().radioButton_minTray)
                ->setChecked(true);
            QTest::mouseClick(dialog->form().buttonBox->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                              Qt::LeftButton);
        });
        timer->start(10);
        QTest::mouseClick(w.form()->pushButton_setting, Qt::LeftButton);
        QVERIFY(seen);

        QTest::mouseClick(w.customTitleBar()->closeButton(), Qt::LeftButton);
        QCOMPARE(closed.count(), closes ? 1 : 0);
        QVERIFY(w.isHidden()); // closed, or hidden to the tray
    }
};

QTEST_MAIN(TestSettingWindow)
#include "tst_setting_window.moc"
