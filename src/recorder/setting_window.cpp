#include "setting_window.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QTimer>
#include <QVBoxLayout>
#include <limits>
#include <optional>

#include "base/util.h"
#include "mymessagebox.h"
#include "switch_button.h"
#include "title_bar.h"

namespace {

QLabel *label(const QString &text, QWidget *parent)
{
    return new QLabel(text, parent);
}

template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QRadioButton *navButton(const QString &text, const char *name, QWidget *parent)
{
    auto *button = named(new QRadioButton(text, parent), name);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// A switch followed by the room it leaves, so it keeps its own size in a grid cell.
QWidget *switchCell(SwitchButton *button, QWidget *parent)
{
    auto *cell = new QWidget(parent);
    auto *row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(button);
    row->addStretch(1);
    return cell;
}

// The whole number a text holds (spaces around it allowed), or nothing; a number too long for
// an int is still a number (and lies outside every range).
std::optional<qint64> wholeNumber(const QString &input)
{
    const QString text = input.trimmed();
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, 10);
    if (ok)
        return value;
    // Digits beyond 64 bits: outside every range all the same.
    static const QRegularExpression digits(QStringLiteral("^[-+]?[0-9]+$"));
    if (digits.match(text).hasMatch())
        return text.startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min()
                                                 : std::numeric_limits<qint64>::max();
    return std::nullopt;
}

void selectText(QComboBox *box, const QString &text)
{
    const int index = box->findText(text, Qt::MatchExactly);
    box->setCurrentIndex(index >= 0 ? index : 0);
}

} // namespace

