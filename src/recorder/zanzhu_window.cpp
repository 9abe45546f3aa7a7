#include "zanzhu_window.h"

#include <QLabel>

void ZanZhuWindow::Ui_Form::setupUi(QWidget *Form)
{
    if (Form->objectName().isEmpty())
        Form->setObjectName(QStringLiteral("Form"));
    Form->resize(328, 405);
    Form->setStyleSheet(QStringLiteral("#Form{border: 1px solid #d0d0d0;}"));
    Form->setWindowTitle(QStringLiteral("赞助作者"));

    label = new QLabel(Form);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(20, 50, 288, 31);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setText(QStringLiteral("<p>感谢您对本软件的认可，如何觉得软件好用，请赞助一下作者，谢谢！</p>"));

    label_2 = new QLabel(Form);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setGeometry(20, 100, 288, 288);
    label_2->setPixmap(QPixmap(QStringLiteral(":/jpg/res/images/wx_zanzhu.jpg")));
    label_2->setScaledContents(true);
}

ZanZhuWindow::ZanZhuWindow(QWidget *parent) : FramelessDialog(parent)
{
    ui.setupUi(this);
    setFixedSize(size());
    setResizeEnable(false);
}

ZanZhuWindow::~ZanZhuWindow() = default;
