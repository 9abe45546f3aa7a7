#pragma once

#include <QAbstractButton>
#include <QFlags>
#include <QIcon>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;

// One of the title bar's window buttons; draws its own glyph so that no stylesheet rule for push
// buttons reaches it.
class TitleBarButton : public QAbstractButton
{
    Q_OBJECT
public:
    enum Glyph
    {
        Menu,
        Minimize,
        Maximize,
        Restore,
        Close
    };

    explicit TitleBarButton(Glyph glyph, QWidget *parent = nullptr);

    Glyph glyph() const { return m_glyph; }
    void setGlyph(Glyph glyph);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    Glyph m_glyph;
    bool m_hover = false;
};

// The title bar of a frameless window: icon, title and the menu, minimise, maximise and close
// buttons. Minimise, maximise and close act on the window; closeClicked() closes it unless the
// owner switches that off with setDefaultCloseEnabled(false) and connects its own handler.
// The window's frameless layer drags the window by any part of the bar that is not a button.
class TitleBar : public QWidget
{
    Q_OBJECT
public:
    enum Button
    {
        MenuButton = 0x1,
        MinimizeButton = 0x2,
        MaximizeButton = 0x4,
        CloseButton = 0x8
    };
    Q_DECLARE_FLAGS(Buttons, Button)

    // `window` is the top-level widget the buttons act on; the title follows its window title.
    explicit TitleBar(QWidget *window, QWidget *parent = nullptr);

    QWidget *targetWindow() const { return m_window; }

    QLabel *iconLabel() const { return m_iconLabel; }
    QLabel *titleLabel() const { return m_titleLabel; }
    QAbstractButton *menuButton() const { return m_menuButton; }
    QAbstractButton *minimizeButton() const { return m_minButton; }
    QAbstractButton *maximizeButton() const { return m_maxButton; }
    QAbstractButton *closeButton() const { return m_closeButton; }

    // Which of the four buttons are shown; the others are hidden.
    void setButtons(Buttons buttons);
    Buttons buttons() const;

    virtual void setIcon(const QIcon &icon);
    virtual void setTitle(const QString &title);

    // On by default: closeClicked() closes the window.
    void setDefaultCloseEnabled(bool enabled);
    bool isDefaultCloseEnabled() const { return static_cast<bool>(m_defaultClose); }

signals:
    void closeClicked();

protected:
    // For title bars that lay the parts out themselves: creates the parts without a layout.
    struct NoLayout
    {};
    TitleBar(QWidget *window, QWidget *parent, NoLayout);

    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void createParts();
    void updateMaximizeGlyph();
    void toggleMaximized();

    QPointer<QWidget> m_window;
    QLabel *m_iconLabel = nullptr;
    QLabel *m_titleLabel = nullptr;
    TitleBarButton *m_menuButton = nullptr;
    TitleBarButton *m_minButton = nullptr;
    TitleBarButton *m_maxButton = nullptr;
    TitleBarButton *m_closeButton = nullptr;
    QMetaObject::Connection m_defaultClose;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(TitleBar::Buttons)