void SettingWindow::Ui_Form::setupUi(QDialog *Form)
{
    if (Form->objectName().isEmpty())
        Form->setObjectName(QStringLiteral("Form"));
    Form->resize(547, 392);
    QFont font = Form->font();
    font.setFamily(QStringLiteral("微软雅黑"));
    Form->setFont(font);

    auto *outer = new QVBoxLayout(Form);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    other_widget_main = named(new QWidget(Form), "other_widget_main");
    outer->addWidget(other_widget_main);

    auto *main = new QVBoxLayout(other_widget_main);
    main->setContentsMargins(15, 48, 15, 15);
    auto *row = new QHBoxLayout;
    main->addLayout(row, 1);

    groupBox_setting = named(new QGroupBox(other_widget_main), "groupBox_setting");
    groupBox_setting->setFlat(true);
    groupBox_setting->setFixedWidth(100);
    auto *nav = new QVBoxLayout(groupBox_setting);
    radioButton_settingBasic = navButton(QStringLiteral("基本设置"), "radioButton_settingBasic", groupBox_setting);
    radioButton_settingBasic->setChecked(true);
    radioButton_settingReminder = navButton(QStringLiteral("提醒"), "radioButton_settingReminder", groupBox_setting);
    radioButton_settingProxy = navButton(QStringLiteral("代理设置"), "radioButton_settingProxy", groupBox_setting);
    radioButton_videoSplit = navButton(QStringLiteral("视频分段"), "radioButton_videoSplit", groupBox_setting);
    for (QRadioButton *b :
         {radioButton_settingBasic, radioButton_settingReminder, radioButton_settingProxy, radioButton_videoSplit})
        nav->addWidget(b);
    nav->addStretch(1);
    row->addWidget(groupBox_setting);

    stackedWidget = named(new QStackedWidget(other_widget_main), "stackedWidget");
    row->addWidget(stackedWidget, 1);

    // Page 0: basic settings.
    auto *basic = named(new QWidget(stackedWidget), "page_basic");
    auto *grid = new QGridLayout(basic);
    grid->setContentsMargins(12, 6, 0, 6);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);

    lineEdit_checkSleep = named(new QLineEdit(QStringLiteral("20"), basic), "lineEdit_checkSleep");
    lineEdit_checkSleep->setAlignment(Qt::AlignCenter);
    lineEdit_checkSleep->setMaximumWidth(60);
    lineEdit_checkSleep->setToolTip(QStringLiteral("15 到 3600 秒，建议20秒以上。"));
    auto *checkRow = new QHBoxLayout;
    checkRow->addWidget(lineEdit_checkSleep);
    checkRow->addWidget(label(QStringLiteral("秒（15-3600）"), basic));
    checkRow->addStretch(1);
    grid->addWidget(label(QStringLiteral("检测频率"), basic), 0, 0);
    grid->addLayout(checkRow, 0, 1);

    comboBox_saveFileType = named(new QComboBox(basic), "comboBox_saveFileType");
    grid->addWidget(label(QStringLiteral("保存类型"), basic), 0, 2);
    grid->addWidget(comboBox_saveFileType, 0, 3);

    lineEdit_savePath = named(new QLineEdit(basic), "lineEdit_savePath");
    lineEdit_savePath->setToolTip(QStringLiteral("视频保存的目录，支持绝对路径和相对路径；不存在时会自动创建。"));
    pushButton_browse = named(new QPushButton(QStringLiteral("浏览…"), basic), "pushButton_browse");
    pushButton_browse->setToolTip(QStringLiteral("选择保存视频的文件夹"));
    label_freeSpace = named(new QLabel(basic), "label_freeSpace");
    label_freeSpace->setStyleSheet(QStringLiteral("color:#666;"));
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(lineEdit_savePath, 1);
    pathRow->addWidget(pushButton_browse);
    grid->addWidget(label(QStringLiteral("保存位置"), basic), 1, 0);
    grid->addLayout(pathRow, 1, 1, 1, 3);
    grid->addWidget(label_freeSpace, 2, 1, 1, 3);

    comboBox_resolution = named(new QComboBox(basic), "comboBox_resolution");
    grid->addWidget(label(QStringLiteral("画质"), basic), 3, 0);
    grid->addWidget(comboBox_resolution, 3, 1);

    comboBox_concurrencyTask = named(new QComboBox(basic), "comboBox_concurrencyTask");
    comboBox_concurrencyTask->setToolTip(QStringLiteral("同时录制的任务数"));
    grid->addWidget(label(QStringLiteral("最大并行任务"), basic), 3, 2);
    grid->addWidget(comboBox_concurrencyTask, 3, 3);

    lineEdit_fileRename = named(new QLineEdit(basic), "lineEdit_fileRename");
    lineEdit_fileRename->setToolTip(QStringLiteral("<p>$nickname 主播昵称 会自动过滤掉特殊字符</p>"
                                                   "<p>$date 日期 输出格式是：2024-03-12</p>"
                                                   "<p>$time 时间 输出格式是：080000</p>"
                                                   "<p>$title 直播时的标题</p>"));
    grid->addWidget(label(QStringLiteral("文件命名规则"), basic), 4, 0);
    grid->addWidget(lineEdit_fileRename, 4, 1, 1, 3);

    radioButton_minTray = named(new QRadioButton(QStringLiteral("最小化到托盘"), basic), "radioButton_minTray");
    radioButton_exitApp = named(new QRadioButton(QStringLiteral("退出程序"), basic), "radioButton_exitApp");
    auto *closeRow = new QHBoxLayout;
    closeRow->setSpacing(16);
    closeRow->addWidget(radioButton_minTray);
    closeRow->addWidget(radioButton_exitApp);
    closeRow->addStretch(1);
    grid->addWidget(label(QStringLiteral("关闭时"), basic), 5, 0);
    grid->addLayout(closeRow, 5, 1, 1, 3);

    checkBox_contMonitor = named(new SwitchButton(basic), "checkBox_contMonitor");
    checkBox_contMonitor->setToolTip(QStringLiteral("开启后 关播也不会中断监控"));
    grid->addWidget(label(QStringLiteral("持续监控"), basic), 6, 0);
    grid->addWidget(switchCell(checkBox_contMonitor, basic), 6, 1);
    checkBox_resumeMonitor = named(new SwitchButton(basic), "checkBox_resumeMonitor");
    checkBox_resumeMonitor->setToolTip(QStringLiteral("启动时自动打开上次开着的监控"));
    grid->addWidget(label(QStringLiteral("启动时恢复监控"), basic), 6, 2);
    grid->addWidget(switchCell(checkBox_resumeMonitor, basic), 6, 3);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    grid->setRowStretch(7, 1);
    stackedWidget->addWidget(basic);

    // Page 1: reminders.
    auto *reminder = named(new QWidget(stackedWidget), "page_reminder");
    auto *reminderGrid = new QGridLayout(reminder);
    reminderGrid->setContentsMargins(12, 6, 0, 6);
    reminderGrid->setVerticalSpacing(10);
    checkBox_soundReminder = named(new SwitchButton(reminder), "checkBox_soundReminder");
    checkBox_liveReminder = named(new SwitchButton(reminder), "checkBox_liveReminder");
    reminderGrid->addWidget(label(QStringLiteral("录制完成后声音提醒"), reminder), 0, 0);
    reminderGrid->addWidget(switchCell(checkBox_soundReminder, reminder), 0, 1);
    reminderGrid->addWidget(label(QStringLiteral("开播提醒"), reminder), 1, 0);
    reminderGrid->addWidget(switchCell(checkBox_liveReminder, reminder), 1, 1);
    reminderGrid->setColumnStretch(1, 1);
    reminderGrid->setRowStretch(2, 1);
    stackedWidget->addWidget(reminder);

    // Page 2: proxy; its entry is hidden, so it is never shown.
    auto *proxy = named(new QWidget(stackedWidget), "page_proxy");
    auto *proxyGrid = new QGridLayout(proxy);
    lineEdit_proxyHost = named(new QLineEdit(proxy), "lineEdit_proxyHost");
    lineEdit_proxyPort = named(new QLineEdit(proxy), "lineEdit_proxyPort");
    comboBox_proxyType = named(new QComboBox(proxy), "comboBox_proxyType");
    comboBox_proxyType->addItems({QStringLiteral("HTTP"), QStringLiteral("SOCKS5")});
    proxyGrid->addWidget(label(QStringLiteral("代理地址"), proxy), 0, 0);
    proxyGrid->addWidget(lineEdit_proxyHost, 0, 1);
    proxyGrid->addWidget(label(QStringLiteral("端口"), proxy), 1, 0);
    proxyGrid->addWidget(lineEdit_proxyPort, 1, 1);
    proxyGrid->addWidget(label(QStringLiteral("代理类型"), proxy), 2, 0);
    proxyGrid->addWidget(comboBox_proxyType, 2, 1);
    proxyGrid->setRowStretch(3, 1);
    stackedWidget->addWidget(proxy);

    // Page 3: segments.
    auto *segments = named(new QWidget(stackedWidget), "page_videoSplit");
    auto *segmentsColumn = new QVBoxLayout(segments);
    segmentsColumn->setContentsMargins(12, 6, 0, 6);
    groupBox_split = named(new QGroupBox(segments), "groupBox_split");
    auto *splitGrid = new QGridLayout(groupBox_split);
    splitGrid->setVerticalSpacing(12);
    radioButton_noSplit = named(new QRadioButton(QStringLiteral("不分段"), groupBox_split), "radioButton_noSplit");
    radioButton_splitTime = named(new QRadioButton(QStringLiteral("按时长"), groupBox_split), "radioButton_splitTime");
    radioButton_splitTime->setChecked(true);
    radioButton_splitFileSize =
        named(new QRadioButton(QStringLiteral("按文件大小"), groupBox_split), "radioButton_splitFileSize");
    horizontalSlider_splitTime = named(new QSlider(Qt::Horizontal, groupBox_split), "horizontalSlider_splitTime");
    label_splitTime = named(new QLabel(QStringLiteral("0小时5分"), groupBox_split), "label_splitTime");
    horizontalSlider_splitFileSize =
        named(new QSlider(Qt::Horizontal, groupBox_split), "horizontalSlider_splitFileSize");
    label_splitFileSize = named(new QLabel(QStringLiteral("10 MB"), groupBox_split), "label_splitFileSize");
    spinBox_splitFileSize = named(new QSpinBox(groupBox_split), "spinBox_splitFileSize");
    spinBox_splitFileSize->setRange(minSplitFileSize, maxSplitFileSize);
    spinBox_splitFileSize->setSuffix(QStringLiteral(" MB"));
    spinBox_splitFileSize->setToolTip(QStringLiteral("1 到 102400 MB，可以直接输入"));
    label_splitFileSize->setMinimumWidth(100);
    label_splitTime->setMinimumWidth(100);
    splitGrid->addWidget(radioButton_noSplit, 0, 0);
    splitGrid->addWidget(radioButton_splitTime, 1, 0);
    splitGrid->addWidget(horizontalSlider_splitTime, 1, 1);
    splitGrid->addWidget(label_splitTime, 1, 2);
    splitGrid->addWidget(radioButton_splitFileSize, 2, 0);
    splitGrid->addWidget(horizontalSlider_splitFileSize, 2, 1);
    splitGrid->addWidget(label_splitFileSize, 2, 2);
    splitGrid->addWidget(spinBox_splitFileSize, 2, 3);
    splitGrid->setColumnStretch(1, 1);
    segmentsColumn->addWidget(groupBox_split);

    lineEdit_maxSplit = named(new QLineEdit(QStringLiteral("10"), segments), "lineEdit_maxSplit");
    lineEdit_maxSplit->setAlignment(Qt::AlignCenter);
    lineEdit_maxSplit->setMaximumWidth(60);
    lineEdit_maxSplit->setToolTip(QStringLiteral("达到指定分段数后自动停止；0 到 9999，0 或“不限”表示不限"));
    lineEdit_maxSplit->setPlaceholderText(QStringLiteral("不限"));
    auto *maxRow = new QHBoxLayout;
    maxRow->setContentsMargins(9, 0, 0, 0);
    maxRow->addWidget(label(QStringLiteral("最多分段"), segments));
    maxRow->addWidget(lineEdit_maxSplit);
    maxRow->addWidget(label(QStringLiteral("（0-9999，0 为不限）"), segments));
    maxRow->addStretch(1);
    segmentsColumn->addLayout(maxRow);
    segmentsColumn->addStretch(1);
    stackedWidget->addWidget(segments);

    buttonBox = named(new QDialogButtonBox(other_widget_main), "buttonBox");
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    main->addWidget(buttonBox);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, Form, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, Form, &QDialog::reject);
}

