#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVariant>

// Stateless text helpers shared by every subsystem. All functions are
// re-entrant; none keeps state between calls.
namespace TextHelper {

// "yyyy.MM.dd-hh.mm.ss" (+ ".zzz" with milliseconds); an invalid date-time
// stands for the current local time.
QString DateTimeFileString(QDateTime dateTime, bool withMs = true);

// Cyrillic letters to Latin text (ъ and ь are dropped); everything else stays.
QString translit(QString text);

QString join(const QList<QString>& items, QString separator, QString prefix = QString(),
             QString suffix = QString());
QList<QString> splitAndTrim(QString text, QString separator);
QList<QString> multisplit(QList<QString> texts, QList<QString> separators,
                          Qt::SplitBehavior behavior = Qt::KeepEmptyParts);
QList<QString> multisplit(QString text, QList<QString> separators,
                          Qt::SplitBehavior behavior = Qt::KeepEmptyParts);
QList<QString> reverse(QList<QString> items);
QString randomString(QList<QString> items);
bool stringContainsListItem(QString text, QList<QString> items,
                            Qt::CaseSensitivity cs = Qt::CaseSensitive);
Qt::SplitBehavior SkipEmptyParts();
Qt::SplitBehavior KeepEmptyParts();

QMap<QString, QVariant> ParseTextValueMap(QString text, QString itemSeparator = QStringLiteral(";"),
                                          QString keyValueSeparator = QStringLiteral("="));
QString StringifyTextValueMap(QMap<QString, QVariant> map, QString itemSeparator = QStringLiteral(";"),
                              QString keyValueSeparator = QStringLiteral("="));
QString QListPointsToString(const QList<QPoint>& points);
QList<QPoint> QListPointsFromString(QString text);
QString QRectToString(QRect rect);
QRect QRectFromString(QString text);
QString toJsonString(QJsonObject object, QJsonDocument::JsonFormat format = QJsonDocument::Compact);
QString printLikeTable(QMap<QString, QString> map, QString separator = QStringLiteral(":"));

int LevenshteinDistance(QString a, QString b);
int LevenshteinDistanceNoMarksAndCases(QString a, QString b);
QString FileName(QString path);
QString FileExtension(QString path);

// [HH:]MM:SS[.mmm]; the hours appear only from one hour on. A negative time
// is written as "-" followed by the text of its magnitude.
QString TimeToText(double seconds, bool withMs);

// Whether text[i] is half of a surrogate pair without its other half: such
// a character has no UTF-8 form (files, names and settings files would get
// U+FFFD in its place), so what takes it refuses it.
bool isLoneSurrogateAt(QStringView text, qsizetype i);

QString trim(QString text, QChar c);
QString trim(QString text, QString s);
QString russianAgeSuffix(int years);

} // namespace TextHelper

// "1" for true, "0" for false.
QString boolify(bool value);
