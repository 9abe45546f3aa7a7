#include "upgrade_window.h"

#include <QCommandLineParser>
#include <QFont>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <limits>

#include "base/mylog.h"
#include "base/util.h"
#include "installer_launch.h"
#include "mymessagebox.h"
#include "resources.h"
#include "title_bar.h"

void UpgradeWindow::Ui_Form::setupUi(QWidget *Form)
{
    if (Form->objectName().isEmpty())
        Form->setObjectName(QStringLiteral("Form"));
    Form->resize(400, 233);
    QFont font;
    font.setFamily(QStringLiteral("微软雅黑"));
    Form->setFont(font);

    label = new QLabel(Form);
    label->setObjectName(QStringLiteral("label"));
    label->setGeometry(10, 130, 201, 21);
    label->setText(QStringLiteral("正在下载..."));

    label_statusText = new QLabel(Form);
    label_statusText->setObjectName(QStringLiteral("label_statusText"));
    label_statusText->setGeometry(220, 130, 171, 21);
    label_statusText->setAlignment(Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    label_statusText->setText(QStringLiteral("TextLabel"));

    progressBar = new QProgressBar(Form);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setGeometry(10, 160, 381, 23);
    progressBar->setValue(24);
}

UpgradeWindow::UpgradeWindow(const QStringList &arguments, const ShareRequestLimits &limits, QWidget *parent)
    : FramelessDialog(parent)
{
    ui.setupUi(this);
    setFixedSize(size());

    if (TitleBar *bar = titleBar())
        bar->setButtons(TitleBar::CloseButton);
    setWindowTitle(QStringLiteral("在线升级"));
    const QIcon icon(QStringLiteral(":/icon/ico/Upgrade.ico"));
    if (TitleBar *bar = titleBar())
        bar->setIcon(icon);
    setWindowIcon(icon);
    setResizeEnable(false);

    initUI();
    parse_opt(arguments);

    if (m_updateParams.isEmpty()) {
        m_canClose = true;
        return;
    }
    const std::optional<nlohmann::json> item = decode_update_params(m_updateParams);
    if (!item) {
        // Nothing to download: the window stays as it is until the user closes it.
        Logout("升级：参数无法解码");
        return;
    }
    m_thread = std::make_unique<UpgradeThread>(*item);
    m_thread->setLimits(limits);
    connect(m_thread.get(), &UpgradeThread::signal_updateStatusText, this, &UpgradeWindow::slot_updateStatusText,
            Qt::QueuedConnection);
    connect(m_thread.get(), &UpgradeThread::signal_updateProgress, this, &UpgradeWindow::slot_updateProgress,
            Qt::QueuedConnection);
    connect(m_thread.get(), &UpgradeThread::signal_finished, this, &UpgradeWindow::slot_updateFinished,
            Qt::QueuedConnection);
    m_thread->start();
}

UpgradeWindow::~UpgradeWindow()
{
    if (m_thread) {
        m_thread->requestStop();
        m_thread->wait();
    }
}

void UpgradeWindow::initUI()
{
    ui.label_statusText->clear();
    ui.progressBar->setValue(0);
    loadStylesheet(flatStylesheetPath());
}

void UpgradeWindow::loadStylesheet(const QString &filename)
{
    ::loadStylesheet(this, filename);
}

void UpgradeWindow::parse_opt(const QStringList &arguments)
{
    QCommandLineParser parser;
    const QCommandLineOption params(QStringLiteral("update_params"), QStringLiteral("The update parameters."),
                                    QStringLiteral("params"), QString());
    parser.addOption(params);
    // Other arguments are ignored; a missing value counts as an empty one.
    parser.parse(arguments);
    m_updateParams = parser.value(params);
}

void UpgradeWindow::slot_updateStatusText(UpgradeThread::ByteCounts status)
{
    ui.label_statusText->setText(convert_bytes_to_unit(static_cast<std::uint64_t>(std::max<qint64>(status.first, 0))) +
                                 QStringLiteral("/s  ") +
                                 convert_bytes_to_unit(static_cast<std::uint64_t>(std::max<qint64>(status.second, 0))));
}

void UpgradeWindow::slot_updateProgress(UpgradeThread::ByteCounts progress)
{
    // The bar counts in int; a file of 2 GiB or more is shown in units large enough to fit.
    constexpr qint64 kBarMax = std::numeric_limits<int>::max();
    if (progress.second > 0) {
        m_progressScale = progress.second / kBarMax + 1;
        ui.progressBar->setMaximum(static_cast<int>(progress.second / m_progressScale));
    }
    ui.progressBar->setValue(
        static_cast<int>(std::min(std::max<qint64>(progress.first, 0) / m_progressScale, kBarMax)));
}

void UpgradeWindow::slot_updateFinished(bool is_success)
{
    // Already closed by the user: the outcome that was on its way changes nothing.
    if (m_closed)
        return;
    if (is_success && m_thread) {
        m_installer = m_thread->result().installer;
    } else {
        MsgBox(this, QStringLiteral("提示"), QStringLiteral("更新失败！！！"), QDialogButtonBox::Ok,
               QStyle::SP_MessageBoxInformation);
    }
    close();
}

void UpgradeWindow::done(int result)
{
    if (m_thread) {
        m_thread->requestStop();
        m_thread->wait();
    }
    FramelessDialog::done(result);
    if (m_closed)
        return;
    m_closed = true;
    if (!m_installer) {
        QTimer::singleShot(0, this, &UpgradeWindow::signal_done);
        return;
    }
    QTimer::singleShot(kInstallerStartDelay, this, [this] {
        startMain();
        emit signal_done();
    });
}

void UpgradeWindow::startMain()
{
    // Only the very file whose length and digest were checked is started.
    const std::shared_ptr<InstallerFile> installer = std::move(m_installer);
    const QString path = installer->path();
    if (!installer->isStillAtItsPath()) {
        Logout("升级：安装程序已被替换，不启动：{}", path);
        return;
    }
    installer->close();
    if (!startInstaller(path))
        Logout("升级：无法启动安装程序：{}", path);
}
