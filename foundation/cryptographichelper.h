#pragma once

#include <QCryptographicHash>
#include <QList>
#include <QObject>
#include <QString>

class OvSettings;

// Hexadecimal digests of a given text, or of an internal text collected from
// streamed values (each followed by ";").
class CryptographicHelper : public QObject
{
    Q_OBJECT
public:
    explicit CryptographicHelper(QObject* parent = nullptr);
    ~CryptographicHelper() override;

    CryptographicHelper& operator<<(int value);
    CryptographicHelper& operator<<(float value);
    CryptographicHelper& operator<<(double value);
    CryptographicHelper& operator<<(OvSettings* settings);
    CryptographicHelper& operator<<(const QList<int>& values);
    CryptographicHelper& operator<<(const QByteArray& bytes);
    CryptographicHelper& operator<<(const QString& text);
    CryptographicHelper& operator<<(const char* text);

    // Digest of the UTF-8 bytes of `text`, or of the internal text when `text`
    // is empty; lower-case hexadecimal.
    QString encrypt(QCryptographicHash::Algorithm algorithm, const QString& text = QString()) const;
    QString encryptLatin(QCryptographicHash::Algorithm algorithm) const;
    void reset();
    QString getInternalString() const;

private:
    QString m_internal;
};
