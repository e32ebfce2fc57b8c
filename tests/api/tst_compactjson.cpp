// The reply writer's bytes against QJsonDocument's for the values replies
// carry: numbers stored either way, the characters JSON escapes, text past
// ASCII and nested values (those go to QJsonDocument); and the envelope's
// members merged in where they sort, also when the writer reuses the bytes
// of an equal object written before.
#include "compactjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

class TstCompactJson : public QObject
{
    Q_OBJECT
private slots:
    void sameBytesAsQJsonDocument_data();
    void sameBytesAsQJsonDocument();
    void envelopeSameBytesAsQJsonDocument_data();
    void envelopeSameBytesAsQJsonDocument();
};

namespace {

QByteArray envelopeViaDocument(QJsonObject object, bool result, const QString& time)
{
    object.insert(QStringLiteral("result"), result);
    object.insert(QStringLiteral("time"), time);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace

void TstCompactJson::sameBytesAsQJsonDocument_data()
{
    QTest::addColumn<QJsonObject>("object");
    QTest::newRow("empty") << QJsonObject();
    QTest::newRow("version reply") << QJsonObject{{"command", "version"},
                                                  {"version", "1.2.0"},
                                                  {"port", 8080},
                                                  {"locale", "en_US"},
                                                  {"result", true},
                                                  {"time", "2026.12.15-06.10.00.123"}};
    QTest::newRow("integers") << QJsonObject{{"a", 0},
                                             {"b", -1},
                                             {"c", qint64(1) << 53},
                                             {"d", std::numeric_limits<qint64>::max()},
                                             {"e", std::numeric_limits<qint64>::min()}};
    QTest::newRow("doubles") << QJsonObject{{"a", 5.0},  {"b", 0.1},    {"c", -0.0},    {"d", 1e20},
                                            {"e", 1e-7}, {"f", 12.34},  {"g", 1e300},   {"h", 9007199254740993.0},
                                            {"i", 100.0}, {"j", -2.5e-5}};
    QTest::newRow("not finite") << QJsonObject{{"nan", std::nan("")},
                                               {"inf", std::numeric_limits<double>::infinity()},
                                               {"-inf", -std::numeric_limits<double>::infinity()}};
    QTest::newRow("null and false") << QJsonObject{{"n", QJsonValue::Null}, {"f", false}};
    QTest::newRow("escaped") << QJsonObject{{"q\"k", "a \"quoted\" \\ path/"}, {"e", ""}};
    QTest::newRow("control characters") << QJsonObject{{"t", "tab\there\nnew\x01\x7f"}};
    QTest::newRow("past ascii") << QJsonObject{{"u", QString::fromUtf8("Grüße \u00e9 \U0001F600")},
                                               {"k\u00e9y", 1}};
    QTest::newRow("lone surrogate") << QJsonObject{{"s", QString(QChar(0xd800))}};
    QTest::newRow("nested") << QJsonObject{{"a", QJsonArray{1, 2.5, "x"}}, {"o", QJsonObject{{"k", true}}}};
}

void TstCompactJson::sameBytesAsQJsonDocument()
{
    QFETCH(QJsonObject, object);
    QCOMPARE(compactJson(object), QJsonDocument(object).toJson(QJsonDocument::Compact));
}

void TstCompactJson::envelopeSameBytesAsQJsonDocument_data()
{
    QTest::addColumn<QJsonObject>("first");
    QTest::addColumn<QJsonObject>("second");
    const QJsonObject version{{"command", "version"}, {"version", "1.2.0"}, {"port", 8080}, {"locale", "en_US"}};
    QTest::newRow("same object twice") << version << version;
    QTest::newRow("equal object built again")
        << version
        << QJsonObject{{"command", "version"}, {"version", "1.2.0"}, {"port", 8080}, {"locale", "en_US"}};
    QJsonObject changed = version;
    changed.insert(QStringLiteral("port"), 8081);
    QTest::newRow("one value changed") << version << changed;
    QTest::newRow("empty") << QJsonObject() << QJsonObject();
    QTest::newRow("keys around the envelope's")
        << QJsonObject{{"a", 1}, {"resulta", 2}, {"s", 3}, {"ti", 4}, {"timex", 5}, {"z", 6}}
        << QJsonObject{{"rest", 1}, {"u", 2}};
    QTest::newRow("envelope's keys replaced")
        << QJsonObject{{"result", "mine"}, {"time", 0}, {"error", "x"}} << QJsonObject{{"result", false}};
    // Equal as JSON values, written differently.
    QTest::newRow("zero and negative zero") << QJsonObject{{"v", 0}} << QJsonObject{{"v", -0.0}};
    QTest::newRow("integer and double") << QJsonObject{{"v", qint64(9007199254740993)}}
                                        << QJsonObject{{"v", 9007199254740992.0}};
    QTest::newRow("double and integer") << QJsonObject{{"v", 1e15}} << QJsonObject{{"v", qint64(1000000000000000)}};
    QTest::newRow("past ascii then ascii") << QJsonObject{{"k", QString::fromUtf8("é")}} << QJsonObject{{"k", "e"}};
    QTest::newRow("nested then flat") << QJsonObject{{"a", QJsonArray{1}}} << QJsonObject{{"a", 1}};
}

void TstCompactJson::envelopeSameBytesAsQJsonDocument()
{
    QFETCH(QJsonObject, first);
    QFETCH(QJsonObject, second);
    const QString time = QStringLiteral("2026.12.15-06.10.00.123");
    QCOMPARE(compactReply(first, true, time), envelopeViaDocument(first, true, time));
    QCOMPARE(compactReply(second, false, time), envelopeViaDocument(second, false, time));
    QCOMPARE(compactReply(second, true, time), envelopeViaDocument(second, true, time));
    // The object is the caller's and stays as it was.
    QVERIFY(!second.contains(QStringLiteral("time")) || second.value(QStringLiteral("time")) != time);
}

QTEST_GUILESS_MAIN(TstCompactJson)
#include "tst_compactjson.moc"
