// How a value from outside becomes what a setting stores: the conversion
// alone, and through its users (by name, as the command API sets a setting;
// the settings file at start-up; a JSON import).
#include "fixtures.h"
#include "globalconsole.h"
#include "kelvorasettings.h"
#include "metadescription.h"
#include "metadescriptor.h"
#include "settingconversion.h"
#include "settingsfilepath.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <cmath>

// Feeds raw values to SettingConversion::from for the properties of SampleSettings, then checks
// the same rules through KelvoraSettings and its virtual-devices settings: setTextValue by name, a
// reload from a hand-written XML file, and loadFromJson. Each test that touches files first calls
// useFreshFolder. That call points the global settingsFilePath at a new subfolder of one temporary
// directory, so no test reads another's files. cleanup clears that path after each test. Declaring
// Outcome as a metatype lets it sit in a data column and be compared with QCOMPARE.
Q_DECLARE_METATYPE(SettingConversion::Outcome)

class TestSettingConversion : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Counts the folders handed out and only grows, so the first call gets app1 and each later
    // call gets a name no earlier call in this run used.
    int folderIndex = 0;

    // Names folder app<N> inside the temporary directory and points settingsFilePath at its
    // Settings.xml. The folder itself is not created here, which is why settingsFileWithBadValues
    // calls mkpath before writing. It returns the folder so a caller can put other files beside
    // Settings.xml.
    QString useFreshFolder()
    {
        const QString folder = dir.filePath(QStringLiteral("app%1").arg(++folderIndex));
        settingsFilePath = folder + QStringLiteral("/Settings.xml");
        return folder;
    }

    // Gives an empty array when the file cannot be opened, so a missing file and an empty one look
    // alike; textsComeBackFromTheSettingsFile checks for non-empty bytes first so that its later
    // byte comparison means something.
    static QByteArray readAll(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Picks the object that answers for a name: the main KelvoraSettings when it knows the
    // property, otherwise its virtual-devices settings. This lets data rows mix both kinds of
    // names without a column saying which.
    static OvSettings* owner(KelvoraSettings& settings, const QString& name)
    {
        if (settings.getPropertyByName(name))
            return &settings;
        return settings.virtualDevicesSettings();
    }

private slots:
    // Test mode sends QStandardPaths to test locations instead of the user's real folders; QVERIFY
    // stops the run early if the temporary directory could not be made.
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(dir.isValid());
    }

    // Runs after each test function, so no test inherits a settings path from the one before.
    void cleanup()
    {
        settingsFilePath.clear();
    }

    // Each row names a SampleSettings property, a raw value and the expected result. 'value' must
    // match in metatype as well as content, so a uchar setting needs QVariant::fromValue(uchar)
    // rather than an int. For adjusted rows, 'detail' is the range as conversion() rebuilds it
    // with numberText; for example Count given 1002 is held at 1001, and its detail reads '1
    // 1001'.
    void conversion_data()
    {
        QTest::addColumn<QString>("name"); // a setting of SampleSettings
        QTest::addColumn<QVariant>("given");
        QTest::addColumn<SettingConversion::Outcome>("outcome");
        QTest::addColumn<QVariant>("value"); // of the property's type; invalid with a refusal
        QTest::addColumn<QString>("detail"); // adjusted: "lower upper" held in; refused: the error
        const auto taken = SettingConversion::Taken;
        const auto adjusted = SettingConversion::Adjusted;
        const auto refused = SettingConversion::Refused;
        // The refusal texts are templates whose %1 takes the given text, so each refused row
        // states the exact message expected.
        const QString count = QStringLiteral("Setting 'Count' takes a whole number from 1 to 1001, not '%1'");
        const QString gain = QStringLiteral("Setting 'Gain' takes a number from 0 to 100, not '%1'");
        const QString flag = QStringLiteral("Setting 'Flag' takes true, false, 1 or 0, not '%1'");

        QTest::newRow("whole number") << "Count" << QVariant("12") << taken << QVariant(12) << QString();
        QTest::newRow("whole number with sign and blanks") << "Count" << QVariant(" +12\t") << taken << QVariant(12) << QString();
        // Out-of-range whole numbers are held at the nearest end, never wrapped: 4294967296 is
        // 2^32, which would become 0 if cut to 32 bits, yet it becomes 1001. A value beyond 64
        // bits and exactly -2^63 both land on 1.
        QTest::newRow("int above the range") << "Count" << QVariant("1002") << adjusted << QVariant(1001) << "1 1001";
        QTest::newRow("int past 2^32") << "Count" << QVariant("4294967296") << adjusted << QVariant(1001) << "1 1001";
        QTest::newRow("int past 64 bits") << "Count" << QVariant("-99999999999999999999") << adjusted << QVariant(1) << "1 1001";
        QTest::newRow("int at the 64-bit minimum") << "Count" << QVariant("-9223372036854775808") << adjusted << QVariant(1) << "1 1001";
        // Transient has no declared range, so the int type's own limits act as one: 2147483648 is
        // INT_MAX + 1 and becomes INT_MAX, with detail built from INT_MIN and INT_MAX.
        QTest::newRow("int without a declared range") << "Transient" << QVariant("2147483648") << adjusted
                                                      << QVariant(INT_MAX) << QStringLiteral("%1 %2").arg(INT_MIN).arg(INT_MAX);
        // For narrow types the type's span is the range: 300 becomes 255 and -1 becomes 0 for
        // uchar, and -200 becomes -128 for char. fromValue keeps the expected metatype uchar or
        // char for the type check in conversion().
        QTest::newRow("unsigned byte above its type") << "Byte" << QVariant("300") << adjusted << QVariant::fromValue(uchar(255)) << "0 255";
        QTest::newRow("unsigned byte below its type") << "Byte" << QVariant("-1") << adjusted << QVariant::fromValue(uchar(0)) << "0 255";
        QTest::newRow("signed char below its type") << "Letter" << QVariant("-200") << adjusted << QVariant::fromValue(char(-128)) << "-128 127";
        // Only plain decimal integer text with an optional sign is taken; 1e3 and 0x10 are refused
        // even though each names a whole value, as are a sign alone and empty text.
        QTest::newRow("int given a fraction") << "Count" << QVariant("4.7") << refused << QVariant() << count.arg("4.7");
        QTest::newRow("int given an exponent") << "Count" << QVariant("1e3") << refused << QVariant() << count.arg("1e3");
        QTest::newRow("int given hexadecimal") << "Count" << QVariant("0x10") << refused << QVariant() << count.arg("0x10");
        QTest::newRow("int given a sign alone") << "Count" << QVariant("-") << refused << QVariant() << count.arg("-");
        QTest::newRow("int given nothing") << "Count" << QVariant("") << refused << QVariant() << count.arg("");
        // An infinity lies past the ends, as a number too long for 64 bits does: held there, never refused.
        QTest::newRow("int given infinity") << "Count" << QVariant("inf") << adjusted << QVariant(1001) << "1 1001";
        QTest::newRow("int given minus Infinity") << "Count" << QVariant(" -Infinity ") << adjusted << QVariant(1)
                                                  << "1 1001";
        // Case and a leading plus sign do not matter for an infinity: +INF is read as one and held
        // at INT_MAX.
        QTest::newRow("int given +INF") << "Transient" << QVariant("+INF") << adjusted << QVariant(INT_MAX)
                                        << QStringLiteral("%1 %2").arg(INT_MIN).arg(INT_MAX);
        // NaN has no end to be held at, so it is refused; 'infinite' is not one of the accepted
        // spellings of infinity.
        QTest::newRow("int given NaN") << "Count" << QVariant("nan") << refused << QVariant() << count.arg("nan");
        QTest::newRow("int given infinite as a word") << "Count" << QVariant("infinite") << refused << QVariant()
                                                      << count.arg("infinite");
        // Text of 100 x characters is quoted as its first 64 followed by '...', which keeps the
        // error bounded.
        QTest::newRow("long text is quoted in part") << "Count" << QVariant(QString(100, 'x')) << refused << QVariant()
                                                     << count.arg(QString(64, 'x') + "...");
        // JSON values arrive as numbers, not text. qlonglong 4294967796 is held at 1001, a double
        // with no fraction counts as whole, 1e300 is held like any value past 64 bits, and a bool
        // is refused for an int, quoted as 'true'.
        QTest::newRow("JSON integer past 2^32") << "Count" << QVariant(qlonglong(4294967796)) << adjusted << QVariant(1001) << "1 1001";
        QTest::newRow("JSON whole double") << "Count" << QVariant(12.0) << taken << QVariant(12) << QString();
        QTest::newRow("JSON double past 64 bits") << "Count" << QVariant(1e300) << adjusted << QVariant(1001) << "1 1001";
        QTest::newRow("JSON fraction") << "Count" << QVariant(4.7) << refused << QVariant() << count.arg("4.7");
        QTest::newRow("JSON true for an int") << "Count" << QVariant(true) << refused << QVariant() << count.arg("true");

        // Float results are compared as float (0.5f rather than the double 0.5) because
        // conversion() checks the metatype.
        QTest::newRow("float") << "Gain" << QVariant(" 0.5 ") << taken << QVariant(0.5f) << QString();
        QTest::newRow("float at the maximum") << "Gain" << QVariant("100") << taken << QVariant(100.0f) << QString();
        QTest::newRow("float above the range") << "Gain" << QVariant("100.5") << adjusted << QVariant(100.0f) << "0 100";
        QTest::newRow("infinity") << "Gain" << QVariant("inf") << adjusted << QVariant(100.0f) << "0 100";
        QTest::newRow("minus Infinity") << "Gain" << QVariant("-Infinity") << adjusted << QVariant(0.0f) << "0 100";
        // 1e400 overflows a double and is treated as past the top, so it is held at 100. 1e-400
        // underflows toward zero and is taken as 0 with no adjustment.
        QTest::newRow("past the double range") << "Gain" << QVariant("1e400") << adjusted << QVariant(100.0f) << "0 100";
        QTest::newRow("below the smallest double") << "Gain" << QVariant("1e-400") << taken << QVariant(0.0f) << QString();
        QTest::newRow("NaN") << "Gain" << QVariant("nan") << refused << QVariant() << gain.arg("nan");
        // A double NaN given as a number is refused too, and the message writes it as 'nan'.
        QTest::newRow("NaN as a number") << "Window" << QVariant(std::nan("")) << refused << QVariant()
                                         << "Setting 'Window' takes a number from 1 to 100, not 'nan'";
        // Only a point separates decimals; '1,5' is refused, not read as one and a half.
        QTest::newRow("decimal comma") << "Gain" << QVariant("1,5") << refused << QVariant() << gain.arg("1,5");
        QTest::newRow("float given a word") << "Gain" << QVariant("loud") << refused << QVariant() << gain.arg("loud");
        QTest::newRow("double") << "Window" << QVariant("2.5e1") << taken << QVariant(25.0) << QString();

        // Bool text is trimmed and its case ignored, but only true, false, 1 and 0 are taken, so
        // 0.0, yes and off are refused. A JSON number counts only when it is 1 or 0, so 2 is
        // refused.
        QTest::newRow("true") << "Flag" << QVariant("true") << taken << QVariant(true) << QString();
        QTest::newRow("TRUE with blanks") << "Flag" << QVariant(" TRUE ") << taken << QVariant(true) << QString();
        QTest::newRow("False") << "Flag" << QVariant("False") << taken << QVariant(false) << QString();
        QTest::newRow("1") << "Flag" << QVariant("1") << taken << QVariant(true) << QString();
        QTest::newRow("0") << "Flag" << QVariant("0") << taken << QVariant(false) << QString();
        QTest::newRow("yes") << "Flag" << QVariant("yes") << refused << QVariant() << flag.arg("yes");
        QTest::newRow("off") << "Flag" << QVariant("off") << refused << QVariant() << flag.arg("off");
        QTest::newRow("bool given nothing") << "Flag" << QVariant("") << refused << QVariant() << flag.arg("");
        QTest::newRow("bool given 0.0") << "Flag" << QVariant("0.0") << refused << QVariant() << flag.arg("0.0");
        QTest::newRow("JSON true") << "Flag" << QVariant(true) << taken << QVariant(true) << QString();
        QTest::newRow("JSON 1") << "Flag" << QVariant(qlonglong(1)) << taken << QVariant(true) << QString();
        QTest::newRow("JSON 2") << "Flag" << QVariant(qlonglong(2)) << refused << QVariant() << flag.arg("2");

        // An enumeration takes a trimmed key or the number of a listed value, and stores an int.
        // Unknown keys and numbers get a message that lists the keys in declared order.
        QTest::newRow("enumeration key") << "Speed" << QVariant(" Fast ") << taken << QVariant(int(SampleSettings::Fast)) << QString();
        QTest::newRow("enumeration number") << "Speed" << QVariant("0") << taken << QVariant(int(SampleSettings::Off)) << QString();
        QTest::newRow("enumeration given an unknown key") << "Speed" << QVariant("Warp") << refused << QVariant()
                                                          << "Setting 'Speed' takes one of Off, Slow, Fast, not 'Warp'";
        QTest::newRow("enumeration given an unknown number") << "Speed" << QVariant("7") << refused << QVariant()
                                                             << "Setting 'Speed' takes one of Off, Slow, Fast, not '7'";
        // Text is stored untouched, with its blanks, even when it looks like a number.
        QTest::newRow("text as it is") << "Name" << QVariant(" any text, 1e400 ") << taken
                                       << QVariant(" any text, 1e400 ") << QString();
        // What the settings file can give back is stored; a character it cannot is refused, not dropped.
        const QString kept = QStringLiteral("tab\tline\nfeed\r\nreturn\r del\x7f c1\u0085 \U0001F600 \uFFFD");
        QTest::newRow("text with line breaks and rare characters") << "Name" << QVariant(kept) << taken
                                                                   << QVariant(kept) << QString();
        // A refusal gives the 1-based position of the first bad character and its code in four hex
        // digits: in 'lab\x1b[31m' the escape is character 4, U+001B, and in 'a', NUL, 'b' the NUL
        // is character 2.
        const QString controls = QStringLiteral("Setting 'Name' takes no control characters but tab, line feed and "
                                                "carriage return (its file could not keep them); character %1 is U+%2");
        QTest::newRow("text with an escape sequence") << "Name" << QVariant(QStringLiteral("lab\x1b[31m")) << refused
                                                      << QVariant() << controls.arg(4).arg("001B");
        QTest::newRow("text with NUL") << "Name" << QVariant(QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << refused
                                       << QVariant() << controls.arg(2).arg("0000");
        // U+FFFF and an unpaired high surrogate are refused with their positions, here 2 and 1.
        const QString others = QStringLiteral("Setting 'Name' takes no U+FFFE, U+FFFF or a lone surrogate (its file "
                                              "could not keep them); character %1 is U+%2");
        QTest::newRow("text with U+FFFF") << "Name" << QVariant(QStringLiteral("a\uFFFF")) << refused << QVariant()
                                          << others.arg(2).arg("FFFF");
        QTest::newRow("text with a lone surrogate") << "Name" << QVariant(QString(QChar(0xD800)) + "x") << refused
                                                    << QVariant() << others.arg(1).arg("D800");
        // A point is two numbers split by a comma, each cut toward zero, so 3.9 becomes 3 and -4.9
        // becomes -4; a semicolon is refused.
        QTest::newRow("point") << "Corner" << QVariant("3.9, -4.9") << taken << QVariant(QPoint(3, -4)) << QString();
        QTest::newRow("point with the file's separator") << "Corner" << QVariant("3;4") << refused << QVariant()
                                                         << "Setting 'Corner' takes two numbers separated by a comma, not '3;4'";
    }

    // Converts on a fresh SampleSettings and checks the outcome, accepted(), the value's type and
    // content, and then either the error text or the held range.
    void conversion()
    {
        QFETCH(QString, name);
        QFETCH(QVariant, given);
        QFETCH(SettingConversion::Outcome, outcome);
        QFETCH(QVariant, value);
        QFETCH(QString, detail);
        SampleSettings settings;
        AbstractMetaDescription* setting = settings.metaDescriptor()->propertyByName(name);
        QVERIFY(setting);
        const QVariant before = setting->getValue();

        const SettingConversion c = SettingConversion::from(*setting, given);
        QCOMPARE(c.outcome, outcome);
        // accepted() is expected true for both Taken and Adjusted.
        QCOMPARE(c.accepted(), outcome != SettingConversion::Refused);
        QCOMPARE(c.value.metaType(), value.metaType());
        QCOMPARE(c.value, value);
        if (outcome == SettingConversion::Refused) {
            QCOMPARE(c.error, detail);
        } else {
            QVERIFY(c.error.isEmpty());
            // Only Adjusted rows build the 'lower upper' text; for a taken row held stays empty
            // and must match an empty detail.
            const QString held = outcome == SettingConversion::Adjusted
                ? MetaDescription::numberText(c.lower) + ' ' + MetaDescription::numberText(c.upper)
                : QString();
            QCOMPARE(held, detail);
        }
        // The conversion alone writes nothing.
        QCOMPARE(setting->getValue(), before);
    }

    // Rows use KelvoraSettings names and compare getTextValue afterwards. A refused row expects
    // the value the setting had after reload in an empty folder, such as false for UseFIR and 0.2
    // for SpectrumWindowOverlapSeconds.
    void textByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("stored"); // the setting's text afterwards

        QTest::newRow("int past 2^32 above the range") << "HPFOrder" << "4294967796" << true << "1001";
        // 4294967346 is 2^32 + 50. Cut to 32 bits it would read 50, inside the range, yet it is
        // held at the top, 90. Likewise 4294967796 (2^32 + 500) and 4294967396 (2^32 + 100) go to
        // their maxima.
        QTest::newRow("int past 2^32 that would wrap into the range") << "MemoryBudgetPercent" << "4294967346" << true << "90";
        QTest::newRow("int just past the int maximum") << "HPFOrder" << "2147483648" << true << "1001";
        QTest::newRow("int just below the int minimum") << "HPFOrder" << "-2147483649" << true << "1";
        QTest::newRow("int past 64 bits") << "LPFOrder" << "99999999999999999999" << true << "1001";
        QTest::newRow("int past 64 bits below") << "LPFOrder" << "-99999999999999999999" << true << "1";
        QTest::newRow("virtual device int past 2^32") << "GeneratorSamplingRate" << "4294967396" << true << "2000";
        QTest::newRow("bool given abc") << "UseFIR" << "abc" << false << "false";
        QTest::newRow("bool given no") << "UseFIR" << "no" << false << "false";
        QTest::newRow("bool given off") << "UseFIR" << "off" << false << "false";
        QTest::newRow("bool given maybe") << "AdvancedSettings" << "maybe" << false << "false";
        QTest::newRow("bool given nothing") << "UseFIR" << "" << false << "false";
        QTest::newRow("bool false in capitals with blanks") << "VisualAntialiasing" << " False " << true << "false";
        QTest::newRow("double given NaN") << "SpectrumWindowOverlapSeconds" << "NaN" << false << "0.2";
        QTest::newRow("float given nan") << "LPF" << "nan" << false << "40";
        QTest::newRow("double given Infinity") << "SpectrumWindowOverlapSeconds" << "Infinity" << true << "1";
        QTest::newRow("float past the double range") << "HPF" << "1e400" << true << "1000";
        QTest::newRow("float below the double range") << "HPF" << "-1e400" << true << "0";
        QTest::newRow("int given infinity") << "HPFOrder" << "infinity" << true << "1001";
        QTest::newRow("int given minus infinity") << "MemoryBudgetPercent" << "-inf" << true << "1";
        // The refused text leaves RecordLabels as it was after reload, which is empty.
        QTest::newRow("text with control characters") << "RecordLabels" << "lab\x01\x02\x1b[31m" << false << "";
    }

    // Each row reloads from a new empty folder and sets the value by name through owner(). A
    // refused set must return false and emit no propertyChanged.
    void textByName()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(QString, stored);
        useFreshFolder();
        KelvoraSettings settings;
        QVERIFY(settings.reload());
        OvSettings* target = owner(settings, name);
        // The spy is attached before the set, so any signal the set emits is counted.
        QSignalSpy changed(target, &OvSettings::propertyChanged);
        QCOMPARE(target->setTextValue(name, text), accepted);
        QCOMPARE(target->getTextValue(name), stored);
        if (!accepted)
            QCOMPARE(changed.size(), 0);
    }

    // What a setting takes is what the next start reads back from its file:
    // every character the file can hold comes back as set, line breaks of
    // every kind included; the others are refused and leave the file as it was.
    void textsComeBackFromTheSettingsFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");

        // A lone \r, \r\n and \n\r must all come back unchanged, so saving and loading may not
        // rewrite line ends.
        QTest::newRow("carriage returns") << "RecordLabels" << "a\r\nb\rc\n\rd\r" << true;
        QTest::newRow("tabs, blanks and line feeds at the ends") << "RecordLabels" << "\t lab \n\n" << true;
        QTest::newRow("delete, C1 controls and characters past 16 bits")
            << "MeditationChannels" << QStringLiteral("O1\x7f\u0085\u009b\U0001F600\uFFFD") << true;
        // Characters that are special in XML must come back exactly as given.
        QTest::newRow("markup characters") << "RecordLabels" << "<a & \"b\"> ]]> &#13;" << true;
        QTest::newRow("virtual device text with a return") << "GeneratorChannelNames" << "O1,\rO2" << true;
        QTest::newRow("escape sequence and NUL")
            << "RecordLabels" << QStringLiteral("lab\u0001\u0002\u001b[31m") + QChar(0) + QStringLiteral("end")
            << false;
        QTest::newRow("virtual device text with a vertical tab") << "GeneratorChannelNames" << "O1\vO2" << false;
    }

    // The inner block sets 'before', records the file's bytes, then sets the row's text; a refusal
    // must leave those bytes as they were. When the block ends the settings object is destroyed,
    // and a second KelvoraSettings reloads from the same path, so the last check reads what the
    // file really kept.
    void textsComeBackFromTheSettingsFile()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        useFreshFolder();
        QByteArray fileBefore;
        QString file;
        {
            KelvoraSettings settings;
            QVERIFY(settings.reload());
            OvSettings* target = owner(settings, name);
            // Setting 'before' first makes sure the file exists and gives a known value to fall
            // back to.
            QVERIFY(target->setTextValue(name, QStringLiteral("before")));
            file = target->getFilepath();
            fileBefore = readAll(file);
            QVERIFY(!fileBefore.isEmpty());
            QCOMPARE(target->setTextValue(name, text), accepted);
            QCOMPARE(target->getTextValue(name), accepted ? text : QStringLiteral("before"));
            if (!accepted)
                QCOMPARE(readAll(file), fileBefore);
        }
        KelvoraSettings restarted;
        QVERIFY(restarted.reload());
        QCOMPARE(owner(restarted, name)->getTextValue(name), accepted ? text : QStringLiteral("before"));
    }

    void settingsFileWithBadValues_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");   // the element's content in Settings.xml
        QTest::addColumn<QString>("stored"); // the setting after start-up
        QTest::addColumn<QString>("line");   // the console line about it; empty: none

        QTest::newRow("bool given a word") << "UseFIR" << "maybe" << "false"
                                           << "Setting 'UseFIR' takes true, false, 1 or 0, not 'maybe'; it keeps false";
        // An int past 2^32 is held at 1001 with no console line, while each refused row expects a
        // line that ends with the value kept.
        QTest::newRow("int past 2^32") << "HPFOrder" << "4294967796" << "1001" << QString();
        QTest::newRow("int given a fraction") << "LPFOrder" << "4.7" << "4"
                                              << "Setting 'LPFOrder' takes a whole number from 1 to 1001, not '4.7'; "
                                                 "it keeps 4";
        QTest::newRow("double given nan") << "SpectrumWindowOverlapSeconds" << "nan" << "0.2"
                                          << "Setting 'SpectrumWindowOverlapSeconds' takes a number from 0.1 to 1, "
                                             "not 'nan'; it keeps 0.2";
        QTest::newRow("virtual device bool given a word") << "IsEnabled" << "on" << "false"
                                                          << "Setting 'IsEnabled' takes true, false, 1 or 0, not "
                                                             "'on'; it keeps false";
    }

    // Writes a minimal XML file by hand and then reloads. IsEnabled belongs in VirtualDevices.xml
    // beside Settings.xml. MultipleDevices is added as a second element to show that one bad value
    // does not stop the rest of the file being read.
    void settingsFileWithBadValues()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QFETCH(QString, line);
        const QString folder = useFreshFolder();
        // IsEnabled is the only virtual-devices name among these rows.
        const bool virtualDevices = name == QLatin1String("IsEnabled");
        const QString file = folder + (virtualDevices ? QStringLiteral("/VirtualDevices.xml") : QStringLiteral("/Settings.xml"));
        // useFreshFolder names the folder but does not create it.
        QDir().mkpath(folder);
        // The name and text go in without escaping, so a row's text must already be valid XML
        // content.
        writeText(file, QStringLiteral("<?xml version=\"1.0\"?>\n<Settings>\n    <%1>%2</%1>\n    <MultipleDevices>3</MultipleDevices>\n</Settings>\n")
                            .arg(name, text)
                            .toUtf8());
        KelvoraSettings settings;
        QVERIFY(settings.reload());
        QCOMPARE(owner(settings, name)->getTextValue(name), stored);
        // MultipleDevices is checked only for Settings.xml, which the main settings read.
        if (!virtualDevices)
            QCOMPARE(settings.getMultipleDevices(), 3); // the rest of the file is read
        // A row with no line only needs the setting's name to be absent from the console. A row
        // with a line must find the full message, prefixed by the file in native separators.
        const QString console = GlobalConsole::currentText();
        if (line.isEmpty()) {
            QVERIFY2(!console.contains(QStringLiteral("Setting '%1'").arg(name)), qPrintable(console));
        } else {
            const QString expected = QStringLiteral("Settings file %1: %2").arg(QDir::toNativeSeparators(file), line);
            QVERIFY2(console.contains(expected), qPrintable(console));
        }
    }

    // Loads three JSON objects in turn on one SampleSettings. Each load returns true even when
    // some values in it are refused. A refused value leaves the earlier one in place, while an
    // out-of-range value is held at an end.
    void jsonImport()
    {
        SampleSettings settings;
        settings.setFlag(false);
        settings.setCount(7);
        // Flag 'maybe' is refused, so it stays false. Count 4294967796 is held at 1001, and Window
        // keeps 4.0 after NaN.
        QVERIFY(settings.loadFromJson(QStringLiteral(R"({"Flag": "maybe", "Count": 4294967796, "Window": "NaN"})")));
        QCOMPARE(settings.getFlag(), false);
        QCOMPARE(settings.getCount(), 1001);
        QCOMPARE(settings.getWindow(), 4.0);
        // A fractional Count is refused and stays 1001; -1e300 lies below Gain's lower end and is
        // held at 0.
        QVERIFY(settings.loadFromJson(QStringLiteral(R"({"Count": 4.7, "Gain": -1e300})")));
        QCOMPARE(settings.getCount(), 1001);
        QCOMPARE(settings.getGain(), 0.0f);
        QVERIFY(settings.loadFromJson(QStringLiteral(R"({"Count": 12, "Flag": true, "Gain": 2.5})")));
        QCOMPARE(settings.getCount(), 12);
        QCOMPARE(settings.getFlag(), true);
        QCOMPARE(settings.getGain(), 2.5f);
    }
};

// QTEST_GUILESS_MAIN builds main around a QCoreApplication, so the tests run without a GUI.
QTEST_GUILESS_MAIN(TestSettingConversion)
#include "tst_settingconversion.moc"
