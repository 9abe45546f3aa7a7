#include "title_bar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyleOption>

namespace {

constexpr int kButtonWidth = 40;
constexpr int kButtonHeight = 32;
constexpr int kBarHeight = 32;

} // namespace

TitleBarButton::TitleBarButton(Glyph glyph, QWidget *parent) : QAbstractButton(parent), m_glyph(glyph)
{
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kButtonWidth, kButtonHeight);
}

void TitleBarButton::setGlyph(Glyph glyph)
{
    if (m_glyph == glyph)
        return;
    m_glyph = glyph;
    update();
}

QSize TitleBarButton::sizeHint() const
{
    return {kButtonWidth, kButtonHeight};
}

void TitleBarButton::enterEvent(QEvent *event)
{
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TitleBarButton::leaveEvent(QEvent *event)
{
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TitleBarButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const bool close = m_glyph == Close;
    QColor glyphColor(0x57, 0x59, 0x5B);
    if (isDown()) {
        p.fillRect(rect(), close ? QColor(0xc5, 0x0f, 0x1f) : QColor(0xC0, 0xC0, 0xC0));
        if (close)
            glyphColor = Qt::white;
    } else if (m_hover) {
        p.fillRect(rect(), close ? QColor(0xe8, 0x11, 0x23) : QColor(0xE0, 0xE0, 0xE0));
        if (close)
            glyphColor = Qt::white;
    }
    if (!isEnabled())
        glyphColor = QColor(0xd4, 0xd4, 0xd4);

    // A 10 x 10 glyph in the middle, drawn with hairlines so it stays crisp at any scale.
    const QRectF box(width() / 2.0 - 5, height() / 2.0 - 5, 10, 10);
    QPen pen(glyphColor, 1.0);
    pen.setCosmetic(true);
    p.setPen(pen);
    switch (m_glyph) {
    case Menu:
        for (int i = 0; i < 3; ++i) {
            const qreal y = box.top() + 1.5 + i * 3.5;
            p.drawLine(QPointF(box.left(), y), QPointF(box.right(), y));
        }
        break;
    case Minimize:
        p.drawLine(QPointF(box.left(), box.center().y() + 0.5), QPointF(box.right(), box.center().y() + 0.5));
        break;
    case Maximize:
        p.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
        break;
    case Restore: {
        const QRectF front = box.adjusted(0.5, 2.5, -2.5, -0.5);
        p.drawRect(front);
        p.drawLine(QPointF(front.left() + 2, front.top() - 2), QPointF(box.right() - 0.5, front.top() - 2));
        p.drawLine(QPointF(box.right() - 0.5, front.top() - 2), QPointF(box.right() - 0.5, front.bottom() - 2));
        p.drawLine(QPointF(front.left() + 2, front.top() - 2), QPointF(front.left() + 2, front.top()));
        p.drawLine(QPointF(front.right(), front.bottom() - 2), QPointF(box.right() - 0.5, front.bottom() - 2));
        break;
    }
    case Close:
        p.setRenderHint(QPainter::Antialiasing);
        p.drawLine(box.topLeft(), box.bottomRight());
        p.drawLine(box.topRight(), box.bottomLeft());
        break;
    }
}

TitleBar::TitleBar(QWidget *window, QWidget *parent) : TitleBar(window, parent, NoLayout{})
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(m_iconLabel);
    layout->addWidget(m_titleLabel);
    layout->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    buttons->addWidget(m_menuButton);
    buttons->addWidget(m_minButton);
    buttons->addWidget(m_maxButton);
    buttons->addWidget(m_closeButton);
    layout->addLayout(buttons);
    layout->setAlignment(buttons, Qt::AlignTop);
}

