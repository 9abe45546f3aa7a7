#include "ui_main_window.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

QRadioButton *navButton(QWidget *parent, const char *name, const QString &toolTip)
{
    auto *button = new QRadioButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(32, 32);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(16, 16));
    button->setToolTip(toolTip);
    // Reachable by Tab like every other control (the stylesheet marks the focused one).
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QLineEdit *searchField(QWidget *parent, const char *name, bool withPlaceholder)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setMaximumWidth(300);
    if (withPlaceholder)
        edit->setPlaceholderText(QStringLiteral("按昵称过滤"));
    return edit;
}

// Keeps the style's default left and right margins and sets top and bottom.
void setTopBottomMargins(QLayout *layout, int top, int bottom)
{
    QMargins m = layout->contentsMargins();
    m.setTop(top);
    m.setBottom(bottom);
    layout->setContentsMargins(m);
}

} // namespace

void Ui_MainWindow::setupUi(QMainWindow *MainWindow)
{
    if (MainWindow->objectName().isEmpty())
        MainWindow->setObjectName(QStringLiteral("MainWindow"));
    MainWindow->resize(627, 423);
    QFont font;
    font.setFamily(QStringLiteral("Microsoft Yahei"));
    font.setPointSize(9);
    font.setBold(false);
    font.setWeight(QFont::Normal);
    MainWindow->setFont(font);
    MainWindow->setWindowTitle(QStringLiteral("Form"));

    widget_main = new QWidget(MainWindow);
    widget_main->setObjectName(QStringLiteral("widget_main"));
    auto *mainLayout = new QHBoxLayout(widget_main);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);

    groupBox_left = new QGroupBox(widget_main);
    groupBox_left->setObjectName(QStringLiteral("groupBox_left"));
    groupBox_left->setMinimumWidth(48);
    auto *navLayout = new QVBoxLayout(groupBox_left);
    navLayout->setContentsMargins(8, 3, 8, 8);
    navLayout->setSpacing(9);
    radioButton_home = navButton(groupBox_left, "radioButton_home", QStringLiteral("首页"));
    radioButton_home->setChecked(true);
    navLayout->addWidget(radioButton_home);
    radioButton_record = navButton(groupBox_left, "radioButton_record", QStringLiteral("历史记录"));
    navLayout->addWidget(radioButton_record);
    radioButton_fileManager = navButton(groupBox_left, "radioButton_fileManager", QStringLiteral("视频管理"));
    navLayout->addWidget(radioButton_fileManager);
    navLayout->addItem(new QSpacerItem(20, 500, QSizePolicy::Minimum, QSizePolicy::Expanding));
    pushButton_setting = new QPushButton(groupBox_left);
    pushButton_setting->setObjectName(QStringLiteral("pushButton_setting"));
    pushButton_setting->setFixedSize(32, 32);
    pushButton_setting->setCursor(Qt::PointingHandCursor);
    pushButton_setting->setIconSize(QSize(24, 24));
    pushButton_setting->setToolTip(QStringLiteral("参数设置"));
    navLayout->addWidget(pushButton_setting);
    mainLayout->addWidget(groupBox_left);

    frame = new QFrame(widget_main);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    frameLayout->setSpacing(0);

    stackedWidget = new QStackedWidget(frame);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));

    // Page 0: the streamer cards.
    page_1 = new QWidget();
    page_1->setObjectName(QStringLiteral("page_1"));
    auto *page1Layout = new QVBoxLayout(page_1);
    page1Layout->setContentsMargins(9, 3, 9, 3);
    page1Layout->setSpacing(3);
    widget_top1 = new QWidget(page_1);
    widget_top1->setObjectName(QStringLiteral("widget_top1"));
    auto *top1Layout = new QHBoxLayout(widget_top1);
    top1Layout->setContentsMargins(0, 3, 3, 3);
    pushButton_add =
        new QPushButton(QIcon(QStringLiteral(":/svg/res/svg/add2.svg")), QStringLiteral("添加"), widget_top1);
    pushButton_add->setObjectName(QStringLiteral("pushButton_add"));
    pushButton_add->setIconSize(QSize(18, 18));
    top1Layout->addWidget(pushButton_add);
    pushButton_batchRun =
        new QPushButton(QIcon(QStringLiteral(":/svg/res/svg/run.svg")), QStringLiteral("运行选中"), widget_top1);
    pushButton_batchRun->setObjectName(QStringLiteral("pushButton_batchRun"));
    pushButton_batchRun->setIconSize(QSize(18, 18));
    top1Layout->addWidget(pushButton_batchRun);
    pushButton_stopAll = new QPushButton(QStringLiteral("全部停止"), widget_top1);
    pushButton_stopAll->setObjectName(QStringLiteral("pushButton_stopAll"));
    top1Layout->addWidget(pushButton_stopAll);
    top1Layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    lineEdit_searchUser = searchField(widget_top1, "lineEdit_searchUser", true);
    top1Layout->addWidget(lineEdit_searchUser);
    page1Layout->addWidget(widget_top1);
    listWidget = new QListWidget(page_1);
    listWidget->setObjectName(QStringLiteral("listWidget"));
    listWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
    listWidget->setSelectionMode(QAbstractItemView::NoSelection);
    listWidget->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    listWidget->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    listWidget->setFlow(QListView::LeftToRight);
    listWidget->setWrapping(true);
    listWidget->setResizeMode(QListView::Adjust);
    listWidget->setWordWrap(true);
    page1Layout->addWidget(listWidget);
    stackedWidget->addWidget(page_1);

    // Page 1: the recording history.
    page_2 = new QWidget();
    page_2->setObjectName(QStringLiteral("page_2"));
    auto *page2Layout = new QVBoxLayout(page_2);
    setTopBottomMargins(page2Layout, 9, 3);
    widget = new QWidget(page_2);
    widget->setObjectName(QStringLiteral("widget"));
    auto *toolLayout = new QHBoxLayout(widget);
    toolLayout->setContentsMargins(0, 3, 3, 3);
    lineEdit_searchHistory = searchField(widget, "lineEdit_searchHistory", true);
    toolLayout->addWidget(lineEdit_searchHistory);
    comboBox_historyDate = new QComboBox(widget);
    comboBox_historyDate->setObjectName(QStringLiteral("comboBox_historyDate"));
    comboBox_historyDate->setToolTip(QStringLiteral("按开始日期筛选"));
    toolLayout->addWidget(comboBox_historyDate);
    toolLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    page2Layout->addWidget(widget);
    treeWidget_history = new QTreeWidget(page_2);
    treeWidget_history->setObjectName(QStringLiteral("treeWidget_history"));
    treeWidget_history->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    page2Layout->addWidget(treeWidget_history);
    stackedWidget->addWidget(page_2);

    // Page 2: video management, never shown.
    page_3 = new QWidget();
    page_3->setObjectName(QStringLiteral("page_3"));
    auto *page3Layout = new QVBoxLayout(page_3);
    widget_2 = new QWidget(page_3);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    auto *tool2Layout = new QHBoxLayout(widget_2);
    tool2Layout->setContentsMargins(0, 3, 3, 3);
    lineEdit_searchLog = searchField(widget_2, "lineEdit_searchLog", false);
    tool2Layout->addWidget(lineEdit_searchLog);
    tool2Layout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    page3Layout->addWidget(widget_2);
    treeWidget_log = new QTreeWidget(page_3);
    treeWidget_log->setObjectName(QStringLiteral("treeWidget_log"));
    page3Layout->addWidget(treeWidget_log);
    stackedWidget->addWidget(page_3);

    frameLayout->addWidget(stackedWidget);

    // Status line.
    widget_3 = new QWidget(frame);
    widget_3->setObjectName(QStringLiteral("widget_3"));
    auto *statusLayout = new QHBoxLayout(widget_3);
    {
        QMargins m = statusLayout->contentsMargins();
        statusLayout->setContentsMargins(m.left(), 5, 0, 0);
    }
    statusLayout->setSpacing(9);
    widget_21 = new QWidget(widget_3);
    widget_21->setObjectName(QStringLiteral("widget_21"));
    auto *infoLayout = new QHBoxLayout(widget_21);
    {
        QMargins m = infoLayout->contentsMargins();
        infoLayout->setContentsMargins(0, 5, m.right(), 5);
    }
    infoLayout->setSpacing(20);
    label_version = new QLabel(QStringLiteral("v 1.0.0"), widget_21);
    label_version->setObjectName(QStringLiteral("label_version"));
    label_version->setTextFormat(Qt::PlainText);
    infoLayout->addWidget(label_version);
    label_runCount = new QLabel(QStringLiteral("运行中：0"), widget_21);
    label_runCount->setObjectName(QStringLiteral("label_runCount"));
    label_runCount->setTextFormat(Qt::PlainText);
    infoLayout->addWidget(label_runCount);
    statusLayout->addWidget(widget_21);
    statusLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    label_notice = new QLabel(widget_3);
    label_notice->setObjectName(QStringLiteral("label_notice"));
    // It shows streamers' names and titles: never taken as markup.
    label_notice->setTextFormat(Qt::PlainText);
    label_notice->hide();
    statusLayout->addWidget(label_notice);
    frameLayout->addWidget(widget_3);

    mainLayout->addWidget(frame);
    MainWindow->setCentralWidget(widget_main);

    stackedWidget->setCurrentIndex(1);
}
