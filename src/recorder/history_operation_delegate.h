#pragma once

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

#include "config/config_manager.h"

class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

// The history's operation area: the two centred buttons "播放" and "删除" in the last column of every
// completed row, drawn and handled here instead of one widget pair per row, so that a history of
// 100,000 recordings costs nothing until a row is on screen. The buttons look and react like push
// buttons of the window (stylesheet, hover, pressed, pointing-hand cursor); "播放" is disabled unless
// the entry's status is 1. A click on a button neither selects the row nor changes the current item.
class HistoryOperationDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
    Q_DISABLE_COPY(HistoryOperationDelegate)

public:
    enum Button
    {
        Play,
        Delete
    };

    // `role` is the role of column 0 that holds the row's entry map.
    HistoryOperationDelegate(QTreeWidget *tree, int column, int role);

    // A row has its operation area once its recording has ended (loaded rows and completed rows).
    static bool hasOperationArea(const SettingsDict &entry);
    static bool playEnabled(const SettingsDict &entry);

    // Where a button of the row of `index` is, in viewport coordinates; empty when the row has no
    // operation area or is not laid out.
    QRect buttonRect(const QModelIndex &index, Button which) const;
    QString buttonText(Button which) const;
    // The width the two buttons take with a small margin on each side: the operation column's width.
    int areaWidth() const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

signals:
    void playClicked(QTreeWidgetItem *item);
    void deleteClicked(QTreeWidgetItem *item);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Hit
    {
        QPersistentModelIndex index;
        int button = -1;
        bool enabled = false;
        bool operator==(const Hit &other) const { return index == other.index && button == other.button; }
    };

    SettingsDict entryOf(const QModelIndex &index) const;
    void buttonRects(const QRect &cell, QRect *play, QRect *del) const;
    Hit hitAt(const QPoint &pos) const;
    void setHover(const Hit &hit);
    void repaintHit(const Hit &hit) const;

    QTreeWidget *m_tree;
    QWidget *m_viewport;
    int m_column;
    int m_role;
    // Never shown: they give the buttons the window's stylesheet, size and font.
    QPushButton *m_playPrototype;
    QPushButton *m_deletePrototype;
    Hit m_hover;
    Hit m_pressed;
};
