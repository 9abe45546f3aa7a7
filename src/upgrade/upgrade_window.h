#pragma once

#include <QStringList>
#include <memory>

#include "frameless_dialog.h"
#include "update/installer_store.h"
#include "upgrade_thread.h"

class QLabel;
class QProgressBar;

// The updater's window "在线升级": a label, the speed and size line, the progress bar, and the
// worker that downloads the installer named by --update_params.
class UpgradeWindow : public FramelessDialog
{
    Q_OBJECT
public:
    class Ui_Form
    {
    public:
        void setupUi(QWidget *Form);

        QLabel *label = nullptr;
        QLabel *label_statusText = nullptr;
        QProgressBar *progressBar = nullptr;
    };

    // `arguments` is the command line, program name first. `limits` are the requests' time limits.
    explicit UpgradeWindow(const QStringList &arguments, const ShareRequestLimits &limits = {},
                           QWidget *parent = nullptr);
    ~UpgradeWindow() override;

    // Without update parameters the window is not to be shown and the program ends at once.
    bool can_close() const { return m_canClose; }
    const QString &update_params() const { return m_updateParams; }
    Ui_Form *form() { return &ui; }
    // The worker, while the parameters could be decoded; null otherwise.
    UpgradeThread *worker() const { return m_thread.get(); }

    void initUI();
    void loadStylesheet(const QString &filename);

public slots:
    void slot_updateStatusText(UpgradeThread::ByteCounts status);
    void slot_updateProgress(UpgradeThread::ByteCounts progress);
    void slot_updateFinished(bool is_success);
    // Closing, however it comes (close button, Escape, the end of the work): the worker is stopped
    // and awaited, then signal_done follows, after the installer's delayed start when there is one.
    void done(int result) override;

signals:
    // The window has closed and nothing more is to be started: the program may end.
    void signal_done();

private:
    void parse_opt(const QStringList &arguments);
    void startMain();

    Ui_Form ui;
    QString m_updateParams;
    bool m_canClose = false;
    bool m_closed = false;
    std::unique_ptr<UpgradeThread> m_thread;
    qint64 m_progressScale = 1;
    // The verified installer to start once the window has closed.
    std::shared_ptr<InstallerFile> m_installer;
};
