#include "custom_titlebar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

CustomTitleBar::CustomTitleBar(QWidget *window) : TitleBar(window, window, NoLayout{})
{
    setFixedHeight(48);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    iconLabel()->setFixedSize(48, 48);
    iconLabel()->setAlignment(Qt::AlignLeft);
    iconLabel()->show();
    layout->addWidget(iconLabel());
    layout->addSpacerItem(new QSpacerItem(136, 20, QSizePolicy::Fixed, QSizePolicy::Minimum));
    layout->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    titleLabel()->setAlignment(Qt::AlignCenter);
    titleLabel()->setStyleSheet(QStringLiteral("QLabel{font-size: 10pt;}"));
    layout->addWidget(titleLabel());
    layout->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(menuButton());
    row->addWidget(minimizeButton());
    row->addWidget(maximizeButton());
    row->addWidget(closeButton());
    column->addLayout(row);
    column->setAlignment(row, Qt::AlignTop);
    column->addStretch(1);
    layout->addLayout(column);

    setButtons(MenuButton | MinimizeButton | MaximizeButton | CloseButton);
    if (window)
        set_title(window->windowTitle());
}

void CustomTitleBar::set_title(const QString &title)
{
    titleLabel()->setText(title);
    titleLabel()->adjustSize();
}

void CustomTitleBar::setIcon(const QIcon &icon)
{
    QPixmap pixmap = icon.pixmap(48, 48);
    const qreal ratio = devicePixelRatioF();
    if (!qFuzzyCompare(ratio, 1.0)) {
        pixmap = pixmap.scaled(QSize(48, 48) * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
    }
    iconLabel()->setPixmap(pixmap);
}
