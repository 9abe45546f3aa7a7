// How late the window's event loop gets while an address resolves: the add dialog, which resolves on
// a thread of its own, beside the same lookup made on the window's thread. The platform answers
// after --delay ms. A 5 ms timer runs on the window's thread; its largest lateness is the number
// that matters (a window that answers within 100 ms feels alive). One JSON line per mode.
#include <QApplication>
#include <QCommandLineParser>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "../../tests/recorder/list_test_support.h"
#include "add_window.h"
#include "platform/endpoints.h"
#include "platform/main_helper.h"

namespace {

// The largest gap between two ticks of a 5 ms timer, beyond the 5 ms, while it runs.
class Lateness
{
public:
    Lateness()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last - 5'000'000);
            m_last = now;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
    }
    void start()
    {
        m_clock.start();
        m_last = 0;
        m_worst = 0;
        m_timer.start(5);
    }
    double stopMs()
    {
        m_timer.stop();
        // The time since the last tick counts too (a loop that never came back).
        m_worst = std::max(m_worst, m_clock.nsecsElapsed() - m_last - 5'000'000);
        return double(m_worst) / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

class Silent final : public ResolveNotifier
{
public:
    void notify(const QString &, const QString &, Icon) override {}
};

const QString kAddress = QStringLiteral("https://live.douyin.com/614958372210");

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.addOption({QStringLiteral("delay"), QStringLiteral("ms before the platform answers"), QStringLiteral("ms"),
                    QStringLiteral("1500")});
    args.process(app);
    const int delay = args.value(QStringLiteral("delay")).toInt();

    auto server = platform_fixture::startWithPool(listtest::avatarHosts());
    listtest::routeAddressKinds(*server);
    fake::Reply page = fake::Reply::html(platform_fixture::fixtureText("live_room.html"));
    page.delay = std::chrono::milliseconds(delay);
    server->route("GET", "/614958372210", page, endpoints::DOUYIN_LIVE_HOST);

    // The peer: the lookup on the window's thread, as a dialog that only collects the text leaves it.
    Lateness lateness;
    {
        QElapsedTimer took;
        lateness.start();
        took.start();
        QTimer::singleShot(0, [&] {
            Silent notifier;
            get_userinfo(notifier, kAddress, {});
        });
        QTimer::singleShot(delay + 500, &app, &QCoreApplication::quit);
        app.exec();
        std::printf("{\"mode\": \"window_thread\", \"delay_ms\": %d, \"worst_lateness_ms\": %.1f}\n", delay,
                    lateness.stopMs());
    }
    // The add dialog: OK, then the dialog works while the window's loop goes on.
    {
        AddWindow dialog;
        dialog.resolveOnAccept({});
        dialog.show();
        dialog.lineEdit_link()->setText(kAddress);
        QElapsedTimer took;
        double shownMs = -1;
        lateness.start();
        took.start();
        dialog.form().buttonBox->button(QDialogButtonBox::Ok)->click();
        if (dialog.form().label_status->isVisible())
            shownMs = double(took.nsecsElapsed()) / 1e6;
        QObject::connect(&dialog, &QDialog::finished, &app, &QCoreApplication::quit);
        app.exec();
        const double resolvedMs = double(took.nsecsElapsed()) / 1e6;
        std::printf("{\"mode\": \"add_dialog\", \"delay_ms\": %d, \"worst_lateness_ms\": %.1f, "
                    "\"working_shown_after_ms\": %.1f, \"resolved_after_ms\": %.0f, \"record\": %s}\n",
                    delay, lateness.stopMs(), shownMs, resolvedMs, dialog.resolved() ? "true" : "false");
    }
    // Escape while it works: how long until the window has its loop back.
    {
        fake::Reply hang = fake::Reply::html("");
        hang.hang = true;
        server->route("GET", "/700000000009", hang, endpoints::DOUYIN_LIVE_HOST);
        AddWindow dialog;
        dialog.resolveOnAccept({});
        dialog.show();
        dialog.lineEdit_link()->setText(QStringLiteral("https://live.douyin.com/700000000009"));
        dialog.form().buttonBox->button(QDialogButtonBox::Ok)->click();
        QElapsedTimer took;
        QTimer::singleShot(300, &dialog, [&] {
            took.start();
            dialog.reject();
        });
        QObject::connect(&dialog, &QDialog::finished, &app, &QCoreApplication::quit);
        app.exec();
        std::printf("{\"mode\": \"escape\", \"window_back_after_ms\": %.1f}\n", double(took.nsecsElapsed()) / 1e6);
    }
    return 0;
}
