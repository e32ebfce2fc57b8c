/*
 * Checks how MetaDescription turns a described object's property declarations into descriptions.
 * It covers declared defaults normalised by type, attributes, visibility conditions, text
 * converted into property values, refused enum values, and forwarding of the property's notify
 * signal. init builds a fresh DescribedObject and a MetaDescriptor bound to it before every slot,
 * and cleanup deletes both, so writes made by one slot never reach another. describe looks up one
 * property's description by exact name and stops the run if it is missing.
 */
#include "fixtures.h"
#include "metadescription.h"
#include "metadescriptor.h"

#include <QSignalSpy>
#include <QTest>

class TestMetaDescription : public QObject
{
    Q_OBJECT

    DescribedObject* object = nullptr;
    MetaDescriptor* descriptor = nullptr;

    // QVERIFY can only be used in functions returning void, so this helper, which returns a
    // pointer, stops the run with qFatal instead.
    MetaDescription* describe(const char* name)
    {
        // qobject_cast gives null when the entry is not a MetaDescription, and that case is
        // treated as missing too.
        auto* d = qobject_cast<MetaDescription*>(descriptor->propertyByName(QLatin1String(name)));
        if (!d)
            qFatal("no description for %s", name);
        return d;
    }

private slots:
    void init()
    {
        object = new DescribedObject;
        descriptor = new MetaDescriptor;
        descriptor->set(object);
    }

    void cleanup()
    {
        // The descriptor goes first, so it is never left bound to an object that has already been
        // deleted.
        delete descriptor;
        delete object;
    }

    // Rows give the stored default text after normalisation. Float and double lose a trailing f,
    // quotes are removed, enum defaults lose their scope, and colour names become hex. A producer
    // method is called and its result stored, while one that cannot be called is kept as written.
    // Properties without a default keep an empty text and hasDefault false.
    void defaultNormalisation_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("typeName");
        QTest::addColumn<QString>("defaultValue");
        QTest::addColumn<bool>("hasDefault");

