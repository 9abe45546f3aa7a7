#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

class QWidget;
class QWindow;

// Moves a frameless top-level widget by its title bar and resizes it by a thin band along its
// edges. It watches the native window, so it sees the mouse before any child widget does.
class FramelessHelper : public QObject
{
    Q_OBJECT
public:
    explicit FramelessHelper(QWidget *window);

    // The widget by which the window is dragged; buttons inside it keep their clicks.
    void setTitleBar(QWidget *titleBar);
    QWidget *titleBar() const { return m_titleBar; }

    void setResizeEnable(bool enable);
    bool resizeEnable() const { return m_resizeEnable; }

    // Width of the band along the edges that resizes the window.
    void setBorderWidth(int width) { m_border = width; }
    int borderWidth() const { return m_border; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum Edge
    {
        NoEdge = 0,
        Left = 0x1,
        Top = 0x2,
        Right = 0x4,
        Bottom = 0x8
    };

    void attachWindow();
    int edgesAt(const QPoint &pos) const;
    bool isDragArea(const QPoint &pos) const;
    QWidget *dragBar() const;
    bool isTitleBarButtonAt(const QPoint &pos) const;
    bool canResize() const;
    void updateCursor(int edges);
    QRect resizedGeometry(const QPoint &globalPos) const;

    QWidget *m_widget;
    QPointer<QWindow> m_window;
    QPointer<QWidget> m_titleBar;
    bool m_resizeEnable = true;
    int m_border = 5;

    bool m_dragging = false;
    int m_resizeEdges = NoEdge;
    int m_cursorEdges = NoEdge;
    QPoint m_pressGlobal;
    QRect m_pressGeometry;
};
