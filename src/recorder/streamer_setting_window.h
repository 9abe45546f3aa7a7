#pragma once

#include "config/config_manager.h"
#include "config/streamer_settings.h"
#include "frameless_dialog.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// "单独设置": one streamer's quality, save folder and split rule, each either its own or
// "跟随全局设置". OK checks the fields as the settings dialog checks its own (the save folder is
// made and written to once, 最多分段 in its range) and keeps the dialog open with the reason
// otherwise; the caller stores settings() once the dialog is accepted.
class StreamerSettingWindow final : public FramelessDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(StreamerSettingWindow)

public:
    class Ui_Form
    {
    public:
        QWidget *other_widget_main = nullptr;
        QLabel *label_streamer = nullptr;
        // First item: 跟随全局设置.
        QComboBox *comboBox_resolution = nullptr;
        QCheckBox *checkBox_savePathGlobal = nullptr;
        QLineEdit *lineEdit_savePath = nullptr;
        QPushButton *pushButton_browse = nullptr;
        QLabel *label_freeSpace = nullptr;
        // 跟随全局设置, 不分段, 按时长, 按文件大小: the item's data is the split type (-1: global).
        QComboBox *comboBox_splitType = nullptr;
        QSpinBox *spinBox_splitTime = nullptr;
        QSpinBox *spinBox_splitFileSize = nullptr;
        QCheckBox *checkBox_maxSplitGlobal = nullptr;
        QLineEdit *lineEdit_maxSplit = nullptr;
        QLabel *label_note = nullptr;
        QPushButton *pushButton_allGlobal = nullptr;
        QDialogButtonBox *buttonBox = nullptr;

        void setupUi(QDialog *Form);
    };

    StreamerSettingWindow(QWidget *parent, const QString &nickname, const StreamerSettings &settings,
                          const ConfigManager &config);
    ~StreamerSettingWindow() override;

    const Ui_Form &form() const { return ui; }
    // What the fields say; after an accepted dialog, what was checked.
    StreamerSettings settings() const { return m_settings; }

public slots:
    void accept() override;
    // Every field back to 跟随全局设置.
    void followGlobal();

private:
    void load(const StreamerSettings &settings);
    void updateFields();
    void browseSavePath();

    const ConfigManager &config;
    Ui_Form ui;
    StreamerSettings m_settings;
};