        QTest::newRow("int as declared") << "IntValue" << "int" << "42" << true;
        QTest::newRow("float loses its f") << "FloatValue" << "float" << "0.1" << true;
        // A zero keeps its point: 0.0, not 0.
        QTest::newRow("float zero keeps its point") << "FloatZero" << "float" << "0.0" << true;
        QTest::newRow("double loses its f") << "DoubleValue" << "double" << "60.0" << true;
        QTest::newRow("quoted text") << "Text" << "QString" << "O1,O2" << true;
        QTest::newRow("pair of quotes is empty") << "EmptyText" << "QString" << "" << true;
        QTest::newRow("enum with scope") << "Language" << "Enum" << "ru_RU" << true;
        QTest::newRow("enum without scope") << "BareLanguage" << "Enum" << "ru_RU" << true;
        // Without a default, an enum keeps its full C++ type name instead of the generic Enum.
        QTest::newRow("enum without default keeps its type") << "UndeclaredLanguage" << "DescribedObject::KelvoraLanguage" << "" << false;
        // Hex text is kept in the case it was written, while names are converted to lower-case
        // hex.
        QTest::newRow("hex colour") << "HexColour" << "QColor" << "#FF00aa" << true;
        QTest::newRow("Qt colour name") << "QtColour" << "QColor" << "#ff0000" << true;
        QTest::newRow("quoted colour name") << "NamedColour" << "QColor" << "#0000ff" << true;
        QTest::newRow("colour text without match") << "OddColour" << "QColor" << "nothing" << true;
        QTest::newRow("point stays as declared") << "Point" << "QPoint" << "QPoint(1, 2)" << true;
        QTest::newRow("no default") << "PointF" << "QPointF" << "" << false;
        QTest::newRow("producer method") << "Produced" << "QString" << "made" << true;
        QTest::newRow("producer that cannot be called") << "Unproduced" << "QString" << "noSuchMethod()" << true;
    }

    void defaultNormalisation()
    {
        QFETCH(QString, property);
        QFETCH(QString, typeName);
        QFETCH(QString, defaultValue);
        QFETCH(bool, hasDefault);
        MetaDescription* d = describe(property.toLatin1().constData());
        QCOMPARE(d->typeName, typeName);
        QCOMPARE(d->defaultValue, defaultValue);
        QCOMPARE(d->hasDefault, hasDefault);
        // Enum descriptions are typed as int whatever the enum's own type.
        if (typeName == QLatin1String("Enum"))
            QCOMPARE(d->typeId, int(QMetaType::Int));
    }

    // A producer returning a date-time is stored in Qt's text-date form, checked by shape only
    // because the value depends on the clock.
    void dateTimeProducerGivesTextDate()
    {
        const QString text = describe("Stamp")->defaultValue;
        // "Mon Dec 14 17:33:16 2026": weekday, month, day, time, year.
        QVERIFY2(QRegularExpression(QStringLiteral("^[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{1,2} \\d\\d:\\d\\d:\\d\\d \\d{4}$"))
                     .match(text)
                     .hasMatch(),
                 qPrintable(text));
    }

    void attributes()
    {
        // IntValue's minimum is declared as QSize text, and only its first number is used.
        MetaDescription* i = describe("IntValue");
        QVERIFY(i->editable);
        QVERIFY(i->visible);
        QVERIFY(i->hasMinimum);
        QCOMPARE(i->minimum, 5.0); // the first number of QSize(5, 6)
        QVERIFY(!i->hasMaximum);   // no digits
        QVERIFY(i->hasStep);
        QCOMPARE(i->step, 10000.0);
        QCOMPARE(i->displayName, QStringLiteral("IntValue"));

        MetaDescription* f = describe("FloatValue");
        QVERIFY(!f->editable); // "True" is not "true"
        QVERIFY(f->hasMinimum);
        QCOMPARE(f->minimum, 0.01);

        MetaDescription* zero = describe("FloatZero");
        QVERIFY(!zero->editable); // "1" is not "true"
        QVERIFY(!zero->visible);  // NotVisible declared, whatever its value

        MetaDescription* text = describe("Text");
        QCOMPARE(text->displayName, QStringLiteral("Channels"));

        MetaDescription* plain = describe("Plain");
        QCOMPARE(plain->pickOption, QStringLiteral("Multiline"));
        QCOMPARE(plain->pickExtensions, QString());
        QVERIFY(plain->hasSpecialType);
        QCOMPARE(plain->priority, 7);
        QVERIFY(!plain->defaultAllowed); // declared empty still counts
        QVERIFY(plain->readOnly);
        QCOMPARE(plain->attributes, (QMap<QString, QString>{{"Description", "A plain text"}}));

        MetaDescription* empty = describe("EmptyText");
        // The special type splits at the colon into the pick option and its file extensions.
        // Plain's Multiline has no colon, so its extension text is empty.
        QCOMPARE(empty->specialType, QStringLiteral("PickFile:*.edf *.bdf"));
        QCOMPARE(empty->pickOption, QStringLiteral("PickFile"));
        QCOMPARE(empty->pickExtensions, QStringLiteral("*.edf *.bdf"));
        // Without a declared priority the value is INT_MAX.
        QCOMPARE(empty->priority, 2147483647);
        QVERIFY(empty->defaultAllowed);
        QVERIFY(!empty->readOnly);
    }

    void visibilityConditions()
    {
        // VisibleBound wins over VisibleBinded; a later item replaces an earlier one.
        const QMap<QString, QString> expected{{"A", "2"}, {"B", "false"}, {"C", "true"}};
        // Text's conditions come from several declared items; the result keeps one value per key.
        QCOMPARE(describe("Text")->visibleBound, expected);
        QCOMPARE(describe("EmptyText")->visibleBound,
                 (QMap<QString, QString>{{"AdvancedSettings", "true"}}));
        QCOMPARE(describe("Plain")->visibleBound, (QMap<QString, QString>{{"A", "x:y"}}));
    }

    // Rows for setTextValue on point and size properties. A refused text returns false and leaves
    // the property at its initial value, which is QPoint() or QSize() here because init builds a
    // fresh object.
    void textValueOfPointsAndSizes_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QVariant>("expected");
        // 3.9 gives 3 and -4.9 gives -4, truncation toward zero rather than flooring, which would
        // give -5.
        QTest::newRow("point truncated toward zero") << "Point" << "3.9, -4.9" << true << QVariant(QPoint(3, -4));
        QTest::newRow("point with wrong separator") << "Point" << "3;4" << false << QVariant(QPoint());
        QTest::newRow("pointf from constructor text") << "PointF" << "QPointF(1.5f, 2.5f)" << true << QVariant(QPointF(1.5, 2.5));
        QTest::newRow("size") << "Size" << "5, 6" << true << QVariant(QSize(5, 6));
        // More than two numbers are refused rather than the extra one being dropped.
        QTest::newRow("three numbers") << "Size" << "1,2,3" << false << QVariant(QSize());
    }

    void textValueOfPointsAndSizes()
    {
        QFETCH(QString, property);
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(QVariant, expected);
        MetaDescription* d = describe(property.toLatin1().constData());
        QCOMPARE(d->setTextValue(text), ok);
        QCOMPARE(d->getValue(), expected);
    }

    // Text goes through the property's own conversion. "abc" cannot become an int, so the write is
    // refused and m_int keeps 17.
    void textValueUsesPropertyConversion()
    {
        QVERIFY(describe("IntValue")->setTextValue(QStringLiteral("17")));
        QCOMPARE(object->m_int, 17);
        QVERIFY(!describe("IntValue")->setTextValue(QStringLiteral("abc")));
        QCOMPARE(object->m_int, 17);
        // Enum text is matched by key name.
        QVERIFY(describe("Language")->setTextValue(QStringLiteral("ru_RU")));
        QCOMPARE(object->m_language, DescribedObject::ru_RU);
    }

    // 1 is the value of ru_RU and is accepted. 5 has no key and is refused, as is an unknown key
    // text; each refusal leaves the previous value.
    void enumRefusesUnknownValues()
    {
        MetaDescription* d = describe("Language");
        QVERIFY(d->setValue(1));
        QCOMPARE(object->m_language, DescribedObject::ru_RU);
        QVERIFY(!d->setValue(5));
        QVERIFY(!d->setTextValue(QStringLiteral("de_DE")));
        QCOMPARE(object->m_language, DescribedObject::ru_RU);
    }

    void readOnlyPropertyRefusesWrite()
    {
        // Read-only properties get no description at all.
        QVERIFY(!descriptor->propertyByName(QStringLiteral("ReadOnlyValue")));
    }

    // Changing the property on the object, not through the description, still emits valueChanged
    // exactly once with the new value.
    void notifySignalIsReemitted()
    {
        MetaDescription* d = describe("IntValue");
        QSignalSpy spy(d, &AbstractMetaDescription::valueChanged);
        object->setProperty("IntValue", 9);
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 9);
    }

    // PointF declares no default, so setDefault neither writes the value nor emits a signal.
    void setDefaultWithoutDefaultDoesNothing()
    {
        MetaDescription* d = describe("PointF");
        object->m_pointF = QPointF(3, 4);
        QSignalSpy spy(d, &AbstractMetaDescription::valueChanged);
        d->setDefault();
        QCOMPARE(spy.size(), 0);
        QCOMPARE(object->m_pointF, QPointF(3, 4));
    }

    // parsePointOrSize accepts constructor text with f suffixes. A second part that is not a
    // number is read as 0 and the call still succeeds. A single number fails.
    void parsePointOrSize()
    {
        double a = 0;
        double b = 0;
        QVERIFY(MetaDescription::parsePointOrSize(QStringLiteral("QPointF(1.5f, 2.5f)"), a, b));
        QCOMPARE(a, 1.5);
        QCOMPARE(b, 2.5);
        QVERIFY(MetaDescription::parsePointOrSize(QStringLiteral("1.5, x"), a, b));
        QCOMPARE(b, 0.0);
        QVERIFY(!MetaDescription::parsePointOrSize(QStringLiteral("7"), a, b));
    }
};

QTEST_GUILESS_MAIN(TestMetaDescription)
#include "tst_metadescription.moc"
