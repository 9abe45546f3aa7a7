#include "streamer_setting_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "base/util.h"
#include "mymessagebox.h"
#include "setting_window.h"

namespace {

const QString kFollow = QStringLiteral("跟随全局设置");

template <typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QString splitTypeText(int type)
{
    switch (type) {
    case 1:
        return QStringLiteral("按时长");
    case 2:
        return QStringLiteral("按文件大小");
    default:
        return QStringLiteral("不分段");
    }
}

// What the global split rule is, for the 跟随全局设置 item.
QString globalSplitText(const VideoSplit &split)
{
    switch (split.videoSplitType) {
    case 1:
        return QStringLiteral("按时长 %1 分钟").arg(split.videoSplitTime);
    case 2:
        return QStringLiteral("按文件大小 %1").arg(SettingWindow::sizeText(split.videoSplitFileSize));
    default:
        return splitTypeText(0);
    }
}

} // namespace

void StreamerSettingWindow::Ui_Form::setupUi(QDialog *Form)
{
    if (Form->objectName().isEmpty())
        Form->setObjectName(QStringLiteral("Form"));
    Form->resize(520, 380);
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
    main->setSpacing(10);

    label_streamer = named(new QLabel(other_widget_main), "label_streamer");
    label_streamer->setWordWrap(true);
    main->addWidget(label_streamer);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(12, 0, 12, 0);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    main->addLayout(grid);

    comboBox_resolution = named(new QComboBox(other_widget_main), "comboBox_resolution");
    grid->addWidget(new QLabel(QStringLiteral("画质"), other_widget_main), 0, 0);
    grid->addWidget(comboBox_resolution, 0, 1, 1, 3);

    checkBox_savePathGlobal = named(new QCheckBox(kFollow, other_widget_main), "checkBox_savePathGlobal");
    lineEdit_savePath = named(new QLineEdit(other_widget_main), "lineEdit_savePath");
    lineEdit_savePath->setToolTip(QStringLiteral("该主播的视频保存在这个文件夹里（其中按平台和主播分文件夹）；"
                                                 "不存在时会自动创建。"));
    pushButton_browse = named(new QPushButton(QStringLiteral("浏览…"), other_widget_main), "pushButton_browse");
    pushButton_browse->setToolTip(QStringLiteral("选择保存视频的文件夹"));
    label_freeSpace = named(new QLabel(other_widget_main), "label_freeSpace");
    label_freeSpace->setStyleSheet(QStringLiteral("color:#666;"));
    grid->addWidget(new QLabel(QStringLiteral("保存位置"), other_widget_main), 1, 0);
    grid->addWidget(checkBox_savePathGlobal, 1, 1, 1, 3);
    auto *pathRow = new QHBoxLayout;
    pathRow->addWidget(lineEdit_savePath, 1);
    pathRow->addWidget(pushButton_browse);
    grid->addLayout(pathRow, 2, 1, 1, 3);
    grid->addWidget(label_freeSpace, 3, 1, 1, 3);

    comboBox_splitType = named(new QComboBox(other_widget_main), "comboBox_splitType");
    spinBox_splitTime = named(new QSpinBox(other_widget_main), "spinBox_splitTime");
    spinBox_splitTime->setRange(SettingWindow::minSplitTime, SettingWindow::maxSplitTime);
    spinBox_splitTime->setSuffix(QStringLiteral(" 分钟"));
    spinBox_splitTime->setToolTip(QStringLiteral("1 到 600 分钟（10 小时）"));
    spinBox_splitFileSize = named(new QSpinBox(other_widget_main), "spinBox_splitFileSize");
    spinBox_splitFileSize->setRange(SettingWindow::minSplitFileSize, SettingWindow::maxSplitFileSize);
    spinBox_splitFileSize->setSuffix(QStringLiteral(" MB"));
    spinBox_splitFileSize->setToolTip(QStringLiteral("1 到 102400 MB"));
    grid->addWidget(new QLabel(QStringLiteral("视频分段"), other_widget_main), 4, 0);
    grid->addWidget(comboBox_splitType, 4, 1);
    grid->addWidget(spinBox_splitTime, 4, 2);
    grid->addWidget(spinBox_splitFileSize, 4, 3);

    checkBox_maxSplitGlobal = named(new QCheckBox(kFollow, other_widget_main), "checkBox_maxSplitGlobal");
    lineEdit_maxSplit = named(new QLineEdit(other_widget_main), "lineEdit_maxSplit");
    lineEdit_maxSplit->setAlignment(Qt::AlignCenter);
    lineEdit_maxSplit->setMaximumWidth(60);
    lineEdit_maxSplit->setPlaceholderText(QStringLiteral("不限"));
    lineEdit_maxSplit->setToolTip(QStringLiteral("达到指定分段数后自动停止；0 到 9999，0 或“不限”表示不限"));
    auto *maxRow = new QHBoxLayout;
    maxRow->addWidget(checkBox_maxSplitGlobal);
    maxRow->addWidget(lineEdit_maxSplit);
    maxRow->addWidget(new QLabel(QStringLiteral("（0-9999，0 为不限）"), other_widget_main));
    maxRow->addStretch(1);
    grid->addWidget(new QLabel(QStringLiteral("最多分段"), other_widget_main), 5, 0);
    grid->addLayout(maxRow, 5, 1, 1, 3);
    grid->setColumnStretch(1, 1);

    label_note =
        named(new QLabel(QStringLiteral("正在录制时修改，从下一次录制开始生效。"), other_widget_main), "label_note");
    label_note->setStyleSheet(QStringLiteral("color:#666;"));
    label_note->setWordWrap(true);
    main->addWidget(label_note);
    main->addStretch(1);

    auto *buttons = new QHBoxLayout;
    pushButton_allGlobal =
        named(new QPushButton(QStringLiteral("全部跟随全局设置"), other_widget_main), "pushButton_allGlobal");
    buttons->addWidget(pushButton_allGlobal);
    buttonBox = named(new QDialogButtonBox(other_widget_main), "buttonBox");
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    buttons->addWidget(buttonBox, 1);
    main->addLayout(buttons);
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, Form, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, Form, &QDialog::reject);
}

