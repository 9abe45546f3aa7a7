#pragma once

#include <QList>
#include <QStringList>
#include <memory>
#include <optional>

#include "frameless_dialog.h"
#include "platform/add_streamer.h"
#include "platform/main_helper.h"
#include "platform/user_info.h"

class QDialogButtonBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QSpacerItem;
class QThread;
class QVBoxLayout;
class QWidget;

// "添加主播": one field for the address (or share text, or several lines of them) of streamers to
// add. Alone it only collects the text. Told to add (resolveOnAccept), OK resolves and stores each
// line on a thread of its own while the dialog shows that it is working; Cancel or Escape stops the
// requests at once. When a line is refused the dialog stays open with the refused lines in the
// field, so that they can be corrected; otherwise it ends accepted.
class AddWindow final : public FramelessDialog
{
    Q_OBJECT
    Q_DISABLE_COPY(AddWindow)

public:
    class Ui_Form
    {
    public:
        QVBoxLayout *verticalLayout = nullptr;
        QWidget *other_widget_main = nullptr;
        QVBoxLayout *verticalLayout_2 = nullptr;
        QFormLayout *formLayout = nullptr;
        QLabel *label = nullptr;
        QLineEdit *lineEdit_link = nullptr;
        QLabel *label_2 = nullptr;
        QLabel *label_status = nullptr;
        QSpacerItem *verticalSpacer = nullptr;
        QDialogButtonBox *buttonBox = nullptr;

        void setupUi(QDialog *Form);
    };

    // A message resolution gave, to be shown once the dialog has closed.
    struct Message
    {
        QString title;
        QString text;
        ResolveNotifier::Icon icon = ResolveNotifier::Icon::Information;
    };

    explicit AddWindow(QWidget *parent = nullptr);
    ~AddWindow() override;

    const Ui_Form &form() const { return ui; }
    QLineEdit *lineEdit_link() const { return ui.lineEdit_link; }

    // The help text: the address forms the adapters accept, with their hosts.
    static QString helpText();

    // From now on OK resolves and stores each line (add_streamer_line) before the dialog ends;
    // streamers whose sec_uid is listed are refused.
    void resolveOnAccept(const QStringList &sec_uid_list);
    bool isResolving() const { return m_job != nullptr; }
    // After the last OK: the record the last stored line gave, if one did.
    const std::optional<UserInfo> &resolved() const { return m_resolved; }
    // Every line's outcome of the last OK, in order.
    const QList<AddLineResult> &results() const { return m_results; }
    // The messages of the last OK (each text with its reason), in order.
    const QList<Message> &messages() const { return m_messages; }
    void replayMessages(ResolveNotifier &notifier) const;
    // What the window says once the dialog ended: a single line's messages, or one summary of
    // several lines.
    bool severalLines() const { return m_results.size() > 1; }

signals:
    // A line was stored: its record, with id and sort.
    void streamerAdded(const UserInfo &info);

public slots:
    // An empty field keeps the dialog open, silently; so does OK while resolving.
    void accept() override;
    // Also ends a resolution: its requests are aborted and its result dropped.
    void reject() override;

private:
    struct Job;
    void startResolving(const QStringList &lines);
    void updateOk();
    void resolvingFinished();
    void showResolving(bool on);
    void dropJob();

    Ui_Form ui;
    bool m_resolveOnAccept = false;
    QStringList m_secUids;
    std::shared_ptr<Job> m_job;
    QThread *m_thread = nullptr;
    std::optional<UserInfo> m_resolved;
    QList<AddLineResult> m_results;
    QList<Message> m_messages;
};
