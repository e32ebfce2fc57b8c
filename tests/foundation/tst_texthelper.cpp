#include "texthelper.h"

#include <QtTest>

class TestTextHelper : public QObject
{
    Q_OBJECT

private slots:
    void dateTimeFileString()
    {
        const QDateTime t(QDate(2024, 3, 5), QTime(14, 7, 9, 42));
        QCOMPARE(TextHelper::DateTimeFileString(t, true), QStringLiteral("2024.03.05-14.07.09.042"));
        QCOMPARE(TextHelper::DateTimeFileString(t, false), QStringLiteral("2024.03.05-14.07.09"));
        const QString now = TextHelper::DateTimeFileString(QDateTime(), true);
        QCOMPARE(now.size(), 23);
        QCOMPARE(TextHelper::DateTimeFileString(QDateTime(), false).size(), 19);
        QCOMPARE(now.left(4).toInt(), QDate::currentDate().year());
    }

    void timeToText_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("withMs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << 0.0 << false << "00:00";
        QTest::newRow("65.25 s") << 65.25 << false << "01:05";
        QTest::newRow("65.25 s with ms") << 65.25 << true << "01:05.250";
        QTest::newRow("one hour and more") << 3725.0 << false << "01:02:05";
        QTest::newRow("just below an hour") << 3599.999 << true << "59:59.999";
        QTest::newRow("1.001 s keeps its millisecond") << 1.001 << true << "00:01.001";
        QTest::newRow("hundred hours") << 360000.5 << true << "100:00:00.500";
        QTest::newRow("negative") << -65.0 << false << "-01:05";
        QTest::newRow("NaN") << qQNaN() << true << "00:00.000";
    }
    void timeToText()
    {
        QFETCH(double, seconds);
        QFETCH(bool, withMs);
        QFETCH(QString, expected);
        QCOMPARE(TextHelper::TimeToText(seconds, withMs), expected);
    }

