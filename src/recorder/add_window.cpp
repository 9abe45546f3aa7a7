#include "add_window.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>
#include <atomic>

#include "base/mylog.h"
#include "base/util.h"
#include "failure_reason.h"
#include "mymessagebox.h"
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
    lineEdit_link->setPlaceholderText(QStringLiteral("粘贴地址或整段分享文字，每行一个可一次添加多个"));
    formLayout->setWidget(0, QFormLayout::FieldRole, lineEdit_link);

    label_2 = new QLabel(other_widget_main);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setStyleSheet(QStringLiteral("color: #666;"));
    label_2->setTextFormat(Qt::RichText);
    label_2->setText(AddWindow::helpText());
    formLayout->setWidget(1, QFormLayout::FieldRole, label_2);

    // Shown while OK resolves the address.
    label_status = new QLabel(other_widget_main);
    label_status->setObjectName(QStringLiteral("label_status"));
    label_status->setTextFormat(Qt::PlainText);
    label_status->setStyleSheet(QStringLiteral("color: #1296db;"));
    label_status->setText(QStringLiteral("正在解析链接…"));
    label_status->hide();
    formLayout->setWidget(2, QFormLayout::FieldRole, label_status);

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
                          "2. %5  APP分享链接</p>"
                          "<p>虎牙：%6 直播间或APP分享链接</p>")
        .arg(host(endpoints::DOUYIN_LIVE_HOST, "/xxxx"), host(endpoints::DOUYIN_SHARE_HOST, "/xxxx/"),
             host(endpoints::DOUYIN_MAIN_HOST, "/user/xxxx"), host(endpoints::KUAISHOU_LIVE_HOST, "/u/xxxx"),
             host(endpoints::KUAISHOU_SHARE_HOST, "/xxxx"), host(endpoints::HUYA_WEB_HOST, "/xxxx"));
}

// What one resolution shares between the dialog and its thread; it outlives whichever ends first.
struct AddWindow::Job
{
    QStringList lines;
    QStringList secUids;
    std::atomic<bool> stop{false};
    // Written by the thread, read by the dialog once the thread has finished.
    QList<AddLineResult> results;
    QList<Message> messages;
};

namespace {

// Collects what resolution tells the user and lets the job's stop flag end the adapter's requests.
class CollectingNotifier final : public ResolveNotifier
{
public:
    CollectingNotifier(std::atomic<bool> &stop, QList<AddWindow::Message> &out) : m_stop(stop), m_out(out) {}

    void adapterReady(LivePlatform &platform) override
    {
        std::atomic<bool> *stop = &m_stop;
        platform.session.setAbort([stop] { return stop->load(); });
    }

    void notify(const QString &title, const QString &text, Icon icon) override { m_out.append({title, text, icon}); }

private:
    std::atomic<bool> &m_stop;
    QList<AddWindow::Message> &m_out;
};

} // namespace

AddWindow::AddWindow(QWidget *parent) : FramelessDialog(parent)
{
    ui.setupUi(this);
    setFixedSize(size());
    setWindowTitle(QStringLiteral("添加主播"));
    setResizeEnable(false);
    setTitleBarHost(ui.other_widget_main);
    // While the address resolves OK is disabled, and looks it.
    ui.buttonBox->button(QDialogButtonBox::Ok)
        ->setStyleSheet(get_style_by_okbtn() +
                        QStringLiteral("QPushButton:disabled{background-color:#a9dfc2;color:#f4f4f4;}"));
    ui.lineEdit_link->setFocus();
    connect(ui.lineEdit_link, &QLineEdit::textChanged, this, &AddWindow::updateOk);
    updateOk();
}

AddWindow::~AddWindow()
{
    dropJob();
}

void AddWindow::resolveOnAccept(const QStringList &sec_uid_list)
{
    m_resolveOnAccept = true;
    m_secUids = sec_uid_list;
}

void AddWindow::replayMessages(ResolveNotifier &notifier) const
{
    for (const Message &m : m_messages)
        notifier.notify(m.title, m.text, m.icon);
}

