/*
 * Checks OvSettings persistence and export. It covers autosave on effective changes only, reload
 * that announces changes without writing, refusal to overwrite a file not yet read, the JSON file
 * format, resetting to defaults, and access by name. It also covers capability descriptions as
 * JSON and as text, the secret Token staying in the bound file, list toggling, and the
 * multi-component XML document. SampleSettings is bound to a file by its constructor's path;
 * without one it never reads or writes, and a false second argument turns off autosave. freshPath
 * gives each writing slot its own subdirectory of one temporary directory, so no slot reads
 * another's file.
 */
#include "fixtures.h"
#include "abstractmetadescriptor.h"
#include "metadescription.h"
#include "texthelper.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Finds a capability object by exact name. It returns an empty object when the name is absent, so
// later value() lookups give undefined JSON values. By default it includes settings that are not
// shown.
QJsonObject capabilityOf(OvSettings& settings, const QString& name, bool all = true)
{
    for (const QJsonValue& v : settings.getAllCapabilitiesJson(all)) {
        if (v.toObject().value(QStringLiteral("name")).toString() == name)
            return v.toObject();
    }
    return {};
}

} // namespace

class TestOvSettings : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    int fileIndex = 0;

    // The numbered subdirectory does not exist yet; the slots below show that saving creates it.
    QString freshPath() { return dir.filePath(QStringLiteral("s%1/settings.xml").arg(++fileIndex)); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        // Checked once here so that a directory that could not be created is not mistaken for
        // failures in later slots.
        QVERIFY(dir.isValid());
    }

    void saveOnEffectiveChangeOnly()
    {
        const QString path = freshPath();
        SampleSettings settings(path);
        QSignalSpy changedCount(&settings, &SampleSettings::changedCount);
        QSignalSpy changed(&settings, &OvSettings::propertyChanged);
        QSignalSpy saved(&settings, &OvSettings::saved);

        // 4 is the current value: no signal, no save, and the file is not created either.
        settings.setCount(4); // already the value
        QCOMPARE(changed.size(), 0);
        QCOMPARE(saved.size(), 0);
        QVERIFY(!QFile::exists(path));

        // A real change emits the per-property signal with the new value and propertyChanged with
        // the name, then saves once.
        settings.setCount(5);
        QCOMPARE(changedCount.size(), 1);
        QCOMPARE(changedCount.at(0).at(0).toInt(), 5);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("Count"));
        QCOMPARE(saved.size(), 1);
        QVERIFY(readText(path).contains(QLatin1String("<Count>5</Count>")));
    }

    void reloadAnnouncesButDoesNotSave()
    {
        const QString path = freshPath();
        SampleSettings writer(path);
        writer.setCount(9);
        writer.setName(QStringLiteral("Cz"));
        const QString onDisk = readText(path);

        // A second instance on the file written above; reload reads what writer saved.
        SampleSettings settings(path);
        QSignalSpy changed(&settings, &OvSettings::propertyChanged);
        QSignalSpy saved(&settings, &OvSettings::saved);
        QSignalSpy reloaded(&settings, &OvSettings::reloaded);
        QVERIFY(settings.reload());
        QCOMPARE(settings.getCount(), 9);
        QCOMPARE(settings.getName(), QStringLiteral("Cz"));
        QStringList names;
        for (const auto& args : changed)
            names << args.at(0).toString();
        // Only properties whose value differed from this instance's are announced, in declaration
        // order.
        QCOMPARE(names, (QStringList{"Count", "Name"}));
        QCOMPARE(saved.size(), 0);
        QCOMPARE(reloaded.size(), 1);
        // Reloading writes nothing, so the file stays byte-for-byte the same.
        QCOMPARE(readText(path), onDisk);
    }

    void existingFileIsNotReplacedBeforeItIsRead()
    {
        const QString path = freshPath();
        SampleSettings writer(path);
        writer.setName(QStringLiteral("kept"));
        const QString onDisk = readText(path);

        // Bound to an existing file but not yet reloaded, this instance refuses to save. Otherwise
        // its defaults would overwrite the stored "kept".
        SampleSettings settings(path);
        QSignalSpy saved(&settings, &OvSettings::saved);
        // ignoreMessage also makes the test fail if this warning is not logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("not read successfully"));
        settings.setCount(6); // before reload: the file still holds "kept"
        QCOMPARE(saved.size(), 0);
        QCOMPARE(readText(path), onDisk);
        QVERIFY(settings.reload());
        QCOMPARE(settings.getName(), QStringLiteral("kept"));
        // Once the file has been read, saving works again and keeps the Name loaded from it.
        settings.setCount(7);
        QCOMPARE(saved.size(), 1);
        QVERIFY(readText(path).contains(QLatin1String("<Name>kept</Name>")));
    }

    void noPathNoFile()
    {
        SampleSettings settings;
        QSignalSpy saved(&settings, &OvSettings::saved);
        QSignalSpy reloaded(&settings, &OvSettings::reloaded);
        // Without a path, reload fails without emitting reloaded, and save fails, yet the
        // in-memory value still changes.
        QVERIFY(!settings.reload());
        QCOMPARE(reloaded.size(), 0);
        settings.setCount(8);
        QVERIFY(!settings.save());
        QCOMPARE(saved.size(), 0);
        QCOMPARE(settings.getCount(), 8);
    }

    void withoutAutoSaveNothingIsWritten()
    {
        const QString path = freshPath();
        SampleSettings settings(path, false);
        settings.setCount(5);
        QVERIFY(!QFile::exists(path));
        QVERIFY(settings.save());
        QVERIFY(QFile::exists(path));
    }

    void jsonFormat()
    {
        const QString path = freshPath();
        SampleSettings settings(path, true, OvSettings::JSON);
        settings.setGain(2.5f);
        // With the JSON format the file is a JSON object, and a fresh instance on the same path
        // reads Gain back.
        QVERIFY2(readText(path).startsWith(QLatin1String("{")), qPrintable(readText(path)));
        SampleSettings again(path, true, OvSettings::JSON);
        QVERIFY(again.reload());
        QCOMPARE(again.getGain(), 2.5f);
    }

    void loadDefaultsResetsAndSaves()
    {
        const QString path = freshPath();
        SampleSettings settings(path);
        settings.setCount(9);
        settings.setSpeed(SampleSettings::Off);
        QSignalSpy reloaded(&settings, &OvSettings::reloaded);
        // loadDefaults resets the values, emits reloaded once, and autosaves the reset values.
        settings.loadDefaults();
        QCOMPARE(settings.getCount(), 4);
        QCOMPARE(settings.getSpeed(), SampleSettings::Slow);
        QCOMPARE(reloaded.size(), 1);
        QVERIFY(readText(path).contains(QLatin1String("<Count>4</Count>")));
    }

    void accessByName()
    {
        SampleSettings settings;
        // setValue and setTextValue match the name regardless of case. getValue and
        // containsProperty need the exact case. getPropertyByName and isSecret ignore it. An
        // unknown name gives an empty text or false.
        QVERIFY(settings.setValue(QStringLiteral("count"), 3));
        QCOMPARE(settings.getCount(), 3);
        QVERIFY(!settings.getValue(QStringLiteral("count")).isValid());
        QCOMPARE(settings.getValue(QStringLiteral("Count")).toInt(), 3);
        QVERIFY(!settings.containsProperty(QStringLiteral("count")));
        QVERIFY(settings.containsProperty(QStringLiteral("Count")));
        QVERIFY(settings.setTextValue(QStringLiteral("SPEED"), QStringLiteral("Fast")));
        QCOMPARE(settings.getTextValue(QStringLiteral("Speed")), QStringLiteral("Fast"));
        // The float 0.1 reads back as 0.1, not with float-to-double digits.
        QCOMPARE(settings.getTextValue(QStringLiteral("Gain")), QStringLiteral("0.1"));
        QCOMPARE(settings.getTextValue(QStringLiteral("nothing")), QString());
        QVERIFY(settings.getPropertyByName(QStringLiteral("gain")));
        QVERIFY(!settings.getPropertyByName(QStringLiteral("nothing")));
        QVERIFY(!settings.setValue(QStringLiteral("nothing"), 1));
        QCOMPARE(settings.getPropertiesNames().first(), QStringLiteral("Flag"));
        QCOMPARE(settings.getClassName(), QStringLiteral("SampleSettings"));
        QVERIFY(settings.isSecret(QStringLiteral("token")));
        QVERIFY(!settings.isSecret(QStringLiteral("Count")));
    }

    void capabilityObjects()
    {
        SampleSettings settings;
        const QJsonArray visible = settings.getAllCapabilitiesJson(false);
        QStringList names;
        for (const QJsonValue& v : visible)
            names << v.toObject().value(QStringLiteral("name")).toString();
        // Settings that are not shown (Window, Token) and not editable (Transient) are left out.
        QCOMPARE(names, (QStringList{"Flag", "Count", "Gain", "Name", "Speed", "Origin", "Corner", "Extent",
                                     "Blob", "Byte", "Letter"}));
        // Thirteen of the fourteen properties: with true, hidden and non-editable ones are
        // included, and only the secret is left out.
        QCOMPARE(settings.getAllCapabilitiesJson(true).size(), 13); // all but the secret Token

        const QJsonObject window = capabilityOf(settings, QStringLiteral("Window"));
        // A hidden setting carries hidden true, and its default keeps the declared text 4.0.
        QCOMPARE(window.value(QStringLiteral("hidden")), QJsonValue(true));
        QCOMPARE(window.value(QStringLiteral("default")).toString(), QStringLiteral("4.0"));

        const QJsonObject gain = capabilityOf(settings, QStringLiteral("Gain"));
        QCOMPARE(gain.value(QStringLiteral("value")).toDouble(), 0.1); // not 0.10000000149011612
        QCOMPARE(gain.value(QStringLiteral("default")).toString(), QStringLiteral("0.1"));
        QCOMPARE(gain.value(QStringLiteral("suffix")).toString(), QStringLiteral("µV"));
        QCOMPARE(gain.value(QStringLiteral("prefix")).toString(), QStringLiteral("±"));
        QCOMPARE(gain.value(QStringLiteral("step")).toDouble(), 0.1);

        const QJsonObject speed = capabilityOf(settings, QStringLiteral("Speed"));
        QCOMPARE(speed.value(QStringLiteral("type")).toString(), QStringLiteral("Enum"));
        QCOMPARE(speed.value(QStringLiteral("value")).toString(), QStringLiteral("Slow"));
        // The enum is published as its keys in declaration order, and the translated list holds
        // the same three keys here.
        QCOMPARE(speed.value(QStringLiteral("enum")).toArray(), (QJsonArray{"Off", "Slow", "Fast"}));
        QCOMPARE(speed.value(QStringLiteral("enumTranslations")).toArray(), (QJsonArray{"Off", "Slow", "Fast"}));

        // The visibility condition is published as key:value text.
        QCOMPARE(capabilityOf(settings, QStringLiteral("Count")).value(QStringLiteral("visibleBound")).toString(),
                 QStringLiteral("Flag:true"));
        const QJsonObject name = capabilityOf(settings, QStringLiteral("Name"));
        QCOMPARE(name.value(QStringLiteral("Description")).toString(), QStringLiteral("Channel names"));
        // Both spellings are present and carry the same text here.
        QCOMPARE(name.value(QStringLiteral("description")).toString(), QStringLiteral("Channel names"));
    }

    // getPropertyCapabilities maps the property name to bracketed "key"="value" pairs. Name
    // declares no range or step, so those pairs are absent from its text. The name must match
    // exactly, so "count" gives an empty map. getAllCapabilities has one entry for each of the 13
    // non-secret settings.
    void capabilityText()
    {
        SampleSettings settings;
        QCOMPARE(settings.getPropertyCapabilities(QStringLiteral("Count")).value(QStringLiteral("Count")),
                 QStringLiteral(R"(["name"="Count", "type"="int", "default"="4", "value"="4", "minimum"="1", "maximum"="1001", "step"="1"])"));
        QCOMPARE(settings.getPropertyCapabilities(QStringLiteral("Name")).value(QStringLiteral("Name")),
                 QStringLiteral(R"(["name"="Name", "type"="QString", "default"="O1,O2", "value"="O1,O2"])"));
        QVERIFY(settings.getPropertyCapabilities(QStringLiteral("count")).isEmpty());
        QCOMPARE(settings.getAllCapabilities().size(), 13);
    }

    // Only the bound file keeps a secret; no export carries its name or value.
    void secretsStayInTheFile()
    {
        const QString path = freshPath();
        const QString secret = QStringLiteral("s3cr3t-v4lue");
        SampleSettings settings(path);
        settings.setToken(secret);
        // The bound XML file stores the token as a normal element.
        QVERIFY(readText(path).contains(QStringLiteral("<Token>%1</Token>").arg(secret)));
        const QString jsonPath = freshPath();
        SampleSettings jsonSettings(jsonPath, true, OvSettings::JSON);
        jsonSettings.setToken(secret);
        // The JSON file format stores it as well.
        QVERIFY(readText(jsonPath).contains(secret));

        QList<OvSettings*> list{&settings};
        QStringList names;
        for (const QJsonValue& v : settings.getAllCapabilitiesJson(true))
            names << v.toObject().value(QStringLiteral("name")).toString();
        QStringList texts;
        for (const auto& entry : settings.getAllCapabilities())
            texts << entry.keys() << entry.values();
        // Every export route the class offers, gathered under a label used in failure messages.
        const QMap<QString, QString> exports{
            {"XML text", settings.saveToString()},
            {"JSON object", QString::fromUtf8(QJsonDocument(settings.saveToJson()).toJson())},
            {"JSON text", settings.saveToJsonString(QJsonDocument::Indented)},
            {"JSON bytes", settings.saveToJsonByteArray()},
            {"variant map", settings.getQVariantMap().keys().join(',')
                                + TextHelper::StringifyTextValueMap(settings.getQVariantMap())},
            {"components document", OvSettings::writeComponentsToString(list)},
            {"capabilities", names.join(',')},
            {"capability texts", texts.join(',')},
            {"capability by name", settings.getPropertyCapabilities(QStringLiteral("Token")).keys().join(',')},
            {"capability object", QString::fromUtf8(QJsonDocument(settings.getPropertyCapabilities(
                settings.metaDescriptor()->propertyByName(QStringLiteral("Token")))).toJson())}};
        for (auto it = exports.cbegin(); it != exports.cend(); ++it) {
            // No export may contain the secret's value or the word Token. Every export except the
            // two Token lookups must still contain Count, so an export cannot pass just by being
            // empty.
            QVERIFY2(!it.value().contains(secret) && !it.value().contains(QLatin1String("Token")), qPrintable(it.key()));
            if (it.key() != QLatin1String("capability by name") && it.key() != QLatin1String("capability object"))
                QVERIFY2(it.value().contains(QLatin1String("Count")), qPrintable(it.key()));
        }
        const QString componentsPath = dir.filePath(QStringLiteral("components-export.xml"));
        // Writing the component list to a file keeps the secret out as well.
        QVERIFY(OvSettings::saveListFromString(list, componentsPath));
        QVERIFY(!readText(componentsPath).contains(secret));

        // What the file keeps is read back.
        SampleSettings again(path);
        QVERIFY(again.reload());
        // The secret the bound file kept is restored by reload.
        QCOMPARE(again.getToken(), secret);
    }

    // toogleItemInStringList trims the item, adds it only if absent, refuses a blank item, and
    // removes only an exact match. It returns whether the list changed.
    void toggleItems_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<bool>("add");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("add new trimmed") << " c " << true << true << QStringList{"a", "b", "c"};
        QTest::newRow("add existing trimmed") << " a " << true << false << QStringList{"a", "b"};
        QTest::newRow("blanks only") << "   " << true << false << QStringList{"a", "b"};
        QTest::newRow("remove existing") << "b" << false << true << QStringList{"a"};
        // B differs from b in case, so nothing is removed.
        QTest::newRow("remove absent") << "B" << false << false << QStringList{"a", "b"};
    }

    void toggleItems()
    {
        QFETCH(QString, item);
        QFETCH(bool, add);
        QFETCH(bool, result);
        QFETCH(QStringList, after);
        QList<QString> list{QStringLiteral("a"), QStringLiteral("b")};
        QCOMPARE(OvSettings::toogleItemInStringList(list, item, add), result);
        QCOMPARE(list, after);
    }

    // The component document has an XML declaration and a Component root with one element per
    // settings object, named by its class and indented four spaces. saveListFromString writes
    // exactly this text to the file.
    void componentsDocument()
    {
        SampleSettings first;
        SampleSettings second;
        second.setCount(6);
        QList<OvSettings*> list{&first, &second};
        const QString text = OvSettings::writeComponentsToString(list);
        QVERIFY2(text.startsWith(QLatin1String("<?xml version=\"1.0\"?>\n<Component>\n    <SampleSettings>\n")), qPrintable(text));
        QCOMPARE(text.count(QLatin1String("<SampleSettings>")), 2);
        QVERIFY(text.contains(QLatin1String("<Count>6</Count>")));
        QVERIFY(text.trimmed().endsWith(QLatin1String("</Component>")));

        const QString path = dir.filePath(QStringLiteral("components.xml"));
        QVERIFY(OvSettings::saveListFromString(list, path));
        QCOMPARE(readText(path), text);
    }
};

QTEST_GUILESS_MAIN(TestOvSettings)
#include "tst_ovsettings.moc"
