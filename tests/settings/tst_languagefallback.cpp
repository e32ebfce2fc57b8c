/*
 * Checks the fallback path when the system locale is de_DE, set by main, and no catalogue exists
 * for it. No language is current at start, and an unknown request then falls back to en_US, whose
 * translations become active. Reading the language from a missing settings file also gives en_US,
 * because the system locale cannot be used.
 */
#include "languagecontext.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

// Runs under the system locale de_DE, for which no catalogue exists.
class TestLanguageFallback : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        LanguageContext::UseFilesInRootDir = false;
        QCOMPARE(LanguageContext::systemLanguage(), QStringLiteral("de_DE"));
    }

    void firstAvailableLanguage()
    {
        // Nothing is current before the first setLanguage call in this process.
        QCOMPARE(LanguageContext::currentLanguage(), QString());
        QCOMPARE(LanguageContext::setLanguage(QStringLiteral("fr_FR")), QStringLiteral("en_US"));
        QCOMPARE(QCoreApplication::translate("Generic", "3.UI"), QStringLiteral("Interface"));
        // ru_RU has a catalogue, so it is taken as requested.
        QCOMPARE(LanguageContext::setLanguage(QStringLiteral("ru_RU")), QStringLiteral("ru_RU"));
    }

    void autoDetectDefaultsToEnglish()
    {
        QTemporaryDir dir;
        QCOMPARE(LanguageContext::AutoDetectLanguage(dir.filePath(QStringLiteral("none.xml"))), QStringLiteral("en_US"));
    }
};

int main(int argc, char** argv)
{
    qputenv("LC_ALL", "de_DE.UTF-8");
    qputenv("LANG", "de_DE.UTF-8");
    QCoreApplication app(argc, argv);
    TestLanguageFallback test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_languagefallback.moc"
