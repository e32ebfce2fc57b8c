/*
 * Checks MetaDescriptor over a whole object: property order and lookup, by-name writes that ignore
 * case, and the lists and maps it exports, with the Token secret kept out unless Keep is asked
 * for. It also covers JSON round trips through strings and files, how import treats names and
 * values it cannot match, the messages for rejected JSON, and resetting to declared defaults. Most
 * slots use SampleSettings, whose fourteen described properties start with Flag and Count.
 * messagesOf swaps in a recording message handler so a slot can check exactly what a call logs.
 */
#include "fixtures.h"
#include "metadescription.h"
#include "metadescriptor.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Filled by capture while messagesOf's handler is installed, and emptied at the start of each
// messagesOf call.
QStringList captured;

void capture(QtMsgType, const QMessageLogContext&, const QString& message)
{
    captured.append(message);
}

// Runs `call` and returns the messages it wrote.
template <typename F>
QStringList messagesOf(F call)
{
    captured.clear();
    // The previous handler is put back after the call, so later output, including QTest's own,
    // goes where it went before.
    QtMessageHandler previous = qInstallMessageHandler(capture);
    call();
    qInstallMessageHandler(previous);
    return captured;
}

// A QObject subclass with no properties of its own. The descriptor lists only properties declared
// on the class itself, so the inherited objectName does not count.
class OnlyName : public QObject
{
    Q_OBJECT
};

} // namespace

class TestMetaDescriptor : public QObject
{
    Q_OBJECT

private slots:
    void objectWithoutPropertiesOfItsOwn()
    {
        OnlyName object;
        MetaDescriptor descriptor;
        descriptor.set(&object);
        QCOMPARE(descriptor.count(), 0);
        // at() outside the range, on either side, returns null.
        QVERIFY(!descriptor.at(0));
        QVERIFY(!descriptor.at(-1));
        QCOMPARE(descriptor.getClassName(), QStringLiteral("OnlyName"));
    }

    void propertyOrderAndLookup()
    {
        SampleSettings settings;
        auto* descriptor = settings.metaDescriptor();
        QCOMPARE(descriptor->at(0)->name, QStringLiteral("Flag"));
        QCOMPARE(descriptor->at(1)->name, QStringLiteral("Count"));
        QCOMPARE(descriptor->count(), 14);
        QVERIFY(descriptor->propertyByName(QStringLiteral("Count")));
        // propertyByName is case-sensitive, unlike the by-name setters in the next slot.
        QVERIFY(!descriptor->propertyByName(QStringLiteral("count")));
        QVERIFY(!descriptor->at(descriptor->count()));
    }

    void setValueByNameIgnoresCase()
    {
        SampleSettings settings;
        auto* descriptor = settings.metaDescriptor();
        // By-name setters match the name regardless of case, and an unknown name returns false.
        QVERIFY(descriptor->setValue(QStringLiteral("count"), 7));
        QCOMPARE(settings.getCount(), 7);
        QVERIFY(descriptor->setTextValue(QStringLiteral("GAIN"), QStringLiteral("2.5")));
        QCOMPARE(settings.getGain(), 2.5f);
        QVERIFY(!descriptor->setValue(QStringLiteral("nothing"), 1));
        QVERIFY(!descriptor->setTextValue(QStringLiteral("nothing"), QStringLiteral("1")));
    }

    // The name-and-type map lists all 14 properties, including the non-editable Transient. The
    // variant map holds only the 13 editable ones with Keep. The default form also drops Token and
    // otherwise has the same keys.
    void nameAndTypeListsEverythingVariantMapOnlyEditable()
    {
        SampleSettings settings;
        auto* descriptor = settings.metaDescriptor();
        const auto types = descriptor->getPropertiesNameAndType();
        QCOMPARE(types.size(), 14);
        QCOMPARE(types.value(QStringLiteral("Speed")), QStringLiteral("Enum"));
        QCOMPARE(types.value(QStringLiteral("Transient")), QStringLiteral("int"));
        const auto values = descriptor->getQVariantMap(AbstractMetaDescriptor::Secrets::Keep);
        QCOMPARE(values.size(), 13);
        QVERIFY(!values.contains(QStringLiteral("Transient")));
        QStringList exported = values.keys();
        exported.removeAll(QStringLiteral("Token")); // the secret stays out of exports
        QCOMPARE(descriptor->getQVariantMap().keys(), exported);
    }

    void jsonRoundTrip()
    {
        SampleSettings source;
        source.setFlag(false);
        source.setCount(12);
        source.setGain(0.3f);
        source.setWindow(2.25);
        // A name holding a comma and quotes must survive the trip unchanged.
        source.setName(QStringLiteral("Fp1,\"Fp2\""));
        source.setSpeed(SampleSettings::Fast);
        const QString json = source.saveToJsonString();
        // Floats are published in their shortest form, enumerations by key.
        QVERIFY2(json.contains(QLatin1String("\"Gain\":0.3,")), qPrintable(json));
        QVERIFY2(json.contains(QLatin1String("\"Speed\":\"Fast\"")), qPrintable(json));

        SampleSettings target;
        QVERIFY(target.loadFromJson(json));
        QCOMPARE(target.getFlag(), false);
        QCOMPARE(target.getCount(), 12);
        QCOMPARE(target.getGain(), 0.3f);
        QCOMPARE(target.getWindow(), 2.25);
        QCOMPARE(target.getName(), QStringLiteral("Fp1,\"Fp2\""));
        QCOMPARE(target.getSpeed(), SampleSettings::Fast);
    }

