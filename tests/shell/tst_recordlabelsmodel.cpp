/*
 * Tests RecordLabelsModel, which turns a multi-line text setting into a list of key-and-text
 * labels: ten of them whenever it has a source. Each "KeyName;text" line fills the next slot.
 * Slots left over keep the defaults from defaults(). The model reads its setting once when
 * constructed and again only on load(). Most tests use the in-memory LabelSettings; the last one
 * goes through KelvoraSettings and its file.
 */
#include "kelvorasettings.h"
#include "ovsettings.h"
#include "recordlabelsmodel.h"
#include "settingsfilepath.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// One text setting and no file.
class LabelSettings : public OvSettings
{
    Q_OBJECT
public:
    KV_SETTING_TEXT(RecordLabels, "")

public:
    LabelSettings() : OvSettings(QString(), false) {}
};

// Default slots: keys 1 to 9, then 0, each with empty text.
QList<RecordLabel> defaults()
{
    QList<RecordLabel> list;
    for (int key : {Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5, Qt::Key_6, Qt::Key_7, Qt::Key_8, Qt::Key_9,
                    Qt::Key_0})
        list.append({key, QString()});
    return list;
}

} // namespace

class TestRecordLabelsModel : public QObject
{
    Q_OBJECT

private slots:
    void lines_data()
    {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QList<RecordLabel>>("labels");
        // Only the first two slots change; the other eight stay at their defaults.
        QList<RecordLabel> two = defaults();
        two[0] = {Qt::Key_A, "Blink"};
        two[1] = {Qt::Key_B, "Jaw"};
        QList<RecordLabel> forms = defaults();
        forms[0] = {Qt::Key_A, ""};
        forms[1] = {Qt::Key_A, "x"};
        forms[2] = {Qt::Key_unknown, "still taken"};
        forms[3] = {Qt::Key_unknown, ""};
        forms[4] = {Qt::Key_Space, " padded text"};
        QList<RecordLabel> twelve;
        QStringList lines;
        // Twelve lines are written but only ten labels are expected, so lines past the tenth are
        // dropped.
        for (int i = 0; i < 12; ++i) {
            lines << QStringLiteral("Key_F%1;f%1").arg(i + 1);
            if (i < 10)
                twelve.append({Qt::Key_F1 + i, QStringLiteral("f%1").arg(i + 1)});
        }
        QTest::newRow("empty") << "" << defaults();
        QTest::newRow("blank") << "  \n " << defaults();
        QTest::newRow("two lines") << "Key_A;Blink\nKey_B;Jaw" << two;
        // A line without ';' gives the key with empty text, and duplicate keys are kept. Anything
        // after a second ';' is ignored. An unknown key name still takes a slot as Key_unknown,
        // and so does an empty line between others. The line is trimmed at both ends, yet the text
        // keeps the space that follows ';'. A setting that is blank as a whole keeps every
        // default.
        QTest::newRow("line forms") << "Key_A\nKey_A;x;y\nKey_Foo;still taken\n\n  Key_Space; padded text  " << forms;
        QTest::newRow("twelve lines") << lines.join('\n') << twelve;
    }

    void lines()
    {
        QFETCH(QString, setting);
        QFETCH(QList<RecordLabel>, labels);
        LabelSettings settings;
        settings.setRecordLabels(setting);
        // The second argument names the setting that the model reads from the settings object.
        RecordLabelsModel model(&settings, "RecordLabels");
        QCOMPARE(model.count(), 10);
        QCOMPARE(model.labels(), labels);
    }

    void loadsOnceAndOnlyWithASource()
    {
        LabelSettings settings;
        settings.setRecordLabels("Key_A;a");
        RecordLabelsModel model(&settings, "RecordLabels");
        settings.setRecordLabels("Key_B;b");
        QCOMPARE(model.labels().first().key, int(Qt::Key_A)); // not followed
        model.load();
        QCOMPARE(model.labels().first().key, int(Qt::Key_B));

        // Without a settings object or a setting name the model stays empty, not filled with
        // defaults.
        QVERIFY(RecordLabelsModel(nullptr, "RecordLabels").labels().isEmpty());
        QVERIFY(RecordLabelsModel(&settings, QString()).labels().isEmpty());
        // A setting name that does not exist reads as empty: the defaults.
        QCOMPARE(RecordLabelsModel(&settings, "NoSuchSetting").labels(), defaults());
    }

    void fromTheApplicationSettings()
    {
        QTemporaryDir dir;
        settingsFilePath = dir.filePath("Settings.xml");
        {
            KelvoraSettings settings;
            settings.setRecordLabels("Key_Z;Eyes closed");
        }
        KelvoraSettings reloaded;
        reloaded.reload();
        RecordLabelsModel model(&reloaded, "RecordLabels");
        QCOMPARE(model.labels().first(), (RecordLabel{Qt::Key_Z, "Eyes closed"}));
        // Clears the global path before the temporary folder is removed.
        settingsFilePath.clear();
    }
};

QTEST_MAIN(TestRecordLabelsModel)
#include "tst_recordlabelsmodel.moc"
