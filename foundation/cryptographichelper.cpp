/*
 * Builds a text from streamed values, each written as text and ended by ";", and returns a
 * hexadecimal digest of it or of a given text. Streaming 1, then 2.5, then "a" gives "1;2.5;a;".
 * Encrypt hashes its UTF-8 bytes, encryptLatin its Latin-1 bytes, and reset starts the text again.
 */
#include "cryptographichelper.h"

#include "ovsettings.h"

CryptographicHelper::CryptographicHelper(QObject* parent)
    : QObject(parent)
{
}

CryptographicHelper::~CryptographicHelper() = default;

CryptographicHelper& CryptographicHelper::operator<<(int value)
{
    m_internal += QString::number(value) + QLatin1Char(';');
    return *this;
}

CryptographicHelper& CryptographicHelper::operator<<(float value)
{
    // Six significant digits, so 3.14159265 adds "3.14159;", and values differing only past the
    // sixth digit give the same text.
    m_internal += QString::number(value, 'g', 6) + QLatin1Char(';');
    return *this;
}

CryptographicHelper& CryptographicHelper::operator<<(double value)
{
    m_internal += QString::number(value, 'g', 6) + QLatin1Char(';');
    return *this;
}

CryptographicHelper& CryptographicHelper::operator<<(OvSettings* settings)
{
    // A null settings object adds nothing, not even the ";".
    if (settings)
        m_internal += settings->saveToJsonString(QJsonDocument::Compact) + QLatin1Char(';');
    return *this;
}

CryptographicHelper& CryptographicHelper::operator<<(const QList<int>& values)
{
    // Each element is ended by its own ";", so {1,2} adds "1;2;", the same as streaming 1 and then
    // 2.
    for (int v : values)
        m_internal += QString::number(v) + QLatin1Char(';');
    return *this;
}

CryptographicHelper& CryptographicHelper::operator<<(const QByteArray& bytes)
{
    m_internal += QString::fromUtf8(bytes) + QLatin1Char(';');
    return *this;
}

CryptographicHelper& CryptographicHelper::operator<<(const QString& text)
{
    m_internal += text + QLatin1Char(';');
    return *this;
}

CryptographicHelper& CryptographicHelper::operator<<(const char* text)
{
    return *this << QString::fromUtf8(text);
}

QString CryptographicHelper::encrypt(QCryptographicHash::Algorithm algorithm, const QString& text) const
{
    // An empty `text` means the internal text, so the digest of an empty string cannot be asked
    // for here.
    const QString input = text.isEmpty() ? m_internal : text;
    return QString::fromLatin1(QCryptographicHash::hash(input.toUtf8(), algorithm).toHex());
}

QString CryptographicHelper::encryptLatin(QCryptographicHash::Algorithm algorithm) const
{
    return QString::fromLatin1(QCryptographicHash::hash(m_internal.toLatin1(), algorithm).toHex());
}

void CryptographicHelper::reset()
{
    m_internal.clear();
}

QString CryptographicHelper::getInternalString() const
{
    return m_internal;
}