void AddWindow::updateOk()
{
    ui.buttonBox->button(QDialogButtonBox::Ok)
        ->setEnabled(!isResolving() && !ui.lineEdit_link->text().trimmed().isEmpty());
}

void AddWindow::accept()
{
    if (ui.lineEdit_link->text().trimmed().isEmpty() || isResolving())
        return;
    if (m_resolveOnAccept) {
        startResolving(address_lines(ui.lineEdit_link->text()));
        return;
    }
    FramelessDialog::accept();
}

void AddWindow::reject()
{
    dropJob();
    FramelessDialog::reject();
}

void AddWindow::startResolving(const QStringList &lines)
{
    m_resolved.reset();
    m_results.clear();
    m_messages.clear();
    auto job = std::make_shared<Job>();
    job->lines = lines;
    job->secUids = m_secUids;
    m_job = job;
    // The thread holds the job, not the dialog: a dialog closed meanwhile leaves it nothing to touch.
    m_thread = QThread::create([job] {
        CollectingNotifier notifier(job->stop, job->messages);
        qint64 sort = QDateTime::currentMSecsSinceEpoch();
        for (const QString &line : qAsConst(job->lines)) {
            if (job->stop)
                break;
            // One after the other, each newer than the last, so that the list shows them in order.
            sort = qMax(sort + 1, QDateTime::currentMSecsSinceEpoch());
            job->results.append(add_streamer_line(notifier, line, job->secUids, sort));
        }
    });
    m_thread->setObjectName(QStringLiteral("add-resolve"));
    connect(m_thread, &QThread::finished, this, &AddWindow::resolvingFinished);
    showResolving(true);
    m_thread->start();
}

void AddWindow::resolvingFinished()
{
    if (!m_job || sender() != m_thread)
        return;
    m_results = m_job->results;
    m_messages = m_job->messages;
    m_secUids = m_job->secUids;
    m_job.reset();
    m_thread->deleteLater();
    m_thread = nullptr;
    QStringList refused;
    for (const AddLineResult &r : qAsConst(m_results)) {
        if (r.outcome == AddLineResult::Outcome::Stored) {
            m_resolved = r.info;
            emit streamerAdded(*r.info);
        } else if (r.outcome == AddLineResult::Outcome::Refused) {
            refused << r.line;
        }
    }
    showResolving(false);
    if (refused.isEmpty()) {
        FramelessDialog::accept();
        return;
    }
    // The refused lines stay, to be corrected; what they were refused for is said now.
    ui.lineEdit_link->setText(refused.join(QLatin1Char('\n')));
    if (severalLines()) {
        MsgBox(this, QStringLiteral("提示"), plainMessage(add_summary(m_results)), QDialogButtonBox::Ok,
               QStyle::SP_MessageBoxWarning);
    } else {
        for (const Message &m : qAsConst(m_messages))
            MsgBox(this, m.title, plainMessage(m.text), QDialogButtonBox::Ok,
                   m.icon == ResolveNotifier::Icon::Warning ? QStyle::SP_MessageBoxCritical
                                                            : QStyle::SP_MessageBoxWarning);
    }
    ui.lineEdit_link->setFocus();
    ui.lineEdit_link->selectAll();
}

void AddWindow::showResolving(bool on)
{
    ui.label_status->setVisible(on);
    updateOk();
    ui.lineEdit_link->setReadOnly(on);
    if (on) {
        setCursor(Qt::BusyCursor);
        // Escape and Cancel stay at hand while the address resolves.
        ui.buttonBox->button(QDialogButtonBox::Cancel)->setFocus();
    } else {
        unsetCursor();
    }
}

void AddWindow::dropJob()
{
    if (!m_job)
        return;
    m_job->stop = true;
    m_job.reset();
    showResolving(false);
    QThread *thread = m_thread;
    m_thread = nullptr;
    disconnect(thread, nullptr, this, nullptr);
    // The stop flag ends the requests within a few tens of milliseconds; the thread then goes by
    // itself, so that closing the dialog never waits on the network.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished())
        thread->deleteLater();
    Logout("添加主播：解析已取消");
}