TitleBar::TitleBar(QWidget *window, QWidget *parent, NoLayout) : QWidget(parent), m_window(window)
{
    setObjectName(QStringLiteral("titleBar"));
    setFixedHeight(kBarHeight);
    createParts();

    if (m_window) {
        m_titleLabel->setText(m_window->windowTitle());
        connect(m_window, &QWidget::windowTitleChanged, this, &TitleBar::setTitle);
        m_window->installEventFilter(this);
    }
    connect(m_minButton, &QAbstractButton::clicked, this, [this] {
        if (m_window)
            m_window->showMinimized();
    });
    connect(m_maxButton, &QAbstractButton::clicked, this, &TitleBar::toggleMaximized);
    connect(m_closeButton, &QAbstractButton::clicked, this, &TitleBar::closeClicked);
    setDefaultCloseEnabled(true);
    setButtons(MinimizeButton | MaximizeButton | CloseButton);
    updateMaximizeGlyph();
}

void TitleBar::createParts()
{
    m_iconLabel = new QLabel(this);
    m_iconLabel->setObjectName(QStringLiteral("titleBar_icon"));
    m_iconLabel->hide();
    m_titleLabel = new QLabel(this);
    m_titleLabel->setObjectName(QStringLiteral("titleLabel"));
    m_titleLabel->setTextFormat(Qt::PlainText);

    m_menuButton = new TitleBarButton(TitleBarButton::Menu, this);
    m_menuButton->setObjectName(QStringLiteral("titleBar_menu"));
    m_menuButton->setToolTip(QStringLiteral("菜单"));
    m_minButton = new TitleBarButton(TitleBarButton::Minimize, this);
    m_minButton->setObjectName(QStringLiteral("titleBar_minimize"));
    m_maxButton = new TitleBarButton(TitleBarButton::Maximize, this);
    m_maxButton->setObjectName(QStringLiteral("titleBar_maximize"));
    m_closeButton = new TitleBarButton(TitleBarButton::Close, this);
    m_closeButton->setObjectName(QStringLiteral("titleBar_close"));
}

void TitleBar::setButtons(Buttons buttons)
{
    m_menuButton->setVisible(buttons.testFlag(MenuButton));
    m_minButton->setVisible(buttons.testFlag(MinimizeButton));
    m_maxButton->setVisible(buttons.testFlag(MaximizeButton));
    m_closeButton->setVisible(buttons.testFlag(CloseButton));
}

TitleBar::Buttons TitleBar::buttons() const
{
    Buttons b;
    b.setFlag(MenuButton, m_menuButton->isVisibleTo(this));
    b.setFlag(MinimizeButton, m_minButton->isVisibleTo(this));
    b.setFlag(MaximizeButton, m_maxButton->isVisibleTo(this));
    b.setFlag(CloseButton, m_closeButton->isVisibleTo(this));
    return b;
}

void TitleBar::setIcon(const QIcon &icon)
{
    if (icon.isNull()) {
        m_iconLabel->clear();
        m_iconLabel->hide();
        return;
    }
    const QSize size(20, 20);
    m_iconLabel->setFixedSize(size);
    m_iconLabel->setPixmap(icon.pixmap(size));
    m_iconLabel->show();
}

void TitleBar::setTitle(const QString &title)
{
    m_titleLabel->setText(title);
}

void TitleBar::setDefaultCloseEnabled(bool enabled)
{
    if (enabled == isDefaultCloseEnabled())
        return;
    if (enabled) {
        m_defaultClose = connect(this, &TitleBar::closeClicked, this, [this] {
            if (m_window)
                m_window->close();
        });
    } else {
        disconnect(m_defaultClose);
        m_defaultClose = {};
    }
}

bool TitleBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::WindowStateChange)
        updateMaximizeGlyph();
    return QWidget::eventFilter(watched, event);
}

void TitleBar::paintEvent(QPaintEvent *)
{
    // Lets a stylesheet give the bar (or a class derived from it) a background.
    QStyleOption opt;
    opt.initFrom(this);
    QPainter p(this);
    style()->drawPrimitive(QStyle::PE_Widget, &opt, &p, this);
}

void TitleBar::updateMaximizeGlyph()
{
    const bool maximized = m_window && m_window->isMaximized();
    m_maxButton->setGlyph(maximized ? TitleBarButton::Restore : TitleBarButton::Maximize);
}

void TitleBar::toggleMaximized()
{
    if (!m_window)
        return;
    if (m_window->isMaximized())
        m_window->showNormal();
    else
        m_window->showMaximized();
}
