#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Reversible scrambling of texts under a 64-bit key: optional compression, a
// 16-bit checksum, one random byte in front, a chained XOR with the key bytes
// and a two-byte header. Keeps stored data away from casual reading; it is not
// encryption. Used on the main thread only.
class TextScrambler
{
public:
    enum CompressionPolicy { WhenSmaller = 0, Always = 1, Never = 2 };
    enum IntegrityMethod { None = 0, Checksum16 = 1, Hash = 2 };
    enum Error {
        NoError = 0,
        NoKey = 1,
        NotScrambled = 2, // wrong version byte, or too short to be a scrambled array
        IntegrityMismatch = 3,
        DecompressionFailed = 4,
    };

    explicit TextScrambler(quint64 key);

    void setKey();
    QByteArray encrypt(QByteArray plain);
    QByteArray decrypt(QByteArray scrambled);
    QString encryptToString(const QString& plainText);
    QString decryptToString(const QString& scrambledText);

    int lastError() const { return m_lastError; }

private:
    quint64 m_key;
    QByteArray m_keyBytes;
    CompressionPolicy m_compressionPolicy = WhenSmaller;
    IntegrityMethod m_integrityMethod = Checksum16;
    int m_lastError = NoError;
};