    void translit_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("sch and zh") << QStringLiteral("Щука ёж") << "Schuka ezh";
        QTest::newRow("hard sign dropped") << QStringLiteral("подъезд") << "podezd";
        QTest::newRow("capital Yo") << QStringLiteral("Ёлка ЬЪ") << "Elka ";
        QTest::newRow("latin unchanged") << "Alpha 12, beta!" << "Alpha 12, beta!";
        QTest::newRow("letters outside the table stay") << QStringLiteral("їжак") << QStringLiteral("їzhak");
        QTest::newRow("whole alphabet upper")
            << QStringLiteral("АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ")
            << "ABVGDEZhZIYKLMNOPRSTUFHTsChShSchYEYuYa";
    }
    void translit()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(TextHelper::translit(input), expected);
    }

    void joinAndSplit()
    {
        QList<QString> items{"a", "b"};
        QCOMPARE(TextHelper::join(items, " or ", "'", "'"), QStringLiteral("'a' or 'b'"));
        QList<QString> one{"x"};
        QCOMPARE(TextHelper::join(one, ",", "<", ">"), QStringLiteral("<x>"));
        QCOMPARE(TextHelper::join({}, ","), QString());

        QCOMPARE(TextHelper::splitAndTrim("a, b,,c ", ","), (QList<QString>{"a", "b", "c"}));
        QVERIFY(TextHelper::splitAndTrim(" , ,", ",").isEmpty());
        QCOMPARE(TextHelper::splitAndTrim("O1", ","), QList<QString>{"O1"});

        QCOMPARE(TextHelper::multisplit(QString("a,b;c,,d"), {",", ";"}, TextHelper::SkipEmptyParts()),
                 (QList<QString>{"a", "b", "c", "d"}));
        QCOMPARE(TextHelper::multisplit(QString("a,,b"), {","}, TextHelper::KeepEmptyParts()),
                 (QList<QString>{"a", "", "b"}));
        QCOMPARE(TextHelper::multisplit(QString("a,b"), {}, TextHelper::KeepEmptyParts()), QList<QString>{"a,b"});

        QCOMPARE(TextHelper::reverse({"a", "b", "c"}), (QList<QString>{"c", "b", "a"}));
        QCOMPARE(TextHelper::randomString({"only"}), QStringLiteral("only"));
        QCOMPARE(TextHelper::randomString({}), QString());
        QVERIFY(QList<QString>({"p", "q"}).contains(TextHelper::randomString({"p", "q"})));

        QVERIFY(!TextHelper::stringContainsListItem("", {""}));
        QVERIFY(TextHelper::stringContainsListItem("x", {""}));
        QVERIFY(TextHelper::stringContainsListItem("Hello", {"zz", "ELL"}, Qt::CaseInsensitive));
        QVERIFY(!TextHelper::stringContainsListItem("Hello", {"zz", "ELL"}, Qt::CaseSensitive));
    }

    void textValueMap()
    {
        const auto map = TextHelper::ParseTextValueMap(" a = 1 ; b=2;", ";", "=");
        QCOMPARE(map.keys(), (QList<QString>{" b", "a "}));
        QCOMPARE(map.value("a ").toString(), QStringLiteral("1"));
        QCOMPARE(map.value(" b").toString(), QStringLiteral("2"));
        QVERIFY(TextHelper::ParseTextValueMap("a;a=b=c;=b;ok=1", ";", "=").keys() == QList<QString>{"ok"});

        QMap<QString, QVariant> in{{"a", 1}, {"b", "x"}};
        const QString text = TextHelper::StringifyTextValueMap(in, ";", "=");
        QCOMPARE(text, QStringLiteral("a=1;b=x;"));
        const auto back = TextHelper::ParseTextValueMap(text, ";", "=");
        QCOMPARE(back.value("a").toString(), QStringLiteral("1"));
        QCOMPARE(back.value("b").toString(), QStringLiteral("x"));
        QCOMPARE(TextHelper::StringifyTextValueMap({}, ";", "="), QString());
    }

    void pointsAndRects()
    {
        QList<QPoint> pts{{1, 2}, {-3, 4}};
        QCOMPARE(TextHelper::QListPointsToString(pts), QStringLiteral("1,2;-3,4;"));
        QCOMPARE(TextHelper::QListPointsFromString("1,2;-3,4;"), pts);
        QCOMPARE(TextHelper::QListPointsFromString("1,2;3;4,5"), (QList<QPoint>{{1, 2}, {4, 5}}));
        QCOMPARE(TextHelper::QListPointsFromString("x,2;1,2,3"), (QList<QPoint>{{0, 2}}));
        QVERIFY(TextHelper::QListPointsFromString("1,").isEmpty());

        QCOMPARE(TextHelper::QRectToString(QRect(10, 20, 300, 200)), QStringLiteral("10;20;300;200"));
        QCOMPARE(TextHelper::QRectFromString("1;2;3;4"), QRect(1, 2, 3, 4));
        QVERIFY(TextHelper::QRectFromString("1;2;3").isNull());
        QVERIFY(TextHelper::QRectFromString("1;2;3;4;5").isNull());
    }

    void jsonBoolAndTable()
    {
        QJsonObject o{{"a", 1}, {"b", "x y"}};
        QCOMPARE(TextHelper::toJsonString(o), QStringLiteral("{\"a\":1,\"b\":\"x y\"}"));
        QCOMPARE(boolify(true), QStringLiteral("1"));
        QCOMPARE(boolify(false), QStringLiteral("0"));

        QCOMPARE(TextHelper::printLikeTable({{"a", "1"}, {"abc", "2"}}, ":"), QStringLiteral("a:   1\r\nabc: 2"));
        QCOMPARE(TextHelper::printLikeTable({{"ab", "1"}}, " -> "), QStringLiteral("ab -> 1"));
        QCOMPARE(TextHelper::printLikeTable({}, ":"), QString());
    }

    void levenshtein()
    {
        QCOMPARE(TextHelper::LevenshteinDistance("", "abc"), 3);
        QCOMPARE(TextHelper::LevenshteinDistance("abc", ""), 3);
        QCOMPARE(TextHelper::LevenshteinDistance("flaw", "lawn"), 2);
        QCOMPARE(TextHelper::LevenshteinDistance("kitten", "sitting"), 3);
        QCOMPARE(TextHelper::LevenshteinDistance("abc", "ABC"), 3);
        const QString base(99, QLatin1Char('q'));
        QCOMPARE(TextHelper::LevenshteinDistance(base + "xyz", base + "abcdef"), 0);
        QCOMPARE(TextHelper::LevenshteinDistance(QString(150, 'a'), QString(150, 'b')), 99);
        QCOMPARE(TextHelper::LevenshteinDistanceNoMarksAndCases("Hello, World!", "hello world"), 0);
        QCOMPARE(TextHelper::LevenshteinDistanceNoMarksAndCases("a   b", "a b"), 1);
    }

    void fileNamesTrimAndAge()
    {
        QCOMPARE(TextHelper::FileName("a/b\\c.txt"), QStringLiteral("c.txt"));
        QCOMPARE(TextHelper::FileExtension("a/b.tar.gz"), QStringLiteral("gz"));
        QCOMPARE(TextHelper::FileExtension("a.b/README"), QString());

        QCOMPARE(TextHelper::trim("--a--", QChar('-')), QStringLiteral("a"));
        QCOMPARE(TextHelper::trim("----", QChar('-')), QString());
        QCOMPARE(TextHelper::trim("\"quoted\"", QChar('"')), QStringLiteral("quoted"));
        QCOMPARE(TextHelper::trim("ababXab", QString("ab")), QStringLiteral("X"));
        QCOMPARE(TextHelper::trim("abX", QString()), QStringLiteral("abX"));

        for (int y : {1, 21, 101})
            QCOMPARE(TextHelper::russianAgeSuffix(y), QStringLiteral("год"));
        for (int y : {2, 3, 4, 22, -2})
            QCOMPARE(TextHelper::russianAgeSuffix(y), QStringLiteral("года"));
        for (int y : {0, 5, 11, 12, 14, 111})
            QCOMPARE(TextHelper::russianAgeSuffix(y), QStringLiteral("лет"));
    }
};

QTEST_GUILESS_MAIN(TestTextHelper)
#include "tst_texthelper.moc"