SettingWindow::SettingWindow(QWidget *parent, ConfigManager &config) : FramelessDialog(parent), config(config)
{
    ui.setupUi(this);
    setFixedSize(547, 392);
    setWindowTitle(QStringLiteral("参数设置"));
    setResizeEnable(false);
    setTitleBarHost(ui.other_widget_main);
    ui.buttonBox->button(QDialogButtonBox::Ok)->setStyleSheet(get_style_by_okbtn());
    ui.stackedWidget->setStyleSheet(QStringLiteral("QStackedWidget{border: none;}"));
    ui.radioButton_settingProxy->hide();

    // Named like the form's widgets, so the groups can be found as they are.
    radioGroup_closeType = named(new QButtonGroup(this), "radioGroup_closeType");
    radioGroup_closeType->addButton(ui.radioButton_minTray, 0);
    radioGroup_closeType->addButton(ui.radioButton_exitApp, 1);
    buttonGroup_nav = named(new QButtonGroup(this), "buttonGroup_nav");
    buttonGroup_nav->addButton(ui.radioButton_settingBasic, 0);
    buttonGroup_nav->addButton(ui.radioButton_settingReminder, 1);
    buttonGroup_nav->addButton(ui.radioButton_settingProxy, 2);
    buttonGroup_nav->addButton(ui.radioButton_videoSplit, 3);
    connect(buttonGroup_nav, &QButtonGroup::idClicked, ui.stackedWidget, &QStackedWidget::setCurrentIndex);
    ui.stackedWidget->setCurrentIndex(0);

    ui.comboBox_saveFileType->addItems({QStringLiteral("flv"), QStringLiteral("mp4")});
    ui.comboBox_resolution->addItems(qualityChoices());
    ui.comboBox_concurrencyTask->addItems(
        {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("5"), QStringLiteral("10")});

    ui.horizontalSlider_splitTime->setRange(minSplitTime / timeBlock, maxSplitTime / timeBlock);
    ui.horizontalSlider_splitTime->setToolTip(QStringLiteral("1 分钟到 10 小时"));
    ui.horizontalSlider_splitFileSize->setRange(1, 1024);
    ui.horizontalSlider_splitFileSize->setToolTip(QStringLiteral("10 MB 到 10 GB；更大或更小的值请在右边输入"));
    for (QSlider *slider : {ui.horizontalSlider_splitTime, ui.horizontalSlider_splitFileSize}) {
        slider->setSingleStep(1);
        slider->setPageStep(1);
    }
    connect(ui.horizontalSlider_splitTime, &QSlider::valueChanged, this,
            [this](int value) { ui.label_splitTime->setText(splitTimeText(value)); });
    // The box holds the size; the slider moves it in its steps and follows it as near as it can.
    connect(ui.horizontalSlider_splitFileSize, &QSlider::valueChanged, this, [this](int value) {
        if (ui.spinBox_splitFileSize->value() / fileSizeBlock != value)
            ui.spinBox_splitFileSize->setValue(value * fileSizeBlock);
    });
    connect(ui.spinBox_splitFileSize, QOverload<int>::of(&QSpinBox::valueChanged), this, [this](int megabytes) {
        const QSignalBlocker block(ui.horizontalSlider_splitFileSize);
        ui.horizontalSlider_splitFileSize->setValue(megabytes / fileSizeBlock);
        ui.label_splitFileSize->setText(sizeText(megabytes));
    });
    connect(ui.pushButton_browse, &QPushButton::clicked, this, &SettingWindow::browseSavePath);
    connect(ui.lineEdit_savePath, &QLineEdit::textChanged, this, &SettingWindow::showFreeSpace);

    // Each reports becoming checked and unchecked alike; the one checked last has the final say.
    connect(ui.radioButton_noSplit, &QRadioButton::toggled, this, &SettingWindow::noSplit_toggled);
    connect(ui.radioButton_splitTime, &QRadioButton::toggled, this, &SettingWindow::splitTime_toggled);
    connect(ui.radioButton_splitFileSize, &QRadioButton::toggled, this, &SettingWindow::splitFileSize_toggled);

    ui.checkBox_liveReminder->setToolTip(QStringLiteral("右下角弹窗提示"));
    loadSettings();
}

