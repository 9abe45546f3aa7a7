#include "mymessagebox.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtMath>

#include "resources.h"
#include "title_bar.h"
#include "ui_mymessagebox.h"

void Ui_Dialog::setupUi(QDialog *Dialog)
{
    if (Dialog->objectName().isEmpty())
        Dialog->setObjectName(QStringLiteral("Dialog"));
    Dialog->resize(239, 168);
    QFont font;
    font.setFamily(QStringLiteral("微软雅黑"));
    Dialog->setFont(font);

    verticalLayout = new QVBoxLayout(Dialog);
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(0, 0, 0, 0);

    msgbox_widget_main = new QWidget(Dialog);
    msgbox_widget_main->setObjectName(QStringLiteral("msgbox_widget_main"));
    verticalLayout_main = new QVBoxLayout(msgbox_widget_main);
    verticalLayout_main->setSpacing(0);
    verticalLayout_main->setContentsMargins(0, 48, 0, 0);

    widget_top = new QWidget(msgbox_widget_main);
    widget_top->setObjectName(QStringLiteral("widget_top"));
    horizontalLayout_top = new QHBoxLayout(widget_top);
    horizontalLayout_top->setSpacing(11);
    horizontalLayout_top->setContentsMargins(13, 13, 13, 13);

    widget_2 = new QWidget(widget_top);
    widget_2->setObjectName(QStringLiteral("widget_2"));
    widget_2->setMaximumWidth(32);
    verticalLayout_icon = new QVBoxLayout(widget_2);
    verticalLayout_icon->setSpacing(0);
    verticalLayout_icon->setContentsMargins(0, 0, 0, 0);
    label_icon = new QLabel(widget_2);
    label_icon->setObjectName(QStringLiteral("label_icon"));
    label_icon->setMaximumWidth(32);
    label_icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_icon->setText(QStringLiteral("图标"));
    verticalLayout_icon->addWidget(label_icon);
    horizontalLayout_top->addWidget(widget_2);

    label_text = new QLabel(widget_top);
    label_text->setObjectName(QStringLiteral("label_text"));
    label_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label_text->setWordWrap(true);
    label_text->setTextFormat(Qt::AutoText);
    label_text->setText(QStringLiteral("TextLabel"));
    horizontalLayout_top->addWidget(label_text, 1);
    verticalLayout_main->addWidget(widget_top);

    widget_bottom = new QWidget(msgbox_widget_main);
    widget_bottom->setObjectName(QStringLiteral("widget_bottom"));
    horizontalLayout_bottom = new QHBoxLayout(widget_bottom);
    const int left = widget_bottom->style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, widget_bottom);
    horizontalLayout_bottom->setContentsMargins(left, 9, 13, 9);
    buttonBox = new QDialogButtonBox(widget_bottom);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setOrientation(Qt::Horizontal);
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel | QDialogButtonBox::Ok);
    horizontalLayout_bottom->addWidget(buttonBox);
    verticalLayout_main->addWidget(widget_bottom);

    verticalLayout->addWidget(msgbox_widget_main);

    QObject::connect(buttonBox, &QDialogButtonBox::accepted, Dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, Dialog, &QDialog::reject);
}

MyMessagebox::MyMessagebox(QWidget *parent, const QString &title, const QString &text,
                           QDialogButtonBox::StandardButtons buttons, QStyle::StandardPixmap icon_type)
    : FramelessDialog(parent), ui(std::make_unique<Ui_Dialog>())
{
    // A box that no styled window owns (the start-up messages) takes the sheet itself, so that it
    // looks like every other box: the bundle's icons, no stock icons on its buttons. Set before
    // the buttons are made, since they take their icons when they are made.
    if (!styledByOwner(parent))
        setStyleSheet(flatStylesheet());
    ui->setupUi(this);
    ui->buttonBox->setStandardButtons(buttons);
    setWindowTitle(title);
    setResizeEnable(false);

    ui->verticalLayout_main->setContentsMargins(0, 32, 0, 0);
    if (QWidget *bar = titleBarWidget()) {
        bar->setFixedHeight(32);
        setTitleBarHost(ui->msgbox_widget_main);
    }

    setMaximumWidth(maxWidth);
    ensurePolished();
    ui->label_icon->setPixmap(style()->standardIcon(icon_type, nullptr, this).pixmap(32, 32));
    ui->label_text->setText(text);
    connect(ui->buttonBox, &QDialogButtonBox::clicked, this, &MyMessagebox::on_button_clicked);
    // A question is answered on purpose: Enter, like Escape, keeps everything as it is.
    if (QPushButton *cancel = ui->buttonBox->button(QDialogButtonBox::Cancel);
        cancel && icon_type == QStyle::SP_MessageBoxQuestion) {
        cancel->setDefault(true);
        cancel->setFocus();
    }
    ui->widget_bottom->setStyleSheet(QStringLiteral(".QWidget{background-color:#f0f0f0;border-top:1px solid #dfdfdf;"
                                                    "border-left:1px solid #d0d0d0;border-right:1px solid #d0d0d0;"
                                                    "border-bottom:1px solid #d0d0d0;}"));
    fitToContents();
}

