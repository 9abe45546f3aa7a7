// A window to look at: the styled frameless window with the common controls, switches in every
// state and an owned message box. Not a test; build target korvane_widgets_demo.
//   widgets_demo [--quit-after MS] [--grab DIR]
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "frameless_window.h"
#include "mymessagebox.h"
#include "resources.h"
#include "switch_button.h"
#include "title_bar.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    initResources();
    installQtTranslation();

    int quitAfter = 0;
    QString grabDir;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--quit-after"))
            quitAfter = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--grab"))
            grabDir = args[i + 1];
    }

    FramelessMainWindow window;
    window.setObjectName(QStringLiteral("MainWindow"));
    window.setWindowTitle(QStringLiteral("Korvane"));
    window.titleBar()->setIcon(QIcon(QStringLiteral(":/png/res/images/lefttop.png")));
    window.titleBar()->setButtons(TitleBar::MenuButton | TitleBar::MinimizeButton | TitleBar::MaximizeButton |
                                  TitleBar::CloseButton);

    auto *central = new QWidget;
    central->setObjectName(QStringLiteral("widget_main"));
    auto *grid = new QGridLayout(central);
    int row = 0;
    const auto addSwitch = [&](const QString &text, bool on, bool enabled) {
        auto *s = new SwitchButton;
        s->setChecked(on);
        s->setEnabled(enabled);
        grid->addWidget(new QLabel(text), row, 0);
        grid->addWidget(s, row++, 1);
    };
    addSwitch(QStringLiteral("开"), true, true);
    addSwitch(QStringLiteral("关"), false, true);
    addSwitch(QStringLiteral("禁用 开"), true, false);
    addSwitch(QStringLiteral("禁用 关"), false, false);

    auto *tools = new QWidget;
    tools->setProperty("tag", QStringLiteral("fixed-width"));
    auto *toolsLayout = new QHBoxLayout(tools);
    auto *add = new QPushButton(QIcon(QStringLiteral(":/svg/res/svg/add2.svg")), QStringLiteral("添加"));
    add->setIconSize(QSize(18, 18));
    toolsLayout->addWidget(add);
    auto *stopAll = new QPushButton(QStringLiteral("全部停止"));
    stopAll->setEnabled(false);
    toolsLayout->addWidget(stopAll);
    grid->addWidget(tools, row++, 0, 1, 2);

    auto *search = new QLineEdit;
    search->setPlaceholderText(QStringLiteral("按昵称过滤"));
    search->setClearButtonEnabled(true);
    search->addAction(QIcon(QStringLiteral(":/svg/res/svg/search.svg")), QLineEdit::LeadingPosition);
    grid->addWidget(search, row++, 0, 1, 2);
    auto *combo = new QComboBox;
    combo->addItems({QStringLiteral("原画"), QStringLiteral("超清"), QStringLiteral("高清")});
    grid->addWidget(combo, row++, 0, 1, 2);
    auto *check = new QCheckBox(QStringLiteral("复选"));
    check->setChecked(true);
    grid->addWidget(check, row, 0);
    grid->addWidget(new QRadioButton(QStringLiteral("单选")), row++, 1);
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setValue(40);
    grid->addWidget(slider, row++, 0, 1, 2);
    auto *tree = new QTreeWidget;
    tree->setHeaderLabels({QStringLiteral("昵称"), QStringLiteral("大小")});
    for (int i = 0; i < 30; ++i)
        tree->addTopLevelItem(new QTreeWidgetItem({QStringLiteral("主播%1").arg(i), QStringLiteral("35.4 MB")}));
    grid->addWidget(tree, 0, 2, row, 1);
    // The navigation bar of the main window and the settings dialog's navigation column.
    auto *nav = new QGroupBox;
    nav->setObjectName(QStringLiteral("groupBox_left"));
    nav->setMinimumWidth(48);
    auto *navLayout = new QVBoxLayout(nav);
    navLayout->setContentsMargins(8, 3, 8, 8);
    navLayout->setSpacing(9);
    for (const char *name : {"radioButton_home", "radioButton_record", "radioButton_fileManager"}) {
        auto *b = new QRadioButton;
        b->setObjectName(QString::fromLatin1(name));
        b->setFixedSize(32, 32);
        navLayout->addWidget(b);
    }
    nav->findChild<QRadioButton *>(QStringLiteral("radioButton_home"))->setChecked(true);
    navLayout->addStretch(1);
    auto *setting = new QPushButton;
    setting->setObjectName(QStringLiteral("pushButton_setting"));
    setting->setFixedSize(32, 32);
    setting->setIconSize(QSize(24, 24));
    navLayout->addWidget(setting);
    auto *settingNav = new QGroupBox;
    settingNav->setObjectName(QStringLiteral("groupBox_setting"));
    settingNav->setFixedWidth(100);
    auto *settingLayout = new QVBoxLayout(settingNav);
    for (const QString &text : {QStringLiteral("基本设置"), QStringLiteral("提醒")}) {
        auto *b = new QRadioButton(text);
        settingLayout->addWidget(b);
        b->setChecked(text == QStringLiteral("基本设置"));
    }
    settingLayout->addStretch(1);
    grid->addWidget(settingNav, row++, 0, 1, 2);

    auto *outer = new QWidget;
    auto *outerLayout = new QHBoxLayout(outer);
    outerLayout->setContentsMargins(0, 0, 0, 0);
    outerLayout->setSpacing(0);
    outerLayout->addWidget(nav);
    outerLayout->addWidget(central, 1);
    central = outer;
    window.setCentralWidget(central);
    window.resize(820, 560);
    window.move(20, 20);
    loadStylesheet(&window, flatStylesheetPath());
    window.show();

    auto *box = new MyMessagebox(&window, QStringLiteral("提示"),
                                 QStringLiteral("有任务在运行中，强制退出可能不会保存数据，是否要退出？"),
                                 QDialogButtonBox::Ok | QDialogButtonBox::Cancel, QStyle::SP_MessageBoxQuestion);
    box->move(460, 420);
    box->show();
    auto *orphan = new MyMessagebox(nullptr, QStringLiteral("警告"),
                                    QStringLiteral("主播 <span style=\"color:#ff0000\">名字</span> 开播了<br>无主窗口"),
                                    QDialogButtonBox::Ok, QStyle::SP_MessageBoxWarning);
    orphan->move(20, 600);

    auto *menu = new QMenu(&window);
    menu->addAction(QStringLiteral("赞助作者"));
    menu->addAction(QStringLiteral("检查新版本"))->setEnabled(false);
    menu->addAction(QStringLiteral("关于(&A)"));
    menu->addSeparator();
    menu->addAction(QStringLiteral("退出(&X)"));
    QTimer::singleShot(100, menu, [menu] { menu->popup(QPoint(900, 60)); });
    orphan->show();

    if (!grabDir.isEmpty()) {
        QTimer::singleShot(300, &app, [&, box, orphan] {
            QDir().mkpath(grabDir);
            window.grab().save(grabDir + QStringLiteral("/window.png"));
            box->grab().save(grabDir + QStringLiteral("/msgbox.png"));
            orphan->grab().save(grabDir + QStringLiteral("/orphan.png"));
        });
    }
    if (quitAfter > 0)
        QTimer::singleShot(quitAfter, &app, &QApplication::quit);
    const int rc = app.exec();
    delete orphan;
    return rc;
}
