#pragma once

class QButtonGroup;
class QComboBox;
class QFrame;
class QGroupBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QMainWindow;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;
class QVBoxLayout;
class QWidget;

// The main window's form, built in code; object names are what the code and the stylesheet select on.
class Ui_MainWindow
{
public:
    QWidget *widget_main = nullptr;
    QGroupBox *groupBox_left = nullptr;
    QRadioButton *radioButton_home = nullptr;
    QRadioButton *radioButton_record = nullptr;
    QRadioButton *radioButton_fileManager = nullptr;
    QPushButton *pushButton_setting = nullptr;
    QFrame *frame = nullptr;
    QStackedWidget *stackedWidget = nullptr;
    QWidget *page_1 = nullptr;
    QWidget *widget_top1 = nullptr;
    QPushButton *pushButton_add = nullptr;
    QPushButton *pushButton_batchRun = nullptr;
    QPushButton *pushButton_stopAll = nullptr;
    QLineEdit *lineEdit_searchUser = nullptr;
    QListWidget *listWidget = nullptr;
    QWidget *page_2 = nullptr;
    QWidget *widget = nullptr;
    QLineEdit *lineEdit_searchHistory = nullptr;
    QComboBox *comboBox_historyDate = nullptr;
    QTreeWidget *treeWidget_history = nullptr;
    QWidget *page_3 = nullptr;
    QWidget *widget_2 = nullptr;
    QLineEdit *lineEdit_searchLog = nullptr;
    QTreeWidget *treeWidget_log = nullptr;
    QWidget *widget_3 = nullptr;
    QWidget *widget_21 = nullptr;
    QLabel *label_version = nullptr;
    QLabel *label_runCount = nullptr;
    // Where the live-start notice goes when the desktop has no tray; empty and hidden otherwise.
    QLabel *label_notice = nullptr;

    void setupUi(QMainWindow *MainWindow);
};