MyMessagebox::~MyMessagebox() = default;

bool MyMessagebox::styledByOwner(const QWidget *parent)
{
    if (!qApp->styleSheet().isEmpty())
        return true;
    for (const QWidget *w = parent; w; w = w->parentWidget()) {
        if (!w->styleSheet().isEmpty())
            return true;
    }
    return false;
}

QString MyMessagebox::flatStylesheet()
{
    static const QString sheet = readStylesheet(flatStylesheetPath());
    return sheet;
}

int MyMessagebox::naturalTextWidth() const
{
    const QLabel *label = ui->label_text;
    const QString text = label->text();
    const bool rich =
        label->textFormat() == Qt::RichText || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        doc.setDocumentMargin(0);
        doc.setHtml(text);
        return qCeil(doc.idealWidth());
    }
    const QFontMetrics fm(label->font());
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = qMax(widest, fm.horizontalAdvance(line));
    return widest + 1;
}

void MyMessagebox::fitToContents()
{
    // adjustSize() would take the height for the unbounded width and then cut the width to 600,
    // losing the last lines of a long text; take the height for the width the box really gets.
    ensurePolished();
    // A word-wrapped label asks for a narrow box of its own choosing; a short message would wrap in
    // mid-phrase. The text gets the width it needs on one line, up to what 600 px leave for it.
    QLabel *label = ui->label_text;
    const QMargins top = ui->horizontalLayout_top->contentsMargins();
    const int besideText = top.left() + top.right() + ui->horizontalLayout_top->spacing() +
                           ui->widget_2->maximumWidth() + ui->verticalLayout_main->contentsMargins().left() +
                           ui->verticalLayout_main->contentsMargins().right() + 2;
    label->setMinimumWidth(qMin(naturalTextWidth(), maxWidth - besideText));
    layout()->activate();
    const int w = qMin(sizeHint().width(), maxWidth);
    int h = sizeHint().height();
    if (layout()->hasHeightForWidth())
        h = layout()->totalHeightForWidth(w);
    resize(w, qMax(h, minimumSizeHint().height()));
}

void MyMessagebox::on_button_clicked(QAbstractButton *button)
{
    switch (ui->buttonBox->buttonRole(button)) {
    case QDialogButtonBox::AcceptRole:
        m_result = QMessageBox::Ok;
        break;
    case QDialogButtonBox::RejectRole:
        m_result = QMessageBox::Cancel;
        break;
    case QDialogButtonBox::YesRole:
        m_result = QMessageBox::Yes;
        break;
    case QDialogButtonBox::NoRole:
        m_result = QMessageBox::No;
        break;
    default:
        break;
    }
}

void MyMessagebox::accept()
{
    done(m_result);
}

void MyMessagebox::reject()
{
    done(m_result);
}

namespace {

MsgBoxHook &msgBoxHook()
{
    static MsgBoxHook hook;
    return hook;
}

} // namespace

QString plainMessage(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

void setMsgBoxHook(MsgBoxHook hook)
{
    msgBoxHook() = std::move(hook);
}

namespace {
QStyle::StandardPixmap g_lastIcon = QStyle::SP_MessageBoxInformation;
}

QStyle::StandardPixmap lastMsgBoxIcon()
{
    return g_lastIcon;
}

int MsgBox(QWidget *parent, const QString &title, const QString &text, QDialogButtonBox::StandardButtons buttons,
           QStyle::StandardPixmap icon_type)
{
    g_lastIcon = icon_type;
    if (const MsgBoxHook &hook = msgBoxHook())
        return hook(parent, title, text, buttons);
    MyMessagebox box(parent, title, text, buttons, icon_type);
    QApplication::beep();
    return box.exec();
}