SettingWindow::~SettingWindow() = default;

QString SettingWindow::splitTimeText(int sliderValue)
{
    const int minutes = sliderValue * timeBlock;
    return QStringLiteral("%1小时%2分").arg(minutes / 60).arg(minutes % 60);
}

QString SettingWindow::splitFileSizeText(int sliderValue)
{
    return sizeText(sliderValue * fileSizeBlock);
}

QString SettingWindow::maxSplitText(int count)
{
    return count == 0 ? QStringLiteral("不限") : QString::number(count);
}

std::optional<int> SettingWindow::maxSplitValue(const QString &text, QString *problem)
{
    const QString input = text.trimmed();
    const std::optional<qint64> count =
        (input.isEmpty() || input == QStringLiteral("不限")) ? std::optional<qint64>(0) : wholeNumber(input);
    if (!count) {
        *problem = QStringLiteral("最多分段必须是整数（0 到 9999，0 或“不限”表示不限）。");
        return std::nullopt;
    }
    if (*count < 0) {
        *problem = QStringLiteral("最多分段不能小于0（0 表示不限）。");
        return std::nullopt;
    }
    if (*count > maxMaxSplit) {
        *problem = QStringLiteral("最多分段不能超过9999（0 表示不限）。");
        return std::nullopt;
    }
    return static_cast<int>(*count);
}

