/*
 * Tests TextScrambler's frame: a version byte (3), a flags byte (2 stored, 3 compressed) and a
 * block holding one random byte, a two-byte ISO 3309 checksum and the payload, XOR-chained with
 * the 64-bit key. Round trips, the exact layout and the chaining are checked by undoing or
 * rebuilding frames by hand. Each failure code is reached by corrupting or forging a frame, and
 * the string forms wrap the same bytes in Base64.
 */
#include "textscrambler.h"

#include <QTest>

class TestTextScrambler : public QObject
{
    Q_OBJECT

    static constexpr quint64 Key = 0x0123456789abcdefULL;

private slots:
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("short text") << QByteArray("abc");
        QTest::newRow("binary") << QByteArray("\x00\xff\x10\x80", 4);
        QTest::newRow("compressible") << QByteArray(5000, 'x');
        QTest::newRow("user list") << QByteArray(R"({"users":[{"email":"a@b.c","guid":"1","name":"Иван"}]})");
    }

    void roundTrip()
    {
        QFETCH(QByteArray, plain);
        TextScrambler scrambler(Key);
        const QByteArray scrambled = scrambler.encrypt(plain);
        QCOMPARE(scrambler.lastError(), int(TextScrambler::NoError));
        // Every frame starts with version 3, whatever the input, including empty input.
        QCOMPARE(scrambled.at(0), char(3));
        QCOMPARE(scrambler.decrypt(scrambled), plain);
        QCOMPARE(scrambler.lastError(), int(TextScrambler::NoError));
    }

    void layout()
    {
        TextScrambler scrambler(Key);
        const QByteArray empty = scrambler.encrypt(QByteArray());
        QCOMPARE(empty.size(), 5); // version, flags, random byte, two checksum bytes
        QCOMPARE(empty.at(1), char(2));
        // A short text does not shrink when compressed, so it is stored as it is.
        QCOMPARE(scrambler.encrypt("abc").at(1), char(2));
        QCOMPARE(scrambler.encrypt(QByteArray(5000, 'x')).at(1), char(3));
    }

    void scramblingIsTheChainedXor()
    {
        TextScrambler scrambler(Key);
        const QByteArray scrambled = scrambler.encrypt("abc");
        // Undo the chain by hand: key byte 0 is the least significant byte.
        QByteArray block = scrambled.mid(2);
        char previous = 0;
        for (qsizetype i = 0; i < block.size(); ++i) {
            const char s = block.at(i);
            // Each scrambled byte is the plain byte XOR key byte i mod 8 XOR the previous
            // scrambled byte, so undoing it needs the scrambled previous byte, not the recovered
            // one.
            block[i] = char(s ^ char((Key >> (8 * (i % 8))) & 0xFF) ^ previous);
            previous = s;
        }
        // Bytes 0 to 2 of the recovered block are the random byte and the checksum, so the text
        // starts at 3.
        QCOMPARE(block.mid(3), QByteArray("abc"));
        // The checksum covers the stored payload and is kept high byte first.
        const quint16 sum = qChecksum(QByteArrayView("abc"), Qt::ChecksumIso3309);
        QCOMPARE(quint8(block.at(1)), quint8(sum >> 8));
        QCOMPARE(quint8(block.at(2)), quint8(sum & 0xFF));
    }

    void sameTextScramblesDifferently()
    {
        TextScrambler scrambler(Key);
        QSet<QByteArray> forms;
        for (int i = 0; i < 16; ++i) {
            const QByteArray s = scrambler.encrypt("the same text");
            QCOMPARE(scrambler.decrypt(s), QByteArray("the same text"));
            forms.insert(s);
        }
        // Only the random byte differs between runs, and the chain spreads it through every later
        // byte; with one random byte two of the sixteen frames may still match, so only more than
        // one form is required.
        QVERIFY(forms.size() > 1);
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("warns");

        TextScrambler scrambler(Key);
        const QByteArray good = scrambler.encrypt("some text to protect");
        QByteArray wrongVersion = good;
        // Only byte 0 changes, so the version check alone rejects the frame, with a warning.
        wrongVersion[0] = 4;
        QTest::newRow("wrong version") << wrongVersion << int(TextScrambler::NotScrambled) << true;
        // Two bytes or fewer fail as NotScrambled without the version warning.
        QTest::newRow("two bytes") << QByteArray("\x03\x02", 2) << int(TextScrambler::NotScrambled) << false;
        QTest::newRow("empty") << QByteArray() << int(TextScrambler::NotScrambled) << false;
        // Header is right, but the two-byte block is too short for the random byte plus a two-byte
        // checksum, which counts as an integrity failure.
        QTest::newRow("block too short for checksum") << QByteArray("\x03\x02\x55\x01", 4) << int(TextScrambler::IntegrityMismatch) << false;
        // Starting at 2 leaves the header alone; through the chain, flipping one scrambled byte
        // corrupts two recovered bytes, so the checksum no longer matches.
        for (int i = 2; i < good.size(); i += 5) {
            QByteArray tampered = good;
            tampered[i] = char(tampered.at(i) ^ 0x40);
            QTest::newRow(qPrintable(QStringLiteral("tampered byte %1").arg(i)))
                << tampered << int(TextScrambler::IntegrityMismatch) << false;
        }
        // A different key unscrambles to bytes whose checksum fails, not to wrong text.
        QTest::newRow("other key") << TextScrambler(Key + 1).encrypt("some text to protect")
                                   << int(TextScrambler::IntegrityMismatch) << false;
    }

    void failures()
    {
        QFETCH(QByteArray, input);
        QFETCH(int, error);
        QFETCH(bool, warns);
        TextScrambler scrambler(Key);
        if (warns)
            QTest::ignoreMessage(QtWarningMsg, "Invalid version or not a cyphertext.");
        QVERIFY(scrambler.decrypt(input).isEmpty());
        QCOMPARE(scrambler.lastError(), error);
    }

    void failedDecompressionIsAnError()
    {
        // A valid frame whose compressed payload is not a zlib stream.
        const QByteArray payload("\x00\x00\x00\x10garbage!", 11);
        const quint16 sum = qChecksum(QByteArrayView(payload), Qt::ChecksumIso3309);
        QByteArray block;
        // Random byte, then checksum high and low bytes, then payload, chained as the scrambler
        // does.
        block.append(char(0x5a));
        block.append(char(sum >> 8));
        block.append(char(sum & 0xFF));
        block.append(payload);
        char previous = 0;
        for (qsizetype i = 0; i < block.size(); ++i) {
            block[i] = char(block.at(i) ^ char((Key >> (8 * (i % 8))) & 0xFF) ^ previous);
            previous = block.at(i);
        }
        TextScrambler scrambler(Key);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("qUncompress"));
        // Flags 3 mark the block as compressed, so decrypt calls qUncompress, whose warning is
        // expected.
        QVERIFY(scrambler.decrypt(QByteArray("\x03\x03", 2) + block).isEmpty());
        QCOMPARE(scrambler.lastError(), int(TextScrambler::DecompressionFailed));
    }

    void stringForms()
    {
        TextScrambler scrambler(Key);
        const QString text = QStringLiteral("Пароль: abc=123");
        const QString scrambled = scrambler.encryptToString(text);
        QVERIFY(QByteArray::fromBase64Encoding(scrambled.toLatin1(), QByteArray::AbortOnBase64DecodingErrors));
        // Base64 with padding, so the length is a multiple of 4.
        QCOMPARE(scrambled.size() % 4, 0);
        QCOMPARE(scrambler.decryptToString(scrambled), text);
        // A wrong key yields a null string rather than garbage.
        QCOMPARE(TextScrambler(Key + 1).decryptToString(scrambled), QString());
        QCOMPARE(scrambler.decryptToString(QStringLiteral("%%%not base64")), QString());
        QVERIFY(scrambler.lastError() != int(TextScrambler::NoError));
    }
};

QTEST_GUILESS_MAIN(TestTextScrambler)
#include "tst_textscrambler.moc"
