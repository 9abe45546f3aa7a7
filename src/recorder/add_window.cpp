#include "add_window.h"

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
                          "2. %5  APP分享链接</p>")
        .arg(host(endpoints::DOUYIN_LIVE_HOST, "/xxxx"), host(endpoints::DOUYIN_SHARE_HOST, "/xxxx/"),
             host(endpoints::DOUYIN_MAIN_HOST, "/user/xxxx"), host(endpoints::KUAISHOU_LIVE_HOST, "/u/xxxx"),
             host(endpoints::KUAISHOU_SHARE_HOST, "/xxxx"));
}

// What one resolution shares between the dialog and its thread; it outlives whichever ends first.
struct AddWindow::Job
{
    QString url;
    QStringList secUids;
    std::atomic<bool> stop{false};
    // Written by the thread, read by the dialog once the thread has finished.
    std::optional<UserInfo> result;
    QList<Message> messages;
};

namespace {

// Collects what resolution tells the user, each message with its reason, and lets the job's stop
// flag end the adapter's requests.
class CollectingNotifier final : public ResolveNotifier
{
public:
    CollectingNotifier(std::atomic<bool> &stop, QList<AddWindow::Message> &out) : m_stop(stop), m_out(out) {}

    void adapterReady(LivePlatform &platform) override
    {
        m_platform = &platform;
        std::atomic<bool> *stop = &m_stop;
        platform.session.setAbort([stop] { return stop->load(); });
    }

    void lookupDone(int urlKind, const LookupResult &result) override
    {
        m_facts.urlKind = urlKind;
        m_facts.gotRecord = result.first.has_value();
        m_facts.refusal = result.first ? QString() : result.second;
    }

    void notify(const QString &title, const QString &text, Icon icon) override
    {
        if (m_platform) {
            m_facts.fault = m_platform->lastFault();
            m_facts.lastStatus = m_platform->session.lastStatus();
            m_facts.lastError = QString::fromStdString(m_platform->session.lastError());
        }
        m_out.append({title, withReason(text, resolveReason(text, m_facts)), icon});
    }

private:
    std::atomic<bool> &m_stop;
    QList<AddWindow::Message> &m_out;
    LivePlatform *m_platform = nullptr;
    ResolveFacts m_facts;
};

} // namespace

QString resolveReason(const QString &message, const ResolveFacts &facts)
{
    if (message == QStringLiteral("不支持的链接格式！"))
        return QStringLiteral("只能添加抖音或快手的地址：直播间、用户主页或APP分享链接。");
    if (message == QStringLiteral("链接有误"))
        return QStringLiteral("地址无法识别：它不是抖音或快手的直播间、用户主页或APP分享链接，前后也不能有别的文字。");
    if (message != QStringLiteral("获取主播信息失败！"))
        return QString();
    if (facts.lastError.contains(QLatin1String("larger than")))
        return QStringLiteral("页面过大：平台返回的页面超出了能读取的大小。");
    if (facts.lastStatus >= 500)
        return QStringLiteral("平台暂时无法访问（HTTP %1），请稍后重试。").arg(facts.lastStatus);
    const bool noAnswer = facts.lastStatus == 0 && !facts.lastError.isEmpty();
    if (facts.fault == LookupFault::Network || noAnswer) {
        return facts.lastError.isEmpty()
                   ? QStringLiteral("网络不通：无法连接到平台，请检查网络后重试。")
                   : QStringLiteral("网络不通：无法连接到平台（%1），请检查网络后重试。").arg(facts.lastError);
    }
    if (!facts.refusal.isEmpty())
        return QStringLiteral("平台回复：%1").arg(facts.refusal);
    if (facts.lastStatus == 403 || facts.lastStatus == 429)
        return QStringLiteral("平台拒绝了请求（HTTP %1），请稍后重试。").arg(facts.lastStatus);
    if (facts.gotRecord && facts.urlKind == 3)
        return QStringLiteral("直播间未开播：PC版直播页链接必须是开播状态，也可以改用主播的用户主页。");
    if (facts.lastStatus != 0 && facts.lastStatus != 200)
        return QStringLiteral("平台返回了 HTTP %1。").arg(facts.lastStatus);
    return QStringLiteral("平台的页面里没有找到主播信息。");
}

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

void AddWindow::accept()
{
    if (ui.lineEdit_link->text().isEmpty() || isResolving())
        return;
    if (m_resolveOnAccept) {
        startResolving(ui.lineEdit_link->text());
        return;
    }
    FramelessDialog::accept();
}

void AddWindow::reject()
{
    dropJob();
    FramelessDialog::reject();
}

void AddWindow::startResolving(const QString &url)
{
    m_resolved.reset();
    m_messages.clear();
    auto job = std::make_shared<Job>();
    job->url = url;
    job->secUids = m_secUids;
    m_job = job;
    // The thread holds the job, not the dialog: a dialog closed meanwhile leaves it nothing to touch.
    m_thread = QThread::create([job] {
        CollectingNotifier notifier(job->stop, job->messages);
        job->result = get_userinfo(notifier, job->url, job->secUids);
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
    m_resolved = std::move(m_job->result);
    m_messages = m_job->messages;
    m_job.reset();
    m_thread->deleteLater();
    m_thread = nullptr;
    showResolving(false);
    FramelessDialog::accept();
}

void AddWindow::showResolving(bool on)
{
    ui.label_status->setVisible(on);
    ui.buttonBox->button(QDialogButtonBox::Ok)->setEnabled(!on);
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
