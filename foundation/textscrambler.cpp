/*
 * Scrambles byte arrays under a 64-bit key and restores them. encrypt() may compress the data,
 * adds an integrity value, puts one random byte in front, XORs each byte with a key byte and the
 * previous output byte, and then writes a version byte and a flags byte. decrypt() reads the flags
 * and undoes the same steps in reverse order. The string forms wrap this in UTF-8 and Base64, and
 * lastError() reports how the latest call went.
 */
#include "textscrambler.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QRandomGenerator>

namespace {

// decrypt refuses any first byte other than this one as NotScrambled.
constexpr char Version = 3;
constexpr char FlagCompressed = 0x01;
constexpr char FlagChecksum = 0x02;
constexpr char FlagHash = 0x04;

quint16 checksum(const QByteArray& data)
{
    return qChecksum(QByteArrayView(data), Qt::ChecksumIso3309);
}

} // namespace

TextScrambler::TextScrambler(quint64 key)
    : m_key(key)
{
    setKey();
}

void TextScrambler::setKey()
{
    // Byte i holds bits 8i to 8i+7 of the key, lowest byte first.
    m_keyBytes.resize(8);
    for (int i = 0; i < 8; ++i)
        m_keyBytes[i] = char((m_key >> (8 * i)) & 0xFF);
}

QByteArray TextScrambler::encrypt(QByteArray plain)
{
    if (m_keyBytes.isEmpty()) {
        qWarning() << "No key set.";
        m_lastError = NoKey;
        return {};
    }
    QByteArray payload = plain;
    char flags = 0;
    if (m_compressionPolicy != Never) {
        const QByteArray compressed = qCompress(payload, 9);
        // Under WhenSmaller the compressed form is kept only when it is strictly shorter. An empty
        // text compresses to four bytes and so stays plain.
        if (m_compressionPolicy == Always || compressed.size() < payload.size()) {
            payload = compressed;
            flags |= FlagCompressed;
        }
    }
    QByteArray integrity;
    if (m_integrityMethod == Checksum16) {
        flags |= FlagChecksum;
        const quint16 sum = checksum(payload);
        // The high byte is written first, matching the order decrypt reads.
        integrity.append(char(sum >> 8));
        integrity.append(char(sum & 0xFF));
    } else if (m_integrityMethod == Hash) {
        flags |= FlagHash;
        integrity = QCryptographicHash::hash(payload, QCryptographicHash::Sha1);
    }

    QByteArray block;
    block.reserve(1 + integrity.size() + payload.size());
    // The random leading byte feeds the chain, so the same text scrambles differently on each
    // call.
    block.append(char(QRandomGenerator::global()->generate() & 0xFF));
    block.append(integrity);
    block.append(payload);

    char previous = 0;
    for (qsizetype i = 0; i < block.size(); ++i) {
        // Each output byte depends on every byte before it. decrypt therefore chains on the
        // scrambled bytes, not on the restored ones.
        block[i] = char(block.at(i) ^ m_keyBytes.at(i % 8) ^ previous);
        previous = block.at(i);
    }

    QByteArray result;
    result.reserve(2 + block.size());
    result.append(Version);
    result.append(flags);
    result.append(block);
    m_lastError = NoError;
    return result;
}

QByteArray TextScrambler::decrypt(QByteArray scrambled)
{
    if (m_keyBytes.isEmpty()) {
        qWarning() << "No key set.";
        m_lastError = NoKey;
        return {};
    }
    // Version, flags and the random byte are the minimum.
    if (scrambled.size() < 3) {
        m_lastError = NotScrambled;
        return {};
    }
    if (scrambled.at(0) != Version) {
        m_lastError = NotScrambled;
        qWarning() << "Invalid version or not a cyphertext.";
        return {};
    }
    const char flags = scrambled.at(1);
    QByteArray block = scrambled.mid(2);

    char previous = 0;
    for (qsizetype i = 0; i < block.size(); ++i) {
        const char s = block.at(i);
        block[i] = char(s ^ m_keyBytes.at(i % 8) ^ previous);
        previous = s;
    }
    // The random byte has done its work in the chain and is dropped before the integrity check.
    block.remove(0, 1);

    if (flags & FlagChecksum) {
        if (block.size() < 2) {
            m_lastError = IntegrityMismatch;
            return {};
        }
        const quint16 stored = quint16((quint8(block.at(0)) << 8) | quint8(block.at(1)));
        block.remove(0, 2);
        if (stored != checksum(block)) {
            m_lastError = IntegrityMismatch;
            return {};
        }
    } else if (flags & FlagHash) {
        if (block.size() < 20) {
            m_lastError = IntegrityMismatch;
            return {};
        }
        const QByteArray stored = block.left(20);
        block.remove(0, 20);
        if (stored != QCryptographicHash::hash(block, QCryptographicHash::Sha1)) {
            m_lastError = IntegrityMismatch;
            return {};
        }
    }

    if (flags & FlagCompressed) {
        QByteArray plain = qUncompress(block);
        // qCompress of empty data is a four-byte zero length; anything else
        // that comes back empty did not decompress.
        if (plain.isEmpty() && block != QByteArray(4, '\0')) {
            m_lastError = DecompressionFailed;
            return {};
        }
        block = plain;
    }
    m_lastError = NoError;
    return block;
}

QString TextScrambler::encryptToString(const QString& plainText)
{
    return QString::fromLatin1(encrypt(plainText.toUtf8()).toBase64());
}

// A failed decrypt gives an empty text, and lastError() tells that apart from an empty original.
QString TextScrambler::decryptToString(const QString& scrambledText)
{
    return QString::fromUtf8(decrypt(QByteArray::fromBase64(scrambledText.toLatin1())));
}
