#include "add_window.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "base/util.h"
#include "platform/endpoints.h"

void AddWindow::Ui_Form::setupUi(QDialog *Form)
{
    if (Form->objectName().isEmpty())
        Form->setObjectName(QStringLiteral("Form"));
    Form->resize(496, 377);
    QFont font;
    font.setFamily(QStringLiteral("微软雅黑"));
    Form->setFont(font);
    Form->setWindowTitle(QStringLiteral("新增录制任务"));

    verticalLayout = new QVBoxLayout(Form);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    other_widget_main = new QWidget(Form);
    other_widget_main->setObjectName(QStringLiteral("other_widget_main"));
    verticalLayout_2 = new QVBoxLayout(other_widget_main);
    verticalLayout_2->setContentsMargins(15, 48, 15, 15);

    formLayout = new QFormLayout();
    const QMargins defaults = formLayout->contentsMargins();
    formLayout->setContentsMargins(20, 20, 20, defaults.bottom());

    label = new QLabel(other_widget_main);
    label->setObjectName(QStringLiteral("label"));
    label->setText(QStringLiteral("链接"));
    formLayout->setWidget(0, QFormLayout::LabelRole, label);

    lineEdit_link = new QLineEdit(other_widget_main);
    lineEdit_link->setObjectName(QStringLiteral("lineEdit_link"));
    formLayout->setWidget(0, QFormLayout::FieldRole, lineEdit_link);

    label_2 = new QLabel(other_widget_main);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setStyleSheet(QStringLiteral("color: #666;"));
    label_2->setTextFormat(Qt::RichText);
    label_2->setText(AddWindow::helpText());
    formLayout->setWidget(1, QFormLayout::FieldRole, label_2);

    verticalLayout_2->addLayout(formLayout);

    verticalSpacer = new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding);
    verticalLayout_2->addItem(verticalSpacer);

    buttonBox = new QDialogButtonBox(other_widget_main);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    verticalLayout_2->addWidget(buttonBox);

    verticalLayout->addWidget(other_widget_main);

    QObject::connect(buttonBox, &QDialogButtonBox::accepted, Form, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, Form, &QDialog::reject);
}

QString AddWindow::helpText()
{
    const auto host = [](const char *name, const char *path) {
        return QStringLiteral("https://%1%2").arg(QLatin1String(name), QLatin1String(path));
    };
    return QStringLiteral("<p>支持格式如下：</p>"
                          "<p>抖音：<br/>"
                          "1. %1 PC版直播页链接 必须是开播状态<br/>"
                          "2. %2 APP分享链接<br/>"
                          "3. %3 PC版用户主页</p>"
                          "<p>快手：<br/>"
                          "1. %4 PC版直播页链接<br/>"
                          "2. %5  APP分享链接</p>")
        .arg(host(endpoints::DOUYIN_LIVE_HOST, "/xxxx"), host(endpoints::DOUYIN_SHARE_HOST, "/xxxx/"),
             host(endpoints::DOUYIN_MAIN_HOST, "/user/xxxx"), host(endpoints::KUAISHOU_LIVE_HOST, "/u/xxxx"),
             host(endpoints::KUAISHOU_SHARE_HOST, "/xxxx"));
}

AddWindow::AddWindow(QWidget *parent) : FramelessDialog(parent)
{
    ui.setupUi(this);
    setFixedSize(size());
    setWindowTitle(QStringLiteral("添加主播"));
    setResizeEnable(false);
    setTitleBarHost(ui.other_widget_main);
    ui.buttonBox->button(QDialogButtonBox::Ok)->setStyleSheet(get_style_by_okbtn());
    ui.lineEdit_link->setFocus();
}

AddWindow::~AddWindow() = default;

void AddWindow::accept()
{
    if (ui.lineEdit_link->text().isEmpty())
        return;
    FramelessDialog::accept();
}