StreamerSettingWindow::StreamerSettingWindow(QWidget *parent, const QString &nickname, const StreamerSettings &settings,
                                             const ConfigManager &config)
    : FramelessDialog(parent), config(config), m_settings(settings)
{
    ui.setupUi(this);
    setWindowTitle(QStringLiteral("单独设置"));
    setResizeEnable(false);
    setTitleBarHost(ui.other_widget_main);
    ui.buttonBox->button(QDialogButtonBox::Ok)->setStyleSheet(get_style_by_okbtn());
    ui.label_streamer->setText(
        QStringLiteral("主播“%1”的单独设置，勾选或选择“跟随全局设置”的项目使用参数设置里的值。").arg(nickname));

    const BasicSetting basic = config.basic();
    const VideoSplit split = config.video_split();
    ui.comboBox_resolution->addItem(QStringLiteral("%1（%2）").arg(kFollow, basic.resolution), QString());
    for (const QString &quality : qualityChoices())
        ui.comboBox_resolution->addItem(quality, quality);
    // A long global folder is shortened in its middle; the tooltip has it whole.
    ui.checkBox_savePathGlobal->setText(
        QStringLiteral("%1（%2）")
            .arg(kFollow, ui.checkBox_savePathGlobal->fontMetrics().elidedText(QDir::toNativeSeparators(basic.savePath),
                                                                               Qt::ElideMiddle, 280)));
    ui.checkBox_savePathGlobal->setToolTip(QDir::toNativeSeparators(basic.savePath));
    ui.comboBox_splitType->addItem(QStringLiteral("%1（%2）").arg(kFollow, globalSplitText(split)), -1);
    for (int type : {0, 1, 2})
        ui.comboBox_splitType->addItem(splitTypeText(type), type);
    ui.checkBox_maxSplitGlobal->setText(
        QStringLiteral("%1（%2）").arg(kFollow, SettingWindow::maxSplitText(split.maxSplitCount)));

    connect(ui.checkBox_savePathGlobal, &QCheckBox::toggled, this, &StreamerSettingWindow::updateFields);
    connect(ui.checkBox_maxSplitGlobal, &QCheckBox::toggled, this, &StreamerSettingWindow::updateFields);
    connect(ui.comboBox_splitType, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &StreamerSettingWindow::updateFields);
    connect(ui.lineEdit_savePath, &QLineEdit::textChanged, this,
            [this](const QString &path) { ui.label_freeSpace->setText(SettingWindow::freeSpaceText(path)); });
    connect(ui.pushButton_browse, &QPushButton::clicked, this, &StreamerSettingWindow::browseSavePath);
    connect(ui.pushButton_allGlobal, &QPushButton::clicked, this, &StreamerSettingWindow::followGlobal);
    load(settings);
    // Room for every text at the fonts in use: the contents decide, never less than the form's size.
    setFixedSize(sizeHint().expandedTo(QSize(520, 380)));
}