QString SettingWindow::savePathProblem(const QString &path)
{
    if (path.trimmed().isEmpty())
        return QStringLiteral("保存位置不能为空。");
    const QFileInfo info(path);
    if (info.exists() && !info.isDir())
        return QStringLiteral("保存位置“%1”不是文件夹。").arg(QDir::toNativeSeparators(path));
    if (!info.exists() && !QDir().mkpath(path))
        return QStringLiteral("保存位置“%1”无法创建：没有权限，或者它所在的磁盘不存在、不可写。")
            .arg(QDir::toNativeSeparators(path));
    QTemporaryFile probe(QDir(path).filePath(QStringLiteral(".korvane-write-XXXXXX")));
    if (!probe.open())
        return QStringLiteral("保存位置“%1”不能写入：%2").arg(QDir::toNativeSeparators(path), probe.errorString());
    return QString();
}

QString SettingWindow::freeSpaceText(const QString &path)
{
    if (path.trimmed().isEmpty())
        return QString();
    QFileInfo info(QDir::cleanPath(QDir::current().absoluteFilePath(path)));
    // A folder still to be made lands on the disk of its nearest existing parent.
    while (!info.exists() && !info.isRoot() && info.absoluteFilePath() != info.absolutePath())
        info = QFileInfo(info.absolutePath());
    const QStorageInfo storage(info.absoluteFilePath());
    if (!storage.isValid() || !storage.isReady())
        return QString();
    return QStringLiteral("可用空间：%1").arg(sizeText(storage.bytesAvailable() / (1024 * 1024)));
}

