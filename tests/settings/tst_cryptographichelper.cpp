/*
 * Tests CryptographicHelper, which hashes either a given text or an internal text assembled from
 * streamed values. It checks digests against published vectors, confirms that text is hashed as
 * UTF-8, and checks the double-MD5 login token shape. It also covers how streamed values are
 * joined with ';', that a settings object streams as its compact JSON, and that encryptLatin
 * hashes Latin-1 bytes. Each test builds its own helper, so no state passes between tests.
 */
#include "cryptographichelper.h"
#include "fixtures.h"

#include <QTest>

class TestCryptographicHelper : public QObject
{
    Q_OBJECT

private slots:
    // The algorithm is kept as an int column and cast back to QCryptographicHash::Algorithm in
    // referenceDigests.
    void referenceDigests_data()
    {
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        // RFC 1321 and FIPS 180 test vectors.
        QTest::newRow("md5 empty") << int(QCryptographicHash::Md5) << "" << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("md5 abc") << int(QCryptographicHash::Md5) << "abc" << "900150983cd24fb0d6963f7d28e17f72";
        QTest::newRow("md5 digits") << int(QCryptographicHash::Md5)
                                    << "12345678901234567890123456789012345678901234567890123456789012345678901234567890"
                                    << "57edf4a22be3c955ac49da2e2107b67a";
        QTest::newRow("sha1 abc") << int(QCryptographicHash::Sha1) << "abc" << "a9993e364706816aba3e25717850c26c9cd0d89d";
        QTest::newRow("sha256 abc") << int(QCryptographicHash::Sha256) << "abc"
                                    << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    }

    // encrypt must return the digest as lowercase hex text, matching each vector exactly.
    void referenceDigests()
    {
        QFETCH(int, algorithm);
        QFETCH(QString, text);
        QFETCH(QString, digest);
        CryptographicHelper helper;
        QCOMPARE(helper.encrypt(QCryptographicHash::Algorithm(algorithm), text), digest);
    }

    void utf8IsHashed()
    {
        CryptographicHelper helper;
        // MD5 of the UTF-8 bytes d0 b0 ("а"), not of its Latin-1 form.
        QCOMPARE(helper.encrypt(QCryptographicHash::Md5, QStringLiteral("а")),
                 QString::fromLatin1(QCryptographicHash::hash(QByteArray("\xd0\xb0"), QCryptographicHash::Md5).toHex()));
    }

    // The first digest is 32 hex characters; hashing that hex text again must yield another
    // 32-character MD5 hex string.
    void loginTokenIsDoubleMd5()
    {
        CryptographicHelper helper;
        const QString once = helper.encrypt(QCryptographicHash::Md5, QStringLiteral("password"));
        QCOMPARE(once, QStringLiteral("5f4dcc3b5aa765d61d8327deb882cf99"));
        QCOMPARE(helper.encrypt(QCryptographicHash::Md5, once).size(), 32);
    }

    // Each value streamed in is appended as its text followed by ';'. A list adds one entry per
    // element (3;4;), 0.1f appears as "0.1", and a null settings pointer adds nothing.
    void streamedValues()
    {
        CryptographicHelper helper;
        helper << 1 << 2.5 << QStringLiteral("a");
        QCOMPARE(helper.getInternalString(), QStringLiteral("1;2.5;a;"));
        helper << 0.1f << QList<int>{3, 4} << QByteArray("b") << "c";
        QCOMPARE(helper.getInternalString(), QStringLiteral("1;2.5;a;0.1;3;4;b;c;"));
        helper << static_cast<OvSettings*>(nullptr);
        QCOMPARE(helper.getInternalString(), QStringLiteral("1;2.5;a;0.1;3;4;b;c;"));

        // An empty text hashes the internal text, which stays as it was.
        QCOMPARE(helper.encrypt(QCryptographicHash::Md5),
                 helper.encrypt(QCryptographicHash::Md5, QStringLiteral("1;2.5;a;0.1;3;4;b;c;")));
        // A SHA-1 digest is 20 bytes, which is 40 hex characters.
        QCOMPARE(helper.encrypt(QCryptographicHash::Sha1).size(), 40);
        helper.reset();
        QCOMPARE(helper.getInternalString(), QString());
        // After reset the internal text is empty, so the result equals the "md5 empty" vector in
        // referenceDigests_data.
        QCOMPARE(helper.encrypt(QCryptographicHash::Md5), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    }

    // A settings pointer streams as saveToJsonString(Compact) plus the usual ';'.
    void settingsAreStreamedAsCompactJson()
    {
        SampleSettings settings;
        CryptographicHelper helper;
        helper << &settings;
        QCOMPARE(helper.getInternalString(), settings.saveToJsonString(QJsonDocument::Compact) + QLatin1Char(';'));
    }

    // encryptLatin hashes the internal text as Latin-1, so "é;" becomes the two bytes e9 3b rather
    // than its three UTF-8 bytes.
    void latinDigest()
    {
        CryptographicHelper helper;
        helper << QStringLiteral("é");
        QCOMPARE(helper.encryptLatin(QCryptographicHash::Md5),
                 QString::fromLatin1(QCryptographicHash::hash(QByteArray("\xe9;"), QCryptographicHash::Md5).toHex()));
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCryptographicHelper)
#include "tst_cryptographichelper.moc"