StreamerSettingWindow::~StreamerSettingWindow() = default;

void StreamerSettingWindow::load(const StreamerSettings &settings)
{
    const BasicSetting basic = config.basic();
    const VideoSplit global = config.video_split();
    ui.comboBox_resolution->setCurrentIndex(
        settings.resolution ? qMax(0, ui.comboBox_resolution->findData(*settings.resolution)) : 0);
    ui.checkBox_savePathGlobal->setChecked(!settings.savePath);
    ui.lineEdit_savePath->setText(QDir::toNativeSeparators(settings.savePath.value_or(basic.savePath)));
    ui.label_freeSpace->setText(SettingWindow::freeSpaceText(ui.lineEdit_savePath->text()));
    const VideoSplit shown = settings.splitOver(global);
    ui.comboBox_splitType->setCurrentIndex(settings.split ? ui.comboBox_splitType->findData(settings.split->type) : 0);
    ui.spinBox_splitTime->setValue(shown.videoSplitTime);
    ui.spinBox_splitFileSize->setValue(shown.videoSplitFileSize);
    ui.checkBox_maxSplitGlobal->setChecked(!settings.maxSplitCount);
    ui.lineEdit_maxSplit->setText(SettingWindow::maxSplitText(shown.maxSplitCount));
    updateFields();
}

void StreamerSettingWindow::followGlobal()
{
    load(StreamerSettings());
}

void StreamerSettingWindow::updateFields()
{
    const bool ownPath = !ui.checkBox_savePathGlobal->isChecked();
    ui.lineEdit_savePath->setEnabled(ownPath);
    ui.pushButton_browse->setEnabled(ownPath);
    const int type = ui.comboBox_splitType->currentData().toInt();
    ui.spinBox_splitTime->setEnabled(type == 1);
    ui.spinBox_splitFileSize->setEnabled(type == 2);
    ui.lineEdit_maxSplit->setEnabled(!ui.checkBox_maxSplitGlobal->isChecked());
}

void StreamerSettingWindow::browseSavePath()
{
    const QString chosen =
        QFileDialog::getExistingDirectory(this, QStringLiteral("选择保存位置"), ui.lineEdit_savePath->text());
    if (!chosen.isEmpty())
        ui.lineEdit_savePath->setText(QDir::toNativeSeparators(chosen));
}

void StreamerSettingWindow::accept()
{
    // Every field is checked before anything is taken over; the refused field gets the focus.
    const auto refuse = [this](QWidget *field, const QString &message) {
        MsgBox(this, QStringLiteral("提示"), plainMessage(message), QDialogButtonBox::Ok, QStyle::SP_MessageBoxWarning);
        field->setFocus();
    };
    StreamerSettings result;
    if (const QString quality = ui.comboBox_resolution->currentData().toString(); !quality.isEmpty())
        result.resolution = quality;
    if (!ui.checkBox_savePathGlobal->isChecked()) {
        const QString path = ui.lineEdit_savePath->text().trimmed();
        if (const QString problem = SettingWindow::savePathProblem(path); !problem.isEmpty()) {
            refuse(ui.lineEdit_savePath, problem);
            return;
        }
        // Stored whole, so that it names the same folder whatever the working folder of a later start.
        result.savePath = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    }
    if (const int type = ui.comboBox_splitType->currentData().toInt(); type >= 0) {
        StreamerSettings::Split split;
        split.type = type;
        // Only the value of its mode is part of the rule.
        if (type == 1)
            split.time = ui.spinBox_splitTime->value();
        if (type == 2)
            split.fileSize = ui.spinBox_splitFileSize->value();
        result.split = split;
    }
    if (!ui.checkBox_maxSplitGlobal->isChecked()) {
        QString problem;
        const std::optional<int> count = SettingWindow::maxSplitValue(ui.lineEdit_maxSplit->text(), &problem);
        if (!count) {
            refuse(ui.lineEdit_maxSplit, problem);
            return;
        }
        result.maxSplitCount = count;
    }
    m_settings = result;
    QDialog::accept();
}