void SettingWindow::browseSavePath()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("选择保存位置"), ui.lineEdit_savePath->text());
    if (!chosen.isEmpty())
        ui.lineEdit_savePath->setText(QDir::toNativeSeparators(chosen));
}

void SettingWindow::showFreeSpace()
{
    ui.label_freeSpace->setText(freeSpaceText(ui.lineEdit_savePath->text()));
}

QString SettingWindow::sizeText(qint64 megabytes)
{
    if (megabytes < 1024)
        return QStringLiteral("%1 MB").arg(megabytes);
    return QStringLiteral("%1 GB").arg(megabytes / 1024.0, 0, 'f', 2);
}

void SettingWindow::noSplit_toggled()
{
    ui.horizontalSlider_splitTime->setEnabled(false);
    ui.horizontalSlider_splitFileSize->setEnabled(false);
}

void SettingWindow::splitTime_toggled()
{
    ui.horizontalSlider_splitTime->setEnabled(true);
    ui.horizontalSlider_splitFileSize->setEnabled(false);
}

void SettingWindow::splitFileSize_toggled()
{
    ui.horizontalSlider_splitTime->setEnabled(false);
    ui.horizontalSlider_splitFileSize->setEnabled(true);
}

int SettingWindow::getVideoSplitType() const
{
    if (ui.radioButton_noSplit->isChecked())
        return 0;
    if (ui.radioButton_splitTime->isChecked())
        return 1;
    if (ui.radioButton_splitFileSize->isChecked())
        return 2;
    return 0;
}

void SettingWindow::loadSettings()
{
    const BasicSetting basic = config.basic();
    const ReminderSetting reminder = config.reminder();
    const VideoSplit split = config.video_split();

    ui.lineEdit_checkSleep->setText(QString::number(basic.checkSpan));
    ui.lineEdit_savePath->setText(basic.savePath);
    selectText(ui.comboBox_resolution, basic.resolution);

    for (QSlider *slider : ui.groupBox_split->findChildren<QSlider *>())
        slider->setEnabled(false);

    selectText(ui.comboBox_concurrencyTask, QString::number(basic.concurrencyTask));
    selectText(ui.comboBox_saveFileType, basic.saveFileType);
    ui.lineEdit_fileRename->setText(basic.renameRule);

    // Only 0 minimises to the tray; what the window does for any other value is exit.
    radioGroup_closeType->button(basic.closeType == 0 ? 0 : 1)->setChecked(true);

    ui.checkBox_contMonitor->setChecked(basic.contMonitor);
    ui.checkBox_resumeMonitor->setChecked(basic.resumeMonitor);
    ui.checkBox_soundReminder->setChecked(reminder.soundReminder);
    ui.checkBox_liveReminder->setChecked(reminder.liveReminder);

    // setValue clamps to the range, and reports no change when the value stays: set the labels here.
    ui.horizontalSlider_splitTime->setValue(split.videoSplitTime / timeBlock);
    ui.label_splitTime->setText(splitTimeText(ui.horizontalSlider_splitTime->value()));
    // The stored size as it is, also one the slider's steps cannot show.
    {
        const QSignalBlocker block(ui.horizontalSlider_splitFileSize);
        ui.spinBox_splitFileSize->setValue(qBound(minSplitFileSize, split.videoSplitFileSize, maxSplitFileSize));
        ui.horizontalSlider_splitFileSize->setValue(ui.spinBox_splitFileSize->value() / fileSizeBlock);
    }
    ui.label_splitFileSize->setText(sizeText(ui.spinBox_splitFileSize->value()));

    switch (split.videoSplitType) {
    case 1:
        ui.radioButton_splitTime->setChecked(true);
        splitTime_toggled();
        break;
    case 2:
        ui.radioButton_splitFileSize->setChecked(true);
        splitFileSize_toggled();
        break;
    default:
        ui.radioButton_noSplit->setChecked(true);
        noSplit_toggled();
        break;
    }

    ui.lineEdit_maxSplit->setText(maxSplitText(split.maxSplitCount));
    showFreeSpace();
}

