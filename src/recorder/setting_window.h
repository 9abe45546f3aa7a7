#pragma once

#include <QButtonGroup>
#include <optional>

#include "config/config_manager.h"
#include "config/streamer_settings.h"
#include "frameless_dialog.h"

class QComboBox;
class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QToolButton;
class QStackedWidget;
class SwitchButton;

// "参数设置": the settings of the basic, reminder and videoSplit sections on navigation pages. OK checks
// the two number fields, takes every value over into the settings object and writes the file; any
// failure keeps the dialog open with the user's input and changes nothing.
class SettingWindow final : public FramelessDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(SettingWindow)

public:
    class Ui_Form
    {
    public:
        QWidget *other_widget_main = nullptr;
        QGroupBox *groupBox_setting = nullptr;
        QRadioButton *radioButton_settingBasic = nullptr;
        QRadioButton *radioButton_settingReminder = nullptr;
        QRadioButton *radioButton_settingProxy = nullptr;
        QRadioButton *radioButton_videoSplit = nullptr;
        QStackedWidget *stackedWidget = nullptr;
        // basic
        QLineEdit *lineEdit_checkSleep = nullptr;
        QLineEdit *lineEdit_savePath = nullptr;
        QPushButton *pushButton_browse = nullptr;
        QLabel *label_freeSpace = nullptr;
        QComboBox *comboBox_saveFileType = nullptr;
        QComboBox *comboBox_resolution = nullptr;
        QComboBox *comboBox_concurrencyTask = nullptr;
        QLineEdit *lineEdit_fileRename = nullptr;
        QRadioButton *radioButton_minTray = nullptr;
        QRadioButton *radioButton_exitApp = nullptr;
        SwitchButton *checkBox_contMonitor = nullptr;
        SwitchButton *checkBox_resumeMonitor = nullptr;
        // reminder
        SwitchButton *checkBox_soundReminder = nullptr;
        SwitchButton *checkBox_liveReminder = nullptr;
        // proxy: never shown, neither loaded nor saved
        QLineEdit *lineEdit_proxyHost = nullptr;
        QLineEdit *lineEdit_proxyPort = nullptr;
        QComboBox *comboBox_proxyType = nullptr;
        // segments
        QGroupBox *groupBox_split = nullptr;
        QRadioButton *radioButton_noSplit = nullptr;
        QRadioButton *radioButton_splitTime = nullptr;
        QRadioButton *radioButton_splitFileSize = nullptr;
        QSlider *horizontalSlider_splitTime = nullptr;
        QLabel *label_splitTime = nullptr;
        QSlider *horizontalSlider_splitFileSize = nullptr;
        QLabel *label_splitFileSize = nullptr;
        // The size in MB, typed or set by the slider; it keeps a stored value the slider cannot show.
        QSpinBox *spinBox_splitFileSize = nullptr;
        QLineEdit *lineEdit_maxSplit = nullptr;
        QDialogButtonBox *buttonBox = nullptr;

        void setupUi(QDialog *Form);
    };

    // Minutes per step of the duration slider, megabytes per step of the size slider.
    static constexpr int timeBlock = 1;
    static constexpr int fileSizeBlock = 10;
    // What each number field accepts.
    static constexpr int minCheckSpan = 15;
    static constexpr int maxCheckSpan = 3600;
    static constexpr int maxMaxSplit = split_limits::maxSplitCount;
    static constexpr int minSplitFileSize = split_limits::minFileSize;
    static constexpr int maxSplitFileSize = split_limits::maxFileSize;
    static constexpr int minSplitTime = split_limits::minTime;
    static constexpr int maxSplitTime = split_limits::maxTime;

    // The text of 最多分段 for a count: "不限" for 0.
    static QString maxSplitText(int count);
    // The count 最多分段 holds ("", "不限" and 0 mean no limit), or nothing with the reason in *problem.
    static std::optional<int> maxSplitValue(const QString &text, QString *problem);
    // Why a save folder cannot be used (empty when it can): made with its missing parents when it
    // is not there, and written to once.
    static QString savePathProblem(const QString &path);
    // "可用空间：…" of the folder, or of its nearest existing parent.
    static QString freeSpaceText(const QString &path);

    SettingWindow(QWidget *parent, ConfigManager &config);
    ~SettingWindow() override;

    const Ui_Form &form() const { return ui; }

    // 0 "不分段", 1 "按时长", 2 "按文件大小"; 0 when none is checked.
    int getVideoSplitType() const;

    // The value labels of the two sliders for a slider value.
    static QString splitTimeText(int sliderValue);
    static QString splitFileSizeText(int sliderValue);
    // A size in MB as the dialog writes it ("10 MB", "1.50 GB").
    static QString sizeText(qint64 megabytes);

public slots:
    void accept() override;

private:
    void loadSettings();
    void fail(const QString &message);
    void browseSavePath();
    void showFreeSpace();
    void noSplit_toggled();
    void splitTime_toggled();
    void splitFileSize_toggled();

    ConfigManager &config;
    Ui_Form ui;
    QButtonGroup *buttonGroup_nav = nullptr;
    QButtonGroup *radioGroup_closeType = nullptr;
};
