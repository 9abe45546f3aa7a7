#include "saving_notice.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

SavingNotice::SavingNotice(QWidget *window)
    : QWidget(window, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_window(window)
{
    setObjectName(QStringLiteral("widget_savingNotice"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setStyleSheet(QStringLiteral("#widget_savingNotice{background:#ffffff; border:1px solid #d0d0d0;}"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("label_savingNotice"));
    m_label->setTextFormat(Qt::PlainText);
    layout->addWidget(m_label);
    setCount(0);
}

void SavingNotice::setCount(int tasks)
{
    const QString text =
        tasks > 0 ? QStringLiteral("正在保存录制…（还有 %1 个任务）").arg(tasks) : QStringLiteral("正在保存录制…");
    if (text == m_label->text())
        return;
    m_label->setText(text);
    adjustSize();
    place();
}

QString SavingNotice::text() const
{
    return m_label->text();
}

void SavingNotice::place()
{
    QRect area;
    if (m_window && m_window->isVisible() && !m_window->isMinimized()) {
        area = m_window->frameGeometry();
    } else {
        QScreen *screen = m_window && m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
        if (screen)
            area = screen->availableGeometry();
    }
    if (area.isValid())
        move(area.center() - QPoint(width() / 2, height() / 2));
}
