// Every Chinese text of the window has a font that draws it: without a CJK font installed the
// window is a grid of empty boxes, which the offscreen tests would otherwise never notice.
#include <QAbstractButton>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRawFont>
#include <QTextLayout>
#include <QToolTip>
#include <QTreeWidget>
#include <QtTest>

#include "main_window.h"
#include "mymessagebox.h"

namespace {

bool hasHan(const QString &text)
{
    const QVector<uint> codes = text.toUcs4();
    for (uint c : codes) {
        if (QChar::script(c) == QChar::Script_Han)
            return true;
    }
    return false;
}

// The characters of `text` that no font Qt picks for `font` can draw: Qt lays the text out as it
// would paint it, falling back font by font, and a character nobody covers ends as glyph 0.
QString undrawable(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    QString missing;
    const QList<QGlyphRun> runs = layout.glyphRuns();
    int glyphs = 0;
    for (const QGlyphRun &run : runs) {
        const QVector<quint32> indexes = run.glyphIndexes();
        glyphs += indexes.size();
        if (indexes.contains(0u))
            missing += QStringLiteral("[%1: glyph 0]").arg(run.rawFont().familyName());
    }
    // Each character, asked of the fonts that were picked for the text.
    const QVector<uint> codes = text.toUcs4();
    for (uint c : codes) {
        if (QChar::isSpace(c))
            continue;
        bool covered = false;
        for (const QGlyphRun &run : runs)
            covered = covered || run.rawFont().supportsCharacter(c);
        if (!covered)
            missing += QString::fromUcs4(&c, 1);
    }
    if (glyphs == 0)
        missing += QStringLiteral("[no glyphs at all]");
    return missing;
}

struct Text
{
    QString where;
    QString text;
    QFont font;
};

// The texts a user reads in the main window, with the font each is drawn in.
QList<Text> windowTexts(MainWindow &w)
{
    QList<Text> texts;
    auto add = [&texts](const QString &where, const QString &text, const QFont &font) {
        if (hasHan(text))
            texts.append({where, text, font});
    };
    const QList<QWidget *> widgets = w.findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        widget->ensurePolished();
        const QString name = widget->objectName();
        if (auto *label = qobject_cast<QLabel *>(widget))
            add(name, label->text(), label->font());
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            add(name, button->text(), button->font());
        if (auto *edit = qobject_cast<QLineEdit *>(widget))
            add(name, edit->placeholderText(), edit->font());
        if (auto *tree = qobject_cast<QTreeWidget *>(widget)) {
            for (int c = 0; c < tree->columnCount(); ++c)
                add(name, tree->headerItem()->text(c), tree->header()->font());
        }
        add(name + QStringLiteral(" tooltip"), widget->toolTip(), QToolTip::font());
    }
    const QList<QAction *> actions = w.mainMenu()->actions();
    for (QAction *action : actions)
        add(QStringLiteral("menu"), action->text(), w.mainMenu()->font());
    return texts;
}

} // namespace

class TestChineseText : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        setMsgBoxHook([](auto &&...) { return int(QMessageBox::Ok); });
    }

    void simplifiedChineseFontInstalled()
    {
        const QStringList families = QFontDatabase().families(QFontDatabase::SimplifiedChinese);
        QVERIFY2(!families.isEmpty(), "no installed font covers Simplified Chinese (Debian: fonts-noto-cjk)");
    }

    void everyWindowTextIsDrawable()
    {
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QList<Text> texts = windowTexts(w);
        // The window's own texts: navigation tips, tool row, status line, history headers, menu.
        QVERIFY2(texts.size() >= 10, qPrintable(QString::number(texts.size())));
        QStringList faults;
        for (const Text &t : texts) {
            const QString missing = undrawable(t.text, t.font);
            if (!missing.isEmpty())
                faults << QStringLiteral("%1 \"%2\" (%3): %4").arg(t.where, t.text, t.font.family(), missing);
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }

    void checkSeesAMissingCharacter()
    {
        // U+10FFFD is a private-use code point that no font carries: the check must report it.
        const uint code = 0x10FFFD;
        QVERIFY(!undrawable(QString::fromUcs4(&code, 1), QFont()).isEmpty());
    }
};

QTEST_MAIN(TestChineseText)
#include "tst_chinese_text.moc"
