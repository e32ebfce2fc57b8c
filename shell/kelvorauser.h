#pragma once

#include <QJsonObject>
#include <QString>

// A local user tied to an account of the cloud platform. The password is
// only ever held while a call runs; what a later login needs is the login
// token, which is stored instead (scrambled, in the setting Hashed).
struct KelvoraUser
{
    QString name;
    QString nickname;
    QString email;
    QString password;
    QString guid;
    QString token;

    // "email", "guid", "nickname", "name" always; "password" and "token"
    // only when not empty.
    QJsonObject toJson() const;
    // Each present, non-null key read as text (a non-string gives "").
    static KelvoraUser fromJson(const QJsonObject& json);

    bool operator==(const KelvoraUser&) const = default;
};