void SettingWindow::fail(const QString &message)
{
    MsgBox(this, QStringLiteral("提示"), plainMessage(message), QDialogButtonBox::Ok, QStyle::SP_MessageBoxWarning);
}

void SettingWindow::accept()
{
    // Every field is checked before anything is taken over, so a refusal changes nothing; the
    // refused field gets the focus.
    const auto refuse = [this](QWidget *field, int page, const QString &message) {
        buttonGroup_nav->button(page)->setChecked(true);
        ui.stackedWidget->setCurrentIndex(page);
        fail(message);
        field->setFocus();
    };
    const std::optional<qint64> checkSpan = wholeNumber(ui.lineEdit_checkSleep->text());
    if (!checkSpan) {
        refuse(ui.lineEdit_checkSleep, 0, QStringLiteral("检测频率必须是整数（15 到 3600 秒）。"));
        return;
    }
    if (*checkSpan < minCheckSpan) {
        refuse(ui.lineEdit_checkSleep, 0, QStringLiteral("检测频率不能低于15秒。"));
        return;
    }
    if (*checkSpan > maxCheckSpan) {
        refuse(ui.lineEdit_checkSleep, 0, QStringLiteral("检测频率不能超过3600秒（1小时）。"));
        return;
    }
    QString maxSplitProblem;
    const std::optional<int> maxSplitCount = maxSplitValue(ui.lineEdit_maxSplit->text(), &maxSplitProblem);
    if (!maxSplitCount) {
        refuse(ui.lineEdit_maxSplit, 3, maxSplitProblem);
        return;
    }
    if (const QString problem = savePathProblem(ui.lineEdit_savePath->text()); !problem.isEmpty()) {
        refuse(ui.lineEdit_savePath, 0, problem);
        return;
    }

    const BasicSetting oldBasic = config.basic();
    const ReminderSetting oldReminder = config.reminder();
    const VideoSplit oldSplit = config.video_split();

    BasicSetting basic = oldBasic;
    basic.checkSpan = static_cast<int>(*checkSpan);
    basic.savePath = ui.lineEdit_savePath->text();
    basic.resolution = ui.comboBox_resolution->currentText();
    basic.concurrencyTask = ui.comboBox_concurrencyTask->currentText().toInt();
    basic.saveFileType = ui.comboBox_saveFileType->currentText();
    basic.renameRule = ui.lineEdit_fileRename->text();
    basic.closeType = radioGroup_closeType->checkedId();
    basic.contMonitor = ui.checkBox_contMonitor->isChecked();
    basic.resumeMonitor = ui.checkBox_resumeMonitor->isChecked();
    ReminderSetting reminder = oldReminder;
    reminder.soundReminder = ui.checkBox_soundReminder->isChecked();
    reminder.liveReminder = ui.checkBox_liveReminder->isChecked();
    VideoSplit split = oldSplit;
    split.videoSplitType = getVideoSplitType();
    split.videoSplitTime = ui.horizontalSlider_splitTime->value() * timeBlock;
    // A stored size the dialog shows but the user left alone is kept as it was.
    split.videoSplitFileSize =
        (oldSplit.videoSplitFileSize != ui.spinBox_splitFileSize->value() &&
         qBound(minSplitFileSize, oldSplit.videoSplitFileSize, maxSplitFileSize) == ui.spinBox_splitFileSize->value())
            ? oldSplit.videoSplitFileSize
            : ui.spinBox_splitFileSize->value();
    split.maxSplitCount = *maxSplitCount;

    config.setBasic(basic);
    config.setReminder(reminder);
    config.setVideoSplit(split);
    QString error;
    if (!config.save_config(&error)) {
        // What is in effect stays what the file holds.
        config.setBasic(oldBasic);
        config.setReminder(oldReminder);
        config.setVideoSplit(oldSplit);
        fail(QStringLiteral("保存设置失败：%1").arg(error));
        return;
    }
    QDialog::accept();
}
