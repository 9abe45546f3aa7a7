#pragma once

#include "title_bar.h"

// The main window's title bar: a 48-high bar with the product icon on the left, the window title in
// the middle and the menu, minimise, maximise and close buttons in the top right corner.
class CustomTitleBar final : public TitleBar
{
    Q_OBJECT
    Q_DISABLE_COPY(CustomTitleBar)

public:
    explicit CustomTitleBar(QWidget *window);

    void set_title(const QString &title);
    void setTitle(const QString &title) override { set_title(title); }
    void setIcon(const QIcon &icon) override;
};
