#include "languagecontext.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

struct Entry
{
    QString context;
    QString source;
    bool operator==(const Entry& other) const = default;
};

size_t qHash(const Entry& e, size_t seed = 0)
{
    return qHashMulti(seed, e.context, e.source);
}

// Every (context, source) of a .ts catalogue, with its translation.
QHash<Entry, QString> readCatalogue(const QString& path, QString* error)
{
    QHash<Entry, QString> entries;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open ") + path;
        return entries;
    }
    QXmlStreamReader xml(&file);
    QString context;
    Entry current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("name")) {
            context = xml.readElementText();
        } else if (xml.name() == QLatin1String("source")) {
            current = {context, xml.readElementText()};
        } else if (xml.name() == QLatin1String("translation")) {
            const bool unfinished = xml.attributes().value(QLatin1String("type")) == QLatin1String("unfinished");
            const QString text = xml.readElementText();
            if (entries.contains(current))
                *error += QStringLiteral("twice: ") + current.context + QLatin1Char('/') + current.source + QLatin1Char('\n');
            entries.insert(current, unfinished ? QString() : text);
        }
    }
    if (xml.hasError())
        *error += path + QStringLiteral(": ") + xml.errorString();
    return entries;
}

QString catalogue(const char* code)
{
    return QFINDTESTDATA(QStringLiteral("../../foundation/translations/KelvoraPro_") + QLatin1String(code)
                         + QStringLiteral(".ts"));
}

QString describe(const QList<Entry>& entries)
{
    QStringList lines;
    for (const Entry& e : entries)
        lines << e.context + QLatin1Char('/') + e.source;
    return lines.join(QLatin1Char('\n'));
}

// A C++ or QML string literal's text ("\"" and "\\" are the escapes the
// shown texts use).
QString unescaped(QString literal)
{
    literal.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    literal.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    return literal;
}

} // namespace

// The two interface catalogues hold the same texts, each translated, and
// every text the window, the model's questions, the start-up and the
// recordings' descriptions show is in them: an English interface never shows
// a Russian source text, and a Russian one never an English one.
class TestCatalogues : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QString error;
        m_english = readCatalogue(catalogue("en_US"), &error);
        m_russian = readCatalogue(catalogue("ru_RU"), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(!m_english.isEmpty());
    }

    void sameTextsInBoth()
    {
        QList<Entry> onlyEnglish;
        QList<Entry> onlyRussian;
        for (auto it = m_english.cbegin(); it != m_english.cend(); ++it) {
            if (!m_russian.contains(it.key()))
                onlyEnglish << it.key();
        }
        for (auto it = m_russian.cbegin(); it != m_russian.cend(); ++it) {
            if (!m_english.contains(it.key()))
                onlyRussian << it.key();
        }
        QVERIFY2(onlyEnglish.isEmpty(), qPrintable("missing in Russian:\n" + describe(onlyEnglish)));
        QVERIFY2(onlyRussian.isEmpty(), qPrintable("missing in English:\n" + describe(onlyRussian)));
    }

    void everyTextTranslated()
    {
        static const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
        QList<Entry> untranslated;
        QList<Entry> russianInEnglish;
        for (auto it = m_english.cbegin(); it != m_english.cend(); ++it) {
            if (it.value().trimmed().isEmpty())
                untranslated << it.key();
            // A language's own name is written in that language.
            else if (it.value().contains(cyrillic) && it.key().context != QLatin1String("KelvoraLanguage"))
                russianInEnglish << it.key();
        }
        for (auto it = m_russian.cbegin(); it != m_russian.cend(); ++it) {
            if (it.value().trimmed().isEmpty())
                untranslated << it.key();
        }
        QVERIFY2(untranslated.isEmpty(), qPrintable("no translation:\n" + describe(untranslated)));
        QVERIFY2(russianInEnglish.isEmpty(), qPrintable("Russian text in the English catalogue:\n"
                                                        + describe(russianInEnglish)));
    }

    void shownTextsAreInTheCatalogues_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("context"); // of tr()/qsTr() in that file
        QTest::newRow("window") << "qml/secondpage6.qml" << "secondpage6";
        QTest::newRow("model questions") << "app/kelvoramodel_services.cpp" << "KelvoraModel";
        QTest::newRow("window bridge") << "app/backend.cpp" << "BackEnd";
        QTest::newRow("start-up") << "app/main.cpp" << "";
        QTest::newRow("shell questions") << "shell/apphelper.cpp" << "Generic";
        QTest::newRow("front-end update") << "shell/kelvoraappcommon.cpp" << "";
        QTest::newRow("recording descriptions") << "recording/edfreader.cpp" << "EDFReader";
    }

    void shownTextsAreInTheCatalogues()
    {
        QFETCH(QString, file);
        QFETCH(QString, context);
        QFile source(QFINDTESTDATA(QStringLiteral("../../") + file));
        QVERIFY2(source.open(QIODevice::ReadOnly), qPrintable(file));
        const QString text = QString::fromUtf8(source.readAll());

        QList<Entry> shown;
        static const QRegularExpression trCall(QStringLiteral("\\b(?:qsTr|tr)\\(\"((?:[^\"\\\\]|\\\\.)*)\"\\)"));
        static const QRegularExpression translateCall(
            QStringLiteral("translate\\(\"(\\w+)\",\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\)"));
        for (auto it = trCall.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            QVERIFY2(!context.isEmpty(), qPrintable(file + ": tr() without a known context"));
            shown << Entry{context, unescaped(m.captured(1))};
        }
        for (auto it = translateCall.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            shown << Entry{m.captured(1), unescaped(m.captured(2))};
        }
        QVERIFY2(!shown.isEmpty(), qPrintable(file + ": no shown text found"));
        QList<Entry> missing;
        for (const Entry& e : std::as_const(shown)) {
            if (!m_english.contains(e) || !m_russian.contains(e))
                missing << e;
        }
        QVERIFY2(missing.isEmpty(), qPrintable("not in both catalogues:\n" + describe(missing)));
    }

    // The compiled catalogues in the resources are the ones compared above.
    void questionsSpeakTheInterfaceLanguage_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("title");
        QTest::newRow("English") << "en_US" << "Recommended settings";
        QTest::newRow("Russian") << "ru_RU" << "Рекомендованные настройки";
    }

    void questionsSpeakTheInterfaceLanguage()
    {
        QFETCH(QString, language);
        QFETCH(QString, title);
        LanguageContext::UseFilesInRootDir = false;
        QCOMPARE(LanguageContext::setLanguage(language), language);
        QCOMPARE(QCoreApplication::translate("KelvoraModel", "Рекомендованные настройки"), title);
    }

private:
    QHash<Entry, QString> m_english;
    QHash<Entry, QString> m_russian;
};

QTEST_GUILESS_MAIN(TestCatalogues)
#include "tst_catalogues.moc"
