// The reply writer's bytes against QJsonDocument's for the values replies
// carry: numbers stored either way, the characters JSON escapes, text past
// ASCII and nested values (those go to QJsonDocument).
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
};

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

QTEST_GUILESS_MAIN(TstCompactJson)
#include "tst_compactjson.moc"
