#pragma once

#include <QList>
#include <QStringList>
#include <memory>
#include <optional>

#include "frameless_dialog.h"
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

// "添加主播": one field for the address (or share text) of a streamer to add. Alone it only
// collects the text. Told to resolve (resolveOnAccept), OK resolves the address on a thread of its
// own while the dialog shows that it is working; Cancel or Escape stops the requests at once.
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

    // From now on OK resolves the address before the dialog ends (accepted, with or without a
    // record); streamers whose sec_uid is listed are refused.
    void resolveOnAccept(const QStringList &sec_uid_list);
    bool isResolving() const { return m_job != nullptr; }
    // After an accepted dialog that resolved: the record, if one came.
    const std::optional<UserInfo> &resolved() const { return m_resolved; }
    // The messages of the resolution (each text with its reason), in order.
    const QList<Message> &messages() const { return m_messages; }
    void replayMessages(ResolveNotifier &notifier) const;

public slots:
    // An empty field keeps the dialog open, silently; so does OK while resolving.
    void accept() override;
    // Also ends a resolution: its requests are aborted and its result dropped.
    void reject() override;

private:
    struct Job;
    void startResolving(const QString &url);
    void resolvingFinished();
    void showResolving(bool on);
    void dropJob();

    Ui_Form ui;
    bool m_resolveOnAccept = false;
    QStringList m_secUids;
    std::shared_ptr<Job> m_job;
    QThread *m_thread = nullptr;
    std::optional<UserInfo> m_resolved;
    QList<Message> m_messages;
};

// Why a resolution failed, for the second line of its message: from the message, what the
// address was taken for, the lookup's answer and how the adapter's last request ended. Empty
// when nothing is known beyond the message.
struct ResolveFacts
{
    int urlKind = -1; // checkUrlValid, -1 before the adapter looked
    bool gotRecord = false;
    QString refusal; // the platform's own text that came with no record
    LookupFault fault = LookupFault::None;
    long lastStatus = 0;
    QString lastError;
};
QString resolveReason(const QString &message, const ResolveFacts &facts);
