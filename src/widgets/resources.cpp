#include "resources.h"

#include <QCoreApplication>
#include <QFile>
#include <QTranslator>
#include <QWidget>

// Q_INIT_RESOURCE has to be used outside any namespace.
static void registerCollections()
{
    Q_INIT_RESOURCE(res_rc);
    Q_INIT_RESOURCE(other_rc);
}

void initResources()
{
    // Registering twice is harmless (Qt ignores a collection it already holds); once is enough.
    static const bool registered = (registerCollections(), true);
    Q_UNUSED(registered);
}

void installQtTranslation()
{
    auto *app = QCoreApplication::instance();
    auto *translator = new QTranslator(app);
    (void)translator->load(QStringLiteral(":/lang/res/qm/qt_zh_CN.qm"));
    QCoreApplication::installTranslator(translator);
}

QString readStylesheet(const QString &filename)
{
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool loadStylesheet(QWidget *window, const QString &filename)
{
    QFile file(filename);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    window->setStyleSheet(QString::fromUtf8(file.readAll()));
    return true;
}
