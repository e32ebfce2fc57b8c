/*
 * Checks the language layer under a Russian system locale: which catalogues exist, how a requested
 * code falls back to the system language, and that switching languages replaces the installed
 * translations. It also covers per-call translation by context, file size units and capability
 * texts that follow the current language, and reading the stored language from a settings file.
 * The active language is process-wide state used by QCoreApplication::translate, so each slot that
 * checks translated text calls setLanguage first. Every file the slots write goes into the one
 * temporary directory. main sets the locale variables before the application object exists.
 */
#include "fileutilities.h"
#include "kelvorasettings.h"
#include "languagecontext.h"
#include "settingsfilepath.h"
#include "fixtures.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Runs under the system locale ru_RU (set in main before the application
// starts); tst_languagefallback covers a locale without a catalogue.
class TestLanguageContext : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Writes the bytes into a new numbered file (s1.xml, s2.xml, ...) inside the temporary
    // directory and returns its path. The function-local static counter keeps the names distinct
    // across data rows, so no row reads a file written by another row.
    QString settingsText(const QByteArray& text)
    {
        static int index = 0;
        const QString path = dir.filePath(QStringLiteral("s%1.xml").arg(++index));
        writeText(path, text);
        return path;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Cleared before any other LanguageContext call, so every slot below runs with the same
        // setting.
        LanguageContext::UseFilesInRootDir = false;
        // Guards the premise of the whole file: the fallback expectations below assume the
        // environment set in main gave ru_RU.
        QCOMPARE(LanguageContext::systemLanguage(), QStringLiteral("ru_RU"));
    }

    void catalogues()
    {
        // Exactly two catalogues, in this order. Lookup by code is sensitive to case and
        // separator, so EN_US and en-US are not found.
        QCOMPARE(LanguageContext::availableLanguages(), (QList<QString>{"en_US", "ru_RU"}));
        QVERIFY(LanguageContext::hasLanguage(QStringLiteral("ru_RU")));
        QVERIFY(!LanguageContext::hasLanguage(QStringLiteral("EN_US")));
        QVERIFY(!LanguageContext::hasLanguage(QStringLiteral("en-US")));
    }

    void fallbackToSystemLanguage()
    {
        // An unknown code selects the system language, and setLanguage returns the code it
        // actually chose rather than the one asked for.
        QCOMPARE(LanguageContext::setLanguage(QStringLiteral("de_DE")), QStringLiteral("ru_RU"));
        QCOMPARE(LanguageContext::currentLanguage(), QStringLiteral("ru_RU"));
        // No normalisation of the code when choosing a language.
        QCOMPARE(LanguageContext::setLanguage(QStringLiteral("en-US")), QStringLiteral("ru_RU"));
        QCOMPARE(LanguageContext::setLanguage(QStringLiteral("en_US")), QStringLiteral("en_US"));
    }

    void switchingLeavesNoOldTexts()
    {
        // Set explicitly so the result does not depend on the language the previous slot left
        // behind.
        LanguageContext::setLanguage(QStringLiteral("ru_RU"));
        QCOMPARE(QCoreApplication::translate("Generic", "1.Common"), QStringLiteral("Общие"));
        QCOMPARE(QCoreApplication::translate("Generic", "Hz"), QStringLiteral("Гц"));
        // After the switch, the English catalogue replaces the Russian one instead of being
        // layered over it; the Hz check below proves no Russian text remains.
        LanguageContext::setLanguage(QStringLiteral("en_US"));
        QCOMPARE(QCoreApplication::translate("Generic", "1.Common"), QStringLiteral("Common"));
        // The English catalogue leaves "Hz" as it is; the Russian one is gone.
        QCOMPARE(QCoreApplication::translate("Generic", "Hz"), QStringLiteral("Hz"));
        // Selecting the language that is already current must still leave its catalogue working.
        LanguageContext::setLanguage(QStringLiteral("en_US"));
        QCOMPARE(QCoreApplication::translate("GeneratorType", "DoubleSine"), QStringLiteral("Two sine waves sum"));
    }

    // Rows for LanguageContext::translate, which takes the language as an argument on each call.
    void translationByContext_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("expected");
        QTest::newRow("generator in Russian") << "GeneratorType" << "Sine" << "ru_RU" << "Синус";
        QTest::newRow("generator in English") << "GeneratorType" << "ModulatedSine" << "en_US" << "Modulated  sine";
        // Unlike setLanguage, translate accepts the hyphenated form: en-US finds the English text.
        QTest::newRow("hyphenated code") << "GeneratorType" << "DoubleSine" << "en-US" << "Two sine waves sum";
        QTest::newRow("English keeps the key") << "GeneratorType" << "Sine" << "en_US" << "Sine";
        // A text is looked up only in its own context. Sine is known under GeneratorType but not
        // under Generic, so the key comes back unchanged.
        QTest::newRow("other context") << "Generic" << "Sine" << "ru_RU" << "Sine";
        // A language name comes in that language's own script even when the English catalogue is
        // asked.
        QTest::newRow("language names") << "KelvoraLanguage" << "ru_RU" << "en_US" << "Русский";
        // An unknown language yields the key itself rather than the system language's text.
        QTest::newRow("unknown language") << "GeneratorType" << "Sine" << "de_DE" << "Sine";
        QTest::newRow("unknown text") << "Generic" << "no such text" << "ru_RU" << "no such text";
        QTest::newRow("file size unit in Russian") << "Filesize" << "TB" << "ru_RU" << "Тб";
        QTest::newRow("file size unit in English") << "Filesize" << "TB" << "en_US" << "TB";
        // The application's own windows, dialogs and start-up messages.
        QTest::newRow("model dialog") << "KelvoraModel" << "New version" << "ru_RU" << "Новая версия";
        QTest::newRow("save dialog") << "BackEnd" << "Download" << "ru_RU" << "Сохранение файла";
        QTest::newRow("window page") << "secondpage6" << "Loading" << "ru_RU" << "Загрузка";
        QTest::newRow("front end install") << "Generic" << "Updating UI" << "ru_RU" << "Обновление интерфейса";
        QTest::newRow("resource install") << "Generic" << "Updating music" << "ru_RU" << "Обновление музыки";
        QTest::newRow("start-up prompt") << "Generic" << "Cannot start because" << "ru_RU"
                                         << "Открытие программы невозможно, так как";
    }

    // filesizeNice takes its unit words from the current language. 1048576 bytes divided by 1024
    // once gives 1024.00 with two decimals, so this size is not moved up to the next unit. An
    // empty file gives 0 and the byte unit, without decimals.
    void fileSizesFollowTheLanguage()
    {
        const QString path = dir.filePath(QStringLiteral("mebibyte.bin"));
        writeText(path, QByteArray(1024 * 1024, 'x'));
        const QString empty = dir.filePath(QStringLiteral("empty.bin"));
        writeText(empty, QByteArray());
        LanguageContext::setLanguage(QStringLiteral("ru_RU"));
        QCOMPARE(FileUtilities::filesizeNice(path), QStringLiteral("1024.00 Кб"));
        QCOMPARE(FileUtilities::filesizeNice(empty), QStringLiteral("0 Б"));
        LanguageContext::setLanguage(QStringLiteral("en_US"));
        QCOMPARE(FileUtilities::filesizeNice(path), QStringLiteral("1024.00 KB"));
    }

    void translationByContext()
    {
        QFETCH(QString, context);
        QFETCH(QString, text);
        QFETCH(QString, lang);
        QFETCH(QString, expected);
        QCOMPARE(LanguageContext::translate(context, text, lang), expected);
    }

    // multilingualTranslate returns one entry per catalogue that has a translation, plus the
    // untranslated key under the empty code. A text no catalogue knows gives only the empty-code
    // entry.
    void multilingual()
    {
        const QMap<QString, QString> expected{
            {"", "DoubleSine"}, {"en_US", "Two sine waves sum"}, {"ru_RU", "Сумма двух синусов"}};
        QCOMPARE(LanguageContext::multilingualTranslate(QStringLiteral("DoubleSine"), QStringLiteral("GeneratorType")), expected);
        QCOMPARE(LanguageContext::multilingualTranslate(QStringLiteral("nothing"), QStringLiteral("Generic")),
                 (QMap<QString, QString>{{"", "nothing"}}));
    }

    // Rows for reading the Language element from a settings file; an empty content means the file
    // is never created.
    void autoDetect_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        QTest::newRow("missing file follows the locale") << QByteArray() << "ru_RU";
        QTest::newRow("english stored") << QByteArray("<Language>en_US</Language>") << "en_US";
        QTest::newRow("russian stored") << QByteArray("<a><Language>ru_RU</Language></a>") << "ru_RU";
        // ru_RU is written first here, yet en_US is still chosen.
        QTest::newRow("both: english wins") << QByteArray("<Language>ru_RU</Language><Language>en_US</Language>") << "en_US";
        // The element name is matched case-sensitively, so a lowercase tag is ignored and the
        // locale decides.
        QTest::newRow("other case is not read") << QByteArray("<language>en_US</language>") << "ru_RU";
    }

    void autoDetect()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        // For the missing-file row, the path points to a file that is never written.
        const QString path = content.isEmpty() ? dir.filePath(QStringLiteral("missing.xml")) : settingsText(content);
        QCOMPARE(LanguageContext::AutoDetectLanguage(path), expected);
    }

    // Capability JSON carries translated fields that follow the current language. The lowercase
    // "description" holds the translated text, while "Description" keeps the declared English
    // text.
    void capabilitiesFollowTheLanguage()
    {
        // Set before KelvoraSettings is constructed and cleared at the end, because the global
        // outlives this slot.
        settingsFilePath = dir.filePath(QStringLiteral("app/Settings.xml"));
        KelvoraSettings settings;
        LanguageContext::setLanguage(QStringLiteral("ru_RU"));
        QJsonObject hpf;
        QJsonObject signal;
        // false leaves out settings that are not shown; HPF must still be among those that are.
        for (const QJsonValue& v : settings.getAllCapabilitiesJson(false)) {
            if (v.toObject().value(QStringLiteral("name")).toString() == QLatin1String("HPF"))
                hpf = v.toObject();
        }
        for (const QJsonValue& v : settings.virtualDevicesSettings()->getAllCapabilitiesJson(false)) {
            if (v.toObject().value(QStringLiteral("name")).toString() == QLatin1String("SignalType"))
                signal = v.toObject();
        }
        QCOMPARE(hpf.value(QStringLiteral("nameTranslated")).toString(), QStringLiteral("Фильтр верхних частот"));
        QCOMPARE(hpf.value(QStringLiteral("categoryTranslated")).toString(), QStringLiteral("Обработка данных"));
        QCOMPARE(hpf.value(QStringLiteral("suffixTranslated")).toString(), QStringLiteral("Гц"));
        QCOMPARE(hpf.value(QStringLiteral("description")).toString(), QStringLiteral("Фильтр верхних частот"));
        QCOMPARE(hpf.value(QStringLiteral("Description")).toString(), QStringLiteral("High pass filter"));
        QCOMPARE(signal.value(QStringLiteral("enumTranslations")).toArray().at(6).toString(), QStringLiteral("ЭКГ"));
        settingsFilePath.clear();
    }
};

int main(int argc, char** argv)
{
    // Both variables are set before QCoreApplication is constructed, so the system locale checked
    // in initTestCase is ru_RU.
    qputenv("LC_ALL", "ru_RU.UTF-8");
    qputenv("LANG", "ru_RU.UTF-8");
    QCoreApplication app(argc, argv);
    TestLanguageContext test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_languagecontext.moc"