    void jsonFileRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.json"));
        SampleSettings source;
        source.setCount(99);
        QVERIFY(source.metaDescriptor()->saveToJsonFile(path));
        SampleSettings target;
        QVERIFY(target.metaDescriptor()->loadFromJsonFile(path));
        QCOMPARE(target.getCount(), 99);
        // A missing file makes loading return false.
        QVERIFY(!target.metaDescriptor()->loadFromJsonFile(dir.filePath(QStringLiteral("missing.json"))));
    }

    void jsonImportIgnoresWhatItCannotMatch()
    {
        SampleSettings settings;
        // Import matches names exactly and only editable settings; a value the
        // setting cannot take leaves it unchanged and the rest still loads.
        QVERIFY(settings.loadFromJson(QStringLiteral(
            R"({"count": 50, "Transient": 5, "Gain": "loud", "Window": 3, "Speed": "Warp"})")));
        // "count" differs in case, so Count keeps its default 4. Transient is not editable and
        // stays 0. "loud" cannot become a float, so Gain keeps 0.1. The integer 3 sets Window to
        // 3.0. "Warp" has no key, so Speed stays Slow.
        QCOMPARE(settings.getCount(), 4);
        QCOMPARE(settings.m_transient, 0);
        QCOMPARE(settings.getGain(), 0.1f);
        QCOMPARE(settings.getWindow(), 3.0);
        QCOMPARE(settings.getSpeed(), SampleSettings::Slow);
    }

    // An empty object and a non-object each log one message starting with the given text.
    // Malformed and empty text are refused without logging.
    void jsonRejections_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty object") << "{}" << "JSON object is empty";
        QTest::newRow("array") << "[1,2]" << "JSON is not an object.";
        QTest::newRow("invalid text") << "{\"a\":" << "";
        QTest::newRow("empty text") << "" << "";
    }

    void jsonRejections()
    {
        QFETCH(QString, text);
        QFETCH(QString, message);
        SampleSettings settings;
        // Starts as true so the check below proves that loadFromJson actually returned false.
        bool result = true;
        const QStringList lines = messagesOf([&] { result = settings.loadFromJson(text); });
        QVERIFY(!result);
        if (message.isEmpty()) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
        } else {
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().startsWith(message), qPrintable(lines.first()));
        }
    }

    // defaults() resets only properties with a declared default: Count and Name return to theirs,
    // while Origin has none and keeps (1, 2).
    void defaultsResetOnlyDeclaredDefaults()
    {
        SampleSettings settings;
        settings.setCount(9);
        settings.setName(QStringLiteral("x"));
        // Written straight to the member, bypassing the setter and the descriptor.
        settings.m_origin = QPointF(1, 2);
        settings.metaDescriptor()->defaults();
        QCOMPARE(settings.getCount(), 4);
        QCOMPARE(settings.getName(), QStringLiteral("O1,O2"));
        QCOMPARE(settings.m_origin, QPointF(1, 2));
    }

    void setDefaultResetsAndAnnounces()
    {
        SampleSettings settings;
        settings.setSpeed(SampleSettings::Off);
        auto* speed = settings.metaDescriptor()->propertyByName(QStringLiteral("Speed"));
        QSignalSpy spy(speed, &AbstractMetaDescription::valueChanged);
        // setDefault writes Slow and announces it through valueChanged as the enum's int value.
        speed->setDefault();
        QCOMPARE(settings.getSpeed(), SampleSettings::Slow);
        QVERIFY(!spy.isEmpty());
        QCOMPARE(spy.last().at(0).toInt(), int(SampleSettings::Slow));
        QCOMPARE(speed->defaultValue, QStringLiteral("Slow"));

        // A declared default whose value reads back differently takes the
        // value's own text form.
        auto* window = settings.metaDescriptor()->propertyByName(QStringLiteral("Window"));
        QCOMPARE(window->defaultValue, QStringLiteral("4.0"));
        window->setDefault();
        // After setDefault, the stored default text is the value read back as text, so "4.0"
        // becomes "4".
        QCOMPARE(window->defaultValue, QStringLiteral("4"));
    }

    void clearEmptiesTheLists()
    {
        SampleSettings settings;
        auto* descriptor = settings.metaDescriptor();
        AbstractMetaDescription* first = descriptor->at(0);
        // clear() empties the descriptor's lists, but the description objects remain its children,
        // so the earlier pointer stays usable.
        descriptor->clear();
        QCOMPARE(descriptor->count(), 0);
        QVERIFY(!descriptor->propertyByName(QStringLiteral("Flag")));
        QCOMPARE(first->name, QStringLiteral("Flag")); // still alive as a child
    }
};

QTEST_GUILESS_MAIN(TestMetaDescriptor)
#include "tst_metadescriptor.moc"
