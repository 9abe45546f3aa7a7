#include "about_window.h"

#include <QLabel>

#include "base/share_data.h"

namespace {

const char kDisclaimer[] =
    "<p align=\"center\"><span style=\"font-weight:600; color:#ff0000;\">免责声明 请仔细阅读</span></p>"
    "<p>感谢您使用本软件（以下简称“本软件”）。在使用本软件之前，请您仔细阅读以下免责声明：</p>"
    "<p>1. 本软件旨在帮助用户录制直播并发布作品。用户对录制所得音视频的任何使用与开发者无关，"
    "开发者不对其使用、剪辑、传播或分发承担任何责任。</p>"
    "<p>2. 用户在使用本软件时应遵守相关法律法规，尊重他人的合法权益。因用户录制的内容侵犯他人权益的，"
    "由用户自行承担全部法律责任。</p>"
    "<p>3. 本软件会尽力保证录制的稳定与画质，但不对网络波动、中断、延迟或数据丢失作任何保证。</p>"
    "<p>4. 开发者可能随时修改和更新本免责声明，请用户不时查看本软件的最新版本。</p>";

} // namespace

void AboutWindow::Ui_Form::setupUi(QWidget *Form)
{
    if (Form->objectName().isEmpty())
        Form->setObjectName(QStringLiteral("Form"));
    Form->resize(529, 416);
    Form->setStyleSheet(QStringLiteral("#Form{border: 1px solid #d0d0d0;}"));

    label_2 = new QLabel(Form);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setGeometry(20, 50, 48, 48);
    label_2->setPixmap(QPixmap(QStringLiteral(":/png/res/images/Korvane48.png")));
    label_2->setScaledContents(true);

    label_version = new QLabel(Form);
    label_version->setObjectName(QStringLiteral("label_version"));
    label_version->setGeometry(80, 50, 221, 51);
    label_version->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_version->setTextFormat(Qt::RichText);
    label_version->setText(QStringLiteral("<p><span style=\"font-size:10pt; font-weight:600;\">Korvane</span></p>"
                                          "<p>v 1.0.0</p>"));

    label = new QLabel(Form);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(20, 130, 491, 261);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setText(QString::fromUtf8(kDisclaimer));
}

AboutWindow::AboutWindow(QWidget *parent) : FramelessDialog(parent)
{
    ui.setupUi(this);
    setFixedSize(size());
    setWindowTitle(QStringLiteral("关于 Korvane"));
    setResizeEnable(false);
    ui.label_version->setText(QStringLiteral("<p><span style=\"font-size:10pt; font-weight:600;\">Korvane</span></p>"
                                             "<p style=\"white-space:pre;\">v%1  64位</p>")
                                  .arg(shareData.version.toHtmlEscaped()));
}

AboutWindow::~AboutWindow() = default;
